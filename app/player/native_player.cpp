/*
 * Answers the page's requests to the open engine (gestures, state, tracks, subtitle placement),
 * closes that engine and takes its picture off the screen. Requests copy a shared reference to the
 * engine under current_mutex_ and use it after letting the lock go, so an engine replaced
 * meanwhile stays a valid object. Closing detaches the picture first, then takes player_mutex_ to
 * change the engine; current_mutex_ nests inside it for short field accesses. Work on the window,
 * layer and border goes through on_gui. Making the layer also registers the static hook that
 * brings an engine's rendering to prepare_render.
 */
#include "app/player/native_player.h"

#include <QMainWindow>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "app/core/ignore_error.h"
#include "app/core/json_values.h"
#include "app/core/logger.h"
#include "app/core/threads.h"
#include "app/player/engine_options.h"
#include "app/player/gui_relay.h"
#include "app/player/one_shot_timer.h"
#include "app/player/open_records.h"
#include "app/player/screen_measures.h"
#include "app/player/window_effects.h"
#include "app/sessions/cookie_sources.h"

namespace vesk::player {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long a shown engine may take to present its first picture.
constexpr auto kFirstFrameWait = 10s;

Json failure(const std::string& error) { return Json{{"ok", false}, {"error", error}}; }

// Params that are not an object (null, a list) become an empty one, so the key lookups that follow
// find nothing instead of throwing.
Json map_of(const Json& params) { return params.is_object() ? params : Json::object(); }

// A value of another type counts as missing: {"action": 3} gives the fallback.
std::string text_or(const Json& map, const char* key, const char* fallback) {
  auto it = map.find(key);
  return it != map.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

// A track id from the page's lists; "no" (none) for null.
std::string track_id(const Json& value) {
  if (value.is_null()) return "no";
  // A string is taken as it stands, since dump() would put quotes around it; the number 2 becomes
  // "2".
  return value.is_string() ? value.get<std::string>() : value.dump();
}

using Gesture = std::function<void(VideoEngine&, const Json&)>;

// What each gesture word does on the open engine.
const std::map<std::string, Gesture>& gesture_table() {
  // Built at the first call and only read afterwards, so command threads can share it without a
  // lock.
  static const std::map<std::string, Gesture> table = {
      {"play", [](VideoEngine& e, const Json&) { e.set("pause", false); }},
      {"pause", [](VideoEngine& e, const Json&) { e.set("pause", true); }},
      {"toggle", [](VideoEngine& e, const Json&) { e.set("pause", !e.flag("pause").value_or(false)); }},
      {"seek",
       [](VideoEngine& e, const Json& v) {
         e.command({"seek", seek_target(v), "absolute"});
       }},
      {"frame-step",
       [](VideoEngine& e, const Json& v) {
         // Without a usable value the step goes forward; -1 steps back, and 0 counts as forward.
         const double direction = json_truthy(v) ? decimal_of(v) : 1.0;
         e.command({direction >= 0 ? "frame-step" : "frame-back-step"});
       }},
      {"audio", [](VideoEngine& e, const Json& v) { e.set("aid", track_id(v)); }},
      {"sub", [](VideoEngine& e, const Json& v) { e.set("sid", track_id(v)); }},
      {"volume", [](VideoEngine& e, const Json& v) { e.set("volume", std::clamp(decimal_of(v), 0.0, 130.0)); }},
      {"mute", [](VideoEngine& e, const Json& v) { e.set("mute", json_truthy(v)); }},
      {"speed", [](VideoEngine& e, const Json& v) { e.set("speed", std::clamp(decimal_of(v), 0.1, 4.0)); }},
      {"sub-visible", [](VideoEngine& e, const Json& v) { e.set("sub-visibility", json_truthy(v)); }},
  };
  return table;
}

}  // namespace

// The page events are kept by reference: their owner must outlive the player.
NativePlayer::NativePlayer(std::function<QMainWindow*()> window, const PageEvents& page, BorderRecord border)
    : window_(std::move(window)), border_(std::move(border)), page_(page) {
  // Default choice, which the owner may replace since neighbours is public. The view borrows the
  // caller's text for the length of the call.
  neighbours.choose_cookies = [](const std::string& target, const std::optional<std::string>& cookies_txt) {
    return select_cookie_source(target, cookies_txt ? std::optional<std::string_view>(*cookies_txt) : std::nullopt);
  };
}

NativePlayer::~NativePlayer() {
  // From here the render hook finds its weak reference expired and throws instead of starting on a
  // player being destroyed.
  hook_owner_.reset();
  end_page_threads();
  // Kept engines and their timers end with the player (tests make several).
  std::vector<std::shared_ptr<ReserveEntry>> entries;
  {
    // The entries are moved out under the lock and closed after it: closing an engine must not
    // hold up the accessors, and engine() below takes this same non-recursive mutex.
    std::lock_guard current(current_mutex_);
    for (auto& [index, entry] : reserve_) entries.push_back(entry);
    reserve_.clear();
  }
  // The wait record holds a timer but no engine; the waiting engine is still the current one,
  // closed last.
  if (auto wait = consume_wait(); wait && wait->timer) wait->timer->cancel();
  for (auto& entry : entries) {
    if (entry->timer) entry->timer->cancel();
    entry->engine->close();
  }
  if (auto engine = this->engine()) engine->close();
}

// The copy keeps the object alive but not open: callers check is_open() before using it.
std::shared_ptr<VideoEngine> NativePlayer::engine() const {
  std::lock_guard lock(current_mutex_);
  return engine_;
}

std::optional<std::string> NativePlayer::engine_source() const {
  std::lock_guard lock(current_mutex_);
  return source_;
}

int NativePlayer::engine_index() const {
  std::lock_guard lock(current_mutex_);
  return index_;
}

// The four fields change under one lock, so no reader meets a half-written one. Called with
// nullptr alone, it also clears the source and cookies and puts the index back to 1.
void NativePlayer::set_engine(std::shared_ptr<VideoEngine> engine, std::optional<std::string> source,
                              std::optional<std::string> cookies, int index) {
  std::lock_guard lock(current_mutex_);
  engine_ = std::move(engine);
  source_ = std::move(source);
  cookies_ = std::move(cookies);
  index_ = index;
}

// Asks in one GUI pass what is on screen, then undoes it: a linked picture is hidden, otherwise a
// recorded border is removed. Failures are logged or ignored, never thrown, so the caller can go
// on to close the engine.
void NativePlayer::detach_layer() {
  bool window = false, shows_engine = false, border = false;
  try {
    on_gui([&] {
      window = window_() != nullptr;
      // A swapchain of 0 means no engine's picture is linked to the layer.
      shows_engine = layer_ && layer_->swapchain() != 0;
      border = border_.read && border_.read().has_value();
    });
  } catch (...) {
    ignore_error("no GUI loop: nothing of the player is on screen");
    return;
  }
  if (!window) return;
  if (shows_engine) {
    // The window does not stay in full screen for a picture that goes.
    if (full_screen_) leave_full_screen();
    try {
      on_gui([&] {
        if (layer_) layer_->hide();
      });
    } catch (...) {
      app_log().info("couche video, detachement : " + current_exception_message());
    }
    return;
  }
  if (!border) return;
  try {
    on_gui([&] { border_.write(std::nullopt); });
  } catch (...) {
    app_log().info("bordure du lecteur : " + current_exception_message());
  }
}

void NativePlayer::border_on() {
  if (!border_.write) return;
  try {
    // The red byte is lowest: (46, 45, 44) is stored as 0x2C2D2E, that is 2895150.
    on_gui([&] { border_.write(kPlayerBorderColour); });
  } catch (...) {
    app_log().info("bordure du lecteur : " + current_exception_message());
  }
}

// "ok" is true even without the library; the page must read "available" to know whether the player
// can be used.
Json NativePlayer::available() {
  auto path = mpv_library_path();
  auto env_set = [](const char* name) {
    const char* value = std::getenv(name);
    // A variable set to an empty text counts as not set.
    return value && *value;
  };
  return Json{{"ok", true},
              {"available", path.has_value()},
              {"path", path ? Json(*path) : Json(nullptr)},
              {"composition", path.has_value()},
              {"diag", env_set("VESK_DIAG_DEPLACEMENT")},
              {"diagFs", env_set("VESK_DIAG_FS")}};
}

// Can be called before every use: an existing layer is kept, and so is its hook. The layer is made
// on the GUI thread because it belongs to the main window.
std::optional<Json> NativePlayer::ensure_layer() {
  bool has_window = false;
  try {
    has_window = on_gui([&] {
      QMainWindow* w = window_();
      if (!w) return false;
      if (layer_) return true;
      layer_ = std::make_unique<VideoLayer>(w, kPlayerLayerBackground);
      // The hook is static and outlives this player when another one (or
      // none) comes after it: it reaches the player only while it exists.
      VideoEngine::set_render_setup([owner = std::weak_ptr<NativePlayer* const>(hook_owner_)](VideoEngine& e) {
        const auto player = owner.lock();
        if (!player) throw EngineError("lecteur ferme : aucun rendu");
        (*player)->prepare_render(e);
      });
      return true;
    });
  } catch (...) {
    app_log().error("couche video : " + current_exception_message());
    return failure("Composition layer failed");
  }
  if (!has_window) return failure("No window");
  return std::nullopt;
}

void NativePlayer::close_engine_locked() {
  consume_wait();
  auto engine = this->engine();
  // The fields are cleared before the engine closes, so new requests already answer "No player";
  // the local reference keeps the engine alive until close() returns.
  set_engine(nullptr);
  audio_ = false;
  if (!engine) return;
  try {
    engine->close();
  } catch (...) {
    ignore_error("an engine that cannot close is forgotten all the same");
  }
}

Json NativePlayer::close() {
  // Done before waiting for the player lock, so the picture goes at once even while another change
  // of engine holds it.
  detach_layer();
  std::lock_guard lock(player_mutex_);
  close_engine_locked();
  return Json{{"ok", true}};
}

Json NativePlayer::cancel_open() {
  // Takes current_mutex_ and not the player lock: the opening to cancel holds the latter, and
  // waiting for it would make the cancel useless.
  std::lock_guard current(current_mutex_);
  if (opening_) opening_->cancelled = true;
  return Json{{"ok", true}};
}

void NativePlayer::shutdown() {
  end_page_threads();
  // Comes before the player lock is taken below, so that an opening in progress is told to give up
  // rather than waited for to its time limit.
  cancel_open();
  detach_layer();
  std::lock_guard lock(player_mutex_);
  close_engine_locked();
  try {
    on_gui([&] {
      // The layer is destroyed after the engine is closed, because the engine's rendering was
      // prepared on it.
      if (layer_) layer_->destroy();
    });
  } catch (...) {
    ignore_error("no GUI loop: the window and its widgets are gone already");
  }
}

Json NativePlayer::state() {
  auto engine = this->engine();
  if (!engine || !engine->is_open()) return failure("No player");
  return Json{{"ok", true}, {"state", engine->state()}};
}

Json NativePlayer::tracks() {
  auto engine = this->engine();
  // The failure still carries an empty "tracks" object, so the page finds the key in both answers.
  if (!engine || !engine->is_open()) return Json{{"ok", false}, {"error", "No player"}, {"tracks", Json::object()}};
  return Json{{"ok", true}, {"tracks", filter_link_audio_tracks(engine->tracks(), engine_source().value_or(""))}};
}

// Handles "sub-lift" apart from the gesture table because it must work without an engine; other
// actions need an open one. Takes no player lock, so gestures do not wait for an opening.
Json NativePlayer::command(const Json& params) {
  const Json p = map_of(params);
  const std::string action = text_or(p, "action", "");
  const Json value = p.value("value", Json());
  if (action == "sub-lift") {
    // Kept also without an engine: it applies to the next opening.
    double share = 0.0;
    try {
      if (json_truthy(value)) share = decimal_of(value);
    } catch (const std::invalid_argument&) {
      // The lift stored earlier stays in force.
      return failure("Invalid value");
    }
    // The share is held between 0 and 0.6: 0.8 is stored as 0.6, and a null value as 0.
    sub_lift_ = std::clamp(share, 0.0, 0.6);
  }
  auto engine = this->engine();
  if (!engine || !engine->is_open()) return action == "sub-lift" ? Json{{"ok", true}} : failure("No player");
  if (action == "sub-lift") {
    place_subtitles(*engine);
    return Json{{"ok", true}};
  }
  const auto& gestures = gesture_table();
  auto gesture = gestures.find(action);
  if (gesture == gestures.end()) return failure("Unknown action " + action);
  try {
    // A value that cannot be converted throws here too and is answered "Command failed"; numbers
    // out of range are clamped by the gesture, so a volume of 200 is set as 130.
    gesture->second(*engine, value);
  } catch (...) {
    app_log().info("player_command(" + action + ") : " + current_exception_message());
    return failure("Command failed");
  }
  // The position is set again at every subtitle track change.
  if (action == "sub") place_subtitles(*engine);
  return Json{{"ok", true}};
}

// Size and position are set in separate tries: when one is refused, the other is still applied.
// The margins are copied first so that the lock is not held during engine calls.
void NativePlayer::place_subtitles(VideoEngine& engine) {
  Json margins;
  {
    std::lock_guard current(current_mutex_);
    margins = margins_;
  }
  try {
    engine.set("sub-scale", subtitle_scale(engine.text("current-tracks/sub/codec").value_or(""), margins));
  } catch (...) {
    app_log().info("sub-scale non pose : " + current_exception_message());
  }
  try {
    auto text = [&](const char* name) {
      auto value = engine.text(name);
      // A property the engine cannot give yet is passed on as null for subtitle_position to deal
      // with.
      return value ? Json(*value) : Json(nullptr);
    };
    const Json dims = {{"w", text("osd-dimensions/w")},
                       {"h", text("osd-dimensions/h")},
                       {"dw", text("dwidth")},
                       {"dh", text("dheight")}};
    engine.set("sub-pos", subtitle_position(sub_lift_.load(), margins, dims));
  } catch (...) {
    app_log().info("sub-pos non pose : " + current_exception_message());
  }
}

void NativePlayer::prepare_render(VideoEngine& engine) {
  // The layer pointer is read on the GUI thread, which owns it; the preparation itself then runs
  // on the calling thread.
  VideoLayer* layer = on_gui([&] { return layer_.get(); });
  if (!layer) throw EngineError("couche video absente");
  const PixelSize size = surface();
  layer->prepare_engine(engine, size.first, size.second);
}

Json NativePlayer::box_margins() const {
  std::lock_guard current(current_mutex_);
  return margins_;
}

PixelSize NativePlayer::surface() const {
  std::lock_guard current(current_mutex_);
  return surface_;
}

void NativePlayer::set_surface(PixelSize size) {
  std::lock_guard current(current_mutex_);
  surface_ = size;
}

}  // namespace vesk::player
