// The picture under the page's hole: showing, moving and hiding it, the
// moment it may be revealed, and the page's messages while it is shown.
//
// mpv draws a box of the hole's proportion into a fixed surface; the layer
// scales the box and its band onto the hole. A move, or a resize that keeps
// the proportion, only moves and scales that copy. A new proportion gives
// mpv a new box: until mpv has drawn it, the old picture is stretched onto
// the new hole, then the new one is placed exactly.
#include <QCoreApplication>
#include <QMainWindow>
#include <QThread>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <utility>

#include "app/core/json_values.h"
#include "app/core/logger.h"
#include "app/core/threads.h"
#include "app/player/engine_options.h"
#include "app/player/gui_relay.h"
#include "app/player/native_player.h"
#include "app/player/one_shot_timer.h"
#include "app/player/open_failures.h"
#include "app/player/open_records.h"
#include "app/player/player_diagnostics.h"
#include "app/player/player_messages.h"
#include "app/player/screen_measures.h"
#include "app/player/window_effects.h"

namespace vesk::player {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a shown engine may take to present its first picture.
constexpr double kFirstPictureMaxS = 15.0;
// How long a new box may take to be drawn before the picture is placed anyway.
constexpr double kNewBoxMaxS = 0.6;
// The same while playback is stopped: mpv draws one picture, for the new box.
constexpr double kStoppedNewBoxMaxS = 0.1;
// After a first presentation, how long to wait for one drawn with the box.
constexpr double kFirstBoxGraceS = 0.6;
// The pause after each state push.
constexpr auto kStatePeriod = 100ms;
// The most a relayed message waits for the one sent before it to reach the page.
constexpr auto kRelayOrderWait = 5s;
// The most a player waits for its page threads when it ends.
constexpr auto kPageThreadsWait = 3s;

Json failure(const std::string& error) { return Json{{"ok", false}, {"error", error}}; }
Json map_of(const Json& params) { return params.is_object() ? params : Json::object(); }

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string text_or(const Json& map, const char* key, const std::string& fallback) {
  auto it = map.find(key);
  return it != map.end() && it->is_string() && !it->get<std::string>().empty() ? it->get<std::string>() : fallback;
}

std::optional<long long> seq_of(const Json& p) {
  auto it = p.find("seq");
  if (it == p.end() || !it->is_number()) return std::nullopt;
  return static_cast<long long>(std::floor(it->get<double>()));
}

// Whether mpv's last drawing fitted the picture in `g`'s box (one band from
// the surface's top-left corner): the video's rectangle that the on-screen
// display reports, within 2 pixels.
bool drawn_for_box(VideoEngine& engine, const PlayerGeometry& g) {
  auto w = engine.number("osd-dimensions/w"), h = engine.number("osd-dimensions/h");
  auto ml = engine.number("osd-dimensions/ml"), mt = engine.number("osd-dimensions/mt");
  auto mr = engine.number("osd-dimensions/mr"), mb = engine.number("osd-dimensions/mb");
  auto dw = engine.number("video-out-params/dw"), dh = engine.number("video-out-params/dh");
  if (!w || !h || !ml || !mt || !mr || !mb || !dw || !dh || *dw <= 0 || *dh <= 0) return false;
  const double bw = g.box.first, bh = g.box.second;
  const double fit = std::min(bw / *dw, bh / *dh);
  const double vw = *dw * fit, vh = *dh * fit;
  const double left = g.margin + (bw - vw) / 2, top = g.margin + (bh - vh) / 2;
  auto near = [](double a, double b) { return std::abs(a - b) <= 2.0; };
  return near(*w, g.surface.first) && near(*h, g.surface.second) && near(*ml, left) && near(*mt, top) &&
         near(*w - *mr, left + vw) && near(*h - *mb, top + vh);
}

// Paused, waiting for the cache or at the end; a flag that cannot be read
// counts as stopped.
bool playback_stopped(VideoEngine& engine) { return engine.flag("core-idle").value_or(true); }

using MarginReads = std::array<std::optional<double>, 4>;
MarginReads margins_of(VideoEngine& engine) {
  return {engine.number("video-margin-ratio-left"), engine.number("video-margin-ratio-top"),
          engine.number("video-margin-ratio-right"), engine.number("video-margin-ratio-bottom")};
}

// Waits for a picture presented after `before` and drawn for `g`'s box (or,
// after a first presentation, for the grace time); false when none came in
// time or the wait ended: cancelled, the engine closed (a hide during the
// wait closes it: nothing is left to wait for), or the stream refused.
bool first_picture_came(VideoEngine& engine, int token, long long before, const PlayerGeometry& g) {
  const auto started = Clock::now();
  std::optional<Clock::time_point> first_seen;
  while (!engine.cancelled && engine.is_open() && seconds_since(started) < kFirstPictureMaxS) {
    const bool presented = VideoLayer::presentations_of(token) > before;
    if (presented && !first_seen) first_seen = Clock::now();
    if ((presented && drawn_for_box(engine, g)) || (first_seen && seconds_since(*first_seen) > kFirstBoxGraceS))
      return true;
    engine.drain_events();
    if (engine.refused_streams() >= kRefusedStreamsMax) return false;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

std::string seq_text(std::optional<long long> seq) { return seq ? std::to_string(*seq) : std::string("None"); }

long long epoch_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::optional<Placement> NativePlayer::shown_placement() const { return placement_; }

void NativePlayer::show_placement(const Placement& p) {
  placement_ = p;
  ++placements_;
  if (layer_) layer_->place(p.x, p.y, p.clip_width, p.clip_height, {p.scale_x, p.scale_y}, false, p.band);
}

double NativePlayer::window_ratio() const {
  return on_gui([&] {
    QMainWindow* w = window_();
    return w ? w->devicePixelRatioF() : window_scale();
  });
}

void NativePlayer::write_margins(VideoEngine& engine, const PlayerGeometry& g) {
  write_box_margins(engine, g.margins);
  {
    std::lock_guard current(current_mutex_);
    margins_ = margins_json(g.margins);
  }
  place_subtitles(engine);
}

// Caller holds place_mutex_.
PlayerGeometry NativePlayer::place_for(const PageRect& rect, std::optional<long long> seq,
                                       const std::function<void()>& first_on_gui) {
  auto engine = this->engine();
  const int token = engine ? engine->render_token.load() : 0;
  // The window's scale and whether the layer shows this engine, read in one
  // pass on the GUI thread (with the caller's own step first): each pass
  // waits for the paint that thread is busy with. A placement that needs
  // nothing of mpv (the box it draws and the box on screen are the hole's)
  // is made in that same pass.
  PlayerGeometry g;
  bool placed = false;
  const bool linked = on_gui([&] {
    if (first_on_gui) first_on_gui();
    const bool shows = token && layer_ && layer_->swapchain() == token;
    g = player_geometry(rect, window_ratio(), surface(), box_);
    if (shows && engine && box_ == g.box && (!shown_box_ || *shown_box_ == g.box)) {
      show_placement(g.pose);
      placed = true;
    }
    return shows;
  });
  // Only a new proportion gives mpv a new box: a move or a resize at the
  // same proportion moves and scales the picture already drawn.
  if (engine && box_ != g.box) {
    box_before_ = VideoLayer::presentations_of(engine->render_token);
    write_margins(*engine, g);
    box_ = g.box;
  }
  bool transition = linked && shown_box_ && *shown_box_ != g.box;
  // Stopped, the one picture mpv draws is for the new box: after a short wait
  // for it the picture is placed exactly, and no re-alignment is left behind.
  if (transition && playback_stopped(*engine)) {
    wait_picture_for(*engine, token, box_before_, g, kStoppedNewBoxMaxS);
    transition = false;
  }
  if (move_diagnostics_on())
    app_log().info("diag move | seq=" + seq_text(seq) + " | " + std::to_string(epoch_ms()) + " | " +
                   std::to_string(g.hole.x) + " | " + std::to_string(g.hole.y) + " | " + std::to_string(g.hole.width) +
                   " | " + std::to_string(g.hole.height) + " | transition=" + diag_bool(transition));
  if (!linked) return g;  // the picture is placed when it is linked
  const long long ticket = ++realign_ticket_;
  // The old picture fills the new hole until mpv has drawn the new box.
  const Placement shown = transition ? pose_on_hole(*shown_box_, g.hole, g.margin) : g.pose;
  realign_pending_ = transition;
  if (!transition) shown_box_ = g.box;
  if (!placed) on_gui([&] { show_placement(shown); });
  if (transition)
    start_page_thread("player-realign", [this, engine, token, before = box_before_, g, ticket, seq] {
      realign_later(engine, token, before, g, ticket, seq);
    });
  diag_fs("dcomp", "visuel | seq=" + seq_text(seq) + " | trou=" + rect_text(g.hole) + " | boite=" + size_text(g.box) +
                       " | echelle=" + scale_text(shown.scale_x, shown.scale_y) +
                       " | transition=" + diag_bool(transition));
  return g;
}

void NativePlayer::realign_later(const std::shared_ptr<VideoEngine>& engine, int token, long long before,
                                 PlayerGeometry wanted, long long ticket, std::optional<long long> seq) {
  const auto started = Clock::now();
  wait_picture_for(*engine, token, before, wanted, kNewBoxMaxS);
  std::lock_guard lock(place_mutex_);
  if (realign_ticket_ != ticket) return;  // a newer placement took over
  shown_box_ = wanted.box;
  realign_pending_ = false;
  on_gui([&] {
    if (layer_ && layer_->swapchain() == token) show_placement(wanted.pose);
  });
  const std::string ms = std::to_string(std::lround(seconds_since(started) * 1000));
  if (move_diagnostics_on()) app_log().info("diag recale | seq=" + seq_text(seq) + " | " + ms + " ms");
  diag_fs("dcomp", "recale | seq=" + seq_text(seq) + " | trou=" + rect_text(wanted.hole) + " | " + ms + " ms");
}

bool NativePlayer::wait_picture_for(VideoEngine& engine, int token, long long before, const PlayerGeometry& g,
                                    double max_s) {
  const auto started = Clock::now();
  // While it plays, the picture mpv had drawn before the new margins is still
  // presented after them: once mpv reports the new box, only a presentation
  // after the one counted then shows it. Stopped, mpv draws one picture only,
  // for the new box. A flag that cannot be read counts as playing here.
  std::optional<long long> threshold;
  while (seconds_since(started) < max_s) {
    if (engine.cancelled || !engine.is_open()) return false;
    const long long presented = VideoLayer::presentations_of(token);
    if (!threshold && drawn_for_box(engine, g))
      threshold = engine.flag("core-idle").value_or(false) ? before : std::max(presented, before);
    if (threshold && presented > *threshold) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

bool NativePlayer::page_made_transparent() {
  return on_gui([&] { return page_made_transparent_on_gui(); });
}

bool NativePlayer::page_made_transparent_on_gui() {
  try {
    QMainWindow* w = window_();
    if (!w) throw std::runtime_error("no main window");
    if (!make_page_transparent(w)) throw std::runtime_error("the main window holds no page");
    return true;
  } catch (...) {
    app_log().error("couche video : " + current_exception_message());
    return false;
  }
}

Json NativePlayer::present(VideoEngine& engine, const std::function<void()>& before_link,
                           std::optional<PixelSize> opened_box) {
  const int token = engine.render_token;
  PlayerGeometry g;
  long long before = 0;
  // Each read waits for mpv's core: an engine just opened for the box is not
  // asked whether its margins changed, it is known.
  std::optional<MarginReads> margins_before;
  if (!opened_box) margins_before = margins_of(engine);
  bool margins_kept = false;
  {
    std::lock_guard lock(place_mutex_);
    // A new engine opened with the margins of a box draws that box: they are
    // not written again (each write waits for mpv's core while it starts
    // the file, and has it draw the frame once more).
    box_ = opened_box;
    box_before_ = 0;
    shown_box_.reset();
    g = place_for(current_rect().value_or(PageRect{}), std::nullopt);
    before = box_before_;
    margins_kept = opened_box && box_ == opened_box;
  }
  // The first picture drawn for the hole's box; the wait is cancellable like
  // a load, and a stream the server refuses is revealed at once (the state
  // push then reports it).
  set_opening(this->engine());
  // A kept engine resumed paused, or one opened with the box's margins,
  // draws nothing new for them: the picture it presented is the one for this box.
  const bool margins_same = margins_kept || (margins_before && *margins_before == margins_of(engine));
  const bool ready = (margins_same && VideoLayer::presentations_of(token) > 0 && drawn_for_box(engine, g)) ||
                     first_picture_came(engine, token, before, g);
  set_opening(nullptr);
  if (engine.cancelled) {
    close();
    return failure("Cancelled");
  }
  if (!engine.is_open()) return failure("Cancelled");
  if (!ready && engine.refused_streams() < kRefusedStreamsMax)
    app_log().warning("lecteur : aucune image apres 15 s, revele quand meme");
  if (before_link) before_link();
  std::lock_guard lock(place_mutex_);
  // The page made see-through, the picture linked and placed: the first two
  // in the placement's own pass on the GUI thread, not one pass each.
  bool transparent = false, linked = false;
  const auto shown_before = shown_box_;
  shown_box_ = g.box;
  g = place_for(current_rect().value_or(PageRect{}), std::nullopt, [&] {
    transparent = page_made_transparent_on_gui();
    linked = transparent && layer_ && layer_->link(token);
  });
  if (!transparent || !linked) {
    shown_box_ = shown_before;
    return failure(transparent ? "Swapchain rejected by composition" : "Composition layer failed");
  }
  char line[160];
  std::snprintf(line, sizeof line, "couche video : swapchain 0x%016X lie, rect=(%d,%d,%d,%d) surface=(%d, %d)",
                static_cast<unsigned>(token), g.hole.x, g.hole.y, g.hole.width, g.hole.height, g.surface.first,
                g.surface.second);
  app_log().info(line);
  return Json{{"ok", true}, {"swapchain", token}};
}

std::optional<PageRect> NativePlayer::current_rect() const {
  std::lock_guard current(current_mutex_);
  return rect_;
}

Json NativePlayer::show(const Json& params) {
  const Json p = map_of(params);
  if (!has_window()) return failure("No window");
  // A hide while this show opens or waits for the first picture wins: the
  // player it hid is never revealed.
  const long long hides = hides_;
  {
    std::lock_guard current(current_mutex_);
    if (auto rect = page_rect(p.value("rect", Json()))) rect_ = rect;
    if (!rect_) return failure("No rect");
  }
  if (auto refused = ensure_layer()) return *refused;

  Json result = {{"ok", true}};
  const std::string source = text_or(p, "source", "");
  std::optional<PixelSize> opened_box;
  if (!source.empty()) {
    Json opened = open_for_show(p, source, opened_box);
    if (opened["ok"] != true) return opened;
    result = std::move(opened);
  } else {
    consume_wait();
  }
  auto engine = this->engine();
  if (hides != hides_) return failure("Cancelled");
  if (!engine) return failure("No player");
  // Also for an engine resumed from a wait or the reserve: the flag of the
  // source shown before must not decide this one.
  audio_ = engine->audio_only();
  if (source.empty()) {
    result["audioOnly"] = audio_.load();
    result["audio"] = audio_ ? engine->audio_facts() : Json(nullptr);
  }
  if (audio_) {
    detach_layer();
    border_on();
    app_log().info("lecteur : son sans image, aucun visuel -- " +
                   (source.empty() ? engine_source().value_or("") : source));
  } else {
    Json presented = present(*engine, {}, opened_box);
    if (presented["ok"] != true) return presented;
    result["swapchain"] = presented["swapchain"];
  }
  if (hides != hides_) return failure("Cancelled");
  reveal(next_media_message(result, p, source.empty() ? engine_source().value_or("") : source, false));
  result["shown"] = true;
  return result;
}

Json NativePlayer::open_for_show(const Json& params, const std::string& source, std::optional<PixelSize>& opened_box) {
  std::optional<std::string> cookies;
  if (params.contains("cookies_txt") && params["cookies_txt"].is_string())
    cookies = params["cookies_txt"].get<std::string>();
  const int index = video_index_of(params);
  if (std::optional<Json> resumed = resume_waiting(source, cookies, index)) return *resumed;
  // A new engine gets a surface for the screens of now, and the hole's
  // margins from its first picture on.
  const double scale = window_ratio();
  const PixelSize surface = surface_size(scale, largest_screen());
  set_surface(surface);
  const PlayerGeometry g = player_geometry(current_rect().value_or(PageRect{}), scale, surface, std::nullopt);
  Json open_params = {{"source", source},
                      {"composition", true},
                      {"cookies_txt", cookies ? Json(*cookies) : Json(nullptr)},
                      {"video_index", index},
                      {"hwnd_ecran", 0},
                      {"taille", Json::array({surface.first, surface.second})},
                      {"marges", margins_json(g.margins)}};
  if (params.contains("garder_visuel")) open_params["garder_visuel"] = params["garder_visuel"];
  Json opened = open(open_params);
  if (opened.value("ok", false) == true) opened_box = g.box;
  return opened;
}

Json NativePlayer::move(const Json& params) {
  const Json p = map_of(params);
  auto rect = page_rect(p.value("rect", Json()));
  if (!rect) return failure("No rect");
  if (!has_window()) return failure("No window");
  const std::optional<long long> seq = seq_of(p);
  std::lock_guard lock(place_mutex_);
  if (!layer_ || audio_) {
    std::lock_guard current(current_mutex_);
    rect_ = rect;
    return Json{{"ok", true}};
  }
  if (seq && *seq < last_seq_) return Json{{"ok", true}};  // an older measurement than the one applied
  if (seq) last_seq_ = *seq;
  {
    std::lock_guard current(current_mutex_);
    rect_ = rect;
  }
  place_for(*rect, seq);
  return Json{{"ok", true}};
}

Json NativePlayer::hide(const Json& params) {
  const bool keep = json_truthy(map_of(params).value("keep", Json()));
  const bool revealed = visible_.exchange(false);
  ++hides_;
  ++state_generation_;
  if (full_screen_) leave_full_screen();
  // Only a player that was revealed is worth parking: one still loading or
  // waiting for its first picture is closed, which also ends that wait.
  if (keep && revealed && keep_waiting()) return Json{{"ok", true}, {"kept", true}};
  return close();
}

// ---- the page's messages ----

Json NativePlayer::media_message(const Json& opened, const Json& params, const std::string& source) const {
  const Json tracks = opened.value("tracks", Json::object());
  const Json clip = params.value("clip", Json());
  const bool audio = audio_;
  return Json{{"type", "media"},
              {"tracks", tracks.is_object() && !tracks.empty() ? tracks : Json::object()},
              {"title", opened.value("title", Json())},
              {"state", opened.value("state", Json())},
              {"source", source},
              {"mode", text_or(params, "mode", "clip")},
              {"videoIndex", video_index_of(params)},
              {"clip", clip.is_object() ? clip : Json(nullptr)},
              {"audioOnly", audio},
              {"audio", audio ? opened.value("audio", Json()) : Json(nullptr)}};
}

Json NativePlayer::next_media_message(const Json& opened, const Json& params, const std::string& source,
                                      bool switched) {
  Json media = media_message(opened, params, source);
  std::lock_guard current(current_mutex_);
  if (switched) {
    Json merged = media_.is_object() ? media_ : Json::object();
    for (auto& [key, value] : media.items()) merged[key] = value;
    media = std::move(merged);
  }
  media_ = media;
  return media;
}

void NativePlayer::relay(const std::vector<Json>& messages) {
  std::string scripts;
  for (const Json& message : messages) {
    if (relaying_for_tests) relaying_for_tests(message);
    scripts += (scripts.empty() ? "" : ";") + player_message_script(message);
  }
  auto done = std::make_shared<std::promise<void>>();
  std::shared_future<void> before;
  {
    std::lock_guard current(current_mutex_);
    before = std::exchange(last_relay_, done->get_future().share());
  }
  start_page_thread("player-relay", [this, scripts = std::move(scripts), before = std::move(before), done] {
    // The page reads the messages in the order they were sent.
    if (before.valid()) before.wait_for(kRelayOrderWait);
    try {
      page_.evaluate(scripts);
    } catch (...) {
      app_log().info("lecteur -> app : " + current_exception_message());
    }
    done->set_value();
  });
}

void NativePlayer::reveal(std::optional<Json> first) {
  std::vector<Json> messages;
  if (first) messages.push_back(std::move(*first));
  messages.push_back(Json{{"type", "shown"}});
  relay(messages);
  visible_ = true;
  const long long generation = ++state_generation_;
  start_page_thread("player-state", [this, generation] { push_state(generation); });
}

void NativePlayer::push_state(long long generation) {
  // A paused picture's state does not change: the page is told again only
  // when something did, so it has nothing to redraw.
  Json last_pushed;
  while (visible_ && state_generation_ == generation) {
    auto engine = this->engine();
    if (!engine || !engine->is_open()) return;
    try {
      engine->drain_events();
      if (engine->refused_streams() >= kRefusedStreamsMax && !engine->stream_cut.exchange(true)) {
        app_log().warning("lecteur : flux refuse (" + std::to_string(engine->refused_streams()) +
                          " refus HTTP), arret");
        engine->command({"stop"});
        Json refused = refusal_means_private(engine->authenticated, engine->refused_429())
                           ? retained_.private_result(engine_source().value_or(""), neighbours.listed)
                           : stream_refused_result();
        page_.evaluate(player_message_script(typed_message(refused, "error")));
      }
      Json state = engine->state();
      if (state != last_pushed) {
        page_.evaluate(player_message_script(typed_message(state, "state")));
        last_pushed = std::move(state);
        ++state_pushes_;
      }
      playback_health(*engine);
    } catch (...) {
      return;  // a window gone or an engine closed under the pass ends the push quietly
    }
    std::this_thread::sleep_for(kStatePeriod);
  }
}

void NativePlayer::start_page_thread(const std::string& name, std::function<void()> fn) {
  ++page_threads_;
  start_detached(name, [this, fn = std::move(fn)] {
    struct Done {
      std::atomic<int>& count;
      ~Done() { --count; }
    } done{page_threads_};
    fn();
  });
}

void NativePlayer::end_page_threads() {
  visible_ = false;
  ++state_generation_;
  ++realign_ticket_;
  if (freeze_guard_) freeze_guard_->cancel();
  freeze_guard_.reset();
  // A push waits for the GUI thread to run its script: on that thread, keep
  // its events flowing while the threads end.
  const bool on_gui_thread =
      QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
  const auto deadline = Clock::now() + kPageThreadsWait;
  while (page_threads_ > 0 && Clock::now() < deadline) {
    if (on_gui_thread) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(1ms);
  }
}

}  // namespace vesk::player
