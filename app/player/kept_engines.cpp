// Engines kept for a quick return: the one waiting engine (a hidden player
// kept paused until its deadline) and the reserve of a post's other videos.
// Every timer carries a generation and its action re-checks it under the
// player lock, so a late timer never frees a newer wait or entry.
#include <algorithm>

#include "app/core/ignore_error.h"
#include "app/core/logger.h"
#include "app/core/threads.h"
#include "app/player/native_player.h"
#include "app/player/one_shot_timer.h"
#include "app/sites/link_rules.h"

namespace vesk::player {
namespace {

// The demuxer cache of a waiting engine, and the normal one.
constexpr const char* kWaitingCache = "16MiB";
constexpr const char* kNormalCache = "150MiB";

// Deadlines here are readings of this one clock plus a delay, which makes them comparable with
// each other.
double now_s() { return RetainedMemory::steady_seconds(); }

std::string format_seconds(double s) { return std::to_string(static_cast<long long>(s)); }

}  // namespace

bool NativePlayer::waiting() const {
  std::lock_guard current(current_mutex_);
  return wait_ != nullptr;
}

std::vector<int> NativePlayer::reserve_indexes() const {
  std::lock_guard current(current_mutex_);
  std::vector<int> indexes;
  for (const auto& [index, entry] : reserve_) indexes.push_back(index);
  return indexes;
}

// Swapping under the lock hands the wait to a single caller; a second one gets null. The timer is
// cancelled after the lock is let go. The engine is left alone: what becomes of it is up to the
// caller.
std::shared_ptr<PlayerWait> NativePlayer::consume_wait() {
  std::shared_ptr<PlayerWait> wait;
  {
    std::lock_guard current(current_mutex_);
    wait.swap(wait_);
  }
  if (wait && wait->timer) wait->timer->cancel();
  return wait;
}

// Turns the current engine into the waiting one, paused and with a smaller cache. An engine that
// is closed, was refused too many streams or had its stream cut is not worth keeping and gives
// false.
bool NativePlayer::keep_waiting() {
  auto engine = this->engine();
  if (!engine || !engine->is_open() || engine->refused_streams() >= kRefusedStreamsMax || engine->stream_cut)
    return false;
  engine->set("pause", true);
  engine->set("demuxer-max-bytes", kWaitingCache);
  long long generation = 0;
  {
    std::lock_guard current(current_mutex_);
    // Drawn before the timer is made, because the timer's action carries the number and compares
    // it with the wait it finds.
    generation = ++generation_;
  }
  auto timer =
      std::make_shared<OneShotTimer>(wait_seconds, [this, generation] { release_wait("delai depasse", generation); });
  consume_wait();
  {
    std::lock_guard current(current_mutex_);
    wait_ = std::make_shared<PlayerWait>(PlayerWait{generation, timer, now_s() + wait_seconds});
  }
  // Started only once wait_ holds the new generation; a timer firing earlier would find no match,
  // and the wait would then have nothing to end it.
  timer->start("player-wait");
  app_log().info("lecteur : moteur garde en attente (" + format_seconds(wait_seconds) + " s) -- " +
                 engine_source().value_or(""));
  return true;
}

// Closes the waiting engine. With a generation, as timers pass it, only that very wait is
// released; without one, whichever wait is there. It takes player_mutex_ itself, unlike the
// _locked methods, which expect their caller to hold it.
bool NativePlayer::release_wait(const std::string& motif, std::optional<long long> generation) {
  std::shared_ptr<PlayerWait> seen;
  {
    // Let go before player_mutex_ is taken: where both are held, player_mutex_ comes first and
    // current_mutex_ second, and the reverse order could deadlock.
    std::lock_guard current(current_mutex_);
    seen = wait_;
  }
  if (!seen || (generation && *generation != seen->generation)) return false;
  {
    std::lock_guard lock(player_mutex_);
    {
      std::lock_guard current(current_mutex_);
      // The wait may have been resumed or replaced while this thread stood at player_mutex_, so it
      // is compared again by pointer.
      if (wait_ != seen) return false;
    }
    consume_wait();
    detach_layer();
    close_engine_locked();
  }
  app_log().info("lecteur : moteur en attente libere (" + motif + ")");
  return true;
}

// Moves the waiting engine into the reserve under its video's index and leaves the player without
// a current engine. The caller holds player_mutex_. Without a wait nothing moves, which is why
// store_shown_in_reserve makes one first.
void NativePlayer::store_in_reserve_locked() {
  auto wait = consume_wait();
  std::shared_ptr<VideoEngine> engine;
  int index = 1;
  long long generation = 0;
  std::shared_ptr<ReserveEntry> replaced;
  {
    std::lock_guard current(current_mutex_);
    engine = engine_;
    index = index_;
    if (!wait || !engine) return;
    generation = ++generation_;
    // An index has one entry at a time: an older one is taken out here and closed once
    // current_mutex_ is free.
    auto same = std::find_if(reserve_.begin(), reserve_.end(), [&](const auto& e) { return e.first == index; });
    if (same != reserve_.end()) {
      replaced = same->second;
      reserve_.erase(same);
    }
  }
  if (replaced) close_reserve_entry(*replaced);
  // Time already spent waiting counts: with 300 s granted and 120 s gone, 180 s are left. A
  // deadline already passed still gives the timer 1 s.
  const double delay = std::max(1.0, wait->deadline - now_s());
  auto timer = std::make_shared<OneShotTimer>(
      delay, [this, index, generation] { release_reserve("delai depasse", index, generation); });
  auto entry = std::make_shared<ReserveEntry>(
      ReserveEntry{engine, engine->render_token, std::nullopt, std::nullopt, wait->deadline, timer, generation});
  std::vector<std::shared_ptr<ReserveEntry>> pushed_out;
  size_t count = 0;
  {
    std::lock_guard current(current_mutex_);
    entry->source = source_;
    entry->cookies = cookies_;
    reserve_.emplace_back(index, entry);
    engine_ = nullptr;
    source_.reset();
    cookies_.reset();
    index_ = 1;
    // Entries stand in the order they were stored, so the front is the oldest. With room for two,
    // holding videos 1 and 3 and adding 2 pushes out 1.
    while (reserve_.size() > reserve_max) {
      pushed_out.push_back(reserve_.front().second);
      reserve_.erase(reserve_.begin());
    }
    count = reserve_.size();
  }
  // Started before the pushed-out entries are closed: with a reserve_max of 0 the new entry is
  // among them, and closing it must cancel a timer that already runs.
  timer->start("player-reserve");
  for (auto& old : pushed_out) close_reserve_entry(*old);
  app_log().info("lecteur : video " + std::to_string(index) + " du post gardee en reserve (" + std::to_string(count) +
                 " en reserve)");
}

// Makes a reserve entry the current engine again and gives it a wait, so resume_waiting can treat
// it like any waiting engine. The caller holds player_mutex_. When the index is not in the
// reserve, nothing changes.
void NativePlayer::take_from_reserve_locked(int index) {
  std::shared_ptr<ReserveEntry> entry;
  {
    std::lock_guard current(current_mutex_);
    auto it = std::find_if(reserve_.begin(), reserve_.end(), [&](const auto& e) { return e.first == index; });
    if (it == reserve_.end()) return;
    entry = it->second;
    reserve_.erase(it);
  }
  // Should the timer be firing already, its action finds the entry gone from reserve_ and does
  // nothing.
  if (entry->timer) entry->timer->cancel();
  if (engine()) {
    detach_layer();
    close_engine_locked();
  }
  long long generation = 0;
  {
    std::lock_guard current(current_mutex_);
    engine_ = entry->engine;
    source_ = entry->source;
    cookies_ = entry->cookies;
    index_ = index;
    generation = ++generation_;
  }
  // The deadline travels with the engine, so going to the reserve and back does not prolong its
  // stay.
  const double delay = std::max(1.0, entry->deadline - now_s());
  auto timer = std::make_shared<OneShotTimer>(delay, [this, generation] { release_wait("delai depasse", generation); });
  {
    std::lock_guard current(current_mutex_);
    wait_ = std::make_shared<PlayerWait>(PlayerWait{generation, timer, entry->deadline});
  }
  timer->start("player-wait");
}

// Expects an entry already taken out of reserve_, with player_mutex_ held. The layer is detached
// only when it shows this entry's own swapchain, so another video on screen stays there.
void NativePlayer::close_reserve_entry(ReserveEntry& entry) {
  if (entry.timer) entry.timer->cancel();
  // The layer must not show a picture whose engine goes.
  if (layer_ && entry.swapchain != 0 && layer_->swapchain() == entry.swapchain) detach_layer();
  try {
    entry.engine->close();
  } catch (...) {
    ignore_error("a kept engine that cannot close is forgotten all the same");
  }
}

// Without an index the whole reserve goes and the generation is ignored. With one, the generation
// must match too: if the entry for video 2 was stored again as generation 9, a late timer of
// generation 7 leaves it alone.
bool NativePlayer::release_reserve(const std::string& motif, std::optional<int> index,
                                   std::optional<long long> generation) {
  std::vector<std::shared_ptr<ReserveEntry>> taken;
  {
    std::lock_guard lock(player_mutex_);
    {
      std::lock_guard current(current_mutex_);
      if (!index) {
        for (auto& [i, entry] : reserve_) taken.push_back(entry);
        reserve_.clear();
      } else {
        auto it = std::find_if(reserve_.begin(), reserve_.end(), [&](const auto& e) { return e.first == *index; });
        if (it == reserve_.end() || (generation && it->second->generation != *generation)) return false;
        taken.push_back(it->second);
        reserve_.erase(it);
      }
    }
    // Closed under player_mutex_ but outside current_mutex_, so short readers such as waiting()
    // need not wait for engines to close.
    for (auto& entry : taken) close_reserve_entry(*entry);
  }
  if (taken.empty()) return false;
  app_log().info("lecteur : " + std::to_string(taken.size()) + " video(s) en reserve liberee(s) (" + motif + ")");
  return true;
}

// Both calls run before the results are joined; writing them straight into the || would skip the
// reserve whenever a wait was released.
bool NativePlayer::release_all(const std::string& motif) {
  const bool wait = release_wait(motif);
  const bool reserve = release_reserve(motif);
  return wait || reserve;
}

Json NativePlayer::release() { return Json{{"ok", true}, {"released", release_all("input change")}}; }

bool NativePlayer::keeps_for(const std::string& service) {
  std::vector<std::string> sources;
  {
    std::lock_guard current(current_mutex_);
    for (const auto& [index, entry] : reserve_)
      if (entry->source) sources.push_back(*entry->source);
    // The current source counts only while a wait exists, since an engine in use is not a kept
    // one.
    if (wait_ && source_) sources.push_back(*source_);
  }
  return std::any_of(sources.begin(), sources.end(),
                     [&](const std::string& source) { return !source.empty() && service_from_url(source) == service; });
}

// True means that a release was started, not that it is over: closing runs on a detached thread,
// which uses this player. The service only decides whether to release; one matching source lets go
// of all kept engines.
bool NativePlayer::release_kept_engines(const std::string& motif, const std::optional<std::string>& service) {
  {
    std::lock_guard current(current_mutex_);
    if (!wait_ && reserve_.empty()) return false;
  }
  if (service && !keeps_for(*service)) return false;
  start_detached("player-release", [this, motif] { release_all(motif); });
  return true;
}

bool NativePlayer::store_shown_in_reserve() {
  std::lock_guard lock(player_mutex_);
  auto engine = this->engine();
  if (!engine || !engine->is_open()) return false;
  engine->set("pause", true);
  engine->set("demuxer-max-bytes", kWaitingCache);
  {
    std::lock_guard current(current_mutex_);
    // An inert wait: the reserve entry made from it carries its deadline.
    wait_ = std::make_shared<PlayerWait>(PlayerWait{++generation_, nullptr, now_s() + wait_seconds});
  }
  store_in_reserve_locked();
  return true;
}

// Gives back a kept engine opened on the same source, cookies and index, or none. With video 1
// waiting and video 3 in reserve, a request for 3 moves 1 to the reserve, makes 3 the waiting
// engine, then checks it and consumes its wait.
std::optional<Json> NativePlayer::resume_waiting(const std::string& source, const std::optional<std::string>& cookies,
                                                 int index) {
  // An empty cookies text is compared as no cookies at all.
  const std::optional<std::string> wanted_cookies = cookies && !cookies->empty() ? cookies : std::nullopt;
  bool other_reserve = false;
  {
    std::lock_guard current(current_mutex_);
    for (const auto& [i, entry] : reserve_)
      if (entry->source != source || entry->cookies != wanted_cookies) other_reserve = true;
  }
  if (other_reserve) release_reserve("autre source");
  // The waiting engine of another video of the same post goes to the reserve.
  std::shared_ptr<PlayerWait> seen;
  bool same_post_other_video = false;
  {
    std::lock_guard current(current_mutex_);
    seen = wait_;
    same_post_other_video = seen && source_ == source && cookies_ == wanted_cookies && index_ != index;
  }
  if (same_post_other_video) {
    std::lock_guard lock(player_mutex_);
    bool still = false;
    {
      std::lock_guard current(current_mutex_);
      // The wait can expire between the two locks; only the one seen above may be stored.
      still = wait_ == seen;
    }
    if (still) store_in_reserve_locked();
  }
  bool in_reserve = false;
  {
    std::lock_guard current(current_mutex_);
    in_reserve = std::any_of(reserve_.begin(), reserve_.end(), [&](const auto& e) { return e.first == index; });
  }
  if (in_reserve) {
    std::lock_guard lock(player_mutex_);
    take_from_reserve_locked(index);
  }
  std::shared_ptr<VideoEngine> engine;
  {
    std::lock_guard current(current_mutex_);
    seen = wait_;
    if (!seen) return std::nullopt;
    if (source_ != source || cookies_ != wanted_cookies || index_ != index) {
      seen = nullptr;
    }
    engine = engine_;
  }
  if (!seen) {
    release_wait("autre source");
    return std::nullopt;
  }
  {
    std::lock_guard current(current_mutex_);
    seen = wait_;
  }
  if (!seen) return std::nullopt;
  // The clock decides, not the timer: one set with the 1 s minimum can still be pending after the
  // deadline.
  if (now_s() >= seen->deadline || !engine || !engine->is_open() || engine->refused_streams() >= kRefusedStreamsMax) {
    release_wait("delai depasse");
    return std::nullopt;
  }
  {
    std::lock_guard lock(player_mutex_);
    {
      std::lock_guard current(current_mutex_);
      // A timer's release_wait needs the same lock: either it came first and the wait has changed,
      // or the wait is consumed here and the timer finds none.
      if (wait_ != seen) return std::nullopt;
    }
    consume_wait();
  }
  const bool audio_only = engine->audio_only();
  engine->set("demuxer-max-bytes", kNormalCache);
  const int swapchain = audio_only ? 0 : engine->render_token.load();
  const bool composition = engine->text("vo").value_or("") == "libmpv";
  // A picture drawn through libmpv needs a swapchain to be shown. Without one the engine is closed
  // and none is returned; sound alone does not need it.
  if (composition && swapchain == 0 && !audio_only) {
    close();
    return std::nullopt;
  }
  app_log().info("lecteur natif (mpv) : moteur en attente repris -- " + source);
  return opened_result(*engine, source, composition, swapchain, true);
}

}  // namespace vesk::player
