/*
 * Installs, finds, restores and cleans up the unpacked yt-dlp folder. An install checks the zip,
 * extracts it into a staging folder beside the target and then swaps folders by rename, so the
 * installed folder stays untouched until the new one is complete. The lookup first sweeps old
 * leftovers, installs from the shipped zip when the executable is missing, and last removes the
 * single-file executable. State lives in the folder names on disk, and no lock guards them.
 */
#include "app/tools/ytdlp_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "app/core/folders.h"
#include "app/core/logger.h"
#include "app/core/private_temp.h"
#include "app/core/text.h"
#include "app/tools/tool_run.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace vesk {
namespace {

// Compared with the folder's modification time: at exactly 600 seconds it stays, beyond that it
// goes.
constexpr double kLeftoverAgeSeconds = 600;

// zip_discard frees the archive without writing anything back, which fits one opened read-only.
struct ZipClose {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipClose>;

// libzip reports an open failure as a bare code, as there is no archive to ask for its message.
// The code is turned into text through a temporary zip_error_t, which must be released before the
// throw.
ZipHandle open_zip(const fs::path& zip_path) {
  int error = 0;
  zip_t* z = zip_open(zip_path.c_str(), ZIP_RDONLY, &error);
  if (!z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    std::string message = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw ZipArchiveError(zip_path.filename().string() + ": " + message);
  }
  return ZipHandle(z);
}

// A member name reduced to its plain components ("", "." and ".." dropped).
fs::path safe_member_path(std::string_view name) {
  // Both slash kinds separate, so "..\a/./b" becomes a/b. Dropping empty parts also makes "/etc/x"
  // relative; appending an absolute path to dest would replace dest.
  fs::path out;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find_first_of("/\\", start);
    std::string_view part =
        name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!part.empty() && part != "." && part != "..") out /= std::string(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Reads errno, so call it before anything else can overwrite it.
[[noreturn]] void throw_errno(const std::string& what, const fs::path& p) {
  throw fs::filesystem_error(what, p, std::error_code(errno, std::generic_category()));
}

// Copies one member in 64 KiB blocks. A failure leaves a partial file behind; during an install
// the staging folder's cleanup removes it.
void write_member(zip_t* z, zip_uint64_t index, const fs::path& target) {
  fs::create_directories(target.parent_path());
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> in(zip_fopen_index(z, index, 0), zip_fclose);
  if (!in) throw ZipArchiveError(std::string("cannot read member: ") + zip_strerror(z));
  // O_NOFOLLOW makes the open fail when the target itself is a symbolic link, instead of writing
  // through it.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) throw_errno("cannot create", target);
  std::vector<char> buf(1 << 16);
  while (true) {
    zip_int64_t n = zip_fread(in.get(), buf.data(), buf.size());
    if (n < 0) {
      ::close(fd);
      throw ZipArchiveError(std::string("cannot read member: ") + zip_file_strerror(in.get()));
    }
    if (n == 0) break;
    // write may take fewer bytes than asked, so the loop advances by what was accepted and repeats
    // a call that a signal interrupted.
    for (zip_int64_t off = 0; off < n;) {
      ssize_t w = ::write(fd, buf.data() + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        // close may change errno, so the write's error is saved and put back for throw_errno.
        int err = errno;
        ::close(fd);
        errno = err;
        throw_errno("cannot write", target);
      }
      off += w;
    }
  }
  // Some file systems report a failed write as late as close, so its result counts too.
  if (::close(fd) != 0) throw_errno("cannot write", target);
}

// Removes a folder tree, ignoring every failure.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Owns a path for one scope and deletes it on the way out, by return or by exception. A path that
// was renamed away is no longer found, so nothing is deleted. Copying is barred because each copy
// would delete the same path.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(fs::path p) : path_(std::move(p)) {}
  ~RemoveOnExit() {
    if (path_exists(path_)) remove_quietly(path_);
  }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

 private:
  fs::path path_;
};

// Paths are collected first and removed afterwards, so the folder is not changed while it is being
// listed. An unreadable folder yields no entries.
void sweep_leftovers(const fs::path& dir, double now_seconds) {
  std::error_code ec;
  std::vector<fs::path> olds, news;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (starts_with(name, "yt-dlp.old-")) olds.push_back(entry.path());
    else if (starts_with(name, "yt-dlp.new-")) news.push_back(entry.path());
  }
  olds.insert(olds.end(), news.begin(), news.end());
  for (const fs::path& p : olds) {
    struct stat st {};
    // lstat takes the time of the entry itself, not that of a link's target. An entry that has
    // vanished meanwhile is skipped.
    if (::lstat(p.c_str(), &st) != 0) continue;
    double mtime = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    if (now_seconds - mtime > kLeftoverAgeSeconds) remove_quietly(p);
  }
}

}  // namespace

bool zip_has_member(const fs::path& zip_path, std::string_view name) {
  ZipHandle z = open_zip(zip_path);
  // The whole member name must match, so "yt-dlp/yt-dlp.exe" does not satisfy a search for
  // "yt-dlp.exe".
  return zip_name_locate(z.get(), std::string(name).c_str(), ZIP_FL_ENC_RAW) >= 0;
}

void extract_zip(const fs::path& zip_path, const fs::path& dest) {
  ZipHandle z = open_zip(zip_path);
  zip_int64_t count = zip_get_num_entries(z.get(), 0);
  fs::create_directories(dest);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!raw) throw ZipArchiveError(std::string("cannot read member name: ") + zip_strerror(z.get()));
    std::string_view name(raw);
    fs::path relative = safe_member_path(name);
    // A name such as "../" has no components left and would stand for dest itself. Passing this
    // test also means that name is not empty, which name.back() below needs.
    if (relative.empty()) continue;
    if (name.back() == '/' || name.back() == '\\') {
      fs::create_directories(dest / relative);
    } else {
      write_member(z.get(), static_cast<zip_uint64_t>(i), dest / relative);
    }
  }
}

fs::path install_ytdlp_dir_from_zip(const fs::path& zip_path, const fs::path& bin_dir) {
  fs::path target = bin_dir / kYtdlpDirName;
  // Staging sits in bin_dir so that the final rename stays within one folder; the random suffix
  // keeps parallel installs apart.
  fs::path staged = bin_dir / ("yt-dlp.new-" + random_hex_digits(8));
  // Declared before extraction so that a failure at any later step removes the partial folder.
  // After a successful rename the staging path is gone and this does nothing.
  RemoveOnExit cleanup(staged);

  if (!zip_has_member(zip_path, kYtdlpDirExe))
    throw ZipArchiveError(zip_path.filename().string() + " does not contain yt-dlp.exe");
  extract_zip(zip_path, staged);

  fs::path exe = target / kYtdlpDirExe;
  if (!path_exists(target)) {
    std::error_code ec;
    fs::rename(staged, target, ec);
    // Another install may have won the race for the folder: its result is as good.
    if (ec && !path_exists(exe)) throw fs::filesystem_error("cannot install yt-dlp folder", staged, target, ec);
    return exe;
  }
  fs::path old = bin_dir / ("yt-dlp.old-" + random_hex_digits(8));
  // A non-empty folder cannot be replaced by a rename, so the installed one moves aside first.
  // Between this rename and the next there is no target folder.
  fs::rename(target, old);
  std::error_code ec;
  fs::rename(staged, target, ec);
  // Puts the old folder back before reporting. The error of that second rename is dropped, so the
  // caller sees the original cause.
  if (ec) {
    std::error_code back;
    fs::rename(old, target, back);
    throw fs::filesystem_error("cannot install yt-dlp folder", staged, target, ec);
  }
  fs::path prev = bin_dir / kYtdlpPrevDirName;
  // The earlier backup goes only once the new folder is in place, and it must go for the rename to
  // succeed. If that rename fails, the replaced folder is deleted and the install still counts as
  // done, without a version to go back to.
  remove_quietly(prev);
  fs::rename(old, prev, ec);
  if (ec) remove_quietly(old);
  return exe;
}

std::optional<std::string> read_exe_version(const fs::path& exe) {
  try {
    ToolRun run = run_tool({exe.string(), "--version"}, std::chrono::seconds(30));
    std::string version = trim(run.out);
    if (run.exit_code != 0 || version.empty()) return std::nullopt;
    return version;
  } catch (...) {
    return std::nullopt;
  }
}

// Three renames through a temporary name make the swap, so a second call undoes the first. With no
// installed folder, prev simply becomes the target and no backup remains. An empty result means
// that the version could not be read, not that the restore failed.
std::optional<std::string> restore_previous_ytdlp_dir(const fs::path& bin_dir) {
  fs::path target = bin_dir / kYtdlpDirName;
  fs::path prev = bin_dir / kYtdlpPrevDirName;
  if (!path_exists(prev / kYtdlpDirExe)) throw std::runtime_error("No previous yt-dlp version to restore");
  fs::path swap = bin_dir / ("yt-dlp.old-" + random_hex_digits(8));
  if (path_exists(target)) fs::rename(target, swap);
  std::error_code ec;
  fs::rename(prev, target, ec);
  // Returns the folder that was moved aside to its place, so a failed restore leaves the former
  // version installed.
  if (ec) {
    std::error_code back;
    if (path_exists(swap)) fs::rename(swap, target, back);
    throw fs::filesystem_error("cannot restore yt-dlp folder", prev, target, ec);
  }
  if (path_exists(swap)) fs::rename(swap, prev);
  return read_exe_version(target / kYtdlpDirExe);
}

std::optional<fs::path> resolve_ytdlp_dir_in(std::string_view exe_suffix, const fs::path& persistent_bin_dir,
                                             const fs::path& base_dir, std::chrono::system_clock::time_point now) {
  if (exe_suffix != ".exe") return std::nullopt;
  fs::path exe = persistent_bin_dir / kYtdlpDirName / (std::string("yt-dlp") + std::string(exe_suffix));
  double now_seconds = std::chrono::duration<double>(now.time_since_epoch()).count();
  sweep_leftovers(persistent_bin_dir, now_seconds);
  // Tests the executable, not the folder: a folder without it is replaced through the install's
  // swap path.
  if (!path_exists(exe)) {
    fs::path shipped = base_dir / "bin" / kYtdlpBundleZip;
    if (!path_exists(shipped)) return std::nullopt;
    try {
      install_ytdlp_dir_from_zip(shipped, persistent_bin_dir);
    } catch (const std::exception& e) {
      app_log().warning("Failed to install yt-dlp dir from " + shipped.string() + ": " + e.what());
      return std::nullopt;
    }
  }
  std::error_code ec;
  // Reached only when the folder's executable was found or an install has succeeded, so the single
  // file is not removed while it may be the sole copy. A failed removal is ignored.
  fs::path legacy = persistent_bin_dir / kYtdlpDirExe;
  if (path_exists(legacy)) fs::remove(legacy, ec);
  if (path_exists(exe)) return exe;
  return std::nullopt;
}

std::optional<fs::path> resolve_ytdlp_dir() {
  // Nothing to do, and nothing touched, where executables have no ".exe" suffix.
  if (std::string_view(process::kExeSuffix) != ".exe") return std::nullopt;
  const AppFolders& folders = app_folders();
  return resolve_ytdlp_dir_in(process::kExeSuffix, folders.persistent_bin_dir, folders.base_dir,
                              std::chrono::system_clock::now());
}

}  // namespace vesk
