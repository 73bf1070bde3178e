/*
 * Builds the diagnostic zip in the user's chosen folder and supplies the smaller JSON map that
 * problem reports attach. All parts are first gathered in memory as name and text pairs, with
 * logs, history, settings, system facts and GPU records cleaned on the way in. The archive is then
 * written under a partial name and renamed, so the final name appears only once the zip is
 * complete. Unreadable logs become entries of their own, while a failure to write the archive is
 * thrown to the caller.
 */
#include "app/telemetry/diagnostic_archive.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "app/core/json_forms.h"
#include "app/core/json_store.h"
#include "app/core/json_values.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/telemetry/diag_scrub.h"
#include "app/telemetry/problem_reports.h"

namespace fs = std::filesystem;

namespace vesk {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// The result and its end mark must fit in the 64 bytes, or strftime leaves the buffer without
// usable text. The two forms used here give 19 and 17 characters.
std::string format_time(const std::tm& tm, const char* form) {
  char buf[64];
  std::strftime(buf, sizeof buf, form, &tm);
  return buf;
}

std::string readme(const std::tm& now) {
  return "Vesk - diagnostic report\nCreated " + format_time(now, "%Y-%m-%d %H:%M:%S") +
         "\n\nContents: app logs, the last failed jobs, versions, graphics cards and settings.\n"
         "Never included: cookies, account profiles, passwords, tokens.\n"
         "Your user folder is shown as %USERPROFILE%.\n\n"
         "Nothing was sent. To get help, post this file on Discord:\n" +
         support_link() + "\n";
}

// A log that does not exist adds nothing. One that cannot be read adds "<name>.unreadable.txt"
// with the cleaned reason, so a single bad file does not stop the report.
void add_log(Entries& entries, const fs::path& file, const std::string& home) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return;
  std::string name = "logs/" + file.filename().string();
  try {
    entries.emplace_back(name, diag_scrub(diag_read_tail(file), home));
  } catch (const fs::filesystem_error& e) {
    entries.emplace_back(name + ".unreadable.txt", diag_scrub(e.what(), home));
  }
}

Json settings_map(const fs::path& data_dir) {
  Json settings = read_json_file_safe(data_dir / "app_settings.json", Json::object());
  return settings.is_object() ? settings : Json::object();
}

Json gpu_records(const fs::path& data_dir) {
  return Json{{"probe_cache", read_json_file_safe(data_dir / "cache" / "gpu_encoders.json", nullptr)},
              {"cpu_fallbacks", read_json_file_safe(data_dir / "cache" / "gpu_fallbacks.json", Json::array())}};
}

// The GPU probe results are wanted although their key names a session.
Json scrub_system_info(const Json& info, const std::string& home) {
  // This copy loses the probe entry because of its key, so the entry's value is cleaned separately
  // and put back. Secret keys nested inside that value are still dropped.
  Json out = diag_scrub_json(info, home);
  if (info.is_object() && info.contains("gpu") && info["gpu"].is_object() &&
      info["gpu"].contains("probed_this_session") && out.contains("gpu") && out["gpu"].is_object())
    out["gpu"]["probed_this_session"] = diag_scrub_json(info["gpu"]["probed_this_session"], home);
  return out;
}

fs::path free_name(const fs::path& dest, const std::string& base) {
  fs::path candidate = dest / (base + ".zip");
  for (int n = 2; fs::exists(candidate); ++n) candidate = dest / (base + " (" + std::to_string(n) + ").zip");
  return candidate;
}

// Frees an archive without writing it when write_zip leaves by an exception. A successful
// zip_close has already freed the handle, so the pointer must be released then or it would be
// freed twice.
struct ZipDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};

void write_zip(const fs::path& file, const Entries& entries, std::time_t mtime) {
  int error = 0;
  std::unique_ptr<zip_t, ZipDiscard> zip(zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
  if (!zip) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    std::string message = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw std::runtime_error("cannot create " + file.string() + ": " + message);
  }
  for (const auto& [name, text] : entries) {
    // The final 0 leaves the text's memory with the caller. libzip does not copy it and reads it
    // only during zip_close, so `entries` must stay alive and unchanged until then.
    zip_source_t* source = zip_source_buffer(zip.get(), text.data(), text.size(), 0);
    if (!source) throw std::runtime_error(zip_strerror(zip.get()));
    zip_int64_t index = zip_file_add(zip.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // zip_file_add takes over the source only when it succeeds; after a failure it still belongs
      // to this function.
      zip_source_free(source);
      throw std::runtime_error(zip_strerror(zip.get()));
    }
    auto at = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(zip.get(), at, ZIP_CM_DEFLATE, 0);
    zip_file_set_mtime(zip.get(), at, mtime, 0);
  }
  // The entries are compressed and written to disk here. On failure the archive stays open, so its
  // error text can still be read before the deleter discards it.
  if (zip_close(zip.get()) != 0)
    throw std::runtime_error("cannot write " + file.string() + ": " + zip_strerror(zip.get()));
  (void)zip.release();  // closed: nothing left to discard
  // It holds logs: the user's alone, whatever the umask.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace

std::string diag_read_tail(const fs::path& path, std::uintmax_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw fs::filesystem_error("cannot open", path, std::error_code(errno, std::generic_category()));
  std::unique_ptr<int, void (*)(int*)> guard(&fd, [](int* f) { ::close(*f); });
  off_t size = ::lseek(fd, 0, SEEK_END);
  if (size < 0) throw fs::filesystem_error("cannot read", path, std::error_code(errno, std::generic_category()));
  // A file of 6000000 bytes with the default limit of 5242880 is read from byte 757120; a file
  // within the limit is read from 0.
  auto from = static_cast<std::uintmax_t>(size) > max_bytes ? static_cast<std::uintmax_t>(size) - max_bytes : 0;
  if (::lseek(fd, static_cast<off_t>(from), SEEK_SET) < 0)
    throw fs::filesystem_error("cannot read", path, std::error_code(errno, std::generic_category()));
  std::string bytes;
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt a read before any data arrives; that is no failure, and the read is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw fs::filesystem_error("cannot read", path, std::error_code(errno, std::generic_category()));
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  // The starting byte may fall inside a multi-byte character, whose remains are replaced here so
  // that the result is valid UTF-8.
  return utf8_with_replacement(bytes);
}

Json diag_failures(const Json& history, const std::string& home, std::size_t limit) {
  Json out = Json::array();
  if (!history.is_array()) return out;
  for (const Json& entry : history) {
    // Entries are taken from the front, so the newest failures are kept only if the history lists
    // its newest jobs first. Skipped jobs do not count towards the limit.
    if (out.size() >= limit) break;
    if (!entry.is_object() || json_truthy(entry.value("success", Json())) ||
        json_truthy(entry.value("cancelled", Json())))
      continue;
    Json detail =
        entry.contains("errorDetail") && entry["errorDetail"].is_object() ? entry["errorDetail"] : Json::object();
    auto from = [](const Json& map, const char* key) { return map.contains(key) ? map[key] : Json(); };
    Json origin = from(entry, "origin");
    Json record = Json{{"date", from(entry, "date")},
                       {"type", from(entry, "type")},
                       {"platform", from(entry, "platform")},
                       {"preset", from(entry, "presetName")},
                       {"origin", json_truthy(origin) ? origin : Json("app")},
                       {"input", from(entry, "input")},
                       {"message", from(entry, "error")},
                       {"code", from(detail, "code")},
                       {"suggestion", from(detail, "suggestion")},
                       {"attempts", from(detail, "attempts")},
                       {"raw_error", from(detail, "lastError")},
                       {"command", from(entry, "command")}};
    // Null values and empty texts are left out, while 0, false and an empty list are kept.
    Json kept = Json::object();
    for (const auto& [key, value] : record.items())
      if (!value.is_null() && value != "") kept[key] = value;
    out.push_back(diag_scrub_json(kept, home));
  }
  return out;
}

Json diagnostic_attachment(const fs::path& data_dir, const std::string& home) {
  return Json{{"recent_failures", diag_failures(read_json_file_safe(data_dir / "history.json", Json::array()), home)},
              {"settings", diag_scrub_json(settings_map(data_dir), home)},
              {"gpu", diag_scrub_json(gpu_records(data_dir), home)}};
}

fs::path build_diagnostic_report(const fs::path& dest_dir, const fs::path& data_dir, const std::string& home,
                                 const Json& system_info, std::optional<std::tm> now) {
  std::time_t clock = std::time(nullptr);
  std::tm when{};
  if (now) when = *now;
  else ::localtime_r(&clock, &when);
  fs::create_directories(dest_dir);

  Entries entries;
  std::vector<fs::path> logs;
  std::error_code ec;
  // With `ec`, a data folder that cannot be opened gives an empty range instead of a throw, and
  // the report is built without these logs.
  for (const auto& entry : fs::directory_iterator(data_dir, ec))
    if (entry.path().filename().string().starts_with("app.log")) logs.push_back(entry.path());
  // A directory is listed in no fixed order; sorting by name gives the archive a stable one, such
  // as app.log before app.log.1.
  std::sort(logs.begin(), logs.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  logs.push_back(data_dir / "startup_debug.txt");
  logs.push_back(data_dir / "crash_log.txt");
  for (const fs::path& log : logs) add_log(entries, log, home);

  Json history = read_json_file_safe(data_dir / "history.json", Json::array());
  entries.emplace_back("recent_failures.json", to_indented_json(diag_failures(history, home)));
  entries.emplace_back("settings.json", to_indented_json(diag_scrub_json(settings_map(data_dir), home)));
  Json system = system_info.is_object() && !system_info.empty() ? system_info : Json::object();
  entries.emplace_back("system.json", to_indented_json(scrub_system_info(system, home)));
  entries.emplace_back("gpu.json", to_indented_json(diag_scrub_json(gpu_records(data_dir), home)));
  entries.emplace_back("README.txt", readme(when));

  // Two builds in one second would pick the same name and partial file.
  static std::mutex builds;
  std::lock_guard serial(builds);
  fs::path target = free_name(dest_dir, "Vesk diagnostic " + format_time(when, "%Y-%m-%d %H%M%S"));
  fs::path partial = target.string() + ".part";
  // mktime may rewrite the fields it is given, so it works on a copy.
  std::tm stamp = when;
  write_zip(partial, entries, std::mktime(&stamp));
  // The partial file lies in the same folder, so this is a plain rename. Its permissions were
  // already narrowed, and the final name never shows a half-written zip.
  fs::rename(partial, target);
  return target;
}

}  // namespace vesk
