/*
 * Checks the login window's arguments and builds its title. parse_auth_popup_args leaves the link
 * unchecked, so a caller has to pass it to check_login_link before opening it.
 */
#include "app/sessions/auth_popup_args.h"

#include <charconv>
#include <stdexcept>

#include "app/core/text.h"
#include "app/core/unicode_text.h"

namespace vesk {

namespace {

int whole_number(const std::string& text, const char* what) {
  std::string digits = trim(text);
  // std::from_chars accepts a minus sign but no plus sign, so "+40" has to become "40" first.
  if (!digits.empty() && digits.front() == '+') digits.erase(0, 1);
  int value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end check refuses trailing text: "12px" stops at "p" with 12 already read. A number too
  // large for int sets ec.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    throw std::invalid_argument(std::string("invalid ") + what + " position: '" + text + "'");
  }
  return value;
}

}  // namespace

std::optional<AuthPopupArgs> parse_auth_popup_args(const std::vector<std::string>& args) {
  if (args.size() < 2) return std::nullopt;
  AuthPopupArgs parsed{args[0], args[1], std::nullopt, std::nullopt};
  if (args.size() > 2) parsed.x = whole_number(args[2], "x");
  if (args.size() > 3) parsed.y = whole_number(args[3], "y");
  return parsed;
}

std::string auth_popup_title(std::string_view service) {
  std::string first = first_code_point(service);
  return to_upper_unicode(first) + to_lower_unicode(service.substr(first.size())) + " Login";
}

void check_login_link(std::string_view url) {
  std::string lower = to_lower_ascii(url.substr(0, 8));
  bool web = (starts_with(lower, "https://") && url.size() > 8) || (starts_with(lower, "http://") && url.size() > 7);
  if (!web) throw std::invalid_argument("The login window opens only http:// and https:// links");
}

}  // namespace vesk
