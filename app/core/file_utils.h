#pragma once
// File utilities the page uses around its jobs: removing one file, making a
// folder, and counting the numbered images of a folder of frames. They act
// on whatever path the page passes and never throw.
#include <filesystem>

#include "app/core/json.h"

namespace vesk {

// {"ok": true}, or "File not found" when the path is not a regular file
// (a link counts by its target; the link itself is removed).
Json delete_file(const std::filesystem::path& file);
// The folder and its missing parents; an existing folder is success.
Json create_directory(const std::filesystem::path& folder);
// {"ok", "count", "size"} for the *.png, *.jpg, *.jpeg, *.tiff, *.tif and
// *.bmp entries of the folder itself (extensions in lower case only). The
// count is the highest frame number "_<n>.<ext>" found in their names, or
// the number of entries when none carries one above 0.
Json count_images_in_folder(const std::filesystem::path& folder);

}  // namespace vesk
