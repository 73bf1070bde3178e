/*
 * Signs the user out, either of one service or of the whole login profile. For one service, the
 * name is looked up in the domain table, its session, refusal and waiting player are dealt with by
 * key, and the row's domains become the conditions of a single DELETE on the profile's cookie
 * database. Signing out of everything skips the database and removes the profile folder from the
 * disk. Both commands report exceptions as an error result.
 */
#include "app/sessions/login_profile_cookies.h"

#include "app/core/logger.h"
#include "app/core/result.h"
#include "app/core/text.h"
#include "app/core/threads.h"
#include "app/core/unicode_text.h"
#include "app/sessions/cookie_sources.h"
#include "app/sessions/login_windows.h"
#include "app/sessions/player_release.h"
#include "app/sessions/refused_sessions.h"
#include "app/sessions/snapshot_states.h"
#include "app/sessions/sqlite_db.h"

namespace vesk {

namespace fs = std::filesystem;

// Keys must stay lower case, because delete_service_cookies lowers the given name before comparing
// it exactly.
const std::vector<std::pair<std::string, std::vector<std::string>>>& service_domain_map() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
      {"youtube", {"youtube.com", "google.com", "youtu.be"}},
      {"instagram", {"instagram.com"}},
      {"twitter", {"twitter.com", "x.com"}},
      {"tiktok", {"tiktok.com", "bytedance.com"}},
      {"facebook", {"facebook.com", "fb.com"}},
      {"reddit", {"reddit.com"}},
      {"vimeo", {"vimeo.com"}},
      {"twitch", {"twitch.tv"}},
      {"patreon", {"patreon.com"}},
      {"bilibili", {"bilibili.com", "b23.tv"}},
      {"dailymotion", {"dailymotion.com", "dai.ly"}},
      {"soundcloud", {"soundcloud.com"}},
  };
  return table;
}

// The backslash itself is escaped too, or one in the text would take away the meaning of the
// character after it. "a_b" becomes "a\_b", which matches only a real underscore.
std::string escape_like(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

Json delete_service_cookies(const Json& service_name, LoginWindows& windows, RefusedSessions& refused) {
  // A value that is not a string becomes the empty name, which the table lookup then refuses.
  const std::string as_given = service_name.is_string() ? service_name.get<std::string>() : std::string();
  const std::string key = to_lower_full_unicode(as_given);
  const auto& table = service_domain_map();
  auto row = std::find_if(table.begin(), table.end(), [&](const auto& r) { return r.first == key; });
  // A name outside the table would become a pattern of its own, and "%", "_"
  // or an empty name in it would reach other services' cookies.
  if (row == table.end()) return error_result("Unknown service: " + as_given);
  try {
    // Comes before the first change, so a refusal here leaves every session and cookie as it was.
    if (windows.any_running()) return error_result("Login window is currently open. Please close it first.");
    // These three steps run even when the profile has no cookie database, and they are not undone
    // if the database work below fails.
    forget_browser_session(key);
    refused.discard(key);
    release_waiting_player("compte", key);
    auto db_file = find_auth_profile_cookie_db();
    std::error_code ec;
    if (!db_file || !fs::exists(*db_file, ec)) return ok_result();

    // One condition per domain, with patterns filled in the same order as the placeholders. For
    // "twitter" the statement has two conditions joined by OR, bound to "%twitter.com%" and
    // "%x.com%".
    std::string sql = "DELETE FROM cookies WHERE ";
    std::vector<std::string> patterns;
    for (const auto& domain : row->second) {
      if (!patterns.empty()) sql += " OR ";
      sql += "host_key LIKE ? ESCAPE '\\'";
      patterns.push_back("%" + escape_like(domain) + "%");
    }
    SqliteDb db(*db_file, SqliteDb::Mode::ReadWrite, std::chrono::seconds(5));
    db.query(sql, patterns);
    return ok_result();
  } catch (const std::exception& e) {
    app_log().error("delete_service_cookies failed for " + as_given + ": " + e.what(),
                    current_exception_type_name() + ": " + e.what());
    return error_result(e.what());
  }
}

// Works depth first. The status is taken without following links, so a symbolic link to a folder
// is removed as a link and the folder it points to keeps its contents.
void remove_tree_ignoring_errors(const fs::path& root) {
  std::error_code ec;
  auto status = fs::symlink_status(root, ec);
  if (ec) return;
  if (fs::is_directory(status)) {
    // The children are listed in full before any is removed, so the deletions cannot disturb the
    // iteration.
    std::vector<fs::path> children;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
    for (const auto& child : children) remove_tree_ignoring_errors(child);
  }
  // Fails quietly on a folder that still holds something, so one stubborn file also keeps all its
  // parent folders up to the root.
  fs::remove(root, ec);
}

Json clean_auth_profile() {
  try {
    fs::path profile = auth_profile_dir();
    // The empty path means that no data root is set. What could not be removed goes unreported,
    // and the answer is still ok.
    if (!profile.empty() && fs::exists(profile)) remove_tree_ignoring_errors(profile);
    return ok_result();
  } catch (const std::exception& e) {
    return error_result(e.what());
  }
}

}  // namespace vesk
