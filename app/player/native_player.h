#pragma once
// The native player as the page drives it: one open engine at a time,
// opened from a local file, an item of a selection or a link (through mpv's
// link hook and yt-dlp), shown in the page's transparent hole, with its
// state, tracks and gestures; engines kept for a quick return (the waiting
// engine and the reserve of a post's other videos).
//
// Commands arrive each on a thread of its own. Changes of engine hold the
// player lock; state, tracks and gestures take none and work on a shared
// reference to the current engine, which answers "not available" once closed.
#include <QString>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/core/json.h"
#include "app/core/page_channel.h"
#include "app/player/open_failures.h"
#include "app/player/paste_metadata.h"
#include "app/player/player_geometry.h"
#include "app/player/video_engine.h"
#include "app/player/video_layer.h"
#include "app/sessions/temp_cookie_file.h"

class QMainWindow;

namespace vesk::player {

class OneShotTimer;

// One engine kept for a quick return: the waiting engine's record, or an
// entry of the reserve of a post's other videos.
struct PlayerWait {
  long long generation = 0;
  std::shared_ptr<OneShotTimer> timer;
  double deadline = 0;  // monotonic seconds
};
struct ReserveEntry {
  std::shared_ptr<VideoEngine> engine;
  int swapchain = 0;
  std::optional<std::string> source;
  std::optional<std::string> cookies;
  double deadline = 0;
  std::shared_ptr<OneShotTimer> timer;
  long long generation = 0;
};

// The window frame's record of the player border: a colour reference (blue
// in bits 16-23, green 8-15, red 0-7) while a sound without a picture is
// shown, none otherwise. Read and written on the GUI thread; empty: no record.
struct BorderRecord {
  std::function<std::optional<int>()> read;
  std::function<void(std::optional<int>)> write;
};
// The application's background behind the player, (46, 45, 44): the video
// layer's colour where it draws no picture, and the player border.
inline constexpr const char* kPlayerLayerBackground = "#2E2D2C";
inline constexpr int kPlayerBorderColour = 44 * 65536 + 45 * 256 + 46;

// What the opening asks of the rest of the application.
struct PlayerNeighbours {
  // The cookie source of a link (the sessions' choice by default).
  CookieChooser choose_cookies;
  // Whether a service can be connected in the account settings.
  ServiceListed listed;
  // The yt-dlp program the link hook runs.
  std::function<std::string()> ytdlp_path;
};

class NativePlayer {
 public:
  // `window` gives the main window on the GUI thread (null while there is
  // none); `page` carries the player's messages into the page.
  NativePlayer(std::function<QMainWindow*()> window, const PageEvents& page, BorderRecord border = {});
  ~NativePlayer();
  NativePlayer(const NativePlayer&) = delete;
  NativePlayer& operator=(const NativePlayer&) = delete;

  // Options added after the player's own for every engine (tests: ao=null).
  MpvOptions extra_options;
  // Time limits of an opening, in seconds: a file, a link (both tries), the
  // paste-time try.
  double open_timeout_s = kOpenTimeoutS;
  double link_timeout_s = 90;
  double info_json_timeout_s = 15;
  // How long a hidden engine is kept waiting.
  double wait_seconds = 600;
  // The most engines the reserve keeps.
  size_t reserve_max = 9;
  PlayerNeighbours neighbours;

  Json available();
  // player_open: {"source", "composition", "video_index", "cookies_txt",
  // "taille", "marges", "garder_visuel"}. A file, an item of a "|MULTI|"
  // selection or a link (through the link hook and yt-dlp: the paste-time
  // extraction first, then an anonymous try and, after a login wall, one
  // with the user's own cookie source).
  Json open(const Json& params);
  // {"rect", "source", "cookies_txt", "video_index"}: shows
  // `source` in the hole (resuming the waiting engine when it plays it);
  // without a source, shows the open one.
  Json show(const Json& params);
  // Resumes the post's waiting engine for `source`, or opens it for the page;
  // `opened_box` is then the box whose margins the new engine was given.
  Json open_for_show(const Json& params, const std::string& source, std::optional<PixelSize>& opened_box);
  // {"rect", "seq"}: the hole moved or changed size; a measurement older
  // than the last one applied is dropped.
  Json move(const Json& params);
  // {"source", "video_index", "cookies_txt", "mode", "clip"}: another video of
  // the shown post, in place; {"ok": false, "fallback": true} when it cannot be.
  Json switch_video(const Json& params);
  // ---- full screen: freeze, switch, unfreeze ----
  Json freeze_for_full_screen();
  // {"on", "rect_cible"}
  Json full_screen(const Json& params);
  Json unfreeze_after_full_screen();
  bool is_full_screen() const { return full_screen_; }
  // The freeze in place (0: none).
  int freeze_token() const { return frozen_; }
  // Whether a guard waits to lift a freeze (GUI thread).
  bool freeze_guard_armed() const { return freeze_guard_ != nullptr; }
  // How long a freeze may last when the page never lifts it.
  double freeze_max_s = 0.4;
  // {"keep"}: hides the picture; keeps the engine waiting when asked and
  // worth it, else closes it.
  Json hide(const Json& params);
  Json state();
  Json tracks();
  // {"action", "value"}: play, pause, toggle, seek, frame-step, audio, sub,
  // volume, mute, speed, sub-visible, sub-lift.
  Json command(const Json& params);
  Json close();
  Json cancel_open();
  // player_release: frees the waiting engine and the reserve.
  Json release();
  // Application exit: the layer goes first, then the open engine.
  void shutdown();

  // ---- kept engines ----
  // Makes the open engine the waiting engine (paused, small cache, freed at
  // its deadline); false when there is none or it is not worth keeping.
  bool keep_waiting();
  // The open result of the waiting engine when it plays `source` with
  // `cookies` at `index` (taking it out of the reserve first when needed),
  // with "reused" true; none otherwise (what cannot serve is freed).
  std::optional<Json> resume_waiting(const std::string& source, const std::optional<std::string>& cookies, int index);
  // Frees the waiting engine (only the wait of `generation` when given).
  bool release_wait(const std::string& motif, std::optional<long long> generation = std::nullopt);
  // Frees reserve entries: all, or the one at `index` (of `generation`).
  bool release_reserve(const std::string& motif, std::optional<int> index = std::nullopt,
                       std::optional<long long> generation = std::nullopt);
  bool release_all(const std::string& motif);
  // Whether a kept engine (waiting or in the reserve) plays a link of `service`.
  bool keeps_for(const std::string& service);
  // Releases the kept engines on a worker thread (only when one serves
  // `service`, when given); never waits. Whether a release was started.
  bool release_kept_engines(const std::string& motif, const std::optional<std::string>& service);
  // A switch to another video of the shown post: the shown engine goes to the reserve.
  bool store_shown_in_reserve();
  std::vector<int> reserve_indexes() const;
  bool waiting() const;

  // The placement last put on screen and how many placements were made
  // (GUI thread); tests and benchmarks follow the picture with them.
  std::optional<Placement> shown_placement() const;
  long long placements() const { return placements_; }
  // The fixed surface of the current engine (any thread).
  PixelSize surface() const;
  // Pushes of the "state" message since the start (any thread).
  long long state_pushes() const { return state_pushes_; }
  // Called on the command's thread with each message as it is handed to
  // the page (tests: what was on screen when the page was told).
  std::function<void(const Json&)> relaying_for_tests;

  // The share of the box under the page's control bar, and the box margins
  // of the last opening: what the subtitles are placed for (any thread).
  double sub_lift() const { return sub_lift_; }
  Json box_margins() const;

  std::shared_ptr<VideoEngine> engine() const;
  std::optional<std::string> engine_source() const;
  int engine_index() const;
  // The layer (GUI thread); null until the first show.
  VideoLayer* layer() const { return layer_.get(); }
  RetainedMemory& retained() { return retained_; }

 private:
  struct OpenPlan;
  struct TryOutcome;
  // None when the layer exists (made now if needed), else the failure.
  std::optional<Json> ensure_layer();
  std::optional<Json> read_source(const Json& params, OpenPlan& plan) const;
  void plan_options(const Json& params, OpenPlan& plan);
  Json open_locked(const OpenPlan& plan, const MpvOptions& base, std::optional<TempCookieFile>& jar);
  // The normal tries: the engine that loaded, or the failure's answer.
  std::optional<Json> run_tries(const OpenPlan& plan, const MpvOptions& base, std::optional<TempCookieFile>& jar,
                                std::shared_ptr<VideoEngine>& engine);
  std::shared_ptr<VideoEngine> try_engine(const OpenPlan& plan, const MpvOptions& base,
                                          const std::optional<CookieSource>& cookies,
                                          std::optional<TempCookieFile>& jar);
  // The surface and the refused streams of a loaded engine.
  std::optional<Json> after_load_checks(const OpenPlan& plan, VideoEngine& engine, int& swapchain);
  std::optional<std::pair<std::shared_ptr<VideoEngine>, int>> open_from_info_json(
      const std::string& library, const MpvOptions& base, const std::filesystem::path& info_json, const OpenPlan& plan,
      bool& cancelled);
  std::optional<Json> failure_of_try(VideoEngine& engine, const OpenPlan& plan, int attempt, bool anonymous,
                                     double started, bool retained_try, CookieSource* next_source);
  Json opened_result(VideoEngine& engine, const std::string& source, bool composition, int swapchain,
                     bool reused = false);
  std::string ytdlp_path() const;
  std::optional<std::string> js_runtimes(const std::string& ytdlp) const;
  std::shared_ptr<VideoEngine> new_engine(const std::string& library, const MpvOptions& options);
  // The render context of a new engine, on the layer, for the current surface.
  void prepare_render(VideoEngine& engine);
  // Gives the engine the box of the hole, waits for its first picture drawn
  // with it, then links and places it: the hole never shows a picture
  // fitted to another box. `before_link` runs once the picture is there,
  // before the layer shows it. `opened_box`: the box a new engine was
  // opened with, which it draws already.
  Json present(VideoEngine& engine, const std::function<void()>& before_link = {},
               std::optional<PixelSize> opened_box = std::nullopt);
  // The page lets the layer under it show; false (logged) when it cannot.
  bool page_made_transparent();
  bool page_made_transparent_on_gui();
  // The "media" message of a show or a switch (a switch's over the last
  // one), kept as the last one sent.
  Json next_media_message(const Json& opened, const Json& params, const std::string& source, bool switched);
  Json media_message(const Json& opened, const Json& params, const std::string& source) const;
  // Sends messages to the page on a thread of its own, after the ones
  // relayed before them (a bounded wait), never waiting for the page.
  void relay(const std::vector<Json>& messages);
  // The page is told the player is shown (after `first`, when given), the
  // state push starts.
  void reveal(std::optional<Json> first);
  void push_state(long long generation);
  // Places the picture for `rect` and returns its geometry (moves are
  // serialised; see move()).
  // `first_on_gui` runs on the GUI thread in the same pass, before the placement reads the window.
  PlayerGeometry place_for(const PageRect& rect, std::optional<long long> seq,
                           const std::function<void()>& first_on_gui = {});
  // Physical pixels per CSS pixel of the main window.
  double window_ratio() const;
  // Gives the engine the margins of `g`'s box.
  void write_margins(VideoEngine& engine, const PlayerGeometry& g);
  // True once the engine presented a picture drawn for `g`'s box after the
  // count `before`; false after `max_s` or a cancel.
  bool wait_picture_for(VideoEngine& engine, int token, long long before, const PlayerGeometry& g, double max_s);
  void realign_later(const std::shared_ptr<VideoEngine>& engine, int token, long long before, PlayerGeometry wanted,
                     long long ticket, std::optional<long long> seq);
  // The last hole the page gave (any thread).
  std::optional<PageRect> current_rect() const;
  void set_surface(PixelSize size);
  void show_placement(const Placement& placement);
  // Ends the state push and the relays and waits (a bounded time) for their
  // threads, so that none outlives the player.
  void end_page_threads();
  void start_page_thread(const std::string& name, std::function<void()> fn);
  bool unfreeze_if(int token);
  // Whether the main window exists (throws without a GUI loop).
  bool has_window() const;
  // Back to the window as it was, its freeze lifted at once: nothing of the
  // page follows when an engine goes while in full screen.
  void leave_full_screen();
  void freeze_on_gui();
  void switch_window(bool on, const std::optional<PageRect>& target, const Json& target_json);
  void set_engine(std::shared_ptr<VideoEngine> engine, std::optional<std::string> source = std::nullopt,
                  std::optional<std::string> cookies = std::nullopt, int index = 1);
  void set_opening(std::shared_ptr<VideoEngine> engine);
  // Before an engine goes: the layer lets go of its picture (full screen left
  // first), or, when it shows none, the player border is taken off.
  void detach_layer();
  // A sound without a picture is shown: the window frame records the border.
  void border_on();
  // Closes the open engine and clears its fields (ends a wait first). Caller holds player_mutex_.
  void close_engine_locked();
  std::shared_ptr<PlayerWait> consume_wait();
  void store_in_reserve_locked();
  void take_from_reserve_locked(int index);
  void close_reserve_entry(ReserveEntry& entry);
  Json apply_geometry(const PageRect& rect);
  // Subtitle size and position for the box and the page's control bar.
  void place_subtitles(VideoEngine& engine);

  std::function<QMainWindow*()> window_;
  BorderRecord border_;
  // What the static render hook holds of this player: gone with it.
  std::shared_ptr<NativePlayer* const> hook_owner_ = std::make_shared<NativePlayer* const>(this);
  std::mutex player_mutex_;  // changes of engine
  mutable std::mutex current_mutex_;
  std::shared_ptr<VideoEngine> engine_;
  std::optional<std::string> source_;
  std::optional<std::string> cookies_;
  int index_ = 1;
  std::shared_ptr<VideoEngine> opening_;
  std::shared_ptr<PlayerWait> wait_;
  std::vector<std::pair<int, std::shared_ptr<ReserveEntry>>> reserve_;
  long long generation_ = 0;
  RetainedMemory retained_;
  std::unique_ptr<VideoLayer> layer_;
  std::optional<PageRect> rect_;   // the last hole (current_mutex_)
  PixelSize surface_{1920, 1080};  // current_mutex_
  std::atomic<bool> audio_{false};
  std::atomic<double> sub_lift_{0.0};
  Json margins_ = Json::object();  // current_mutex_

  // ---- composition ----
  const PageEvents& page_;
  // Moves, shows and switches place the picture one at a time, in order.
  std::mutex place_mutex_;
  long long last_seq_ = 0;              // place_mutex_
  std::optional<PixelSize> box_;        // the box mpv was last given (place_mutex_)
  std::optional<PixelSize> shown_box_;  // the box of the picture on screen (place_mutex_)
  long long box_before_ = 0;            // the presentation count when box_ was given (place_mutex_)
  std::optional<Placement> placement_;  // GUI thread
  std::atomic<long long> placements_{0};
  std::atomic<long long> realign_ticket_{0};
  std::atomic<bool> realign_pending_{false};
  std::atomic<bool> visible_{false};
  std::atomic<long long> hides_{0};
  std::atomic<long long> state_generation_{0};
  std::atomic<long long> state_pushes_{0};
  std::atomic<int> page_threads_{0};
  std::shared_future<void> last_relay_;  // current_mutex_
  // The guard of the freeze in place: one freeze, one guard (GUI thread).
  std::shared_ptr<OneShotTimer> freeze_guard_;
  Json media_ = nullptr;  // current_mutex_
  std::atomic<bool> full_screen_{false};
  std::atomic<int> frozen_{0};
};

}  // namespace vesk::player
