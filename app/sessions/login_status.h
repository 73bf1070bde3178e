#pragma once
// The login status of the page: for each sync service, whether the login
// profile holds a signed-in session cookie (host and name only, never a
// value), what the application knows of the session (refused or not), the
// states of the synced snapshots, the services that still need one, and
// whether the browser extension is out of date.
#include <functional>
#include <string>
#include <vector>

#include "app/core/json.h"

namespace vesk {

class LoginWindows;
class RefusedSessions;

struct SignInRule {
  std::string service;
  std::vector<std::string> host_texts;    // a host matches when it contains one (lower case)
  std::vector<std::string> cookie_names;  // compared exactly
};
// The twelve services in their fixed order.
const std::vector<SignInRule>& sign_in_rules();

// The services that each cookie row (host, name) signs in, as the twelve
// service keys in order mapped to booleans.
Json signed_in_services(const std::vector<std::vector<std::string>>& rows);

// The page command (AuthStatus).
Json check_auth_status(LoginWindows& windows, const RefusedSessions& refused,
                       const std::function<bool()>& extension_build_outdated);

}  // namespace vesk
