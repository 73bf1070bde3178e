#pragma once
// What the page shows of a file a job produced: short spec texts, the
// container, duration, size and name, and the history detail kept with the
// job's history entry. A folder argument is searched for the produced file
// (by the expected name, else the newest media file of the last 30 s).
#include <filesystem>
#include <optional>
#include <string>

#include "app/core/json.h"
#include "app/info/probing/stream_probe.h"

namespace vesk {

// The folder's entry that `input_name` names (stem match, newest first), or
// the newest media file written in the last 30 seconds; nullopt for none.
// Throws std::filesystem::filesystem_error when an entry's status fails.
std::optional<std::filesystem::path> find_output_in_folder(const std::filesystem::path& folder,
                                                           const std::optional<std::string>& input_name);

// "512B", "1.0KB", "1024.0KB", "1.0MB", "5.00GB".
std::string output_size_text(std::int64_t bytes);

// {ok true, specs, container, duration, size, filename, resolvedPath,
// detail} or {ok false, specs [], error}. Never throws.
Json get_output_specs(const Json& file_path, const Json& input_name, const FfprobeOptions& probe = {});

}  // namespace vesk
