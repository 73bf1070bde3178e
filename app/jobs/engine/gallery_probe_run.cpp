/*
 * Locates gallery-dl, picks the cookies for a probe run and carries out that run with a time
 * limit. The returned ProbeCookies must stay alive until the run that uses its arguments has
 * ended, because it owns the temporary cookie file they name.
 */
#include "app/jobs/engine/gallery_probe_run.h"

#include "app/core/unicode_text.h"
#include "app/sessions/sessions_index_reader.h"
#include "app/tools/binaries.h"
#include "app/tools/output_decoding.h"
#include "app/tools/tool_run.h"
#include "platform/process.h"

namespace vesk::jobs {

std::string gallery_dl_program() { return resolved_binary_path("gallery-dl"); }

bool gallery_dl_installed() {
  std::error_code ec;
  return std::filesystem::exists(gallery_dl_program(), ec);
}

ProbeCookies choose_probe_cookies(const std::string& url, const std::optional<std::string>& cookies_txt,
                                  std::string_view use, CookieFileFailure on_failure) {
  ProbeCookies cookies;
  if (cookies_txt && !cookies_txt->empty()) {
    cookies.chosen_text = cookies_txt;
    cookies.auth_source = kAuthSourceExplicit;
  } else if (auto snapshot = browser_session_cookies_for(url); snapshot && !snapshot->empty()) {
    cookies.chosen_text = std::move(snapshot);
    cookies.auth_source = kAuthSourceBrowser;
  }

  if (cookies.chosen_text) {
    try {
      cookies.file = std::make_unique<TempCookieFile>(use, *cookies.chosen_text);
    } catch (const std::filesystem::filesystem_error&) {
      if (on_failure == CookieFileFailure::Raise) throw;
      // No cookies go with the run, so a refusal proves nothing about them.
      cookies.auth_source = kAuthSourceNone;
      // Returns at once, so the login profile is not tried in place of the cookies that could not
      // be written.
      return cookies;
    }
    // Set only once the file exists; until then chosen_text alone tells which cookies were meant.
    cookies.sent_text = cookies.chosen_text;
    cookies.file_path = cookies.file->path().string();
    cookies.args = {"--cookies", *cookies.file_path};
    return cookies;
  }

  auto [default_args, from_profile] = get_default_cookie_args();
  if (!default_args.empty()) {
    cookies.args = std::move(default_args);
    cookies.auth_source = kAuthSourceProfile;
  }
  return cookies;
}

ToolRunResult run_gallery_dl_probe(const std::vector<std::string>& cmd, std::chrono::milliseconds timeout) {
  process::SpawnOptions base;
  // Python otherwise picks its output encoding from the system's settings, and the captured bytes
  // are decoded as UTF-8 below.
  base.env = {{"PYTHONIOENCODING", "utf-8"}, {"PYTHONUTF8", "1"}};
  std::vector<std::string> argv = with_utf8_output(cmd);
  process::RunResult run = process::run_capture(argv, timeout, std::nullopt, base);
  // Checked before the result is built, so output cut off by the time limit is not taken for a
  // complete answer.
  if (run.timed_out) throw ToolTimeout("Timeout");
  return {std::move(argv), run.exit_code, utf8_with_replacement(run.out), utf8_with_replacement(run.err)};
}

}  // namespace vesk::jobs
