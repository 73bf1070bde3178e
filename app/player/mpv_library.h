#pragma once
// libmpv, loaded at run time (never linked): where the library is found and
// the table of its functions that the player calls.
//
// The functions are declared from libmpv's own headers, so every handle and
// pointer keeps its full width and every record its exact layout.
#include <mpv/client.h>
#include <mpv/render.h>
#include <mpv/render_gl.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace vesk::player {

// File name of the library in the application's tool folders.
inline constexpr const char* kMpvLibraryName = "libmpv.so.2";

// Failure of libmpv's loading or of an engine's creation.
struct EngineError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The library to load, first match wins: <base_dir>/bin/libmpv.so.2, then
// <persistent_bin_dir>/libmpv.so.2; none in a packaged build; otherwise the
// system's library by file name when the dynamic loader finds one. None:
// the native player is not available.
std::optional<std::string> mpv_library_path();

// Starts loading the library found by mpv_library_path on a thread of its
// own, once per process, so that the engine created next finds it loaded
// (the loader hands the same library to every later load). Returns at once;
// a library that cannot be loaded is left for the engine to report.
void load_mpv_library_ahead();

// Whether load_mpv_library_ahead has finished loading (for tests).
bool mpv_library_loaded_ahead_for_tests();

// The loaded library. Loading the same file again gives the same library
// (the loader counts references); it is never unloaded, since libmpv's
// threads may outlive any one engine.
class MpvLibrary {
 public:
  // Loads `path` (a path or a bare file name) with immediate binding and
  // local symbols, and binds the client functions. Throws EngineError with
  // the loader's message.
  static std::shared_ptr<const MpvLibrary> load(const std::string& path);

  // Client API.
  decltype(&::mpv_create) create = nullptr;
  decltype(&::mpv_initialize) initialize = nullptr;
  decltype(&::mpv_terminate_destroy) terminate_destroy = nullptr;
  decltype(&::mpv_set_option_string) set_option_string = nullptr;
  decltype(&::mpv_set_property_string) set_property_string = nullptr;
  decltype(&::mpv_get_property_string) get_property_string = nullptr;
  decltype(&::mpv_get_property) get_property = nullptr;
  decltype(&::mpv_command) command = nullptr;
  decltype(&::mpv_wait_event) wait_event = nullptr;
  decltype(&::mpv_free) free = nullptr;
  decltype(&::mpv_request_log_messages) request_log_messages = nullptr;
  // Raw screenshots (the pixel sampler).
  decltype(&::mpv_command_ret) command_ret = nullptr;
  decltype(&::mpv_free_node_contents) free_node_contents = nullptr;
  // Render API (the video layer).
  decltype(&::mpv_render_context_create) render_context_create = nullptr;
  decltype(&::mpv_render_context_set_update_callback) render_context_set_update_callback = nullptr;
  decltype(&::mpv_render_context_update) render_context_update = nullptr;
  decltype(&::mpv_render_context_render) render_context_render = nullptr;
  decltype(&::mpv_render_context_report_swap) render_context_report_swap = nullptr;
  decltype(&::mpv_render_context_free) render_context_free = nullptr;

 private:
  MpvLibrary() = default;
};

}  // namespace vesk::player
