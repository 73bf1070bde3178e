/*
 * Finds libmpv, loads it and binds its C functions to the pointers of an MpvLibrary. The search
 * tries the application's own folders and then, outside packaged builds, the system library by
 * bare name. The load ahead runs that search on a background thread; MpvLibrary::load does the
 * binding and throws EngineError when the library or a required function is missing. Handles are
 * not closed here, so the bound pointers stay valid for the life of the process.
 */
#include "app/player/mpv_library.h"

#include <dlfcn.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "app/core/folders.h"
#include "app/core/packaged_build.h"
#include "app/core/threads.h"
#include "app/player/loader_lookup.h"

namespace vesk::player {
namespace {

namespace fs = std::filesystem;

// Looks at the entry itself without following a link, so a link counts even when its target is
// missing. An error while looking counts as absent.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// dlerror gives null when no error is pending and forgets its message once read, hence the
// fallback and the single call.
std::string loader_error(const std::string& fallback) {
  const char* text = dlerror();
  return text ? std::string(text) : fallback;
}

template <typename F>
void bind(void* handle, F& slot, const char* name, bool required) {
  // Drops any earlier message, so that the text read after a failed dlsym belongs to this name.
  dlerror();
  void* symbol = dlsym(handle, name);
  if (!symbol && required) throw EngineError(loader_error(std::string("undefined symbol: ") + name));
  // The cast takes the slot's declared type on trust: a slot whose signature differs from the C
  // function still compiles and breaks when called.
  slot = reinterpret_cast<F>(symbol);
}

}  // namespace

std::optional<std::string> mpv_library_path() {
  const AppFolders& folders = app_folders();
  if (!folders.base_dir.empty() && entry_exists(folders.base_dir / "bin" / kMpvLibraryName))
    return (folders.base_dir / "bin" / kMpvLibraryName).string();
  if (!folders.persistent_bin_dir.empty() && entry_exists(folders.persistent_bin_dir / kMpvLibraryName))
    return (folders.persistent_bin_dir / kMpvLibraryName).string();
  // A packaged build stops here and never turns to a system library.
  if (is_packaged_build()) return std::nullopt;
  // The system library by file name. The page asks at start whether the
  // player exists; loading the library to answer would cost its whole
  // dependency chain then, so the loader's search path and cache answer
  // first, and only a library they do not show is asked of the loader.
  if (loader_finds_library(kMpvLibraryName)) return std::string(kMpvLibraryName);
  // The handle is left open: the library is loaded by now, and a later dlopen of the same name
  // reuses it.
  if (void* handle = dlopen(kMpvLibraryName, RTLD_NOW | RTLD_LOCAL)) {
    static_cast<void>(handle);
    return std::string(kMpvLibraryName);
  }
  return std::nullopt;
}

namespace {
std::atomic<bool>& loaded_ahead() {
  static std::atomic<bool> loaded{false};
  return loaded;
}
}  // namespace

void load_mpv_library_ahead() {
  static std::once_flag started;
  // Later calls return without starting another thread, so a load that fails there is not tried
  // again ahead of time.
  std::call_once(started, [] {
    start_detached("mpv library load", [] {
      auto path = mpv_library_path();
      // Never closed: the engines load the same library and keep it for the process.
      if (path && dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL)) loaded_ahead() = true;
    });
  });
}

bool mpv_library_loaded_ahead_for_tests() { return loaded_ahead(); }

std::shared_ptr<const MpvLibrary> MpvLibrary::load(const std::string& path) {
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) throw EngineError(loader_error("cannot load " + path));
  std::shared_ptr<MpvLibrary> lib(new MpvLibrary());
  bind(handle, lib->create, "mpv_create", true);
  bind(handle, lib->initialize, "mpv_initialize", true);
  bind(handle, lib->terminate_destroy, "mpv_terminate_destroy", true);
  bind(handle, lib->set_option_string, "mpv_set_option_string", true);
  bind(handle, lib->set_property_string, "mpv_set_property_string", true);
  bind(handle, lib->get_property_string, "mpv_get_property_string", true);
  bind(handle, lib->get_property, "mpv_get_property", true);
  bind(handle, lib->command, "mpv_command", true);
  bind(handle, lib->wait_event, "mpv_wait_event", true);
  bind(handle, lib->free, "mpv_free", true);
  bind(handle, lib->request_log_messages, "mpv_request_log_messages", true);
  // From here on a missing function leaves its pointer null instead of failing the load; test
  // these before calling them.
  bind(handle, lib->command_ret, "mpv_command_ret", false);
  bind(handle, lib->free_node_contents, "mpv_free_node_contents", false);
  bind(handle, lib->render_context_create, "mpv_render_context_create", false);
  bind(handle, lib->render_context_set_update_callback, "mpv_render_context_set_update_callback", false);
  bind(handle, lib->render_context_update, "mpv_render_context_update", false);
  bind(handle, lib->render_context_render, "mpv_render_context_render", false);
  bind(handle, lib->render_context_report_swap, "mpv_render_context_report_swap", false);
  bind(handle, lib->render_context_free, "mpv_render_context_free", false);
  return lib;
}

}  // namespace vesk::player
