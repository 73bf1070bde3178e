/*
 * Gives each output of a run its name and its staging path, then renames the finished file onto
 * that name. Generated names are remembered as long as the object lives.
 */
#include "app/image/image_outputs.h"

#include "app/core/folders.h"

namespace vesk {

namespace fs = std::filesystem;

ImageOutputs::ImageOutputs(const fs::path& folder)
    : folder_(folder), staging_(folder, ".vesk_image_", staging_notes_dir(app_folders().user_data_root)) {}

fs::path ImageOutputs::choose(const std::optional<fs::path>& exact, const std::string& stem, const std::string& ext) {
  if (exact) return *exact;
  std::string candidate = stem + ext;
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link also counts as taken. With "a.png"
  // and "a_1.png" taken, the result is "a_2.png".
  for (int counter = 1; used_.count(candidate) || fs::exists(fs::symlink_status(folder_ / candidate, ec)); ++counter) {
    candidate = stem;
    candidate += "_" + std::to_string(counter);
    candidate += ext;
  }
  used_.insert(candidate);
  return folder_ / candidate;
}

fs::path ImageOutputs::staging(size_t index, const std::string& ext) const {
  return staging_.path() / ("output_" + std::to_string(index) + ext);
}

void ImageOutputs::place(const fs::path& staged, const fs::path& output) { fs::rename(staged, output); }

}  // namespace vesk
