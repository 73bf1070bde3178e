/*
 * Fetches one remote image into memory and turns the expected failures into short error texts. The
 * request gets its redirect and address checks first, then http_request hands the response headers
 * to one callback and the body to another. Either callback stops the transfer by throwing Refusal,
 * caught here together with HttpError. A finished body must still pass image_is_whole before it is
 * returned.
 */
#include "app/previews/remote_image_fetch.h"

#include "app/core/regex.h"
#include "app/core/text.h"
#include "app/previews/image_whole.h"
#include "app/tools/https.h"
#include "app/tools/public_address.h"

namespace vesk {
namespace {

constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36";
constexpr std::string_view kAccept = "image/avif,image/webp,image/apng,image/*,*/*;q=0.8";
constexpr std::string_view kUnreachable = "Unable to reach the image server.";
constexpr std::string_view kTooLarge = "Image too large to preview.";
constexpr std::string_view kNotImage = "The link does not lead to an image.";

// Ends a transfer that turned out unusable before its body was read.
struct Refusal {
  std::string_view error;
};

// Drops parameters and lowercases, so "Image/PNG; charset=x" gives "image/png"; a missing header
// gives an empty string, which may_be_image accepts.
std::string media_type_of(const HttpResponse& response) {
  std::string type = response.header("Content-Type").value_or("");
  if (std::size_t semicolon = type.find(';'); semicolon != std::string::npos) type.resize(semicolon);
  return to_lower_ascii(trim(type));
}

// Images are often sent as bytes of no stated kind; a page, a text or any
// other declared kind is not read.
bool may_be_image(const std::string& media_type) {
  return media_type.empty() || media_type.starts_with("image/") || media_type == "application/octet-stream" ||
         media_type == "binary/octet-stream";
}

}  // namespace

RemoteImage fetch_remote_image(const std::string& url, const RemoteImageFetchPolicy& policy) {
  static const Regex http_link("https?://", Regex::kIgnoreCase);
  if (!http_link.match_at(url)) return {std::nullopt, std::string(kUnreachable)};

  HttpRequest request;
  request.url = url;
  request.timeout = kImageViewerRemoteTimeout;
  request.bounds.deadline = policy.deadline;
  request.headers = {{"User-Agent", std::string(kUserAgent)}, {"Accept", std::string(kAccept)}};
  // Checking only the first link would let a redirect leave http(s). The Refused kind ends as
  // kUnreachable in the catch below.
  request.on_redirect = [](const std::string&, const std::string& to, std::vector<HttpHeader>&) {
    if (!http_link.match_at(to)) throw HttpError(HttpError::Kind::Refused, "redirect refused: " + to);
  };
  AddressCheck addresses{.resolver_for_tests = policy.resolver_for_tests};
  if (policy.allow_loopback_for_tests) addresses.allow_for_tests = is_loopback_address;
  pin_to_checked_addresses(request, std::move(addresses));
  std::string body;
  try {
    http_request(
        request,
        [&](const HttpResponse& response) {
          if (!may_be_image(media_type_of(response))) throw Refusal{kNotImage};
          std::string length = trim(response.header("Content-Length").value_or(""));
          // Eighteen digits stay below 10^18, which stoull can hold; a longer value counts as too
          // large unparsed. Without a length, the chunk callback alone enforces the cap.
          if (!length.empty() && (length.size() > 18 || std::stoull(length) > policy.max_bytes))
            throw Refusal{kTooLarge};
        },
        [&](std::string_view chunk) {
          // Keeps at most one byte over the cap, enough to detect the excess: with max_bytes 10
          // and 8 bytes held, a 100-byte chunk adds 3, and 11 throws. The body is within the cap
          // on entry, so the subtraction cannot wrap.
          body.append(chunk.substr(0, policy.max_bytes + 1 - body.size()));
          if (body.size() > policy.max_bytes) throw Refusal{kTooLarge};
        });
  } catch (const Refusal& refusal) {
    return {std::nullopt, std::string(refusal.error)};
  } catch (const HttpError& e) {
    if (e.kind == HttpError::Kind::Status)
      return {std::nullopt, "The image server answered " + std::to_string(e.status) + "."};
    if (e.kind == HttpError::Kind::Other) throw;
    return {std::nullopt, std::string(kUnreachable)};
  }
  // A body of no stated length that the server ended early.
  if (!image_is_whole(body)) return {std::nullopt, std::string(kUnreachable)};
  return {std::move(body), std::nullopt};
}

}  // namespace vesk
