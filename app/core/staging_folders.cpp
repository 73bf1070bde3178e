/*
 * Creates private staging folders and clears away those a killed run left behind. Constructing a
 * StagingFolder makes the folder, then writes a note whose name starts with the process id and
 * whose content is the folder's path; destruction removes both. A later start calls
 * remove_stale_staging_folders on the same notes directory, which takes the notes of dead
 * processes, deletes a named folder only if it passes is_run_staging_folder, and then drops the
 * note.
 */
#include "app/core/staging_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "app/core/file_bytes.h"
#include "app/core/json_store.h"
#include "app/core/logger.h"
#include "app/core/private_folders.h"
#include "app/core/regex.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxNoteBytes = 8192;

// Signal 0 delivers nothing and only tests for existence. EPERM means the process exists under
// another user, so only ESRCH counts as gone.
bool process_gone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

fs::path write_note(const fs::path& notes_dir, const fs::path& folder) {
  if (notes_dir.empty()) return {};
  try {
    create_private_directories(notes_dir);
    fs::path note = notes_dir / (std::to_string(::getpid()) + "-" + random_hex_digits(8));
    // Stored absolute because a later run may start in another working directory, and
    // is_run_staging_folder refuses relative paths.
    WriteResult written = write_file_atomic(note, fs::absolute(folder).string());
    if (written.ok) return note;
    app_log().warning("Cannot note the staging folder " + folder.string() + ": " + written.error);
  } catch (const std::exception& e) {
    app_log().warning("Cannot note the staging folder " + folder.string() + ": " + e.what());
  }
  return {};
}

// The folder a stale note names, when it is one this user's run `pid` made.
bool is_run_staging_folder(const fs::path& folder, const std::string& pid) {
  // For pid 4321, ".vesk_out_4321-aB3xY9" matches and captures 4321. A prefix that does not fit
  // this pattern leaves its folders out of the stale clean-up.
  static const Regex kName("^\\.?vesk_(?:[a-z]+_)*([0-9]{1,9})-[A-Za-z0-9]{6}$");
  std::string name = folder.filename().string();
  auto m = kName.full_match(name);
  if (!folder.is_absolute() || !m || m->str(1) != pid) return false;
  struct stat st {};
  // lstat does not follow links, so a symbolic link bearing a matching name is refused.
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

StagingFolder::StagingFolder(const fs::path& parent, std::string_view prefix, const fs::path& notes_dir)
    : folder_(parent, std::string(prefix) + std::to_string(::getpid()) + "-"),
      note_(write_note(notes_dir, folder_.path())) {}

StagingFolder::~StagingFolder() {
  std::error_code ec;
  // The folder goes before its note: a run killed in between still leaves the note for the next
  // start.
  fs::remove_all(folder_.path(), ec);
  if (!note_.empty()) fs::remove(note_, ec);
}

fs::path staging_notes_dir(const fs::path& user_data_root) {
  return user_data_root.empty() ? fs::path() : user_data_root / "staging";
}

int remove_stale_staging_folders(const fs::path& notes_dir) {
  static const Regex kNote("^([0-9]{1,9})-[0-9a-f]{8}$");
  int removed = 0;
  std::error_code ec;
  fs::directory_iterator it(notes_dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    fs::path note = it->path();
    std::string name = note.filename().string();
    auto m = kNote.full_match(name);
    // At most nine digits match, so the number fits both long and pid_t.
    if (!m || !process_gone(static_cast<pid_t>(std::stol(m->str(1))))) continue;
    std::optional<std::string> text = read_file_bytes(note);
    if (text && text->size() <= kMaxNoteBytes) {
      fs::path folder(*text);
      std::error_code remove_ec;
      // On failure remove_all returns the largest count, which is also above 0, hence the separate
      // test of remove_ec.
      if (is_run_staging_folder(folder, m->str(1)) && fs::remove_all(folder, remove_ec) > 0 && !remove_ec) ++removed;
    }
    std::error_code note_ec;
    fs::remove(note, note_ec);
  }
  return removed;
}

}  // namespace vesk
