#pragma once
// Where a fetch-then-encode job makes its files: a staging folder inside the
// download folder (same file system), noted in the data folder while it
// lives. The fetched source, its subtitle and temporary files, and the
// encode's outputs are all made there; only the finished outputs are moved
// out, under free names, once the encode has succeeded. A failure, a cancel
// or a killed run (the next start removes what the note names) leaves the
// download folder as it was.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/core/staging_folders.h"

namespace vesk::jobs {

class MediaStaging {
 public:
  // `source_text`: the fetch's output path as the command text writes it
  // between double quotes (a backslash escapes '"' and '\'). Makes the
  // download folder when it is missing, then the staging folder in it.
  // Throws std::filesystem::filesystem_error.
  explicit MediaStaging(const std::string& source_text);

  // `command_text` with every double-quoted path of the download folder
  // moved into the staging folder (the folder part only: names and escapes
  // stay as written).
  std::string staged(const std::string& command_text) const;
  // The fetched source's path in the staging folder.
  std::filesystem::path source() const { return staging_.path() / source_name_; }
  const std::filesystem::path& folder() const { return folder_; }

  // What the fetch left in the staging folder: none of it is an output.
  void note_pieces();
  // Moves the files the encode made into the download folder: `main` (the
  // encode's first output, staged) first, each file named like it keeping
  // its name's tail after the main stem ("<stem>.eng.srt"), all under one
  // " (N)" when a name is taken. Never replaces a file. Returns the paths
  // the files now have. Throws std::filesystem::filesystem_error.
  std::vector<std::filesystem::path> place_outputs(const std::filesystem::path& main);

 private:
  std::filesystem::path folder_;  // the download folder
  std::string folder_text_;       // as the command text writes it
  std::string source_name_;
  StagingFolder staging_;
  std::set<std::string> pieces_;
};

}  // namespace vesk::jobs
