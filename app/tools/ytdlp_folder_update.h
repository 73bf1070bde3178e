#pragma once
// Brings the yt-dlp folder release up to the latest release of the yt-dlp
// project: one request when current; otherwise the checksum list and the zip,
// checked against the published SHA-256, unpacked into a probe folder whose
// yt-dlp.exe must answer "--version", and only then swapped in. It never
// downgrades, and every anomaly leaves the installed folder as it was.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vesk {

// The body of an HTTPS GET of a link.
using Fetcher = std::function<std::string(const std::string& url)>;
// The version an executable prints, or nothing.
using VersionProbe = std::function<std::optional<std::string>(const std::filesystem::path& exe)>;

struct FolderUpdateResult {
  bool updated = false;
  std::string version;
  std::string message;
};

// Defaults: `fetch` is http_get with its 60 s time-out, `version_of` is
// read_exe_version. Throws std::runtime_error with the texts of each check;
// failures of fetch, JSON reading and the work folder propagate as they are.
FolderUpdateResult update_ytdlp_dir(const std::filesystem::path& bin_dir,
                                    const std::optional<std::string>& current_version, const Fetcher& fetch = nullptr,
                                    const VersionProbe& version_of = nullptr);

}  // namespace vesk
