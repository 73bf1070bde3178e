/*
 * Asks gallery-dl, without downloading, how many files a post has and whether a sign-in stood in
 * the way. The probe builds the command, runs it, then gives standard output to the line counter
 * and, if that finds nothing, error output to the sign-in test. No state is kept between calls
 * apart from the compiled pattern.
 */
#include "app/jobs/gallery_count.h"

#include "app/core/regex.h"
#include "app/core/unicode_text.h"
#include "app/jobs/link_rules.h"
#include "app/tools/tool_run.h"

namespace vesk::jobs {

int gallery_item_count(const std::string& out) {
  int count = 0;
  // Log lines begin with "[" and are left out; two file lines and one "[info]" line give 2.
  for (const std::string& line : split_lines_unicode(out))
    if (!trim_unicode(line).empty() && line.front() != '[') ++count;
  return count;
}

bool is_gallery_sign_in_error(const std::string& err) {
  // Compiled on the first call and shared by later ones. "authenticat" covers both "authenticate"
  // and "authentication".
  static const Regex sign_in(R"(log ?in|sign ?in|authenticat|cookies|blocked|unauthori[sz]ed|\b(?:401|403)\b)",
                             Regex::kIgnoreCase);
  return sign_in.contains(err);
}

Json _probe_gallery_count(const std::string& url, const std::optional<std::string>& cookies_txt, bool quoted,
                          std::chrono::milliseconds timeout) {
  // No "error" key here: its absence tells a missing tool from a run that failed.
  if (!gallery_dl_installed()) return Json{{"ok", false}, {"count", 0}};

  std::vector<std::string> cmd = {gallery_dl_program(), "--simulate"};
  // The temporary cookie file lives until this probe (and its retry) ends.
  ProbeCookies cookies = choose_probe_cookies(url, cookies_txt, "probe", CookieFileFailure::kRaise);
  cmd.insert(cmd.end(), cookies.args.begin(), cookies.args.end());
  if (quoted) cmd.insert(cmd.end(), {"-o", "quoted=true"});
  // The link goes last, behind "--", so the options must be added before this step.
  cmd.insert(cmd.end(), {"--", url});

  ToolRunResult run;
  try {
    run = run_gallery_dl_probe(cmd, timeout);
  } catch (const ToolTimeout&) {
    return Json{{"ok", false}, {"count", 0}, {"error", "Timeout"}};
  } catch (const std::exception& e) {
    return Json{{"ok", false}, {"count", 0}, {"error", e.what()}};
  }

  // The exit status is not looked at: a run that listed items and then failed still reports them
  // with "ok" true.
  int count = gallery_item_count(run.out);
  bool sign_in = count == 0 && is_gallery_sign_in_error(run.err);
  // A sign-in refusal is not retried, since asking for the quoted post would not lift it.
  if (count == 0 && !sign_in && !quoted && service_from_url(url) == "twitter")
    return _probe_gallery_count(url, cookies_txt, true, timeout);
  return Json{{"ok", true}, {"count", count}, {"signIn", sign_in}};
}

}  // namespace vesk::jobs
