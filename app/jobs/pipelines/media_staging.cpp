/*
 * Gives a job's encode a private folder inside the download folder, then moves what it made out
 * under free names. Command text is first rewritten so that quoted files of the download folder
 * point into the staging folder. The names present before the encode are noted as pieces, and
 * placing the outputs later passes over them, so the noting has to come between the fetch and the
 * encode. Since staging lies within the target folder, placing is a plain rename.
 */
#include "app/jobs/pipelines/media_staging.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "app/core/folders.h"
#include "app/core/regex.h"

namespace vesk::jobs {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxNameTries = 10000;

// A path as the command tokeniser reads it back from between quotes.
std::string unescaped(std::string_view text) {
  // Drops a backslash only before a quote or another backslash: `a\"b` becomes `a"b`, while `a\n`
  // keeps both characters.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) ++i;
    out += text[i];
  }
  return out;
}

std::string folder_text_of(const std::string& source_text) {
  size_t slash = source_text.rfind('/');
  return slash == std::string::npos ? "." : source_text.substr(0, slash);
}

// The download folder, made when missing (the fetch would have made it).
fs::path made_folder(const std::string& source_text) {
  fs::path folder = fs::absolute(unescaped(folder_text_of(source_text)));
  fs::create_directories(folder);
  return folder;
}

// Moves `from` to `to` unless something is there (no file is ever replaced).
bool move_if_free(const fs::path& from, const fs::path& to) {
  // The kernel checks and renames in one step, so a file that appears after an earlier look at the
  // name is still not overwritten.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  throw fs::filesystem_error("cannot move the finished file", from, to,
                             std::error_code(errno, std::generic_category()));
}

bool taken(const fs::path& path) {
  // The link itself is examined, so a dangling symlink also counts as taken.
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

MediaStaging::MediaStaging(const std::string& source_text)
    : folder_(made_folder(source_text)),
      folder_text_(folder_text_of(source_text)),
      source_name_(fs::path(unescaped(source_text)).filename().string()),
      staging_(folder_, ".vesk_media_", staging_notes_dir(app_folders().user_data_root)) {}

std::string MediaStaging::staged(const std::string& command_text) const {
  // Matches against the folder as spelled in the command, escapes included. The name part admits
  // no slash, so files in subfolders keep their paths.
  Regex quoted("\"" + regex_escape(folder_text_ + "/") + R"re(((?:[^"\\/]|\\.)+)")re");
  const std::string staged_folder = folder_text_ + "/" + staging_.path().filename().string() + "/";
  return quoted.replace(command_text, [&](const RegexMatch& m) { return "\"" + staged_folder + m.str(1) + "\""; });
}

void MediaStaging::note_pieces() {
  std::error_code ec;
  for (fs::directory_iterator it(staging_.path(), ec), end; !ec && it != end; it.increment(ec))
    pieces_.insert(it->path().filename().string());
}

std::vector<fs::path> MediaStaging::place_outputs(const fs::path& main) {
  const std::string stem = main.stem().string();
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(staging_.path(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code type_ec;
    if (!pieces_.contains(name) && it->is_regular_file(type_ec)) names.push_back(name);
  }
  // The main output first, the rest in name order.
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    bool a_main = a == main.filename().string(), b_main = b == main.filename().string();
    return a_main != b_main ? a_main : a < b;
  });
  // A name's tail after the main stem keeps its place behind the counter.
  auto name_with = [&](const std::string& name, const std::string& counter) {
    // With stem `clip` and counter ` (2)`, `clip.en.srt` becomes `clip (2).en.srt`; an unrelated
    // `x.png` becomes `x (2).png`.
    if (name.compare(0, stem.size(), stem) == 0) return stem + counter + name.substr(stem.size());
    fs::path own(name);
    return own.stem().string() + counter + own.extension().string();
  };
  std::vector<fs::path> placed;
  for (int n = 1; n <= kMaxNameTries && placed.size() < names.size(); ++n) {
    const std::string counter = n == 1 ? "" : " (" + std::to_string(n) + ")";
    // Until a first file is placed, a counter must be free for the whole set, so that the outputs
    // share one number.
    if (placed.empty() && std::any_of(names.begin(), names.end(),
                                      [&](const auto& name) { return taken(folder_ / name_with(name, counter)); }))
      continue;
    for (size_t i = placed.size(); i < names.size(); ++i) {
      fs::path to = folder_ / name_with(names[i], counter);
      // The size of `placed` is also the index of the next name, so the next counter resumes here
      // and files already moved stay put.
      if (!move_if_free(staging_.path() / names[i], to)) break;  // taken meanwhile: the next counter
      placed.push_back(to);
    }
  }
  if (placed.size() < names.size())
    throw fs::filesystem_error("no free name for the finished file", folder_ / names[placed.size()],
                               std::make_error_code(std::errc::file_exists));
  return placed;
}

}  // namespace vesk::jobs
