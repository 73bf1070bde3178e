#pragma once
// What a failed opening of a link means for the page: the failure classes
// read from the link hook's error lines (DRM, robot check or rate limit, no
// playable format, login wall, private content, refused stream) and their
// fixed results, plus the two short memories that spare a useless try the
// next time (links that open only signed in, sites whose private streams
// the player cannot play).
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/core/json.h"

namespace vesk::player {

// How long either memory holds an entry.
inline constexpr double kRetainedTtlS = 3600;

inline constexpr std::string_view kNoFormatMessage =
    "The site didn't provide a playable stream for this video right now. This is often temporary: try again in a "
    "moment.";

// "bot_check" or "rate_limited" from the first error line that shows either.
std::optional<std::string> hook_block(const std::vector<std::string>& errors);
Json blocked_result(const std::string& block);

// HTTP refusals of the stream after which the engine is stopped.
inline constexpr int kRefusedStreamsMax = 3;

// Whether a service can be connected in the account settings.
using ServiceListed = std::function<bool(const std::string& service)>;

// The login-wall result for the hook's error lines, or none.
std::optional<Json> login_wall_result(const std::vector<std::string>& errors, const std::string& url,
                                      const ServiceListed& listed);
// Signed in and no 429 among the refusals: the media server wants cookies on
// every segment, which the engine does not send.
bool refusal_means_private(bool authenticated, int refused_429);
Json stream_refused_result();

// The site of a link for the private-content memory: its service, else its
// lower-case host, else none.
std::optional<std::string> site_key(const std::string& url);

// Links that opened only on the signed-in try, and sites whose private
// content the player could not stream. Times are monotonic seconds.
class RetainedMemory {
 public:
  using Clock = std::function<double()>;
  explicit RetainedMemory(Clock clock = steady_seconds);

  bool link_retained(const std::string& link);
  void retain_link(const std::string& link);
  void forget_link(const std::string& link);
  bool site_retained(const std::optional<std::string>& key);

  // The private-content result; records the link's site.
  Json private_result(const std::string& url, const ServiceListed& listed);

  static double steady_seconds();

 private:
  bool fresh(std::map<std::string, double>& map, const std::string& key);

  Clock clock_;
  std::mutex mutex_;
  std::map<std::string, double> links_;
  std::map<std::string, double> sites_;
};

}  // namespace vesk::player
