#pragma once
// Puts the content of an extension zip in place of an extension folder,
// never leaving it half written: every entry name is tested before anything
// is extracted, the content goes into "<folder>.new" beside it, must prove
// to be the announced build, and only then takes the folder's place (the
// previous folder waits in "<folder>.old" and comes back when that fails).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace vesk {

struct ExtensionZipError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Far beyond an extension's few hundred files and few megabytes: a zip that
// would expand past them is refused before anything is written.
inline constexpr std::size_t kExtensionZipMaxEntries = 5000;
inline constexpr std::uint64_t kExtensionZipMaxBytes = std::uint64_t{100} << 20;

// Throws ExtensionZipError "zip entry outside the folder" (an absolute name,
// ".." above the root, a link or a device entry: nothing is extracted),
// "zip holds too many entries" or "zip too large once extracted" (the
// central directory's count or sizes past the bounds: nothing is extracted),
// "zip entry larger than it says" (more bytes come out of an entry than the
// directory gave it: the extraction stops there), "zip doesn't hold the
// announced extension" (no top-level manifest.json of exactly `version`, or
// no build-id.json), the zip reader's error, or a file-system error.
// `ext_dir` is unchanged on every failure.
void install_extension_zip(const std::filesystem::path& zip_path, const std::filesystem::path& ext_dir,
                           const std::string& version);

}  // namespace vesk
