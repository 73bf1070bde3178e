/*
 * Turns a loosely typed JSON payload into a strictly checked offer. Small converters first bring
 * each member to text or to an integer, and app_update_offer then tests the results against the
 * version, address, digest and size rules. One failed test drops the whole offer, without a
 * reason. Odd notes are the exception: they are skipped or shortened and never cost the offer.
 */
#include "app/update/release_offer.h"

#include <cmath>
#include <limits>

#include "app/core/json_forms.h"
#include "app/core/json_values.h"
#include "app/core/regex.h"
#include "app/core/text.h"
#include "app/tools/version_tuple.h"
#include "app/update/update_settings.h"

namespace vesk {
namespace {

constexpr size_t kMaxNotes = 12;
// A note is one line of the update card; a longer one is cut so that a
// signed offer cannot carry megabytes into the page.
constexpr size_t kMaxNoteChars = 1000;

// A value as text: missing or false values give "", a text itself, anything
// else its text form.
std::string loose_text(const Json& value) {
  if (!json_truthy(value)) return {};
  if (value.is_string()) return value.get<std::string>();
  return json_as_text(value);
}

// The whole text has to match, so "1.2.3" passes while "v1.2.3", "1.2" and "1.2.3-beta" do not.
// The pattern is built once, on first use.
bool is_release_version(std::string_view v) {
  static const Regex pattern(R"([0-9]+\.[0-9]+\.[0-9]+)");
  return pattern.full_match(v).has_value();
}

// Upper-case digits fail here, so app_update_offer lower-cases the digest before it asks.
bool is_sha256_hex(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// A decimal integer with an optional sign between white space.
std::optional<long long> size_of_text(const std::string& text) {
  size_t b = text.find_first_not_of(" \t\r\n\f\v");
  size_t e = text.find_last_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return std::nullopt;
  // For " +42 " the first and last non-space positions are 1 and 3, which leaves "+42"; the sign
  // is then taken off and 42 is returned. A sign with nothing behind it is refused below.
  std::string_view digits(text.data() + b, e - b + 1);
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  constexpr long long kLargest = std::numeric_limits<long long>::max();
  long long n = 0;
  for (char c : digits) {
    // The limit works out as 922337203685477579: that value times ten plus 9 still fits in a long
    // long, whereas the next one might not. Larger numbers become the maximum, or -1 when
    // negative, so no overflow takes place.
    if (c < '0' || c > '9') return std::nullopt;
    // Past this, one more digit would not fit: far beyond any size cap anyway.
    if (n > (kLargest - 9) / 10) return negative ? -1 : kLargest;
    n = n * 10 + (c - '0');
  }
  return negative ? -n : n;
}

// An integer, a number cut toward zero, or a text holding a decimal integer.
std::optional<long long> size_value(const Json& value) {
  if (value.is_number_integer()) {
    // Unsigned values above the signed maximum would turn negative in the conversion, so they are
    // held at the maximum.
    if (value.is_number_unsigned() &&
        value.get<unsigned long long>() > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
      return std::numeric_limits<long long>::max();
    return value.get<long long>();
  }
  if (value.is_number_float()) {
    // 12.9 becomes 12 and 0.9 becomes 0, which the caller refuses as a size. Infinity and NaN give
    // nothing.
    double d = std::trunc(value.get<double>());
    if (!std::isfinite(d)) return std::nullopt;
    // Casting a double outside the range of long long is undefined. The bound of 1e18 lies well
    // inside that range, so the cast below is defined.
    if (std::fabs(d) > 1e18) return d > 0 ? std::numeric_limits<long long>::max() : -1;
    return static_cast<long long>(d);
  }
  if (value.is_string()) return size_of_text(value.get<std::string>());
  return std::nullopt;
}

bool is_blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

// Picks one list and does not mix the two: an empty "notes_linux" list still wins over "notes" and
// gives no notes. Items that are not text are shown in their text form.
std::vector<std::string> release_notes(const Json& payload, std::string_view key) {
  const Json* candidate = nullptr;
  if (key == "appimage") {
    const Json& linux_notes = json_member(payload, "notes_linux");
    if (linux_notes.is_array()) candidate = &linux_notes;
  }
  if (!candidate) candidate = &json_member(payload, "notes");
  std::vector<std::string> notes;
  if (!candidate->is_array()) return notes;
  for (const Json& item : *candidate) {
    std::string text = item.is_string() ? item.get<std::string>() : json_as_text(item);
    // Blank items are dropped before counting, so they use up none of the 12 places.
    if (is_blank(text)) continue;
    // size() counts bytes. A text of at most 1000 bytes cannot hold more than 1000 characters, so
    // it skips the cut.
    if (text.size() > kMaxNoteChars) text = utf8_prefix(text, kMaxNoteChars);
    notes.push_back(std::move(text));
    if (notes.size() == kMaxNotes) break;
  }
  return notes;
}

}  // namespace

Json offer_to_json(const AppUpdateOffer& offer) {
  Json j = Json::object();
  j["version"] = offer.version;
  j["url"] = offer.url;
  j["sha256"] = offer.sha256;
  j["size"] = offer.size;
  j["notes"] = offer.notes;
  return j;
}

std::optional<AppUpdateOffer> app_update_offer(const Json& payload, const std::optional<std::string>& current,
                                               std::string_view origin, std::string_view key) {
  if (!payload.is_object()) return std::nullopt;
  std::string version = loose_text(json_member(payload, "version"));
  std::string entry_key = key.empty() ? app_update_entry_key() : std::string(key);
  const Json& member = json_member(payload, entry_key.c_str());
  // An entry that is missing or no object is read as an empty one; its absent members then fail
  // the checks below.
  const Json entry = member.is_object() ? member : Json::object();
  if (!current || current->empty()) return std::nullopt;
  if (!is_release_version(version)) return std::nullopt;
  // An equal version is refused along with older ones, so the running release is never offered to
  // itself.
  if (version_tuple(version) <= version_tuple(*current)) return std::nullopt;
  AppUpdateOffer offer;
  offer.version = version;
  offer.url = loose_text(json_member(entry, "url"));
  offer.sha256 = loose_text(json_member(entry, "sha256"));
  for (char& c : offer.sha256)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::optional<long long> size = size_value(json_member(entry, "size"));
  if (!size) return std::nullopt;
  if (!is_under_update_origin(offer.url, origin) || !is_sha256_hex(offer.sha256)) return std::nullopt;
  // The lower bound also catches the -1 that size_value returns for very large negative numbers.
  if (*size <= 0 || *size > kAppUpdateMaxSetupBytes) return std::nullopt;
  offer.size = *size;
  // The resolved key is passed on, so an empty `key` still reaches the Linux notes.
  offer.notes = release_notes(payload, entry_key);
  return offer;
}

std::string app_update_file_name(std::string_view version) {
  return "Vesk-Setup-Linux-" + std::string(version) + ".AppImage";
}

std::string app_update_entry_key() { return "appimage"; }

}  // namespace vesk
