/*
 * Passes a job's lines to the page, keeps the latest ones for a failure report, and writes the
 * job's start and end to the program log. log_job_start() empties the kept lines and notes the
 * time, js_append_log() adds lines, and log_job_end() takes both away. One mutex guards that
 * state, and it is released before the page or the program log is called. The command text is
 * masked before it is logged.
 */
#include "app/jobs/job_log.h"

#include <chrono>
#include <cstdio>

#include "app/core/logger.h"
#include "app/core/run_commands.h"
#include "app/core/text.h"

namespace vesk::jobs {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// End of an argument value starting at `i`, as the command tokeniser
// delimits it: up to the first white space outside double quotes that no
// backslash escapes.
size_t value_end(std::string_view s, size_t i) {
  // For the text "a b" c, with the first two letters in quotes, the result is 5: the space inside
  // the quotes does not end the value, the one after them does.
  bool quoted = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\') {
      // Skips the escaped character, so an escaped quote does not switch the quoted state.
      if (i + 1 < s.size()) ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && is_space(c)) {
      break;
    }
  }
  return i;
}

// Replaces the value after each occurrence of flag by "***": "--x abc next" becomes "--x *** next"
// for the flag "--x".
std::string mask_flag(const std::string& text, std::string_view flag) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t at = text.find(flag, pos);
    if (at == std::string::npos) break;
    size_t sep = at + flag.size();
    size_t value = sep;
    // After "=" the value must follow at once; without it, white space separates the two.
    if (value < text.size() && text[value] == '=') {
      ++value;
    } else {
      while (value < text.size() && is_space(text[value])) ++value;
    }
    size_t end = value > sep ? value_end(text, value) : value;
    // This also spares longer options: the flag "--x" is found in "--xy v", but no separator
    // follows it, so the search goes on behind it.
    if (value == sep || end == value) {  // no separator or no value: not a match
      out.append(text, pos, sep - pos);
      pos = sep;
      continue;
    }
    out.append(text, pos, value - pos);
    out += "***";
    pos = end;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// Masks header values up to the closing quote: Cookie: a=1; b=2 becomes Cookie: ***. Positions
// found in the lower-case copy are used on the original, so both must have the same length.
std::string mask_headers(const std::string& text) {
  std::string lower = to_lower_ascii(text);
  std::string out;
  size_t pos = 0;
  size_t search = 0;
  while (true) {
    size_t c = lower.find("cookie", search);
    size_t a = lower.find("authorization", search);
    // A name that is not found gives npos, the largest value, so the minimum is the nearest match.
    size_t at = std::min(c, a);
    if (at == std::string::npos) break;
    size_t i = at + (at == c ? 6 : 13);
    while (i < text.size() && is_space(text[i])) ++i;
    if (i >= text.size() || text[i] != ':') {
      // A name without a colon, such as "cookies", is no header; the search moves on by one
      // character and the text is kept.
      search = at + 1;
      continue;
    }
    ++i;
    while (i < text.size() && is_space(text[i])) ++i;
    // Without a closing quote the value runs to the end of the text, and all of it is masked.
    size_t end = i;
    while (end < text.size() && !(text[end] == '"' && (end == 0 || text[end - 1] != '\\'))) ++end;
    out.append(text, pos, i - pos);
    out += "***";
    pos = search = end;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Masks first and shortens second, so that a cut cannot separate a name from the value that must
// be hidden. The length is counted in characters, and "..." comes on top of max_len.
std::string command_for_log(std::string_view command, size_t max_len) {
  std::string text(command);
  if (text.empty()) return "";
  for (std::string_view flag : kLogSecretFlags) text = mask_flag(text, flag);
  text = mask_headers(text);
  if (utf8_length(text) > max_len) return utf8_prefix(text, max_len) + "...";
  return text;
}

void JobLog::js_append_log(std::string_view line) {
  std::string text(line);
  page_.call_react_callback("onLog", {text});
  std::lock_guard lock(mutex_);
  // Lines are added one at a time, so testing for equality is enough to hold the limit.
  if (recent_job_lines_.size() == kTailLines) recent_job_lines_.pop_front();
  recent_job_lines_.push_back(std::move(text));
}

std::vector<std::string> JobLog::job_log_tail() const {
  std::lock_guard lock(mutex_);
  return {recent_job_lines_.begin(), recent_job_lines_.end()};
}

std::optional<double> JobLog::job_started_at() const {
  std::lock_guard lock(mutex_);
  return started_at_;
}

void JobLog::log_job_start(std::string_view command) {
  {
    std::lock_guard lock(mutex_);
    recent_job_lines_.clear();
    started_at_ = now_seconds();
  }
  app_log().info("job start: " + command_for_log(command));
}

// Takes the start time and the lines under the lock and resets both. A second call for the same
// job therefore shows "?" as its time and has no earlier lines to report.
void JobLog::log_job_end(int code) {
  std::optional<double> started;
  std::vector<std::string> tail;
  {
    std::lock_guard lock(mutex_);
    started = started_at_;
    started_at_.reset();
    tail.assign(recent_job_lines_.begin(), recent_job_lines_.end());
    recent_job_lines_.clear();
  }
  std::string elapsed = "?";
  if (started) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1fs", now_seconds() - *started);
    elapsed = buf;
  }
  if (code == 0) {
    app_log().info("job end: ok (" + elapsed + ")");
  } else if (code == 130) {
    app_log().info("job end: cancelled (" + elapsed + ")");
  } else {
    std::vector<std::string> kept;
    for (const auto& line : tail) {
      std::string t = trim(line);
      if (!t.empty()) kept.push_back(std::move(t));
    }
    // Blank lines were dropped before this, so each line that is kept has something to say.
    if (kept.size() > kFailureLines) kept.erase(kept.begin(), kept.end() - kFailureLines);
    std::string joined;
    for (size_t i = 0; i < kept.size(); ++i) {
      if (i) joined += "\n    ";
      joined += kept[i];
    }
    if (joined.empty()) joined = "(no output)";
    app_log().warning("job end: FAILED code=" + std::to_string(code) + " (" + elapsed + ") - last lines:\n    " +
                      joined);
  }
}

}  // namespace vesk::jobs
