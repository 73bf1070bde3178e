#include "app/sessions/cookie_sources.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <mutex>

#include "app/core/folders.h"
#include "app/core/logger.h"
#include "app/sessions/sessions_index_reader.h"
#include "app/sites/link_rules.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

Json optional_json(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

struct BrowserProfiles {
  const char* name;
  // The file yt-dlp reads the cookies from, somewhere below a profile folder.
  const char* database;
  // The first folder is the one yt-dlp searches when given the bare name.
  std::vector<fs::path> folders;
};

// Deep enough for every browser's profile layout (<profile>/Network/Cookies),
// bounded so that a huge folder cannot stall the first link of the session.
constexpr size_t kBrowserDatabaseDepth = 3;
constexpr size_t kBrowserDatabaseEntries = 20000;

std::vector<BrowserProfiles> linux_profiles() {
  fs::path home = home_dir();
  std::string xdg = env_or_empty("XDG_CONFIG_HOME");
  fs::path cfg = xdg.empty() ? home / ".config" : fs::path(xdg);
  fs::path fp = home / ".var" / "app";
  return {
      {"firefox",
       "cookies.sqlite",
       {home / ".mozilla" / "firefox", fp / "org.mozilla.firefox" / ".mozilla" / "firefox",
        home / "snap" / "firefox" / "common" / ".mozilla" / "firefox"}},
      {"chrome", "Cookies", {cfg / "google-chrome", fp / "com.google.Chrome" / "config" / "google-chrome"}},
      {"edge", "Cookies", {cfg / "microsoft-edge"}},
      {"brave",
       "Cookies",
       {cfg / "BraveSoftware" / "Brave-Browser",
        fp / "com.brave.Browser" / "config" / "BraveSoftware" / "Brave-Browser"}},
      {"opera", "Cookies", {cfg / "opera"}},
      {"vivaldi", "Cookies", {cfg / "vivaldi"}},
      {"chromium", "Cookies", {cfg / "chromium", fp / "org.chromium.Chromium" / "config" / "chromium"}},
  };
}

struct DetectedBrowser {
  std::mutex mutex;
  bool resolved = false;
  std::optional<std::string> name;
};

DetectedBrowser& detected() {
  static DetectedBrowser state;
  return state;
}

// Breadth first, names sorted (the same file every time); symbolic links to
// folders are not followed. A folder that cannot be read counts as empty.
std::optional<fs::path> find_regular_file_below(const fs::path& root, std::string_view name, size_t max_depth,
                                                size_t max_entries) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return std::nullopt;
  std::deque<std::pair<fs::path, size_t>> folders{{root, 0}};
  size_t seen = 0;
  while (!folders.empty()) {
    auto [folder, depth] = std::move(folders.front());
    folders.pop_front();
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end && seen < max_entries; it.increment(ec), ++seen) {
      entries.push_back(*it);
    }
    ec.clear();
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& entry : entries) {
      if (entry.path().filename() == name && entry.is_regular_file(ec)) return entry.path();
    }
    if (depth >= max_depth) continue;
    for (const auto& entry : entries) {
      if (entry.is_directory(ec) && !entry.is_symlink(ec)) folders.emplace_back(entry.path(), depth + 1);
    }
  }
  return std::nullopt;
}

}  // namespace

fs::path auth_profile_dir() {
  // No data root yet (folders not set): no profile, rather than a relative path.
  const fs::path& root = app_folders().user_data_root;
  return root.empty() ? fs::path() : root / "AuthProfile";
}

fs::path auth_profile_browser_dir() {
  fs::path profile = auth_profile_dir();
  return profile.empty() ? fs::path() : profile / "EBWebView";
}

std::optional<fs::path> find_auth_profile_cookie_db() {
  try {
    fs::path root = auth_profile_dir();
    if (root.empty()) return std::nullopt;
    return find_regular_file_below(root, "Cookies", std::numeric_limits<size_t>::max(),
                                   std::numeric_limits<size_t>::max());
  } catch (const std::exception& e) {
    app_log().warning(std::string("Cannot search the login profile for its cookie database: ") + e.what());
  }
  return std::nullopt;
}

bool auth_profile_has_cookies() { return find_auth_profile_cookie_db().has_value(); }

Json CookieSource::to_json() const {
  Json out = Json::object();
  out["kind"] = kind;
  out["cookies_txt"] = optional_json(cookies_txt);
  out["browser_spec"] = optional_json(browser_spec);
  out["auth_source"] = auth_source;
  return out;
}

CookieSource select_cookie_source(std::optional<std::string_view> target_arg,
                                  std::optional<std::string_view> cookies_arg, bool session, bool youtube_anonymous) {
  const std::string_view target = target_arg.value_or("");
  const bool is_youtube = is_youtube_url(target);
  const bool has_text = cookies_arg && !cookies_arg->empty();
  const std::string auth_initial = has_text ? kAuthSourceExplicit : kAuthSourceNone;
  CookieSource none{"none", std::nullopt, std::nullopt, auth_initial};

  auto snapshot = [&]() -> std::optional<CookieSource> {
    if (!session) return std::nullopt;
    auto text = browser_session_cookies_for(target);
    if (!text || text->empty()) return std::nullopt;
    return CookieSource{"snapshot", std::move(*text), std::nullopt, kAuthSourceBrowser};
  };

  if (is_youtube && youtube_anonymous) {
    if (has_text) return {"explicit", std::string(*cookies_arg), std::nullopt, kAuthSourceExplicit};
    if (auto chosen = snapshot()) return *chosen;
    return none;
  }
  if (!is_youtube && has_text) return {"explicit", std::string(*cookies_arg), std::nullopt, kAuthSourceExplicit};
  if (!is_youtube) {
    if (auto chosen = snapshot()) return *chosen;
  }
  auto [args, from_profile] = get_default_cookie_args();
  if (!args.empty() && (from_profile || !is_youtube)) {
    return {from_profile ? "profile" : "browser", std::nullopt, args[1], kAuthSourceProfile};
  }
  return none;
}

std::pair<std::vector<std::string>, bool> get_default_cookie_args() {
  if (auth_profile_has_cookies()) {
    return {{"--cookies-from-browser", "edge:" + auth_profile_browser_dir().string()}, true};
  }
  if (auto browser = get_detected_browser(); browser && !browser->empty()) {
    return {{"--cookies-from-browser", *browser}, false};
  }
  return {{}, false};
}

std::optional<std::string> detect_browser_for_cookies() {
  // A profile folder without a cookie database (an empty folder left by a
  // file manager, a browser never started) gives yt-dlp nothing to read and
  // makes it fail every link, so only a database counts.
  for (const auto& browser : linux_profiles()) {
    for (size_t i = 0; i < browser.folders.size(); ++i) {
      const fs::path& folder = browser.folders[i];
      if (!find_regular_file_below(folder, browser.database, kBrowserDatabaseDepth, kBrowserDatabaseEntries)) continue;
      // yt-dlp looks in the first folder by the bare name; any other one
      // (Flatpak, Snap) is handed over as the profile's path.
      if (i == 0) return browser.name;
      return std::string(browser.name) + ":" + folder.string();
    }
  }
  return std::nullopt;
}

std::optional<std::string> get_detected_browser() {
  DetectedBrowser& state = detected();
  std::lock_guard lock(state.mutex);
  if (!state.resolved) {
    state.name = detect_browser_for_cookies();
    state.resolved = true;
  }
  return state.name;
}

void forget_detected_browser() {
  DetectedBrowser& state = detected();
  std::lock_guard lock(state.mutex);
  state.resolved = false;
  state.name.reset();
}

}  // namespace vesk
