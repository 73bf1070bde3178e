#pragma once
// The media files of one folder for the Media Info tab's list: kind by
// extension, size and time from the file system, no probing and no file
// opened, so a folder of thousands of entries lists at once.
#include <string>

#include "app/core/json.h"

namespace vesk {

// {ok true, files: [{name, path, ext, type, size, mtime}...]} sorted by
// lower-cased name (stable), or {ok false, error, files []} with "Folder not
// found" or the system's own text. Not recursive; links count as what they
// point to. Never throws.
Json list_media_files(const Json& folder_path);

}  // namespace vesk
