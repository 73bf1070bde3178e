/*
 * Keeps a process-wide registry of downloaded videos by key and looks after the private temporary
 * folder that holds their files. Both live in one state object under two mutexes, one for the map
 * and one for the folder and its purge flag, and no function here holds both at once. Releasing a
 * key erases its entry first, so no new lookup gets a path that is being deleted, and then removes
 * the files found by name prefix.
 */
#include "app/previews/frame_videos.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include "app/core/logger.h"
#include "app/core/regex.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

struct FrameVideos {
  std::mutex registry_mutex;
  // The transparent comparator lets a string_view key be looked up without building a string.
  std::map<std::string, Json, std::less<>> frame_videos;
  std::mutex folder_mutex;
  bool frame_videos_purge = false;
  fs::path folder;  // the folder in use, once chosen
};

FrameVideos& state() {
  static auto* s = new FrameVideos();  // outlives detached job threads
  return *s;
}

fs::path shared_folder_path() {
  return fs::temp_directory_path() / ("Vesk frame videos-" + std::to_string(::geteuid()));
}

// `dir` is a real folder (not a link) of this user, private: made so when it
// is missing, tightened when its mode is too open.
bool is_own_real_folder(const fs::path& dir) {
  // lstat looks at the name itself, so a link to a folder fails S_ISDIR.
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

bool ensure_private_folder(const fs::path& dir) {
  // mkdir settles in one step whether we made the folder or the name was taken, so no separate
  // existence test can go stale.
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  // Mode 0755 & 077 leaves 055, so it is tightened; 0700 leaves 0 and stays.
  return (st.st_mode & 077) == 0 || ::chmod(dir.c_str(), 0700) == 0;
}

fs::path fresh_private_folder() {
  std::string pattern = (shared_folder_path().string() + "-XXXXXX");
  // mkdtemp writes the unique name over the X's in `pattern`, which is then the path returned.
  if (::mkdtemp(pattern.data()) == nullptr)
    throw fs::filesystem_error("Cannot create the frame videos folder", pattern,
                               std::error_code(errno, std::generic_category()));
  return pattern;
}

}  // namespace

bool is_frame_video_key(std::string_view key) {
  static const Regex kFrameVideoKey("[A-Za-z0-9_-]{1,64}");
  return kFrameVideoKey.full_match(key).has_value();
}

std::optional<Json> frame_video_entry(std::string_view key) {
  FrameVideos& s = state();
  std::lock_guard lock(s.registry_mutex);
  auto it = s.frame_videos.find(key);
  if (it == s.frame_videos.end()) return std::nullopt;
  return it->second;
}

void store_frame_video_entry(std::string_view key, Json entry) {
  FrameVideos& s = state();
  std::lock_guard lock(s.registry_mutex);
  s.frame_videos[std::string(key)] = std::move(entry);
}

fs::path frame_videos_folder() {
  FrameVideos& s = state();
  std::lock_guard lock(s.folder_mutex);
  if (!s.frame_videos_purge) {
    // Set before the work, so a purge that fails is not tried again and can't later delete this
    // run's downloads.
    s.frame_videos_purge = true;
    fs::path shared = shared_folder_path();
    // Only a real folder of ours is emptied; remove_all never follows links.
    if (is_own_real_folder(shared)) {
      std::error_code ec;
      fs::remove_all(shared, ec);
    }
  }
  if (s.folder.empty()) {
    fs::path shared = shared_folder_path();
    s.folder = ensure_private_folder(shared) ? shared : fresh_private_folder();
  } else if (!ensure_private_folder(s.folder)) {
    // The known folder could neither be used nor made again, so later downloads go to a new one.
    s.folder = fresh_private_folder();
  }
  return s.folder;
}

std::vector<fs::path> frame_video_files(std::string_view key) {
  fs::path folder;
  {
    FrameVideos& s = state();
    std::lock_guard lock(s.folder_mutex);
    // Before a folder is chosen the shared name is only looked at, not created or stored.
    folder = s.folder.empty() ? shared_folder_path() : s.folder;
  }
  std::vector<fs::path> out;
  std::error_code ec;
  if (!is_own_real_folder(folder)) return out;  // also a link someone put in its place
  std::string prefix = std::string(key) + "_";
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind(prefix, 0) == 0) out.push_back(it->path());
  return out;
}

Json release_frame_video(const Json& key) {
  if (!key.is_string() || !is_frame_video_key(key.get_ref<const std::string&>()))
    return Json{{"ok", false}, {"error", "Invalid key"}};
  const std::string& key_text = key.get_ref<const std::string&>();
  {
    FrameVideos& s = state();
    std::lock_guard lock(s.registry_mutex);
    s.frame_videos.erase(key_text);
  }
  for (const fs::path& file : frame_video_files(key_text)) {
    std::error_code ec;
    fs::remove(file, ec);
    // A file that can't be deleted is only logged; the key is forgotten and the answer stays ok.
    if (ec)
      app_log().info("release_frame_video : " + file.filename().string() + " non supprime (" + ec.message() + ")");
  }
  return Json{{"ok", true}};
}

void reset_frame_videos() {
  FrameVideos& s = state();
  {
    std::lock_guard lock(s.registry_mutex);
    s.frame_videos.clear();
  }
  std::lock_guard lock(s.folder_mutex);
  s.frame_videos_purge = false;
  s.folder.clear();
}

}  // namespace vesk
