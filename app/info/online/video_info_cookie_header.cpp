// The Cookie header of a remote thumbnail, from a Netscape cookie text.
#include "app/core/text.h"
#include "app/info/online/video_info_thumbnail.h"
#include "app/sites/cookie_jar.h"

namespace vesk {

// Pairs follow the jar's order, as in "a=1; b=2"; the result is empty when no cookie applies.
std::string cookie_header_for(std::optional<std::string_view> cookies_txt, std::optional<std::string_view> host) {
  std::string wanted = to_lower_ascii(host.value_or(""));
  std::string header;
  for (const CookieTuple& cookie : parse_netscape_cookies(cookies_txt.value_or(""))) {
    std::string_view domain = cookie.domain;
    while (domain.starts_with('.')) domain.remove_prefix(1);
    bool applies = wanted == domain || (wanted.size() > domain.size() && wanted.ends_with(domain) &&
                                        wanted[wanted.size() - domain.size() - 1] == '.');
    if (!applies) continue;
    if (!header.empty()) header += "; ";
    header += cookie.name + "=" + cookie.value;
  }
  return header;
}

}  // namespace vesk
