#pragma once
// One remote image for the post viewer: a plain GET (no cookie, no
// credential, no referrer) over the application's HTTP(S) client, read
// into memory under a size cap. Only http(s) links are fetched, the answer's
// size and type are checked before its body is read, and neither the link
// nor a redirect may lead to a loopback, private or link-local address.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace vesk {

inline constexpr std::size_t kImageViewerRemoteMaxOne = 62914560;  // 60 MiB
inline constexpr std::chrono::seconds kImageViewerRemoteTimeout{20};

struct RemoteImageFetchPolicy {
  std::size_t max_bytes = kImageViewerRemoteMaxOne;
  // Tests serve their images on 127.0.0.1; nothing else sets this.
  bool allow_loopback_for_tests = false;
};

struct RemoteImage {
  std::optional<std::string> data;
  std::optional<std::string> error;  // set when data is not
};

// Errors: "The image server answered <status>.", "Unable to reach the image
// server.", "Image too large to preview.", "The link does not lead to an
// image.". Failures of another kind are thrown.
RemoteImage fetch_remote_image(const std::string& url, const RemoteImageFetchPolicy& policy = {});

// Whether a link's host is an address the application may fetch from: not
// loopback, private, link-local, unspecified or multicast, also after name
// resolution (every address the name resolves to).
bool is_public_host(const std::string& host);

}  // namespace vesk
