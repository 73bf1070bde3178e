/*
 * Runs gallery-dl once against a known page and turns its JSON answer into a verdict on the
 * session. The check first rules out cases where no probe can run, then picks the cookies, runs
 * the program and reads its output. The verdict feeds back into the shared refusal record: a
 * refusal is added with the cookies that were sent, a valid answer clears it, and anything else
 * leaves it untouched.
 */
#include "app/sessions/session_check.h"

#include "app/core/json_store.h"
#include "app/core/json_values.h"
#include "app/core/private_temp.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/sessions/cookie_sources.h"
#include "app/sessions/refused_sessions.h"
#include "app/sessions/sessions_index_reader.h"
#include "app/sessions/temp_cookie_file.h"
#include "app/sites/ytdlp_errors.h"
#include "platform/process.h"

namespace vesk {

namespace fs = std::filesystem;
namespace proc = process;

// A service missing from this table cannot be checked, and verifiable_services lists exactly its
// keys.
const std::map<std::string, std::string>& auth_session_probe_urls() {
  static const std::map<std::string, std::string> table = {
      {"instagram", "https://www.instagram.com/explore/tags/photography/"},
  };
  return table;
}

std::vector<std::string> verifiable_services() {
  std::vector<std::string> names;
  for (const auto& [name, url] : auth_session_probe_urls()) names.push_back(name);  // a sorted map
  return names;
}

// Each item is read by its second element only: an object may hold a refusal, a string may be a
// media link. For [[2, {}], [3, "http..."]] the first pass finds no refusal text and the second
// returns "valid"; an empty array gives "inconclusive".
ProbeVerdict read_probe_answer(std::string_view stdout_text) {
  std::string error;
  Json answer = parse_json_text(stdout_text, error);
  if (!error.empty() || !answer.is_array()) return {"unavailable", "unreadable_response"};
  // Refusals first: an answer holding both a login wall and a link is a refusal.
  for (const Json& item : answer) {
    if (!item.is_array() || item.size() < 2 || !item[1].is_object()) continue;
    // Both fields are joined so that a refusal worded in either one is found.
    std::string text =
        json_as_text(json_member(item[1], "error")) + " " + json_as_text(json_member(item[1], "message"));
    if (is_session_rejected_text(text)) return {"invalid", ""};
  }
  for (const Json& item : answer) {
    if (!item.is_array() || item.size() < 2 || !item[1].is_string()) continue;
    const std::string& link = item[1].get_ref<const std::string&>();
    if (starts_with(link, "http") || starts_with(link, "ytdl:")) return {"valid", ""};
  }
  return {"unavailable", "inconclusive"};
}

Json verify_service_session(const Json& service_name, RefusedSessions& refused, const SessionCheckOptions& options) {
  const std::string name =
      to_lower_full_unicode(service_name.is_string() ? service_name.get<std::string>() : std::string());
  Json result = Json::object();
  result["ok"] = true;
  result["service"] = name;
  result["state"] = "unavailable";
  // The state starts as "unavailable", so each early exit only has to add its reason. It returns a
  // copy of the result as filled in so far, including "source" once that is set.
  auto unavailable = [&](std::string reason) {
    result["reason"] = std::move(reason);
    return result;
  };

  auto probe = auth_session_probe_urls().find(name);
  if (probe == auth_session_probe_urls().end() || probe->second.empty()) return unavailable("no_probe_for_service");
  std::error_code ec;
  if (options.gallery_dl.empty() || !fs::exists(options.gallery_dl, ec)) return unavailable("gallery_dl_missing");
  // Asked before a cookie source is chosen, so an open login window stops the check even when a
  // snapshot exists.
  if (options.login_window_open && options.login_window_open()) return unavailable("login_window_open");

  // The snapshot first, as real runs do; the login profile when there is none
  // or its cookie file cannot be written.
  std::vector<std::string> cookie_args;
  std::string auth_source = kAuthSourceProfile;
  // Set only once the snapshot's cookie file is written, so it also tells whether the login
  // profile must be used instead. It keeps the exact text sent, which lets a refusal revoke that
  // snapshot even if another has since become the chosen one.
  std::optional<std::string> sent_jar;
  std::optional<TempCookieFile> jar_file;  // removed before the command returns
  if (auto chosen = load_chosen_browser_session(name)) {
    try {
      jar_file.emplace("probe", chosen->second);
      cookie_args = {"--cookies", jar_file->path().string()};
      auth_source = kAuthSourceBrowser;
      sent_jar = chosen->second;
      result["source"] = json_member(chosen->first, "source");
    } catch (const fs::filesystem_error&) {
      jar_file.reset();
    }
  }
  if (!sent_jar) {
    cookie_args = get_default_cookie_args().first;
    result["source"] = "AuthProfile";
    if (cookie_args.empty()) return unavailable("no_cookie_source");
  }

  // clang-format off
  std::vector<std::string> argv{options.gallery_dl.string(), "-o", "output.stdout.encoding=utf-8",
                                "-o", "output.stderr.encoding=utf-8", "--simulate", "-j", "--range", "1"};
  // clang-format on
  argv.insert(argv.end(), cookie_args.begin(), cookie_args.end());
  // The page to ask for comes last, after the options and the cookie arguments.
  argv.push_back(options.probe_url.value_or(probe->second));
  proc::SpawnOptions base;
  // Makes a Python program write UTF-8 whatever the locale, to match the decoding below.
  base.env = {{"PYTHONIOENCODING", "utf-8"}, {"PYTHONUTF8", "1"}};
  proc::RunResult run;
  try {
    run = proc::run_capture(argv, options.timeout, std::nullopt, base);
  } catch (const std::exception& e) {
    return unavailable(std::string("probe_failed: ") + e.what());
  }
  if (run.timed_out) return unavailable("timeout");

  // Invalid bytes are replaced before parsing, so one bad character in a title does not make the
  // whole answer unreadable.
  ProbeVerdict verdict = read_probe_answer(utf8_with_replacement(run.out));
  if (verdict.state == "invalid") {
    result["state"] = "invalid";
    // With the login profile as source, sent_jar is empty and only the refusal is recorded; no
    // snapshot is revoked.
    refused.mark_invalid(name, auth_source, sent_jar);
    return result;
  }
  if (verdict.state == "valid") {
    result["state"] = "valid";
    refused.discard(name);
    return result;
  }
  return unavailable(verdict.reason);
}

}  // namespace vesk
