#pragma once
// One libmpv playback: created with its options, opened on one source,
// driven through properties and commands, closed once.
//
// The engine starts no thread; each operation runs on its caller's thread.
// Property reads and commands may come from any thread, also while another
// thread closes the engine: every call into libmpv holds a shared guard and
// checks the handle, and `close()` destroys the handle under the exclusive
// guard, so no call ever reaches a destroyed handle (it answers "not
// available" instead). The event queue is read by one thread at a time (an
// inner lock serialises the waits and drains).
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/core/json.h"
#include "app/player/mpv_library.h"

namespace vesk::player {

// A repeated mpv warning is written once, then at every this many repeats.
inline constexpr int kMpvLogRepetition = 1000;
// The repetition filter remembers at most this many distinct warnings.
inline constexpr size_t kWarningKeysMax = 500;
// Diagnostic lines keep this many characters of mpv's text.
inline constexpr size_t kDiagnosticTextMax = 600;
// One step of the event waits, in seconds.
inline constexpr double kEventWaitStepS = 0.05;
// Default time limit of an opening, in seconds.
inline constexpr double kOpenTimeoutS = 120.0;

// mpv option names and values (text), set in this order before initialisation.
using MpvOptions = std::vector<std::pair<std::string, std::string>>;

// One pixel's red, green and blue.
struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

class VideoEngine {
 public:
  // Called by every engine created with "vo" = "libmpv", after
  // initialisation and before any file, so that its render context exists
  // (the video layer installs it). Its error fails the creation.
  using RenderSetup = std::function<void(VideoEngine&)>;
  static void set_render_setup(RenderSetup setup);

  // Loads the library at `library_path`, sets LC_NUMERIC to "C", creates and
  // initialises libmpv with `options`. An option mpv refuses is logged
  // ("mpv_set_option_string(k=v) -> status") and skipped. Log messages are
  // asked from level "warn", or "v" when VESK_DIAG_YTDL is non-empty.
  // Throws EngineError ("mpv_create a echoue", "mpv_initialize a echoue", the
  // loader's message) or the render setup's error; nothing is left then.
  VideoEngine(const std::string& library_path, const MpvOptions& options);
  ~VideoEngine();
  VideoEngine(const VideoEngine&) = delete;
  VideoEngine& operator=(const VideoEngine&) = delete;

  // ---- properties and commands: a negative status or none when mpv fails or the engine is closed ----
  int command(const std::vector<std::string>& args);
  std::optional<std::string> text(const std::string& name);
  std::optional<double> number(const std::string& name);
  std::optional<int64_t> integer(const std::string& name);
  // True exactly when the text is "yes".
  std::optional<bool> flag(const std::string& name);
  int set(const std::string& name, const std::string& value);
  int set(const std::string& name, const char* value) { return set(name, std::string(value)); }
  int set(const std::string& name, bool value) { return set(name, std::string(value ? "yes" : "no")); }
  int set(const std::string& name, double value) { return set(name, number_text(value)); }
  int set(const std::string& name, int64_t value) { return set(name, std::to_string(value)); }
  // A double as mpv reads it: the shortest text that reads back, "3.0" for whole values.
  static std::string number_text(double value);

  // ---- opening and closing ----
  // Sends "loadfile <source>" and waits for the file-loaded event, failing
  // early on an end of file, mpv's shutdown or a cancel. Sets expired().
  // After a failure that is not a cancel the queued log is relayed first.
  bool open(const std::string& source, double timeout_s = kOpenTimeoutS);
  // Runs the release hook (once), then destroys the handle. Idempotent.
  void close();
  bool is_open() const;

  // ---- event pump ----
  // Seconds until `event` arrived, or none (time limit, cancel, shutdown or
  // an event of `failure`).
  std::optional<double> wait_for(int event, double timeout_s = 30.0, const std::set<int>& failure = {});
  // True once the stream has decoded picture or sound parameters; false on a
  // cancel, a lost segment, an HTTP refusal, shutdown, end of file or time-out.
  bool wait_for_stream(double timeout_s);
  // Reads every queued event without waiting.
  void drain_events();
  // One mpv log message as the pump relays it: failure signals, then the
  // application log (warnings through the repetition filter; the yt-dlp
  // hook's diagnostic lines at info level).
  void relay_log_message(const std::string& prefix, const std::string& level, std::string text);

  // ---- state ----
  Json state();        // PlayerState: 19 keys
  Json tracks();       // PlayerTracks: video, audio, sub
  bool audio_only();   // sound with no picture (cover pictures do not count)
  Json audio_facts();  // codec, samplerate, channels, bitrate
  // The decoded picture's pixels around (fx, fy), fractions of the last
  // column and row, in a square of `size` (rows top to bottom); none when
  // mpv has no picture or gives a layout other than bgr0/bgra/rgba/rgb0.
  std::optional<std::vector<Rgb>> sample_pixels(double fx, double fy, int size = 5);

  // ---- what openings and the player read ----
  std::atomic<bool> cancelled{false};
  std::atomic<bool> authenticated{false};
  // Set once playback was cut by refused stream responses.
  std::atomic<bool> stream_cut{false};
  bool expired() const { return expired_; }
  std::vector<std::string> ytdl_errors() const;
  int refused_streams() const;
  int refused_429() const;
  bool segment_lost() const;
  bool diagnostic_mode() const { return diag_ytdl_; }

  // ---- the audio editor's waveform of this engine's sound ----
  // Set once a dump of the cache began (`started`), then the record every
  // later request answers (`result`); neither is ever cleared.
  struct WaveformMarks {
    std::mutex mutex;
    bool started = false;
    std::optional<Json> result;
  };
  WaveformMarks waveform;

  // ---- what the video layer sets ----
  // The render token of the engine's render context, once it has one.
  std::atomic<int> render_token{0};
  // Run by close() before the handle is destroyed (frees the render context).
  void set_before_destroy(std::function<void()> hook);
  // Runs fn with the library and the live handle under the shared guard;
  // false (fn not run) once the engine is closed.
  bool with_handle(const std::function<void(const MpvLibrary&, mpv_handle*)>& fn);
  const std::shared_ptr<const MpvLibrary>& library() const { return lib_; }

 private:
  class HandleUse;
  void relay_event(const mpv_event* event);
  void log_warning(const std::string& prefix, const std::string& text);

  std::shared_ptr<const MpvLibrary> lib_;
  mutable std::shared_mutex handle_mutex_;
  std::atomic<bool> closing_{false};
  mpv_handle* ctx_ = nullptr;
  std::mutex events_mutex_;
  bool diag_ytdl_ = false;
  std::atomic<bool> expired_{false};
  std::mutex close_mutex_;
  std::function<void()> before_destroy_;

  mutable std::mutex relay_mutex_;
  std::vector<std::string> ytdl_errors_;
  int refused_streams_ = 0;
  int refused_429_ = 0;
  bool segment_lost_ = false;
  std::map<std::pair<std::string, std::string>, int> warnings_seen_;
};

// "#RRGGBB" of the per-channel medians (index n/2 of each sorted channel),
// none for no pixels.
std::optional<std::string> median_hex(const std::vector<Rgb>& pixels);

}  // namespace vesk::player
