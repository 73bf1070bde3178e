#pragma once
// yt-dlp as a folder release: an unpacked folder holding yt-dlp.exe and what
// it loads beside it, installed from a zip and replaced whole by renames. It
// belongs to systems whose executables end in ".exe": on Linux the lookup
// answers nothing before touching the disk, and the installer and version
// probe run only inside the folder update.
//
// Layout inside a tools folder:
//   yt-dlp/               the installed folder, yt-dlp.exe at its top
//   yt-dlp.new-<8 hex>    staging of one install (gone when it ends)
//   yt-dlp.old-<8 hex>    the installed folder moved aside during a swap
//   yt-dlp.prev/          the folder replaced by the last install
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vesk {

inline constexpr const char* kYtdlpBundleZip = "yt-dlp_win.zip";
inline constexpr const char* kYtdlpDirName = "yt-dlp";
inline constexpr const char* kYtdlpPrevDirName = "yt-dlp.prev";
inline constexpr const char* kYtdlpDirExe = "yt-dlp.exe";

// A zip that cannot be read, or that lacks the executable. Failures of the
// file system come as std::filesystem::filesystem_error (a std::system_error).
struct ZipArchiveError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The executable of the folder release in persistent_bin_dir, installing it
// from base_dir/bin/yt-dlp_win.zip when missing; nothing when unavailable,
// and always nothing where executables have no ".exe" suffix.
std::optional<std::filesystem::path> resolve_ytdlp_dir();

// The lookup's steps for an explicit suffix, folders and clock.
std::optional<std::filesystem::path> resolve_ytdlp_dir_in(std::string_view exe_suffix,
                                                          const std::filesystem::path& persistent_bin_dir,
                                                          const std::filesystem::path& base_dir,
                                                          std::chrono::system_clock::time_point now);

// Installs the zip as bin_dir/yt-dlp (the folder it replaces becomes
// yt-dlp.prev) and gives bin_dir/yt-dlp/yt-dlp.exe. Extraction never writes
// outside the staging folder, and a bad zip never touches the installed one.
std::filesystem::path install_ytdlp_dir_from_zip(const std::filesystem::path& zip_path,
                                                 const std::filesystem::path& bin_dir);

// What `exe` prints for "--version" (exit 0, not blank, trimmed), else nothing.
std::optional<std::string> read_exe_version(const std::filesystem::path& exe);

// Swaps bin_dir/yt-dlp and bin_dir/yt-dlp.prev; gives the restored version.
std::optional<std::string> restore_previous_ytdlp_dir(const std::filesystem::path& bin_dir);

// Extracts every member of `zip_path` under `dest` (member paths are reduced
// to their plain components, so nothing lands outside it). Throws
// ZipArchiveError for an unreadable zip, filesystem_error for write failures.
void extract_zip(const std::filesystem::path& zip_path, const std::filesystem::path& dest);
// The member names of a zip (throws ZipArchiveError).
bool zip_has_member(const std::filesystem::path& zip_path, std::string_view name);

}  // namespace vesk
