/*
 * Counts a post's media by running gallery-dl in simulation and counting the item lines it prints.
 * An X post that yields nothing, and no sign-in complaint, is probed once more with its quoted
 * post included.
 */
#include "app/jobs/gallery/gallery_count.h"

#include "app/jobs/gallery/gallery_output.h"
#include "app/sites/link_rules.h"
#include "app/tools/tool_run.h"

namespace vesk::jobs {

Json probe_gallery_count(const std::string& url, const std::optional<std::string>& cookies_txt, bool quoted,
                         std::chrono::milliseconds timeout) {
  if (!gallery_dl_installed()) return Json{{"ok", false}, {"count", 0}};

  // Cookies are chosen outside the try block below, so their errors reach the caller instead of
  // becoming a count record.
  std::vector<std::string> cmd = {gallery_dl_program(), "--simulate"};
  // The temporary cookie file lives until this probe (and its retry) ends.
  ProbeCookies cookies = choose_probe_cookies(url, cookies_txt, "probe", CookieFileFailure::Raise);
  cmd.insert(cmd.end(), cookies.args.begin(), cookies.args.end());
  if (quoted) cmd.insert(cmd.end(), {"-o", "quoted=true"});
  // "--" keeps a link that begins with a dash from being read as an option.
  cmd.insert(cmd.end(), {"--", url});

  ToolRunResult run;
  try {
    run = run_gallery_dl_probe(cmd, timeout);
  } catch (const ToolTimeout&) {
    return Json{{"ok", false}, {"count", 0}, {"error", "Timeout"}};
  } catch (const std::exception& e) {
    return Json{{"ok", false}, {"count", 0}, {"error", e.what()}};
  }

  int count = gallery_item_count(run.out);
  // Error output matters only when nothing was listed; a warning beside real items does not ask
  // for a sign-in.
  bool sign_in = count == 0 && is_gallery_sign_in_error(run.err);
  // Passing `quoted` as true stops a third run. The retry has the full timeout again, so a call
  // can take about twice `timeout`.
  if (count == 0 && !sign_in && !quoted && service_from_url(url) == "twitter")
    return probe_gallery_count(url, cookies_txt, true, timeout);
  return Json{{"ok", true}, {"count", count}, {"signIn", sign_in}};
}

}  // namespace vesk::jobs
