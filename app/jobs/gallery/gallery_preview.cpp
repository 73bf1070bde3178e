/*
 * Fetches a post's preview through gallery-dl's JSON dump, sharing runs through the memo. The
 * failure record is prepared first and returned from the early exits, with an "error" where the
 * cause is known. A parsed dump is tested for a login wall before it is read as a preview, so a
 * refused session is reported and not taken for a post without media.
 */
#include "app/jobs/gallery/gallery_preview.h"

#include "app/core/unicode_text.h"
#include "app/sites/link_rules.h"
#include "app/tools/tool_run.h"

namespace vesk::jobs {

// `runs` is held by reference and must outlive this object. Both callbacks must be callable, as
// they are called without a check.
GalleryPreviews::GalleryPreviews(CoalescedRuns& runs, JobLogLine job_log, MarkSessionInvalid mark_session_invalid)
    : runs_(runs), job_log_(std::move(job_log)), mark_session_invalid_(std::move(mark_session_invalid)) {}

Json GalleryPreviews::get_gallery_post_preview(const std::string& url, const std::optional<std::string>& cookies_txt,
                                               bool quoted) {
  Json record = gallery_preview_failure_record();
  if (!gallery_dl_installed()) return record;

  std::vector<std::string> cmd = {gallery_dl_program(), "--simulate", "-j"};
  // The temporary cookie file lives until this call (and its retry) ends.
  ProbeCookies cookies = choose_probe_cookies(url, cookies_txt, "preview", CookieFileFailure::RunWithout);
  cmd.insert(cmd.end(), cookies.args.begin(), cookies.args.end());
  if (quoted) cmd.insert(cmd.end(), {"-o", "quoted=true"});
  cmd.insert(cmd.end(), {"--", url});

  CoalescedRuns::Result run;
  try {
    RunKey key = run_memo_key(cmd, cookies.file_path, cookies.sent_text);
    // A failed or blank run is not kept, so a later request can try again.
    auto keep = [](const ToolRunResult& r) { return r.returncode == 0 && !trim_unicode(r.out).empty(); };
    run = runs_.coalesced_run(
        key, [&] { return run_gallery_dl_probe(cmd, timeout); }, keep);
  } catch (const ToolTimeout&) {
    record["error"] = "Timeout";
    return record;
  } catch (const std::exception& e) {
    record["error"] = e.what();
    return record;
  }

  Json dump;
  try {
    // Blank output fails to parse too and gives the failure record without an "error".
    dump = Json::parse(run->out);
  } catch (const Json::exception&) {
    return record;
  }

  if (auto wall = gallery_dump_login_wall(dump)) {
    job_log_("[Gallery Preview] Login wall detected for " + url + " -- gallery-dl: " + *wall);
    auto service = service_from_url(url);
    // The views point at locals here; a callback that keeps the texts must copy them.
    mark_session_invalid_(service ? std::optional<std::string_view>(*service) : std::nullopt, cookies.auth_source,
                          cookies.sent_text ? std::optional<std::string_view>(*cookies.sent_text) : std::nullopt);
    record["error"] = "login_required";
    return record;
  }

  Json preview = gallery_preview_from_dump(dump);
  // The retry starts from the cookie text already chosen, and `quoted` set to true limits it to
  // one.
  if (preview["count"] == 0 && !quoted && service_from_url(url) == "twitter") {
    // An X post without media of its own may quote one that has some.
    return get_gallery_post_preview(url, cookies.chosen_text, true);
  }
  return preview;
}

}  // namespace vesk::jobs
