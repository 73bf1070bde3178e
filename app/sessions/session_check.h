#pragma once
// Whether a service accepts the session now: gallery-dl asks a known page of
// the service for one item, without downloading, with the same cookies real
// runs use, and its answer gives "valid", "invalid" (a login wall or an
// unauthorised answer) or "unavailable" with the reason there is no verdict.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/json.h"

namespace vesk {

class RefusedSessions;

// Service -> the page its check asks for.
const std::map<std::string, std::string>& auth_session_probe_urls();
// The services that can be checked, sorted.
std::vector<std::string> verifiable_services();

struct SessionCheckOptions {
  std::filesystem::path gallery_dl;         // the program; the check needs it to exist
  std::function<bool()> login_window_open;  // the login window holds the profile
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
  // Overrides auth_session_probe_urls (tests point it at a stand-in).
  std::optional<std::string> probe_url;
};

// The page command (SessionCheckResult): {"ok": true, "service", "state",
// "source", "reason"}. Refusals are recorded in `refused` (revoking the
// snapshot that was sent); a valid session leaves it.
Json verify_service_session(const Json& service_name, RefusedSessions& refused, const SessionCheckOptions& options);

// gallery-dl's "-j" answer: "invalid" for a refusal, "valid" for a media
// link, else the reason there is no verdict ("unreadable_response",
// "inconclusive").
struct ProbeVerdict {
  std::string state;
  std::string reason;
};
ProbeVerdict read_probe_answer(std::string_view stdout_text);

}  // namespace vesk
