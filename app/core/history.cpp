/*
 * Keeps the download list as one JSON array on disk and answers the page's requests to list, add,
 * remove and clear. Adding and removing hold the file's lock from the read to the write, so that
 * neither loses the other's change, and clearing takes the same lock to delete the file. Adding
 * also prunes the list, judging age by an entry's date or, failing that, its id. Failed writes and
 * deletions come back to the page as error results and are logged or carried in the result's text.
 */
#include "app/core/history.h"

#include <mutex>
#include <stdexcept>

#include "app/core/folders.h"
#include "app/core/json_forms.h"
#include "app/core/json_store.h"
#include "app/core/json_values.h"
#include "app/core/logger.h"
#include "app/core/result.h"
#include "app/core/secret_mask.h"
#include "app/core/text.h"

namespace fs = std::filesystem;

namespace vesk {
namespace {

// The latest moment a calendar date can hold, in milliseconds since the epoch.
constexpr long long kMaxEpochMillis = 253'402'300'799'999LL;

// Gives nothing for a missing, non-text, blank or unreadable date, which lets the caller fall back
// to the id.
std::optional<UtcMicros> moment_from_date(const Json& entry) {
  auto it = entry.find("date");
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  std::string text = trim(it->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  std::string zoned;
  for (char c : text) {
    // Z is spelled out as a numeric offset, the form read_offset parses: "2024-05-01T10:00:00Z"
    // becomes "2024-05-01T10:00:00+00:00".
    if (c == 'Z') zoned += "+00:00";
    else zoned += c;
  }
  return parse_iso8601(zoned);
}

// Reads the digits before the first hyphen as milliseconds: "1700000000000-3" gives the moment
// 1700000000000 ms after the epoch. An id without a hyphen, or with anything but digits before it,
// gives nothing.
std::optional<UtcMicros> moment_from_id(const Json& entry) {
  auto it = entry.find("id");
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  const std::string& id = it->get_ref<const std::string&>();
  size_t hyphen = id.find('-');
  if (hyphen == std::string::npos || hyphen == 0) return std::nullopt;
  std::string_view digits(id.data(), hyphen);
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // Leading zeros go first so that the length check counts significant digits only. A prefix of
  // nothing but zeros becomes empty and means the epoch itself.
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
  // Fifteen digits always fit a long long, so stoll below cannot throw for range. The limit on the
  // value is still needed, since it has fifteen digits itself.
  if (digits.size() > 15) return std::nullopt;
  long long millis = digits.empty() ? 0 : std::stoll(std::string(digits));
  if (millis > kMaxEpochMillis) return std::nullopt;
  return UtcMicros{std::chrono::milliseconds{millis}};
}

// The text an id compares by: a text as written, a whole number as its
// digits; nothing for null.
std::optional<std::string> id_text(const Json& id) {
  if (id.is_null()) return std::nullopt;
  return json_as_text(id);
}

Json read_history_list(const fs::path& file) { return read_json_file_safe(file, Json::array()); }

}  // namespace

fs::path history_file_path() { return app_folders().documents_dir / "history.json"; }

std::optional<double> history_entry_age_days(const Json& entry, std::optional<UtcMicros> now) {
  if (!entry.is_object()) return std::nullopt;
  std::optional<UtcMicros> moment = moment_from_date(entry);
  if (!moment) moment = moment_from_id(entry);
  if (!moment) return std::nullopt;
  auto micros = (now.value_or(utc_now()) - *moment).count();
  // Microseconds to seconds to days: 43,200,000,000 gives 43,200 s, which is 0.5 days.
  return static_cast<double>(micros) / 1e6 / 86400.0;
}

Json prune_history_items(const Json& items, std::optional<UtcMicros> now, double max_age_days, std::size_t max_items) {
  Json kept = Json::array();
  if (!items.is_array()) return kept;
  // One reference time for the whole pass, so all entries are measured against the same moment.
  UtcMicros reference = now.value_or(utc_now());
  for (const Json& entry : items) {
    // Entries are taken from the front, so in a list kept newest first the oldest are the ones
    // cut.
    if (kept.size() >= max_items) break;
    std::optional<double> age = history_entry_age_days(entry, reference);
    // An entry exactly max_age_days old stays, as does one whose age is unknown.
    if (age && *age > max_age_days) continue;
    kept.push_back(entry);
  }
  return kept;
}

Json get_history(const fs::path& file) {
  Json items = read_history_list(file);
  // Only the answer is replaced by an empty list; the file itself is left as it is.
  if (!items.is_array()) {
    app_log().warning(file.filename().string() + " did not contain a JSON list, ignoring its content");
    items = Json::array();
  }
  return Json{{"ok", true}, {"items", std::move(items)}};
}

Json add_to_history(const fs::path& file, const Json& item) {
  std::lock_guard lock(json_file_lock(file));
  Json items = read_history_list(file);
  if (!items.is_array()) items = Json::array();
  // The page builds the entry from what the user typed and the commands run:
  // a password in a link or an option stays out of the file.
  items.insert(items.begin(), mask_secrets_in_json(item));
  // Pruning runs after the insertion, so the new entry counts too: with 100 already stored and
  // none expired, the last one drops out.
  WriteResult written = write_json_file_safe(file, prune_history_items(items));
  if (!written.ok) {
    app_log().error("Failed to save history: " + written.error);
    return error_result(written.error);
  }
  return ok_result();
}

// Removes each entry whose id has the same text as item_id, so duplicates go together and the
// number 5 matches the text "5". A null item_id matches entries whose id is null or absent,
// because two empty optionals compare equal.
Json remove_history_item(const fs::path& file, const Json& item_id) {
  std::lock_guard lock(json_file_lock(file));
  try {
    Json items = read_history_list(file);
    if (!items.is_array()) return error_result("History file is not a list");
    std::optional<std::string> wanted = id_text(item_id);
    Json remaining = Json::array();
    std::size_t removed = 0;
    for (const Json& entry : items) {
      // Throwing here leaves the file untouched, since nothing is written until the whole list has
      // been checked.
      if (!entry.is_object()) throw std::runtime_error("history entry is not an object: " + to_page_json(entry));
      auto it = entry.find("id");
      std::optional<std::string> id = it == entry.end() ? std::nullopt : id_text(*it);
      if (id == wanted) ++removed;
      else remaining.push_back(entry);
    }
    // Nothing matched, so the file is not rewritten; the page still gets ok with a count of 0.
    if (removed == 0) return Json{{"ok", true}, {"removed", 0}};
    WriteResult written = write_json_text_safe(file, to_page_json(remaining));
    if (!written.ok) return error_result(written.error);
    return Json{{"ok", true}, {"removed", removed}};
  } catch (const std::exception& e) {
    app_log().error("Error removing history item " + id_text(item_id).value_or("None") + ": " + e.what());
    return error_result(e.what());
  }
}

Json clear_history(const fs::path& file) {
  std::lock_guard lock(json_file_lock(file));
  std::error_code ec;
  // A file that does not exist is no error for remove, so clearing an empty history succeeds.
  fs::remove(file, ec);
  if (ec) {
    app_log().error("Error clearing history: " + ec.message());
    return error_result(ec.message());
  }
  return ok_result();
}

}  // namespace vesk
