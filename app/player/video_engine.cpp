// Creation, properties and commands, opening and closing of an engine.
#include "app/player/video_engine.h"

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <string_view>

#include "app/core/json_forms.h"
#include "app/core/logger.h"
#include "app/core/threads.h"
#include "app/core/unicode_text.h"

namespace vesk::player {

// Holds the shared guard for one use of libmpv and gives the handle, or null once closing has
// begun. The first check turns callers away without queueing for a lock that close() wants
// exclusively; the second catches a close() that began while this caller waited. One thread must
// not nest two of these, since std::shared_mutex does not allow its holder to lock it again.
class VideoEngine::HandleUse {
 public:
  explicit HandleUse(const VideoEngine& engine) {
    if (engine.closing_) return;
    lock_ = std::shared_lock(engine.handle_mutex_);
    if (!engine.closing_) ctx = engine.ctx_;
  }
  explicit operator bool() const { return ctx != nullptr; }
  mpv_handle* ctx = nullptr;

 private:
  std::shared_lock<std::shared_mutex> lock_;
};

namespace {

std::mutex& setup_mutex() {
  static std::mutex m;
  return m;
}
VideoEngine::RenderSetup& setup_slot() {
  static VideoEngine::RenderSetup setup;
  return setup;
}

bool diag_requested() {
  const char* value = std::getenv("VESK_DIAG_YTDL");
  return value && *value;
}

}  // namespace

void VideoEngine::set_render_setup(RenderSetup setup) {
  std::lock_guard lock(setup_mutex());
  setup_slot() = std::move(setup);
}

std::string VideoEngine::number_text(double value) {
  std::string text = format_double(value);
  // Only text that looks like an integer gets the suffix: "3" becomes "3.0", while "0.5" and
  // "1e+20" stay as they are. The "n" in the search set keeps "nan" and "inf" untouched.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

VideoEngine::VideoEngine(const std::string& library_path, const MpvOptions& options)
    : lib_(MpvLibrary::load(library_path)) {
  // libmpv refuses to start under another numeric locale.
  std::setlocale(LC_NUMERIC, "C");
  ctx_ = lib_->create();
  if (!ctx_) throw EngineError("mpv_create a echoue");
  diag_ytdl_ = diag_requested();
  // Asked for before initialisation, so that messages from the start-up are queued too.
  lib_->request_log_messages(ctx_, diag_ytdl_ ? "v" : "warn");
  bool wants_render = false;
  for (const auto& [key, value] : options) {
    int status = lib_->set_option_string(ctx_, key.c_str(), value.c_str());
    if (status < 0) {
      std::string line = "mpv_set_option_string(";
      line.append(key).append("=").append(value).append(") -> ").append(std::to_string(status));
      app_log().warning(line);
    }
    // Reassigned at each "vo" entry, so the last one in the list decides.
    if (key == "vo") wants_render = value == "libmpv";
  }
  if (lib_->initialize(ctx_) < 0) {
    // The destructor does not run when the constructor throws, so the handle is destroyed by hand.
    lib_->terminate_destroy(ctx_);
    ctx_ = nullptr;
    throw EngineError("mpv_initialize a echoue");
  }
  // Copied under the lock and called outside it, so a slow setup does not hold up other engines or
  // set_render_setup().
  RenderSetup setup;
  {
    std::lock_guard lock(setup_mutex());
    setup = setup_slot();
  }
  if (wants_render && setup) {
    try {
      setup(*this);
    } catch (...) {
      // Also runs the release hook if the setup had already installed one before it failed.
      close();
      throw;
    }
  }
}

VideoEngine::~VideoEngine() { close(); }

int VideoEngine::command(const std::vector<std::string>& args) {
  HandleUse use(*this);
  if (!use) return MPV_ERROR_UNINITIALIZED;
  std::vector<const char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(a.c_str());
  // libmpv finds the end of the arguments by this null entry. The other pointers borrow from
  // `args`, which outlives the call.
  argv.push_back(nullptr);
  return lib_->command(use.ctx, argv.data());
}

std::optional<std::string> VideoEngine::text(const std::string& name) {
  HandleUse use(*this);
  if (!use) return std::nullopt;
  char* value = lib_->get_property_string(use.ctx, name.c_str());
  if (!value) return std::nullopt;
  // Copied before the release below; mpv allocated the string, so it must go back through mpv's
  // own free function.
  std::string out = utf8_with_replacement(value);
  lib_->free(value);
  return out;
}

std::optional<double> VideoEngine::number(const std::string& name) {
  HandleUse use(*this);
  if (!use) return std::nullopt;
  double value = 0;
  if (lib_->get_property(use.ctx, name.c_str(), MPV_FORMAT_DOUBLE, &value) < 0) return std::nullopt;
  return value;
}

std::optional<int64_t> VideoEngine::integer(const std::string& name) {
  HandleUse use(*this);
  if (!use) return std::nullopt;
  int64_t value = 0;
  if (lib_->get_property(use.ctx, name.c_str(), MPV_FORMAT_INT64, &value) < 0) return std::nullopt;
  return value;
}

// Takes no guard itself because text() already holds one. None means the property could not be
// read, which is not the same as false.
std::optional<bool> VideoEngine::flag(const std::string& name) {
  auto value = text(name);
  if (!value) return std::nullopt;
  return *value == "yes";
}

int VideoEngine::set(const std::string& name, const std::string& value) {
  HandleUse use(*this);
  if (!use) return MPV_ERROR_UNINITIALIZED;
  return lib_->set_property_string(use.ctx, name.c_str(), value.c_str());
}

// `fn` runs with the shared guard held, so it must not call engine methods that take the guard
// again, nor close(), which would wait for this very guard.
bool VideoEngine::with_handle(const std::function<void(const MpvLibrary&, mpv_handle*)>& fn) {
  HandleUse use(*this);
  if (!use) return false;
  fn(*lib_, use.ctx);
  return true;
}

bool VideoEngine::is_open() const {
  HandleUse use(*this);
  return static_cast<bool>(use);
}

void VideoEngine::set_before_destroy(std::function<void()> hook) {
  std::lock_guard lock(close_mutex_);
  before_destroy_ = std::move(hook);
}

bool VideoEngine::open(const std::string& source, double timeout_s) {
  command({"loadfile", source});
  auto start = std::chrono::steady_clock::now();
  bool loaded = wait_for(MPV_EVENT_FILE_LOADED, timeout_s, {MPV_EVENT_END_FILE}).has_value();
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // With a limit of 120 s, a failure after 119.95 s counts as expired and one after 3 s does not.
  // A cancel never counts, and a later successful opening resets the mark.
  expired_ = !loaded && !cancelled && elapsed >= timeout_s - 0.1;
  if (!loaded && !cancelled && is_open()) drain_events();
  return loaded;
}

void VideoEngine::close() {
  std::lock_guard close_lock(close_mutex_);
  // Taken out of the member so that a second close() finds no hook. It runs before `closing_` is
  // set and without the handle guard, so engine calls still work inside it; it must not call
  // close() or set_before_destroy(), which lock the mutex held here.
  std::function<void()> hook = std::move(before_destroy_);
  before_destroy_ = nullptr;
  if (hook) {
    // The render context is freed while the handle still exists.
    try {
      hook();
    } catch (...) {
      app_log().warning("lecteur : liberation du rendu : " + current_exception_message());
    }
  }
  // Set before the exclusive lock is requested: new callers give up at once, and the lock only has
  // to wait for calls already under way.
  closing_ = true;
  std::unique_lock lock(handle_mutex_);
  if (ctx_) lib_->terminate_destroy(ctx_);
  ctx_ = nullptr;
}

// Returns a copy made under the lock, so the caller's list stays stable while further log messages
// are relayed.
std::vector<std::string> VideoEngine::ytdl_errors() const {
  std::lock_guard lock(relay_mutex_);
  return ytdl_errors_;
}
int VideoEngine::refused_streams() const {
  std::lock_guard lock(relay_mutex_);
  return refused_streams_;
}
int VideoEngine::refused_429() const {
  std::lock_guard lock(relay_mutex_);
  return refused_429_;
}
bool VideoEngine::segment_lost() const {
  std::lock_guard lock(relay_mutex_);
  return segment_lost_;
}

}  // namespace vesk::player
