#pragma once
// Where the outputs of one conversion go. Names never collide: a stem that
// is taken (by this run, or by anything already in the folder) gets "_1",
// "_2", ... before its extension; the exact output path of a one-source run
// is replaced as it stands. Each output is written under a private staging
// folder inside the output folder and renamed into place only once ffmpeg
// made it whole, so a failed or cancelled file leaves nothing and an
// existing file is untouched until its replacement is complete; a start
// after a killed run removes the staging folder it left.
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "app/core/staging_folders.h"

namespace vesk {

class ImageOutputs {
 public:
  // Makes the staging folder in `folder` (which must exist). Throws
  // std::filesystem::filesystem_error when the folder cannot be written.
  explicit ImageOutputs(const std::filesystem::path& folder);

  // The output of the next file: `exact` when given, else the first free
  // "<stem><ext>", "<stem>_<n><ext>".
  std::filesystem::path choose(const std::optional<std::filesystem::path>& exact, const std::string& stem,
                               const std::string& ext);
  // The staging path ffmpeg writes the file `index` to.
  std::filesystem::path staging(size_t index, const std::string& ext) const;
  // Moves a finished staging file over `output` in one step. Throws
  // std::filesystem::filesystem_error.
  static void place(const std::filesystem::path& staged, const std::filesystem::path& output);

 private:
  std::filesystem::path folder_;
  StagingFolder staging_;
  std::set<std::string> used_;
};

}  // namespace vesk
