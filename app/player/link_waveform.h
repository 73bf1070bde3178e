#pragma once
// The waveform of a sound the player has open by link: the engine already
// holds the whole sound in its cache, so it writes that cache to a file
// which is read like a local one; nothing is downloaded twice. One dump per
// engine: its outcome is kept on the engine and answered from then on.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/json.h"
#include "app/player/video_engine.h"

namespace vesk::player {

// The longest sound by link that gets a waveform, in seconds.
inline constexpr double kLinkWaveformMaxS = 1800;
// The longest wait for the whole sound to be in the cache, in seconds.
inline constexpr double kLinkWaveformWaitS = 60;

// The player's current engine and what it was opened on.
struct CurrentEngine {
  std::shared_ptr<VideoEngine> engine;
  std::optional<std::string> source;
  int index = 1;
};

struct LinkWaveformTools {
  std::function<CurrentEngine()> current;
  // The waveform record of a local file (the dump).
  std::function<Json(const std::filesystem::path&)> file_waveform;
  // Where the dump is written (created when missing).
  std::filesystem::path cache_dir;
  double wait_s = kLinkWaveformWaitS;
};

// The waveform record, or a failure: "Player not open on this link",
// "Busy", "Not an audio stream", "Too long for a waveform", "Audio not fully
// loaded", "Could not read the audio".
Json link_waveform(const std::string& source, int index, const LinkWaveformTools& tools);

}  // namespace vesk::player
