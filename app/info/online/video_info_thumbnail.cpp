/*
 * Fetches one image over HTTP and returns it as a JSON result with the bytes inline, or as an
 * error result. The request is completed before the transfer starts: headers, then the cookie rule
 * for the first hop and for redirects, then the address check. Two callbacks judge the response
 * head and the body as they arrive and end the transfer by throwing. fetch_remote_thumbnail is the
 * outer entry: it turns JSON arguments into text and exceptions into error results, which
 * remote_image_data_uri lets through.
 */
#include "app/info/online/video_info_thumbnail.h"

#include <stdexcept>
#include <vector>

#include "app/core/base64.h"
#include "app/core/json_values.h"
#include "app/core/regex.h"
#include "app/core/result.h"
#include "app/core/text.h"
#include "app/sites/url_split.h"
#include "app/tools/https.h"
#include "app/tools/public_address.h"

namespace vesk {
namespace {

constexpr std::string_view kNotHttp = "not an http(s) URL";
constexpr std::string_view kNotUsable = "not a usable image";

// Ends a transfer that turned out unusable before all of it was read.
struct UnusableImage {};

std::optional<std::string> host_of(const std::string& url) {
  auto parts = split_url(url);
  return parts ? url_hostname(*parts) : std::nullopt;
}

// The prefix is cut to at most eight characters, so a shorter URL simply compares unequal.
bool is_https(const std::string& url) { return to_lower_ascii(url.substr(0, 8)) == "https://"; }

std::string media_type_of(const HttpResponse& response) {
  std::string type = response.header("Content-Type").value_or("");
  // Parameters are dropped before the comparison: "Image/PNG; q=1" becomes "image/png".
  if (size_t semicolon = type.find(';'); semicolon != std::string::npos) type.resize(semicolon);
  return to_lower_ascii(trim(type));
}

}  // namespace

Json remote_image_data_uri(const std::optional<std::string>& image_url, const std::optional<std::string>& page_url,
                           const VideoInfoNeighbours& neighbours, std::size_t max_bytes,
                           const AddressCheck& addresses) {
  static const Regex http_link("https?://", Regex::kIgnoreCase);
  std::string url = image_url.value_or("");
  // An absent URL has become "" by now and ends here, before any cookie lookup.
  if (!http_link.match_at(url)) return error_result(kNotHttp);

  HttpRequest request;
  request.url = url;
  request.timeout = kRemoteThumbnailTimeout;
  request.headers = {{"User-Agent", std::string(kRemoteThumbnailUserAgent)}, {"Referer", page_url.value_or("")}};

  // Only a snapshot's cookie text is ever used here: a source naming a
  // browser or the login profile gives no Cookie header.
  Json source = neighbours.cookie_source(page_url.value_or(""), std::nullopt, true, false);
  const Json& cookies_txt = json_member(source, "cookies_txt");
  std::optional<std::string> image_host = host_of(url);
  std::string cookie;
  // When the first URL is plain HTTP, cookie stays empty for the whole transfer, so a later
  // redirect to HTTPS on the same host carries none either.
  if (is_https(url) && cookies_txt.is_string() && !cookies_txt.get_ref<const std::string&>().empty())
    cookie = cookie_header_for(cookies_txt.get_ref<const std::string&>(), image_host);
  auto set_cookie = [&](const std::string& hop_url, std::vector<HttpHeader>& headers) {
    // Headers may be carried over from the previous hop, so an old Cookie is removed before
    // deciding whether this hop gets one.
    std::erase_if(headers, [](const HttpHeader& h) { return to_lower_ascii(h.name) == "cookie"; });
    // Without the test of image_host, two URLs that both lack a readable host would compare equal.
    if (!cookie.empty() && is_https(hop_url) && image_host && host_of(hop_url) == image_host)
      headers.push_back({"Cookie", cookie});
  };
  set_cookie(url, request.headers);
  request.on_redirect = [&](const std::string&, const std::string& to, std::vector<HttpHeader>& headers) {
    set_cookie(to, headers);
  };
  // The site names the address: nothing on this machine or its network is
  // fetched, on the first hop or after a redirect.
  pin_to_checked_addresses(request, addresses);

  std::string media_type;
  std::string body;
  try {
    http_request(
        request,
        [&](const HttpResponse& response) {
          media_type = media_type_of(response);
          if (!media_type.starts_with("image/")) throw UnusableImage{};
        },
        [&](std::string_view chunk) {
          // Keeps at most one byte beyond the limit, enough to detect the excess: with max_bytes
          // 10 and 8 bytes held, a 5-byte chunk adds 3, and size 11 throws.
          body.append(chunk.substr(0, max_bytes + 1 - body.size()));
          if (body.size() > max_bytes) throw UnusableImage{};
        });
  } catch (const UnusableImage&) {
    return error_result(kNotUsable);
  }
  if (!media_type.starts_with("image/") || body.empty() || body.size() > max_bytes) return error_result(kNotUsable);
  return Json{{"ok", true}, {"thumbnail", "data:" + media_type + ";base64," + encode_base64(body)}};
}

Json fetch_remote_thumbnail(const Json& image_url, const Json& page_url, const VideoInfoNeighbours& neighbours,
                            const AddressCheck& addresses) {
  try {
    // Null stays absent, and a value of another type becomes text, so a number is refused as a URL
    // instead of raising a type error.
    auto text = [](const Json& value) -> std::optional<std::string> {
      if (value.is_null()) return std::nullopt;
      return value.is_string() ? value.get<std::string>() : json_as_text(value);
    };
    return remote_image_data_uri(text(image_url), text(page_url), neighbours, kRemoteThumbnailMaxBytes, addresses);
  } catch (const std::exception& e) {
    return error_result(e.what());
  }
}

}  // namespace vesk
