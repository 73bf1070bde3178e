// Another video of the shown post, in place: the video on screen goes to the
// post's reserve, paused, and stays on screen until the new one has drawn
// its first picture for the hole's box; the page sees no empty hole between.
#include "app/core/logger.h"
#include "app/player/gui_relay.h"
#include "app/player/native_player.h"
#include "app/player/open_records.h"

namespace vesk::player {
namespace {

Json failure(const std::string& error) { return Json{{"ok", false}, {"error", error}}; }

}  // namespace

Json NativePlayer::switch_video(const Json& params) {
  const Json p = params.is_object() ? params : Json::object();
  const std::string source = p.contains("source") && p["source"].is_string() ? p["source"].get<std::string>() : "";
  const int index = video_index_of(p);
  std::optional<PageRect> rect;
  Json margins;
  {
    std::lock_guard current(current_mutex_);
    rect = rect_;
    margins = margins_;
  }
  Json fallback = Json{{"ok", false}, {"fallback", true}};
  const bool has_layer = on_gui([&] { return layer_ != nullptr; });
  if (!visible_ || source.empty() || !has_layer || !rect || !engine() || engine_source() != source) return fallback;
  std::optional<std::string> cookies;
  if (p.contains("cookies_txt") && p["cookies_txt"].is_string()) cookies = p["cookies_txt"].get<std::string>();

  if (!store_shown_in_reserve()) return fallback;
  ++state_generation_;  // the push of the video being left ends
  std::optional<Json> opened = resume_waiting(source, cookies, index);
  if (!opened) {
    const PixelSize size = surface();
    opened = open(Json{{"source", source},
                       {"composition", true},
                       {"garder_visuel", true},
                       {"cookies_txt", cookies ? Json(*cookies) : Json(nullptr)},
                       {"video_index", index},
                       {"hwnd_ecran", 0},
                       {"taille", Json::array({size.first, size.second})},
                       {"marges", margins}});
    if (opened->value("ok", false) != true) return *opened;
  }
  auto engine = this->engine();
  if (!engine) return failure("No player");
  // An engine back from the reserve says itself whether it has a picture.
  audio_ = engine->audio_only();
  Json result = *opened;
  // The page learns the new video's title and tracks as soon as it is
  // ready to be shown, before the layer changes to it.
  auto tell_media = [&] { relay({next_media_message(result, p, source, true)}); };
  if (audio_) {
    tell_media();
    detach_layer();
    border_on();
  } else {
    Json presented = present(*engine, tell_media);
    if (presented["ok"] != true) return presented;
    result["swapchain"] = presented["swapchain"];
  }
  app_log().info("lecteur : video " + std::to_string(index) + " du post permutee sans etat intermediaire");
  reveal(std::nullopt);
  result["shown"] = true;
  result["switched"] = true;
  return result;
}

}  // namespace vesk::player
