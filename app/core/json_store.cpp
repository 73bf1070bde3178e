/*
 * Loads and saves JSON files so that unusable content never reaches the caller and a failed save
 * leaves the target as it was. Reading checks the bytes, then parses them, and falls back to the
 * caller's default at the first failure. Both JSON writers end in write_file_atomic, which holds
 * the path's lock while it fills a temporary file and renames it over the target.
 */
#include "app/core/json_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "app/core/file_bytes.h"
#include "app/core/json_forms.h"
#include "app/core/json_parse.h"
#include "app/core/logger.h"
#include "app/core/text.h"

namespace fs = std::filesystem;

namespace vesk {
namespace {

std::string file_name(const fs::path& p) { return p.filename().string(); }

// settings.json becomes settings.corrupted-<ns>.json in the same folder, so the rename stays
// within one directory and earlier copies keep their own names.
fs::path kept_aside_name(const fs::path& path) {
  auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return path.parent_path() / (path.stem().string() + ".corrupted-" + std::to_string(ns) + path.extension().string());
}

bool is_blank(std::string_view text) {
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

// The valid text "null" also gives null, so callers must test `error`, not the result.
Json parse_json_text(std::string_view text, std::string& error) {
  error.clear();
  // A byte-order mark is not JSON; the parser would skip it silently.
  if (text.starts_with("\xEF\xBB\xBF")) {
    error = "Unexpected UTF-8 BOM";
    return nullptr;
  }
  try {
    return parse_json_exact(text);
  } catch (const Json::parse_error& e) {
    error = e.what();
    return nullptr;
  }
}

std::recursive_mutex& json_file_lock(const fs::path& path) {
  static std::mutex registry_mutex;
  // Never destroyed: detached threads may hold a lock while the process exits.
  static auto* registry = new std::map<std::string, std::unique_ptr<std::recursive_mutex>>();
  std::error_code ec;
  fs::path key = fs::weakly_canonical(fs::absolute(path, ec), ec);
  // Resolving can fail and leave the key empty; the normalised path then stands in, so unrelated
  // files do not end up sharing one lock.
  if (key.empty()) key = path.lexically_normal();
  std::lock_guard lock(registry_mutex);
  // Entries are never erased and each mutex sits behind a pointer, so the returned reference stays
  // valid after registry_mutex is released.
  auto& slot = (*registry)[key.string()];
  if (!slot) slot = std::make_unique<std::recursive_mutex>();
  return *slot;
}

Json read_json_file_safe(const fs::path& path, const Json& default_value) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return default_value;

  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    std::string failure;
    if (fs::is_directory(path, ec)) {
      failure = "Is a directory";
    } else if (!in) {
      failure = errno_text(errno);
    } else {
      std::ostringstream buffer;
      buffer << in.rdbuf();
      if (in.bad()) failure = "read error";
      text = buffer.str();
      // Bad UTF-8 counts as a failed read, not as corruption: the file stays in place instead of
      // being renamed aside.
      if (failure.empty() && !is_valid_utf8(text)) failure = "invalid UTF-8 data";
    }
    if (!failure.empty()) {
      app_log().error("Failed to read " + file_name(path) + ": " + failure);
      return default_value;
    }
  }
  if (is_blank(text)) return default_value;

  std::string parse_failure;
  Json value = parse_json_text(text, parse_failure);
  if (parse_failure.empty()) return value;

  app_log().error("Corrupted JSON file " + file_name(path) + ", backing it up and using defaults: " + parse_failure);
  fs::path aside = kept_aside_name(path);
  fs::rename(path, aside, ec);
  if (ec) {
    app_log().error("Failed to back up corrupted file " + file_name(path) + ": " + ec.message());
  } else {
    app_log().warning("Corrupted file preserved at " + file_name(aside));
  }
  return default_value;
}

WriteResult write_file_atomic(const fs::path& path, std::string_view bytes) {
  // Writers of one path share the same temporary name, so the lock must cover everything from the
  // unlink to the rename.
  std::lock_guard lock(json_file_lock(path));
  fs::path tmp = path.string() + ".tmp";
  // Owner-only whatever the umask: stores hold history, settings and cookies.
  ::unlink(tmp.c_str());
  // O_EXCL refuses an existing name, which is why a leftover temporary file is unlinked first.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  int err = 0;
  if (fd < 0) {
    err = errno;
  } else {
    if (!write_all(fd, bytes) || ::fsync(fd) != 0) err = errno;
    // Closed even after a failed write so the descriptor does not leak; the first error is the one
    // reported.
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  }
  if (err != 0) {
    std::string message = errno_text(err);
    app_log().error("Failed to write " + file_name(path) + ": " + message);
    ::unlink(tmp.c_str());
    return {false, message};
  }
  return {true, {}};
}

WriteResult write_json_file_safe(const fs::path& path, const Json& content) {
  return write_file_atomic(path, to_indented_json(content));
}

// The parsed value is discarded: parsing only proves the text valid, and the original bytes are
// written so spacing and number spelling survive.
WriteResult write_json_text_safe(const fs::path& path, std::string_view text) {
  std::string failure;
  (void)parse_json_text(text, failure);
  if (!failure.empty()) {
    app_log().error("Refusing to write invalid JSON to " + file_name(path) + ": " + failure);
    return {false, "Invalid JSON: " + failure};
  }
  return write_file_atomic(path, text);
}

}  // namespace vesk
