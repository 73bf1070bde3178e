/*
 * Deletes the jar with unlink and lets errno decide: a deleted or missing file is success, a
 * permission refusal is tried again, and another error ends the loop at once.
 */
#include "app/player/cookie_jar_removal.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "app/core/logger.h"

namespace vesk::player {
namespace {

constexpr int kTries = 20;
// Twenty pauses block the calling thread for about 1 s.
constexpr auto kRetryPause = std::chrono::milliseconds(50);

}  // namespace

bool remove_player_jar(const std::filesystem::path& jar) {
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (::unlink(jar.c_str()) == 0 || errno == ENOENT) return true;
    if (errno != EACCES && errno != EPERM) break;  // no wait makes any other refusal go
    std::this_thread::sleep_for(kRetryPause);
  }
  app_log().warning("jar de cookies du lecteur non supprime : " + jar.filename().string());
  return false;
}

}  // namespace vesk::player
