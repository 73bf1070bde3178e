/*
 * Decides whether a link may be passed to a tool, running the cheap length and scheme tests before
 * the character scan and the host check. The scan must precede split_url, which silently removes
 * tabs and line breaks.
 */
#include "app/sites/web_links.h"

#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/sites/url_split.h"

namespace vesk {

bool is_plain_web_link(std::string_view url) {
  if (!is_valid_utf8(url) || utf8_length(url) > kMaxWebLinkChars) return false;
  std::string lower = to_lower_ascii(url.substr(0, 8));
  if (!starts_with(lower, "http://") && !starts_with(lower, "https://")) return false;
  for (size_t i = 0; i < url.size();) {
    char32_t cp = 0;
    i += decode_utf8(url, i, cp);  // well-formed: checked above
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == '"' || cp == '\'' || cp == '`' || is_unicode_space(cp))
      return false;
  }
  std::optional<UrlParts> parts = split_url(url);
  return parts && url_hostname(*parts).has_value();
}

}  // namespace vesk
