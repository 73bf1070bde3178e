#pragma once
// One remote image for the post viewer: a plain GET (no cookie, no
// credential, no referrer) over the application's HTTP(S) client, read
// into memory under a size cap. Only http(s) links are fetched, the answer's
// size and type are checked before its body is read, and neither the link
// nor a redirect may lead to a loopback, private or link-local address: each
// host is resolved once, every address it gives is checked, and the
// connection goes to the checked address (a name that answers a public
// address to the check and a private one a moment later reaches nothing).
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/tools/public_address.h"

namespace vesk {

inline constexpr std::size_t kImageViewerRemoteMaxOne = 62914560;  // 60 MiB
// Each wait for the server (the connection, every read)...
inline constexpr std::chrono::seconds kImageViewerRemoteTimeout{20};
// ...and the whole transfer, redirects included: a server that trickles its
// picture cannot keep a preview busy past it.
inline constexpr std::chrono::seconds kImageViewerRemoteDeadline{30};

struct RemoteImageFetchPolicy {
  std::size_t max_bytes = kImageViewerRemoteMaxOne;
  std::chrono::milliseconds deadline = kImageViewerRemoteDeadline;
  // Tests serve their images on 127.0.0.1 (and only loopback is let
  // through); nothing else sets this.
  bool allow_loopback_for_tests = false;
  // Empty: the system's resolver. Tests answer for names of their own.
  HostResolver resolver_for_tests{};
};

struct RemoteImage {
  std::optional<std::string> data;
  std::optional<std::string> error;  // set when data is not
};

// Errors: "The image server answered <status>.", "Unable to reach the image
// server." (also past the deadline, and for a picture cut short before its
// format's end), "Image too large to preview.", "The link does not lead to an
// image.". Failures of another kind are thrown. The addresses are checked
// and pinned as app/tools/public_address.h says.
RemoteImage fetch_remote_image(const std::string& url, const RemoteImageFetchPolicy& policy = {});

}  // namespace vesk
