/*
 * Finds the executable to run for a tool name and, at start-up, records four such paths under a
 * mutex and puts ffmpeg's folder first on PATH. get_binary_path tries the places in order and may
 * copy a shipped self-updating tool on the way, so a lookup can write to the disk.
 * resolved_binary_path prefers the recorded paths and makes a fresh lookup while they are empty,
 * so resolve_tool_paths has to run first for callers to get the recorded answer.
 */
#include "app/tools/binaries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "app/core/folders.h"
#include "app/core/logger.h"
#include "app/core/packaged_build.h"
#include "app/tools/ytdlp_folder.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace vesk {
namespace {

std::string file_name_of(const std::string& name) { return name + process::kExeSuffix; }

// The error_code overload does not throw: a path that cannot be examined counts as absent.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Copies every byte of `in` to `out`: 0, or the errno of the failure.
int copy_bytes(int in, int out) {
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno != EINTR) return errno;
      continue;
    }
    // write may take fewer bytes than asked: with 65536 read and 40000 written, the next call
    // sends the remaining 25536.
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out, buf + off, static_cast<size_t>(n - off));
      if (w < 0 && errno != EINTR) return errno;
      if (w > 0) off += w;
    }
  }
}

// Gives `out` the permission bits and times of `st`, then puts its bytes on
// disk: 0, or the errno of the failure.
int keep_mode_and_times(int out, const struct stat& st) {
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  // mkostemp creates the file as 0600, so without this step the copied tool could not be executed.
  if (::fchmod(out, st.st_mode & 07777) != 0) return errno;
  // The times are set after the last write, which would otherwise move the modification time
  // again.
  if (::futimens(out, times) != 0) return errno;
  if (::fsync(out) != 0) return errno;
  return 0;
}

// Copies `src` to `dst` keeping its permission bits and times. The bytes go
// to a temporary name in the destination folder first, so a failed copy never
// leaves a truncated tool under the final name. Returns the failure's text,
// empty on success.
std::string copy_keeping_mode_and_times(const fs::path& src, const fs::path& dst) {
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::strerror(errno);
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    // errno is saved first because close may overwrite it.
    int err = errno;
    ::close(in);
    return std::strerror(err);
  }
  // A name in the destination folder keeps both files on one filesystem, which rename needs.
  // mkostemp replaces the six X characters to make the name unique.
  std::string tmp = (dst.parent_path() / ("." + dst.filename().string() + ".copy-XXXXXX")).string();
  int out = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return std::strerror(err);
  }
  int err = copy_bytes(in, out);
  if (err == 0) err = keep_mode_and_times(out, st);
  // close can report a delayed write error. It counts only when nothing failed before, so the
  // first failure is the one returned.
  if (::close(out) != 0 && err == 0) err = errno;
  ::close(in);
  if (err == 0 && ::rename(tmp.c_str(), dst.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return std::strerror(err);
  }
  return {};
}

std::mutex& tool_paths_mutex() {
  static std::mutex m;
  return m;
}

ToolPaths& tool_paths_storage() {
  // Never deleted, so a thread still running at exit does not find the paths destroyed.
  static ToolPaths* paths = new ToolPaths();
  return *paths;
}

}  // namespace

bool is_self_updating_binary(std::string_view name) {
  for (const char* tool : kSelfUpdatingBinaries)
    if (name == tool) return true;
  return false;
}

std::optional<std::string> binary_override_variable(std::string_view name) {
  for (const auto& entry : kBinaryOverrideEnv)
    if (name == entry.tool) return std::string(entry.variable);
  return std::nullopt;
}

std::optional<fs::path> binary_override(std::string_view name) {
  std::optional<std::string> variable = binary_override_variable(name);
  if (!variable) return std::nullopt;
  std::string value = env_or_empty(variable->c_str());
  if (value.empty()) return std::nullopt;
  return fs::path(value);
}

std::string get_binary_path(const std::string& name) {
  if (auto override_path = binary_override(name)) return override_path->string();

  const AppFolders& folders = app_folders();
  fs::path own = folders.base_dir / "bin" / file_name_of(name);
  fs::path persistent = folders.persistent_bin_dir / file_name_of(name);

  // A resolved yt-dlp folder release wins over both single-file places, so no shipped copy is made
  // in that case.
  if (name == "yt-dlp") {
    if (auto folder_release = resolve_ytdlp_dir()) return folder_release->string();
  }
  bool self_updating = is_self_updating_binary(name);
  if (self_updating) {
    // Copies only while the persistent file is missing; otherwise a tool that has updated itself
    // would be put back to the shipped release.
    if (!path_exists(persistent) && path_exists(own)) {
      std::string failure = copy_keeping_mode_and_times(own, persistent);
      if (!failure.empty())
        app_log().warning("Failed to copy " + name + " to persistent dir " + persistent.string() + ": " + failure);
    }
    // Looked up again because the copy may have failed; the shipped file below is then used
    // directly.
    if (path_exists(persistent)) return persistent.string();
  }
  // For the other tools the program's own folder comes first: an ffmpeg present in both places
  // runs from base_dir/bin.
  if (path_exists(own)) return own.string();
  // A packaged build ends here even when the file does not exist, so PATH is not searched.
  if (path_exists(persistent) || is_packaged_build()) return persistent.string();
  if (auto found = process::which(name)) return found->string();
  return self_updating ? persistent.string() : own.string();
}

std::optional<std::string> node_runtime_path() {
  const AppFolders& folders = app_folders();
  for (const fs::path& candidate :
       {folders.base_dir / "bin" / file_name_of("node"), folders.persistent_bin_dir / file_name_of("node")}) {
    std::error_code ec;
    // Unlike a plain existence check, this passes over a folder that happens to be called node.
    if (fs::is_regular_file(candidate, ec)) return candidate.string();
  }
  if (is_packaged_build()) return std::nullopt;
  if (auto found = process::which("node")) return found->string();
  return std::nullopt;
}

std::string js_runtimes_value() {
  if (auto node = node_runtime_path()) return "node:" + *node;
  return "node";
}

const ToolPaths& tool_paths() {
  std::lock_guard lock(tool_paths_mutex());
  return tool_paths_storage();
}

std::string resolved_binary_path(const std::string& name) {
  const ToolPaths& paths = tool_paths();
  // Any other name gives an empty path, as does a known tool before start-up has recorded it; both
  // lead to the fresh lookup.
  fs::path resolved = name == "ffmpeg"       ? paths.ffmpeg_path
                      : name == "ffprobe"    ? paths.ffprobe_path
                      : name == "yt-dlp"     ? paths.ytdlp_path
                      : name == "gallery-dl" ? paths.gallery_dl_path
                                             : fs::path();
  return resolved.empty() ? get_binary_path(name) : resolved.string();
}

std::string path_with_folder_first(const fs::path& folder, const char* old_path) {
  if (!old_path || !*old_path) return folder.string();
  return folder.string() + ":" + old_path;
}

void resolve_tool_paths() {
  ToolPaths paths;
  paths.ffmpeg_path = get_binary_path("ffmpeg");
  paths.ffprobe_path = get_binary_path("ffprobe");
  paths.ytdlp_path = get_binary_path("yt-dlp");
  paths.gallery_dl_path = get_binary_path("gallery-dl");
  {
    // The lookups ran before the lock was taken, since they may copy files; it is held for the
    // assignment alone.
    std::lock_guard lock(tool_paths_mutex());
    tool_paths_storage() = paths;
  }
  // Changed after the four lookups, so those search PATH as it was before. With ffmpeg in
  // /opt/tools and PATH "/usr/bin", the new value is "/opt/tools:/usr/bin".
  std::string path = path_with_folder_first(paths.ffmpeg_path.parent_path(), std::getenv("PATH"));
  process::set_environment_variable("PATH", path);
}

}  // namespace vesk
