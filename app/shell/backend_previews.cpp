// Page commands of the loopback media servers (the local video server and
// the image viewer) and of the audio visualiser's spectrum.
#include <stdexcept>

#include "app/core/result.h"
#include "app/previews/audio_spectrum.h"
#include "app/previews/image_viewer.h"
#include "app/previews/video_server.h"
#include "app/shell/backend.h"
#include "app/shell/page_commands.h"

namespace vesk {

namespace {

// A registration failure nothing else reported becomes the page's own text.
template <typename Fn>
Json guarded(const char* fallback, Fn fn) {
  // Only exceptions derived from std::exception become the fallback text; one of another type
  // passes through to the caller. The exception's own message is dropped.
  try {
    return fn();
  } catch (const std::exception&) {
    return error_result(fallback);
  }
}

// A null, a number or an object becomes an empty text, so the function called with it has to deal
// with an empty path or link.
std::string text_or_empty(const Json& value) { return value.is_string() ? value.get<std::string>() : ""; }

}  // namespace

void add_preview_commands(CommandRegistry& registry) {
  using enum ParamType;
  registry.add({"image_preview_url", {{"file_path", Any, nullptr}}, [](Backend&, const CommandArgs& a) {
                  return guarded("Unable to read image", [&] {
                    const Json& path = a.any("file_path");
                    // The throw stays inside guarded, so a path of the wrong type gives the page
                    // "Unable to read image". The remote command below passes an empty text on
                    // instead.
                    if (!path.is_string()) throw std::invalid_argument("the path is not a text");
                    return image_viewer().url_for(path.get<std::string>());
                  });
                }});
  registry.add({"release_image_previews", {}, [](Backend&, const CommandArgs&) {
                  // Whatever release does, the page gets a plain success; only the remote release
                  // further down reports whether something was let go.
                  image_viewer().release();
                  return Json{{"ok", true}};
                }});
  registry.add({"image_preview_remote_url", {{"url", Any, nullptr}}, [](Backend&, const CommandArgs& a) {
                  return guarded("Unable to load image",
                                 [&] { return image_viewer().url_for_remote(text_or_empty(a.any("url"))); });
                }});
  registry.add({"park_remote_image_previews", {}, [](Backend&, const CommandArgs&) {
                  image_viewer().park_remote();
                  return Json{{"ok", true}};
                }});
  registry.add({"release_remote_image_previews", {}, [](Backend&, const CommandArgs&) {
                  // The result of release_remote is reduced to a boolean: 3 gives "released" true
                  // and 0 gives false, and "ok" is true in both cases. The text is the motive
                  // passed along with the call.
                  return Json{{"ok", true}, {"released", image_viewer().release_remote("input change") > 0}};
                }});
  registry.add({"audio_spectrum", {{"path", Any, nullptr}}, [](Backend&, const CommandArgs& a) {
                  return audio_spectrum(text_or_empty(a.any("path")));
                }});
  registry.add({"start_video_server", {{"file_path", Any, nullptr}}, [](Backend& b, const CommandArgs& a) {
                  // The page's origin is read from the backend at each start, so a later start
                  // uses the value held at that time.
                  return video_server_slot().start(text_or_empty(a.any("file_path")), b.page_origin);
                }});
  registry.add({"stop_video_server", {}, [](Backend&, const CommandArgs&) { return video_server_slot().stop(); }});
}

}  // namespace vesk
