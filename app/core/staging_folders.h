#pragma once
// Staging folders inside the user's own folders: outputs are made there and
// renamed into place in one step (same file system). Each is noted in the
// data folder while it lives, so a start after a killed run finds and
// removes what that run left in a folder of the user's.
#include <filesystem>
#include <string_view>

#include "app/core/private_temp.h"

namespace vesk {

class StagingFolder {
 public:
  // "<parent>/<prefix><pid>-XXXXXX", mode 0700, noted under `notes_dir`
  // (nothing is noted when notes_dir is empty or cannot be written: the
  // folder still works). Throws std::filesystem::filesystem_error when the
  // folder cannot be made.
  StagingFolder(const std::filesystem::path& parent, std::string_view prefix, const std::filesystem::path& notes_dir);
  // Removes the folder with what it holds, then its note; never throws.
  ~StagingFolder();
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  PrivateTempDir folder_;
  std::filesystem::path note_;
};

// The notes of this user's staging folders: "<user data root>/staging"
// (empty for an empty root: folders not set up yet).
std::filesystem::path staging_notes_dir(const std::filesystem::path& user_data_root);

// For each note under `notes_dir` of a process that no longer runs, removes
// the staging folder it names (only a folder of this user whose name carries
// that process id) and the note. Returns how many folders went; never throws.
int remove_stale_staging_folders(const std::filesystem::path& notes_dir);

}  // namespace vesk
