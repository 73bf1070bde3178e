/*
 * Keeps each script the backend sends in a list under one mutex and reads events back out of that
 * list on demand. evaluate_js() appends and wakes the waiters; events() and all_events() parse a
 * copy, so they hold no lock while parsing.
 */
#include "tests/support/recording_page.h"

namespace vesk::test {

namespace {
constexpr std::string_view kPrefix = "window.reactCallbacks?.";
}

std::optional<std::pair<std::string, Json>> parse_react_callback(const std::string& script) {
  if (script.rfind(kPrefix, 0) != 0 || script.empty() || script.back() != ')') return std::nullopt;
  size_t open = script.find('(', kPrefix.size());
  if (open == std::string::npos) return std::nullopt;
  std::string name = script.substr(kPrefix.size(), open - kPrefix.size());
  // The length leaves out everything up to the opening bracket and the final ")". For
  // "window.reactCallbacks?.done(1,2)" the name is "done" and the arguments are "1,2".
  std::string args = script.substr(open + 1, script.size() - open - 2);
  // The added brackets make the arguments one JSON array, so an empty list gives []. With
  // exceptions turned off, text that is not JSON comes back as discarded.
  Json parsed = Json::parse("[" + args + "]", nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return std::make_pair(name, parsed);
}

Json RecordingPage::evaluate_js(const std::string& script) {
  // Runs before the lock is taken, so a slow hook does not block readers. If it throws, the script
  // is not recorded.
  if (on_script) on_script(script);
  std::lock_guard lock(mutex_);
  scripts_.push_back(script);
  cv_.notify_all();
  return nullptr;
}

std::vector<std::string> RecordingPage::scripts() const {
  std::lock_guard lock(mutex_);
  return scripts_;
}

std::vector<std::pair<std::string, Json>> RecordingPage::all_events() const {
  std::vector<std::pair<std::string, Json>> out;
  for (const auto& s : scripts())
    if (auto e = parse_react_callback(s)) out.push_back(std::move(*e));
  return out;
}

std::vector<Json> RecordingPage::events(const std::string& name) const {
  std::vector<Json> out;
  for (auto& [n, args] : all_events())
    if (n == name) out.push_back(std::move(args));
  return out;
}

bool RecordingPage::wait_until(const std::function<bool(const std::vector<std::string>&)>& pred,
                               std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // `pred` runs with mutex_ held: it must use the list it is given, as calling scripts() from it
  // would lock the same mutex again.
  return cv_.wait_for(lock, timeout, [&] { return pred(scripts_); });
}

bool RecordingPage::wait_for_event(const std::string& name, size_t count, std::chrono::milliseconds timeout) const {
  // The "(" keeps "done" from also matching "doneAll(".
  std::string head = std::string(kPrefix) + name + "(";
  return wait_until(
      [&](const std::vector<std::string>& scripts) {
        size_t n = 0;
        for (const auto& s : scripts) n += s.rfind(head, 0) == 0;
        return n >= count;
      },
      timeout);
}

void RecordingPage::clear() {
  std::lock_guard lock(mutex_);
  scripts_.clear();
}

}  // namespace vesk::test
