#pragma once
// The tool manifest latest-linux.json on the maker's download server and the
// install stamp .installed.json in the tool folder.
//
// Manifest: {"bin": [entries]} or {"payload": {"bin": [entries]}, "signature": ...};
// each entry {"name", "url", "sha256" (64 lower-case hex), "size" (optional)}.
// When the document carries a "signature", the payload must verify (Ed25519
// over its canonical form, key UPDATE_PUBLIC_KEY) before anything is used.
//
// Stamp: one JSON object mapping each installed file name to the sha256 the
// manifest gave for it. It is removed while files are replaced and written
// last, so its presence means the last install finished.
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/json.h"
#include "app/tools/https.h"

namespace vesk {

inline constexpr const char* kLinuxBinStamp = ".installed.json";

// The failure of tool installation, with its cause: "offline", "server",
// "corrupt" or "disk". The message text is the cause itself.
struct ToolInstallError : std::runtime_error {
  explicit ToolInstallError(const std::string& cause) : std::runtime_error(cause), cause(cause) {}
  std::string cause;
};

struct BinMessage {
  const char* cause;
  const char* message;
};
inline constexpr BinMessage kLinuxBinMessages[] = {
    {"offline", "No internet connection. Check your connection and try again."},
    {"server", "Can't reach the download server. Try again in a moment."},
    {"corrupt", "A downloaded file was damaged. Try again."},
    {"disk", "Can't write to the disk. Free some space and try again."},
};
// The user message of a cause (the "server" message for an unknown one).
std::string linux_bin_message(std::string_view cause);

// "offline" for a host name that cannot be resolved, "server" for every other
// network failure (an HTTP error status included).
std::string network_failure_cause(const HttpError& failure);

// The opener of the manifest and of every tool download: one GET with
// "User-Agent: vesk-app", trusting the system's certificate store only, with
// redirects followed. `timeout` bounds each connection or read step,
// `bounds` the whole exchange and its body.
HttpResponse open_url(const std::string& url, std::chrono::milliseconds timeout, HttpBounds bounds,
                      const HttpOpenHook& on_open, const HttpBodySink& sink);

// The manifest lists a handful of tools with their addresses and digests.
inline constexpr std::uint64_t kBinManifestMaxBytes = 1ULL << 20;

struct ManifestRequest {
  std::string url;  // empty: VESK_BIN_MANIFEST, else LINUX_BIN_MANIFEST_URL
  std::chrono::milliseconds timeout{20'000};
  std::chrono::milliseconds deadline{60'000};  // the whole fetch
  std::optional<std::string> public_key;       // Base64; default UPDATE_PUBLIC_KEY
};

// Fetches the manifest anew and returns its "bin" list (entries unchecked).
// Network failures and unusable content (not JSON, no "bin", a "payload" that
// is not an object, a signature that does not verify, an empty list) throw
// ToolInstallError; a top level that is not an object, or an address
// this client does not open, throws a general failure.
Json load_bin_manifest(const ManifestRequest& request = {});

// The stamp's map when it is a JSON object whose every name is an existing
// regular file of the folder; an empty object otherwise. Never throws for a
// missing or damaged stamp. An empty `bin_dir` means persistent_bin_dir.
Json installed_bins(const std::filesystem::path& bin_dir = {});

// The entries that need a download, in manifest order: those whose hash
// differs from the installed one, except a name in `keep` that is
// installed. Throws a general failure for an entry that is not an object or
// lacks "name" or "sha256".
Json bins_to_download(const Json& entries, const std::filesystem::path& bin_dir = {},
                      const std::vector<std::string>& keep = {});

// True when the packaged build starts with an incomplete tool set.
bool linux_bins_required();

// True for a manifest name that is a plain file name this installer may
// write: not empty, no folder separator, not "." or "..", not the stamp, not
// an install's temporary folder.
bool is_plain_tool_name(std::string_view name);

}  // namespace vesk
