#pragma once
// Files that a tool run owns while it runs, such as the cookie jar that
// yt-dlp reads and writes back: "<prefix><32 hex digits><suffix>", created
// exclusively and owner-only inside one private folder of the process
// (mkdtemp, 0700, under the system temporary folder; made again if something
// removed it). The run deletes its file when it ends; the folder goes with
// the process.
#include <filesystem>
#include <string_view>

namespace vesk::jobs {

// Throws std::filesystem::filesystem_error when the file cannot be written
// (nothing is left behind then).
std::filesystem::path write_run_file(std::string_view prefix, std::string_view suffix, std::string_view bytes);

}  // namespace vesk::jobs
