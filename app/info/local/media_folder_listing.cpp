/*
 * Lists one folder's media files from directory entries alone. The folder text is first tidied,
 * then each entry must pass three checks in order: a regular file, a known extension, a readable
 * status. The cheap name check comes before the status read, so other files cost little. Entries
 * are collected with a sort key and put into the answer only after sorting.
 */
#include "app/info/local/media_folder_listing.h"

#include <algorithm>
#include <filesystem>

#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/info/labels/media_labels_kinds.h"
#include "app/info/probing/file_status.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

// "files" is an empty list here, so a reader can loop over it without checking "ok".
Json failure(const std::string& error) {
  Json out = Json::object();
  out["ok"] = false;
  out["error"] = error;
  out["files"] = Json::array();
  return out;
}

// Joins repeated separators, drops "." components and a trailing separator;
// ".." stays. The empty text is the current folder.
fs::path normal_folder(const std::string& text) {
  if (text.empty()) return ".";
  // relative_path leaves out the root, so it is put back first. "/a//b/./c/" becomes "/a/b/c". A
  // ".." is kept because, after a link, dropping it with the name before it could lead to another
  // folder.
  fs::path out = text.front() == '/' ? fs::path("/") : fs::path();
  for (const fs::path& part : fs::path(text).relative_path()) {
    if (part.empty() || part == ".") continue;
    out /= part;
  }
  return out.empty() ? fs::path(".") : out;
}

// The lower-cased extension; dots that start the name never begin one.
std::string name_ext(const std::string& name) {
  // "Clip.MP4" gives ".mp4". For ".hidden" the first other character is at 1 and the last dot at
  // 0, so there is no extension.
  auto start = name.find_first_not_of('.');
  if (start == std::string::npos) return "";
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot < start) return "";
  return to_lower_ascii(name.substr(dot));
}

struct Listed {
  std::string key;  // the name lower-cased, the sort key
  Json entry;
};

}  // namespace

Json list_media_files(const Json& folder_path) {
  try {
    if (!folder_path.is_string()) throw std::invalid_argument("folder_path must be a text");
    fs::path folder = normal_folder(folder_path.get<std::string>());
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return failure("Folder not found");
    std::vector<Listed> listed;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      // With an error code, an entry that cannot be checked is skipped instead of throwing and
      // ending the whole listing.
      std::error_code type_ec;
      if (!entry.is_regular_file(type_ec)) continue;  // follows links; broken ones fail here
      std::string name = entry.path().filename().string();
      std::string ext = name_ext(name);
      auto kind = media_info_classify_ext(ext);
      if (!kind) continue;
      auto status = file_status(entry.path());
      if (!status) continue;  // gone since the listing, or not readable
      Json file = Json::object();
      file["name"] = name;
      file["path"] = (folder / name).string();
      file["ext"] = ext;
      file["type"] = *kind;
      file["size"] = status->size;
      file["mtime"] = status->modified_at;
      listed.push_back({to_lower_unicode(name), std::move(file)});
    }
    // Names differing only in case, such as "A.mp4" and "a.mp4", have equal keys and keep the
    // order in which the directory gave them.
    std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.key < b.key; });
    Json files = Json::array();
    for (Listed& l : listed) files.push_back(std::move(l.entry));
    Json out = Json::object();
    out["ok"] = true;
    out["files"] = std::move(files);
    return out;
  } catch (const fs::filesystem_error& e) {
    // This handler must stand before the general one, which would catch the same error. It gives
    // only the system's message, without the path that what() may add.
    return failure(e.code().message());
  } catch (const std::exception& e) {
    return failure(e.what());
  }
}

}  // namespace vesk
