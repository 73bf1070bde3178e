// Full screen and back behind a frozen window: the page freezes the window
// first, switches its layout, asks for the switch with the hole's rectangle
// after it, and lifts the freeze once it has painted; a guard lifts a freeze
// the page forgot. The picture is placed for the new hole before the window
// grows, and right after it is back to normal, all while frozen.
#include <QMainWindow>
#include <chrono>
#include <thread>

#include "app/core/ignore_error.h"
#include "app/core/json_values.h"
#include "app/core/logger.h"
#include "app/core/threads.h"
#include "app/player/gui_relay.h"
#include "app/player/native_player.h"
#include "app/player/one_shot_timer.h"
#include "app/player/player_diagnostics.h"
#include "app/player/window_effects.h"

namespace vesk::player {
namespace {

using namespace std::chrono_literals;

Json failure(const std::string& error) { return Json{{"ok", false}, {"error", error}}; }

std::string rect_text(const Json& rect) {
  if (rect.is_null()) return "None";
  std::string text = "{";
  for (const auto& [key, value] : rect.items()) {
    if (text.size() > 1) text += ", ";
    text += "'" + key + "': " + (value.is_number() ? VideoEngine::number_text(value.get<double>()) : value.dump());
  }
  return text + "}";
}

}  // namespace

// GUI thread.
void NativePlayer::freeze_on_gui() {
  if (frozen_) return;
  try {
    QMainWindow* w = window_();
    if (!w) throw std::runtime_error("no window");
    const int token = freeze_window(w);
    frozen_ = token;
    auto guard = std::make_shared<OneShotTimer>(freeze_max_s, [this, token] {
      try {
        if (on_gui([&] { return unfreeze_if(token); })) diag_fs("fige", "retiree par le garde-fou");
      } catch (...) {
        ignore_error("the guard of a freeze has no one to tell");
      }
    });
    freeze_guard_ = guard;
    guard->start("player-freeze-guard");
  } catch (...) {
    app_log().warning("plein ecran : gel impossible (" + current_exception_message() + ")");
  }
}

// GUI thread. Lifts the freeze in place (only the one of `token` when given).
bool NativePlayer::unfreeze_if(int token) {
  const int in_place = frozen_;
  if (!in_place || (token && token != in_place)) return false;
  frozen_ = 0;
  // Its guard has nothing left to lift.
  if (freeze_guard_) freeze_guard_->cancel();
  freeze_guard_.reset();
  if (QMainWindow* w = window_()) unfreeze_window(w);
  // The video widget keeps the picture it drew last until told to paint.
  if (layer_ && layer_->widget()) layer_->widget()->update();
  return true;
}

Json NativePlayer::freeze_for_full_screen() {
  try {
    if (!has_window()) return failure("No window");
    on_gui([&] { freeze_on_gui(); });
  } catch (...) {
    app_log().info("player_fullscreen_figer : " + current_exception_message());
    return failure("Freeze failed");
  }
  return Json{{"ok", true}, {"fige", frozen_ != 0}};
}

Json NativePlayer::full_screen(const Json& params) {
  const Json p = params.is_object() ? params : Json::object();
  const bool on = json_truthy(p.value("on", Json()));
  const Json target_json = p.value("rect_cible", Json());
  try {
    if (!has_window()) return failure("No window");
    if (on == full_screen_) return Json{{"ok", true}};
    const std::optional<PageRect> target = page_rect(target_json);
    // Held here, never on the GUI thread: the switch places the picture
    // inside its one task there, while moves wait.
    std::lock_guard lock(place_mutex_);
    on_gui([&] { switch_window(on, target, target_json); });
  } catch (...) {
    app_log().info("player_fullscreen : " + current_exception_message());
    return failure("Fullscreen failed");
  }
  return Json{{"ok", true}};
}

// GUI thread, one task; the caller holds place_mutex_. Nothing else runs on
// this thread between the window's change and the picture's placement.
void NativePlayer::switch_window(bool on, const std::optional<PageRect>& target, const Json& target_json) {
  diag_fs("backend", std::string("debut | on=") + diag_bool(on) + " | rect_cible=" + rect_text(target_json));
  freeze_on_gui();
  // The picture follows only when the layer shows an engine.
  const bool follows = target && !audio_ && engine() && layer_ && layer_->swapchain() != 0;
  auto place_target = [&] {
    {
      std::lock_guard current(current_mutex_);
      rect_ = target;
    }
    place_for(*target, last_seq_);
  };
  // Entering: placed for the whole screen before the window grows.
  if (on && follows) place_target();
  QMainWindow* w = window_();
  if (!w) throw std::runtime_error("no window");
  set_full_screen(w, on);
  // Leaving: placed as soon as the window is back to normal.
  if (!on && follows) place_target();
  full_screen_ = on;
  diag_fs("backend", std::string("fin | on=") + diag_bool(on));
}

bool NativePlayer::has_window() const {
  return on_gui([&] { return window_() != nullptr; });
}

void NativePlayer::leave_full_screen() {
  if (full_screen(Json{{"on", false}})["ok"] == true) unfreeze_after_full_screen();
}

Json NativePlayer::unfreeze_after_full_screen() {
  const int token = frozen_;
  if (!token) return Json{{"ok", true}, {"fige", false}};
  // The new box gets its chance to be drawn under the freeze.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(freeze_max_s);
  while (realign_pending_ && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(2ms);
  bool removed = false;
  try {
    removed = on_gui([&] { return unfreeze_if(token); });
  } catch (...) {
    app_log().info("player_fullscreen_degeler : " + current_exception_message());
    return failure("Unfreeze failed");
  }
  if (removed) diag_fs("fige", "retiree par la page");
  return Json{{"ok", true}, {"fige", removed}};
}

}  // namespace vesk::player
