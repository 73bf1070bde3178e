#pragma once
// Rules of the information batch that need no process: which targets the
// page's list keeps, when a first run's cookies failed, how long a run may
// last, and which error line of a run belongs to which link.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/json.h"

namespace vesk {

struct BatchTarget {
  Json id;          // the page's identifier, sent back unchanged
  std::string url;  // the link as the page sent it
  std::string key;  // the identifier's JSON text: targets with one id share it
};

// The elements of `targets` that are maps with a truthy "id" and "url", in order.
std::vector<BatchTarget> batch_targets_of(const Json& targets);

// The first run's standard error shows that its cookies were the problem.
bool is_batch_cookie_problem(const std::vector<std::string>& stderr_lines);

// 25 s per link and 30 s more: 55 s for one link, 280 s for ten.
std::chrono::milliseconds batch_watchdog_limit(size_t links, std::chrono::milliseconds per_link,
                                               std::chrono::milliseconds base);

// The failure text of a link that got no record: the last "ERROR:" line of
// the run that names it (by its YouTube video id, or for other links by the
// link itself standing as a whole word) read by extract_ytdlp_error; with no
// such line, the text for a run without output; "no result" when the line
// reduces to nothing.
std::string batch_target_error(const std::vector<std::string>& stderr_lines, const std::string& url);

// The failure texts of the links `urls` (in the run's order) that got no
// record. Each takes the error line that names it (batch_target_error);
// yt-dlp's generic extractor names neither the link nor an id ("ERROR:
// [generic] None: ... HTTP Error 404"), and it reports the links one after
// the other: when the links left without a line of their own are as many
// as the error lines that name no link, each takes the next of those lines.
std::vector<std::string> batch_target_errors(const std::vector<std::string>& stderr_lines,
                                             const std::vector<std::string>& urls);

// Whether `line` holds `url` as a whole word: not as the start of a longer link.
bool line_names_link(std::string_view line, std::string_view url);

}  // namespace vesk
