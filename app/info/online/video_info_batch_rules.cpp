// The pure rules of the information batch: target filter, cookie test,
// watchdog limit and the matching of error lines to links.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/core/json_forms.h"
#include "app/core/json_values.h"
#include "app/info/online/video_info_batch.h"
#include "app/sites/link_rules.h"
#include "app/sites/ytdlp_errors.h"

namespace vesk {

// Anything but an array gives an empty list. Targets keep the page's order and duplicates stay; an
// entry that is no object, or whose id or url is falsy, is dropped without an error.
std::vector<BatchTarget> batch_targets_of(const Json& targets) {
  std::vector<BatchTarget> kept;
  if (!targets.is_array()) return kept;
  for (const Json& target : targets) {
    const Json& id = json_member(target, "id");
    const Json& url = json_member(target, "url");
    if (!target.is_object() || !json_truthy(id) || !json_truthy(url)) continue;
    kept.push_back({id, url.is_string() ? url.get<std::string>() : json_as_text(url), to_page_json(id)});
  }
  return kept;
}

// The lines are joined with line feeds, so the end of one line and the start of the next cannot
// run together into a phrase that neither contains.
bool is_batch_cookie_problem(const std::vector<std::string>& stderr_lines) {
  std::string text;
  for (const std::string& line : stderr_lines) text += line + "\n";
  return is_cookie_failure_text(text);
}

// Grows linearly: 3 links at 20 s each with a 30 s base give 90 s, and no links leave just the
// base. The cast keeps the product in signed arithmetic.
std::chrono::milliseconds batch_watchdog_limit(size_t links, std::chrono::milliseconds per_link,
                                               std::chrono::milliseconds base) {
  return per_link * static_cast<long long>(links) + base;
}

bool line_names_link(std::string_view line, std::string_view url) {
  if (url.empty()) return false;
  auto is_edge = [](char c) { return std::string_view(" \t\"'<>()[],;").find(c) != std::string_view::npos; };
  // A hit without clean edges does not end the search; it resumes one character further, since a
  // later occurrence may still stand alone.
  for (size_t at = line.find(url); at != std::string_view::npos; at = line.find(url, at + 1)) {
    size_t end = at + url.size();
    // The tests for the start and the end of the line come first, so neither index can leave the
    // line.
    if ((at == 0 || is_edge(line[at - 1])) && (end == line.size() || is_edge(line[end]))) return true;
  }
  return false;
}

// A YouTube link is recognised by its video id anywhere in the line, another link by its whole
// text.
std::string batch_target_error(const std::vector<std::string>& stderr_lines, const std::string& url) {
  std::optional<std::string> video_id = youtube_video_id(url);
  std::string own_line;
  for (const std::string& line : stderr_lines) {
    if (!line.starts_with("ERROR:")) continue;
    bool names_target = video_id ? line.find(*video_id) != std::string::npos : line_names_link(line, url);
    // No break here: when several error lines name the target, the last one wins.
    if (names_target) own_line = line;
  }
  std::string message = extract_ytdlp_error(own_line, "");
  return message.empty() ? "no result" : message;
}

// Returns one message per link, at the link's own index in urls. Error lines that name a link are
// used first; lines that name none are handed out only when their number leaves no doubt.
std::vector<std::string> batch_target_errors(const std::vector<std::string>& stderr_lines,
                                             const std::vector<std::string>& urls) {
  auto names = [](const std::string& line, const std::string& url) {
    std::optional<std::string> video_id = youtube_video_id(url);
    return video_id ? line.find(*video_id) != std::string::npos : line_names_link(line, url);
  };
  std::vector<std::string> unclaimed;
  for (const std::string& line : stderr_lines) {
    if (line.starts_with("ERROR:") &&
        std::none_of(urls.begin(), urls.end(), [&](const std::string& url) { return names(line, url); }))
      unclaimed.push_back(line);
  }
  std::vector<std::string> errors;
  std::vector<size_t> without_line;
  for (size_t i = 0; i < urls.size(); ++i) {
    bool own = std::any_of(stderr_lines.begin(), stderr_lines.end(),
                           [&](const std::string& line) { return line.starts_with("ERROR:") && names(line, urls[i]); });
    errors.push_back(batch_target_error(stderr_lines, urls[i]));
    if (!own) without_line.push_back(i);
  }
  // Equal counts allow pairing by order. With links A, B and C, where one line names B and two
  // lines name nobody, A gets the first of those two and C the second. With only one such line, A
  // and C keep the message they already have.
  if (!without_line.empty() && without_line.size() == unclaimed.size()) {
    for (size_t k = 0; k < without_line.size(); ++k) {
      std::string message = extract_ytdlp_error(unclaimed[k], "");
      errors[without_line[k]] = message.empty() ? "no result" : message;
    }
  }
  return errors;
}

}  // namespace vesk
