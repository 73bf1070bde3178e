#pragma once
// Cookie sources of tool runs: which cookies go with a run (the caller's
// cookie text, the snapshot synced for the link's service, the login
// window's browser profile, a browser installed on this computer), and the
// credential a refusal is charged to.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/json.h"

namespace vesk {

// The credential a tool run uses, carried so that a refusal is charged to it.
inline constexpr const char* kAuthSourceExplicit = "explicit";
inline constexpr const char* kAuthSourceBrowser = "browser";
inline constexpr const char* kAuthSourceProfile = "authprofile";
inline constexpr const char* kAuthSourceNone = "none";

// The login window's browser profile: "AuthProfile" in the data root. A plain
// path until the login window creates it; empty while no data root is set.
std::filesystem::path auth_profile_dir();
// Where the login window's web view keeps its persistent data ("EBWebView").
std::filesystem::path auth_profile_browser_dir();

// The login profile's cookie database: the first regular file named
// "Cookies" below auth_profile_dir (shallowest first, then by name). Any
// error while looking counts as none.
std::optional<std::filesystem::path> find_auth_profile_cookie_db();

// The login profile holds a cookie database: a regular file named "Cookies"
// somewhere below auth_profile_dir. Any error while looking counts as no.
bool auth_profile_has_cookies();

// The chosen source. kind: "explicit" and "snapshot" carry cookies_txt,
// "profile" and "browser" carry browser_spec (the value of yt-dlp's
// "--cookies-from-browser"), "none" carries neither.
struct CookieSource {
  std::string kind;
  std::optional<std::string> cookies_txt;
  std::optional<std::string> browser_spec;
  std::string auth_source;

  // {"kind", "cookies_txt", "browser_spec", "auth_source"} in that order.
  Json to_json() const;
  bool operator==(const CookieSource&) const = default;
};

// The cookie source of a run on `target` (the link itself, never a command
// line). An empty cookie text counts as none; `session` false keeps the
// synced snapshot out; `youtube_anonymous` keeps a YouTube link away from
// the login profile. Order of the sources tried:
//   not YouTube:          caller's text, snapshot, login profile, detected browser
//   YouTube, anonymous:   caller's text, snapshot
//   YouTube, signed in:   login profile
CookieSource select_cookie_source(std::optional<std::string_view> target,
                                  std::optional<std::string_view> cookies_txt = std::nullopt, bool session = true,
                                  bool youtube_anonymous = false);

// yt-dlp options of the last two ranks and whether they come from the login
// profile: ("--cookies-from-browser", "edge:<profile>/EBWebView"), true; else
// ("--cookies-from-browser", <detected browser>), false; else empty, false.
std::pair<std::vector<std::string>, bool> get_default_cookie_args();

// The first browser of the table with a cookie database in one of its
// profile folders under the user's home (firefox, chrome, edge, brave, opera,
// vivaldi, chromium), or nothing. The browser's name, or, for a Flatpak or
// Snap folder that yt-dlp does not search by itself, "<name>:<folder>".
std::optional<std::string> detect_browser_for_cookies();
// The same, looked for at most once per process (nothing is remembered too).
std::optional<std::string> get_detected_browser();
// Forgets the remembered detection (tests that change the home folder).
void forget_detected_browser();

}  // namespace vesk
