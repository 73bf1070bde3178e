#pragma once
// gallery-dl runs that read a post without downloading it (the post preview
// and the media count): where the program is, which cookies go with the run,
// and one time-limited run with UTF-8 output.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/sessions/cookie_sources.h"
#include "app/sessions/temp_cookie_file.h"
#include "app/sites/run_memo.h"

namespace vesk::jobs {

// How long a probe run may take.
inline constexpr std::chrono::seconds kGalleryProbeTimeout{20};

// The gallery-dl program: the path resolved at start-up, looked up afresh
// before that (tools, tests). It may not exist.
std::string gallery_dl_program();
// Whether something exists at that path.
bool gallery_dl_installed();

// The cookies of one probe run, chosen in this order: the caller's text (an
// empty text counts as none), the snapshot synced for the link's service
// (both written to a temporary cookie file), the login profile or a browser
// found on disk. The temporary file goes when this object goes.
struct ProbeCookies {
  std::vector<std::string> args;              // cookie options of the command line
  std::string auth_source = kAuthSourceNone;  // the credential a refusal is charged to
  std::optional<std::string> chosen_text;     // the caller's text or the snapshot's, written or not
  std::optional<std::string> sent_text;       // the text the cookie file holds
  std::optional<std::string> file_path;       // that file
  std::unique_ptr<TempCookieFile> file;
};

// What to do when the temporary cookie file cannot be written.
enum class CookieFileFailure {
  Raise,       // the error reaches the caller
  RunWithout,  // the run goes on without cookies (auth source "none")
};

// `use` names the file ("temp_cookies_<use>_<32 hex>.txt"). Errors of the
// snapshot lookup reach the caller.
ProbeCookies choose_probe_cookies(const std::string& url, const std::optional<std::string>& cookies_txt,
                                  std::string_view use, CookieFileFailure on_failure);

// Runs `cmd` (the gallery-dl program first) with gallery-dl's UTF-8 output
// options added and a UTF-8 Python environment, both outputs captured as
// text (bytes that do not decode replaced). Past `timeout` the run and its
// descendants are killed and ToolTimeout is thrown; SpawnError when the
// program cannot be started.
ToolRunResult run_gallery_dl_probe(const std::vector<std::string>& cmd, std::chrono::milliseconds timeout);

}  // namespace vesk::jobs
