#pragma once
// The edit-safe marker of a phase-2 ffmpeg command: a result that video
// editors can open. Stream copies of codecs that editors cannot read are
// turned into H.264 (on the requested hardware encoder, else on the CPU) and
// AAC; anything else in the command stays as the user wrote it.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vesk {

inline constexpr std::string_view kEditSafeMarker = "|EDIT_SAFE|";
inline constexpr std::string_view kEditSafeCpuArgs = "-c:v libx264 -crf 18 -preset medium -pix_fmt yuv420p";
inline constexpr std::string_view kEditSafeAudioArgs = "-c:a aac -b:a 320k";

const std::set<std::string, std::less<>>& edit_safe_video();
const std::set<std::string, std::less<>>& edit_safe_audio();
// Hardware encoder name -> its replacement options.
const std::map<std::string, std::string, std::less<>>& edit_safe_gpu_args();

struct EditSafeSplit {
  std::string command;
  bool edit_safe = false;
  std::optional<std::string> encoder;  // a key of edit_safe_gpu_args
};

// Takes the last marker (optionally followed by an encoder name) off the end
// of a command text. An unknown encoder name leaves the text whole, unmarked.
EditSafeSplit split_edit_safe_marker(std::string_view command);

// Replaces "-c:v copy" and "-c:a copy" (exactly those texts) when the probed
// codec is known and not editable. Empty codec names change nothing.
std::string edit_safe_ffmpeg_args(std::string_view args, std::string_view vcodec, std::string_view acodec,
                                  const std::optional<std::string>& encoder = std::nullopt);

}  // namespace vesk
