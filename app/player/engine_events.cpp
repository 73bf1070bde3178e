// The event pump of an engine and the relay of mpv's log into the
// application's log.
#include <chrono>

#include "app/core/logger.h"
#include "app/core/regex.h"
#include "app/core/unicode_text.h"
#include "app/player/video_engine.h"

namespace vesk::player {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string decoded(const char* text) { return text ? utf8_with_replacement(text) : std::string(); }

// An all-blank text comes back empty, which relay_log_message uses to drop the message.
std::string trimmed_right(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t' ||
                           text.back() == '\v' || text.back() == '\f'))
    text.pop_back();
  return text;
}

bool is_diagnostic_level(const std::string& level) {
  return level == "info" || level == "v" || level == "debug" || level == "trace";
}

// The first `count` characters (code points) of UTF-8 text.
std::string first_chars(const std::string& text, size_t count) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut falls just
    // before a lead byte and never splits a character. With count 1, "éa" gives "é", which is two
    // bytes.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == count) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

}  // namespace

// Pumps events until `event` arrives and returns the seconds that took. A timeout, a cancel, a
// lost handle, a shutdown or an id in `failure` gives nullopt. The wanted id is tested first, so
// it counts as success even if `failure` holds it too.
std::optional<double> VideoEngine::wait_for(int event, double timeout_s, const std::set<int>& failure) {
  // Held for the whole wait: a second reader of the same queue would swallow the event this one is
  // waiting for.
  std::lock_guard reader(events_mutex_);
  auto start = Clock::now();
  while (seconds_since(start) < timeout_s) {
    if (cancelled) return std::nullopt;
    int id = MPV_EVENT_SHUTDOWN;
    bool live = with_handle([&](const MpvLibrary& lib, mpv_handle* ctx) {
      const mpv_event* ev = lib.wait_event(ctx, kEventWaitStepS);
      id = ev->event_id;
      relay_event(ev);
    });
    if (!live) return std::nullopt;
    if (id == event) return seconds_since(start);
    if (id == MPV_EVENT_SHUTDOWN || failure.count(id)) return std::nullopt;
  }
  return std::nullopt;
}

// Polls two properties between short event waits: a non-empty pixel format or audio format means
// that a stream is decoding, so sound alone is enough.
bool VideoEngine::wait_for_stream(double timeout_s) {
  std::lock_guard reader(events_mutex_);
  auto start = Clock::now();
  while (seconds_since(start) < timeout_s) {
    // These marks are set by relay_log_message, which this loop itself feeds through relay_event.
    // A refusal logged during one wait therefore ends the loop on its next turn, before the
    // formats are read.
    if (cancelled || segment_lost() || refused_streams() != 0) return false;
    auto pixels = text("video-params/pixelformat");
    if (pixels && !pixels->empty()) return true;
    auto sound = text("audio-params/format");
    if (sound && !sound->empty()) return true;
    int id = MPV_EVENT_SHUTDOWN;
    bool live = with_handle([&](const MpvLibrary& lib, mpv_handle* ctx) {
      const mpv_event* ev = lib.wait_event(ctx, kEventWaitStepS);
      id = ev->event_id;
      relay_event(ev);
    });
    if (!live || id == MPV_EVENT_SHUTDOWN || id == MPV_EVENT_END_FILE) return false;
  }
  return false;
}

void VideoEngine::drain_events() {
  std::lock_guard reader(events_mutex_);
  for (;;) {
    int id = MPV_EVENT_NONE;
    bool live = with_handle([&](const MpvLibrary& lib, mpv_handle* ctx) {
      // A timeout of 0 does not block: it takes what is already queued, and MPV_EVENT_NONE then
      // says the queue is empty.
      const mpv_event* ev = lib.wait_event(ctx, 0);
      id = ev->event_id;
      relay_event(ev);
    });
    if (!live || id == MPV_EVENT_NONE) return;
  }
}

void VideoEngine::relay_event(const mpv_event* event) {
  if (event->event_id != MPV_EVENT_LOG_MESSAGE || !event->data) return;
  // The event is valid only until the next wait: its texts are copied here.
  const auto* message = static_cast<const mpv_event_log_message*>(event->data);
  relay_log_message(decoded(message->prefix), decoded(message->level), decoded(message->text));
}

void VideoEngine::relay_log_message(const std::string& prefix, const std::string& level, std::string text) {
  text = trimmed_right(std::move(text));
  if (text.empty()) return;
  {
    // The lock ends with this block, before log_warning takes the same mutex.
    std::lock_guard lock(relay_mutex_);
    // The closing \b rejects longer numbers: "HTTP error 403" matches, "HTTP error 4031" does not.
    static const Regex kRefusal(R"(HTTP error (401|403|429)\b)");
    if (prefix == "ytdl_hook" && (level == "error" || level == "fatal")) {
      ytdl_errors_.push_back(text);
    } else if (prefix == "timeline" && text.find("failed to load segment") != std::string::npos) {
      segment_lost_ = true;
    } else if (prefix == "curl" || prefix == "ffmpeg") {
      if (auto m = kRefusal.search(text)) {
        ++refused_streams_;
        if (m->str(1) == "429") ++refused_429_;
      }
    }
  }
  if (is_diagnostic_level(level)) {
    // At these levels the log keeps the link hook's lines alone, without the resolver's JSON
    // result.
    if (prefix != "ytdl_hook" || text.find("json-subprocess-result") != std::string::npos) return;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    app_log().info("diag ytdl | " + std::to_string(ms) + " | " + first_chars(text, kDiagnosticTextMax));
    return;
  }
  log_warning(prefix, text);
}

void VideoEngine::log_warning(const std::string& prefix, const std::string& text) {
  int count = 0;
  {
    std::lock_guard lock(relay_mutex_);
    auto key = std::make_pair(prefix, text);
    auto found = warnings_seen_.find(key);
    count = (found == warnings_seen_.end() ? 0 : found->second) + 1;
    if (found != warnings_seen_.end()) {
      // Once the map holds kWarningKeysMax texts, a new one is not stored. Its count is then 1 at
      // each arrival, so it is logged every time instead of being thinned out.
      found->second = count;
    } else if (warnings_seen_.size() < kWarningKeysMax) {
      warnings_seen_.emplace(std::move(key), count);
    }
  }
  std::string line = "mpv[" + prefix + "]: " + text;
  if (count == 1) {
    app_log().warning(line);
  } else if (count % kMpvLogRepetition == 0) {
    // After the first occurrence, a stored text is logged again at multiples of kMpvLogRepetition,
    // with its running count.
    app_log().warning(line + " (x" + std::to_string(count) + ")");
  }
}

}  // namespace vesk::player
