#pragma once
// The native player as the page drives it today: one engine at a time,
// opened from a local file and shown in the page's transparent hole, with
// its state, tracks and gestures. Retried openings of links, kept engines
// and the full composition build on this.
//
// Commands arrive each on a thread of its own. Changes of engine hold the
// player lock; state, tracks and gestures take none and work on a shared
// reference to the current engine, which answers "not available" once closed.
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/core/json.h"
#include "app/player/video_engine.h"
#include "app/player/video_layer.h"

class QMainWindow;

namespace vesk::player {

// The hole of the page, in CSS pixels of the page's viewport.
struct PageRect {
  double x = 0, y = 0, width = 0, height = 0;
};
// A page rectangle from {"x", "y", "width", "height"}; none when absent or empty.
std::optional<PageRect> page_rect(const Json& value);

// Where a box of `box` (physical pixels, from the view's top-left corner)
// shows on a fixed surface of `surface`: the zone of the surface that mpv
// fills (its top-left part, so that only the margins change) and its scale.
struct BoxGeometry {
  Placement placement;
  double margin_right = 0;   // video-margin-ratio-right
  double margin_bottom = 0;  // video-margin-ratio-bottom
};
BoxGeometry box_geometry(const PageRect& box, std::pair<int, int> surface);

class NativePlayer {
 public:
  // `window` gives the main window on the GUI thread (null while there is none).
  explicit NativePlayer(std::function<QMainWindow*()> window);

  // Options added after the player's own for every engine (tests: ao=null).
  MpvOptions extra_options;
  // How long an opening of a file may take.
  double open_timeout_s = kOpenTimeoutS;

  Json available();
  // {"rect", "source", "background"}: opens `source` (a local file) in a new
  // engine and shows it in the hole; without a source, shows the open one.
  Json show(const Json& params);
  // {"rect"}: the hole moved or changed size.
  Json move(const Json& params);
  // Hides the picture and closes the engine.
  Json hide(const Json& params);
  Json state();
  Json tracks();
  // {"action", "value"}: play, pause, toggle, seek, frame-step, audio, sub,
  // volume, mute, speed, sub-visible, sub-lift.
  Json command(const Json& params);
  Json close();
  Json cancel_open();
  // Application exit: hides, closes the engine while its render context can
  // still be freed, then removes the video layer.
  void shutdown();

  std::shared_ptr<VideoEngine> engine() const;
  // The layer (GUI thread); null until the first show.
  VideoLayer* layer() const { return layer_.get(); }

 private:
  // None when the layer exists (made now if needed), else the failure.
  std::optional<Json> ensure_layer(const std::string& background);
  // Opens `source` in a new engine that replaces the current one.
  Json open_source(const std::string& source, const PageRect& hole);
  // Links the engine's picture, places it and waits for its first frame.
  Json present(VideoEngine& engine, const PageRect& hole);
  double window_scale_now();
  void set_engine(std::shared_ptr<VideoEngine> engine);
  void close_engine_locked();
  Json apply_geometry(const PageRect& rect);

  std::function<QMainWindow*()> window_;
  std::mutex player_mutex_;
  mutable std::mutex current_mutex_;
  std::shared_ptr<VideoEngine> engine_;
  std::shared_ptr<VideoEngine> opening_;
  std::unique_ptr<VideoLayer> layer_;
  std::optional<PageRect> rect_;  // the last hole (current_mutex_)
  std::pair<int, int> surface_{1920, 1080};
  std::atomic<bool> audio_{false};
  std::atomic<double> sub_lift_{0.0};
};

}  // namespace vesk::player
