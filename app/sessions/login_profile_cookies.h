#pragma once
// Signing out: one service's cookies (its synced snapshots of every browser
// and its rows in the login profile's cookie database), or the whole login
// profile at once.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/json.h"

namespace vesk {

class LoginWindows;
class RefusedSessions;

// Service -> the domain texts whose cookies belong to it (a host matches when
// it contains one of them, in any letter case).
const std::vector<std::pair<std::string, std::vector<std::string>>>& service_domain_map();

// `text` for a LIKE pattern with ESCAPE '\': "\", "%" and "_" escaped.
std::string escape_like(std::string_view text);

// The page command. Only the services of service_domain_map are accepted;
// refused while a login window runs.
Json delete_service_cookies(const Json& service_name, LoginWindows& windows, RefusedSessions& refused);

// The page command: removes auth_profile_dir with everything in it, leaving
// silently whatever cannot be removed.
Json clean_auth_profile();

// Removes `root` and everything below it, going on past what cannot be removed.
void remove_tree_ignoring_errors(const std::filesystem::path& root);

}  // namespace vesk
