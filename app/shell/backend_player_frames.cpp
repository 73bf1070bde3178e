// Page commands on what the player shows and plays: the frame capture and
// the eyedropper, and the audio editor's waveform (of a local file, or of a
// sound the player has open by link).
#include <filesystem>

#include "app/core/folders.h"
#include "app/core/result.h"
#include "app/player/frame_capture.h"
#include "app/player/link_waveform.h"
#include "app/player/open_records.h"
#include "app/previews/audio_waveform.h"
#include "app/previews/image_color_sample.h"
#include "app/shell/backend.h"
#include "app/shell/page_commands.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

// Both the frame capture and the colour pick take their tools from here, so the two reach the
// image sampler through the same hook.
player::FrameCaptureTools frame_tools() {
  player::FrameCaptureTools tools;
  tools.sample_image = [](const fs::path& image, double fx, double fy) { return sample_image_color(image, fx, fy); };
  return tools;
}

bool is_link(std::string file) {
  // The cast to unsigned char is needed because tolower is undefined for a negative char, which a
  // non-ASCII byte can be.
  for (char& c : file) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return file.starts_with("http://") || file.starts_with("https://") || file.starts_with("ytdl://");
}

// Anything but an object is read as an empty one, so null arguments end in "No source" instead of
// an exception.
Json audio_waveform(player::NativePlayer& player, const Json& raw) {
  const Json args = raw.is_object() ? raw : Json::object();
  const auto found = args.find("source");
  if (found == args.end() || !found->is_string() || found->get<std::string>().empty()) return error_result("No source");
  const std::string source = found->get<std::string>();
  const int index = player::video_index_of(args);
  // The same source and index pick the item here and go on to link_waveform, so both speak of one
  // entry of the selection.
  std::optional<std::string> file = player::selection_item(source, index);
  if (!file) return error_result("Not in the selection");
  if (is_link(*file)) {
    player::LinkWaveformTools tools;
    // The engine, its source and its index are read when the hook is called, not here, so a switch
    // of video in between is seen. The reference to the player must stay valid until then.
    tools.current = [&player] {
      return player::CurrentEngine{player.engine(), player.engine_source(), player.engine_index()};
    };
    // A sound dumped from a link goes through the same file_waveform as a local file.
    tools.file_waveform = [](const fs::path& dump) { return file_waveform(dump.string()); };
    tools.cache_dir = app_folders().documents_dir / "cache";
    return player::link_waveform(source, index, tools);
  }
  // With the error code, a path that cannot be examined gives false instead of throwing; a
  // directory is refused the same way.
  std::error_code ec;
  if (!fs::is_regular_file(*file, ec)) return error_result("File not found");
  return file_waveform(*file);
}

}  // namespace

void add_player_frame_commands(CommandRegistry& registry) {
  using enum ParamType;
  registry.add({"player_capture_frame", {}, [](Backend& b, const CommandArgs&) {
                  return player::capture_frame(b.native_player.engine(), frame_tools());
                }});
  registry.add(
      {"player_pick_color", {{"fx", Any, nullptr}, {"fy", Any, nullptr}}, [](Backend& b, const CommandArgs& a) {
         return player::pick_color(b.native_player.engine(), a.any("fx"), a.any("fy"), frame_tools());
       }});
  registry.add({"audio_waveform", {{"args", Any, nullptr}}, [](Backend& b, const CommandArgs& a) {
                  return audio_waveform(b.native_player, a.any("args"));
                }});
}

}  // namespace vesk
