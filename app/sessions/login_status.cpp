/*
 * Reports which services the login profile appears to be signed in to, judging by the hosts and
 * names of its cookies and never reading their values. check_auth_status copies the cookie
 * database, reads the pairs from the copy, lets signed_in_services match them against the rules,
 * and then overlays the refused sessions. Every answer carries a status object, but how much of it
 * is filled in depends on where the check ended.
 */
#include "app/sessions/login_status.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "app/core/file_bytes.h"
#include "app/core/json_values.h"
#include "app/core/logger.h"
#include "app/core/private_temp.h"
#include "app/core/text.h"
#include "app/core/threads.h"
#include "app/sessions/cookie_sources.h"
#include "app/sessions/login_windows.h"
#include "app/sessions/refused_sessions.h"
#include "app/sessions/session_check.h"
#include "app/sessions/sessions_index_reader.h"
#include "app/sessions/snapshot_states.h"
#include "app/sessions/sqlite_db.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

// A private copy of the cookie database, removed with its folder; the live
// database is never opened, so the login window's browser is never blocked.
struct DatabaseCopy {
  // The folder lives as long as this object, so a database opened on the file must be closed
  // before the object goes.
  PrivateTempDir dir{"vesk_authcheck_"};
  fs::path file;
};

// Nothing when the database cannot be copied (held, unreadable, gone).
std::optional<DatabaseCopy> copy_database(const fs::path& source) {
  // Only filesystem errors count as a database that cannot be copied. Other exceptions pass
  // through to check_auth_status, which answers with ok false.
  try {
    auto bytes = read_file_bytes(source);
    if (!bytes) return std::nullopt;
    DatabaseCopy copy;
    copy.file = copy.dir.write_file("temp_cookies_check.db", *bytes);
    std::error_code ec;
    // Failing to carry over the modification time is ignored, and the copy is still used.
    fs::last_write_time(copy.file, fs::last_write_time(source, ec), ec);
    return copy;
  } catch (const fs::filesystem_error&) {
    return std::nullopt;
  }
}

// Added to the answers with and without a database, but not to locked ones, which lack these three
// keys. An empty callback reports the extension as not outdated.
void add_session_facts(Json& status, const std::function<bool()>& extension_build_outdated) {
  status["browser_sessions"] = browser_session_states();
  status["needs_session"] = services_needing_session();
  status["extension_outdated"] = extension_build_outdated ? extension_build_outdated() : false;
}

// The services in such a status are still the all-false defaults, so a reader must look at
// "locked" before taking them as signed out.
Json locked(const Json& status) { return Json{{"ok", true}, {"status", status}, {"locked", true}}; }

}  // namespace

// One of the cookie names on one of the hosts is enough for a service; the names are alternatives,
// not a set that must be complete.
const std::vector<SignInRule>& sign_in_rules() {
  static const std::vector<SignInRule> rules = {
      {"youtube", {"youtube.com", "google.com"}, {"SID", "HSID", "SSID", "SAPISID"}},
      {"instagram", {"instagram.com"}, {"sessionid"}},
      {"twitter", {"twitter.com", "x.com"}, {"auth_token"}},
      {"tiktok", {"tiktok.com"}, {"sessionid", "sessionid_ss", "sid_tt"}},
      {"facebook", {"facebook.com"}, {"c_user", "xs"}},
      {"reddit", {"reddit.com"}, {"reddit_session"}},
      {"vimeo", {"vimeo.com"}, {"vimeo"}},
      {"twitch", {"twitch.tv"}, {"auth-token"}},
      {"patreon", {"patreon.com"}, {"session_id"}},
      {"bilibili", {"bilibili.com", "b23.tv"}, {"SESSDATA"}},
      {"dailymotion", {"dailymotion.com", "dai.ly"}, {"access_token"}},
      {"soundcloud", {"soundcloud.com"}, {"oauth_token"}},
  };
  return rules;
}

// Every service starts as false and rows can only turn it true, so the order of rows and
// duplicates do not matter. With no rows this gives the default table. Host and name must both
// fit: "sessionid" is listed for instagram and tiktok alike, and a row with host ".TikTok.com"
// sets only tiktok. Hosts are compared in lower case, cookie names exactly.
Json signed_in_services(const std::vector<std::vector<std::string>>& rows) {
  Json services = Json::object();
  for (const auto& rule : sign_in_rules()) services[rule.service] = false;
  for (const auto& row : rows) {
    if (row.size() < 2) continue;
    const std::string host = to_lower_ascii(row[0]);
    const std::string& name = row[1];
    for (const auto& rule : sign_in_rules()) {
      bool host_ok = std::any_of(rule.host_texts.begin(), rule.host_texts.end(),
                                 [&](const std::string& t) { return host.find(t) != std::string::npos; });
      bool name_ok = std::find(rule.cookie_names.begin(), rule.cookie_names.end(), name) != rule.cookie_names.end();
      if (host_ok && name_ok) services[rule.service] = true;
    }
  }
  return services;
}

Json check_auth_status(LoginWindows& windows, const RefusedSessions& refused,
                       const std::function<bool()>& extension_build_outdated) {
  // Filled before the try block so that the locked and failed answers have a complete services
  // table too.
  Json status = Json::object();
  status["authenticated"] = false;
  status["services"] = signed_in_services({});
  try {
    if (windows.any_running()) return locked(status);
    auto db_file = find_auth_profile_cookie_db();
    std::error_code ec;
    // Without a database the defaults stand as the real answer, and "session_states" and
    // "verifiable" are left out.
    if (!db_file || !fs::exists(*db_file, ec)) {
      add_session_facts(status, extension_build_outdated);
      return Json{{"ok", true}, {"status", status}};
    }
    std::vector<std::vector<std::string>> rows;
    {
      // The inner block closes the database before the temporary folder is removed, since locals
      // are destroyed in reverse order. The rows are declared outside to outlive both.
      auto copy = copy_database(*db_file);
      if (!copy) return locked(status);
      SqliteDb db(copy->file, SqliteDb::Mode::ReadOnly);
      rows = db.query("SELECT host_key, name FROM cookies");
    }
    status["services"] = signed_in_services(rows);
    bool any = false;
    for (const auto& [service, on] : status["services"].items()) any = any || on.get<bool>();
    status["authenticated"] = any;
    Json states = Json::object();
    for (const auto& [service, on] : status["services"].items()) {
      // A refusal outranks the cookies: a service with a matching cookie that was refused is
      // "invalid", though it still counts towards "authenticated". A cookie alone gives only
      // "unknown", as its presence does not show that the service still accepts it.
      states[service] = refused.contains(service) ? "invalid" : on.get<bool>() ? "unknown" : "disconnected";
    }
    status["session_states"] = std::move(states);
    Json verifiable = Json::array();
    for (const auto& name : verifiable_services()) verifiable.push_back(name);
    status["verifiable"] = std::move(verifiable);
    add_session_facts(status, extension_build_outdated);
    return Json{{"ok", true}, {"status", status}};
  } catch (const std::exception& e) {
    app_log().error(std::string("check_auth_status failed: ") + e.what(),
                    current_exception_type_name() + ": " + e.what());
    // The status holds whatever was filled in before the exception, so later keys may be absent.
    return Json{{"ok", false}, {"error", e.what()}, {"status", status}};
  }
}

}  // namespace vesk
