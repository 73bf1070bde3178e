#pragma once
// The download history: history.json in the data folder, a JSON array of the
// page's entries, newest first. The page builds every entry; the backend
// stores it, applies the retention rules at each addition (30 days, 100
// entries), and lists, removes or clears on request. Only `id` and `date` are
// read here; every other key is kept exactly as the page sent it.
#include <cstddef>
#include <filesystem>
#include <optional>

#include "app/core/iso_time.h"
#include "app/core/json.h"

namespace vesk {

inline constexpr std::size_t kHistoryMaxItems = 100;
inline constexpr double kHistoryMaxAgeDays = 30;

// documents_dir/history.json.
std::filesystem::path history_file_path();

// Age of one entry in days (negative for a future date), from its ISO 8601
// `date`, else from the millisecond time that begins its `id` ("<ms>-<n>");
// nothing when neither gives a moment. `now` defaults to the current time.
std::optional<double> history_entry_age_days(const Json& entry, std::optional<UtcMicros> now = {});

// Entries older than max_age_days left out (those without an age stay),
// then the first max_items kept. A value that is not a list gives [].
Json prune_history_items(const Json& items, std::optional<UtcMicros> now = {}, double max_age_days = kHistoryMaxAgeDays,
                         std::size_t max_items = kHistoryMaxItems);

// Page commands on `file`; the results are the page's maps.
Json get_history(const std::filesystem::path& file);
Json add_to_history(const std::filesystem::path& file, const Json& item);
Json remove_history_item(const std::filesystem::path& file, const Json& item_id);
Json clear_history(const std::filesystem::path& file);

}  // namespace vesk
