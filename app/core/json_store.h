#pragma once
// Crash-safe JSON files. A read never fails: a missing, empty or unreadable
// file gives the caller's default, and an unparsable one is kept aside as
// "<stem>.corrupted-<ns><suffix>". A write goes to "<name>.tmp", is flushed
// to disk and renamed over the target, so a crash leaves the old file or the
// complete new one.
//
// Writers of one file inside this process are serialised by a lock per path;
// callers doing read-modify-write hold json_file_lock(path) around the pair.
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "app/core/json.h"

namespace vesk {

struct WriteResult {
  bool ok = false;
  std::string error;  // empty on success
};

Json read_json_file_safe(const std::filesystem::path& path, const Json& default_value);

// Serialises `content` in the indented form and writes it.
WriteResult write_json_file_safe(const std::filesystem::path& path, const Json& content);
// Validates `text` as JSON and writes it exactly as given.
WriteResult write_json_text_safe(const std::filesystem::path& path, std::string_view text);

// Writes `bytes` to path through "<name>.tmp", fsync and rename.
WriteResult write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Parses one JSON document (parse_json_exact: every byte counts, big integers
// keep their digits); on failure returns null and sets `error` to the
// parser's message (a leading byte-order mark is refused).
Json parse_json_text(std::string_view text, std::string& error);

// The in-process lock of one file (the same object for every spelling of the
// same path). Recursive, so a holder may call the writers above.
std::recursive_mutex& json_file_lock(const std::filesystem::path& path);

}  // namespace vesk
