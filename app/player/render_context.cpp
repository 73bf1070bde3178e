/*
 * Draws libmpv's frames into an OpenGL framebuffer and lets other code find the drawing object by
 * its number. A notice from mpv or a redraw() request sets `due` and calls the installed callback;
 * render_if_due() then asks mpv whether there is a frame and renders it. The registry shares
 * ownership of each context added to it, so release() both frees the mpv side and takes the entry
 * out. The lookup from gl_proc_lookup() must be at hand before a context is constructed, because
 * mpv needs it during creation.
 */
#include "app/player/render_context.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "app/core/logger.h"

namespace vesk::player {
namespace {

struct LookupCandidate {
  const char* library;
  const char* function;
};

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
std::map<int, std::shared_ptr<RenderContext>>& registry() {
  static std::map<int, std::shared_ptr<RenderContext>> contexts;
  return contexts;
}
// Drawn on the GUI thread only.
int next_token() {
  static int last = 0;
  return ++last;
}

// Set by the RenderContext constructor and read by proc_address(), which mpv calls as a plain
// function; while it is null, each name resolves to null.
GlProcLookup chosen_lookup = nullptr;

void* proc_address(void* /*ctx*/, const char* name) { return chosen_lookup ? chosen_lookup(name) : nullptr; }

}  // namespace

GlProcLookup gl_proc_lookup(const std::string& platform) {
  const LookupCandidate egl{"libEGL.so.1", "eglGetProcAddress"};
  const LookupCandidate glx{"libGL.so.1", "glXGetProcAddressARB"};
  const LookupCandidate order[] = {platform == "xcb" ? glx : egl, platform == "xcb" ? egl : glx};
  for (const auto& candidate : order) {
    // The handle is not closed after a match, so the function pointer returned below stays valid.
    void* lib = dlopen(candidate.library, RTLD_NOW | RTLD_LOCAL);
    if (!lib) continue;
    if (void* fn = dlsym(lib, candidate.function)) {
      app_log().info(std::string("lecteur linux : resolveur GL ") + candidate.function + " (" + candidate.library +
                     ", plateforme " + platform + ")");
      return reinterpret_cast<GlProcLookup>(fn);
    }
  }
  throw EngineError("ni EGL ni GLX trouves");
}

RenderContext::RenderContext(std::shared_ptr<const MpvLibrary> lib, mpv_handle* mpv, GlProcLookup lookup, double width,
                             double height)
    : lib_(std::move(lib)), lookup_(lookup) {
  if (!lib_->render_context_create) throw EngineError("mpv_render_context_create -> missing");
  // One lookup serves every context of the process (one widget, one platform).
  chosen_lookup = lookup_;
  init_.get_proc_address = &proc_address;
  init_.get_proc_address_ctx = nullptr;
  // The parameter takes a non-const pointer, hence a writable copy of the string literal.
  char api[] = MPV_RENDER_API_TYPE_OPENGL;
  mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, api},
                               {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &init_},
                               {MPV_RENDER_PARAM_INVALID, nullptr}};
  int rc = lib_->render_context_create(&ctx_, mpv, params);
  if (rc < 0 || !ctx_) {
    ctx_ = nullptr;
    throw EngineError("mpv_render_context_create -> " + std::to_string(rc));
  }
  // The fraction is cut before the lower bound applies: 640.9 gives 640, while 0.4 gives 0 and so
  // 1.
  width_ = std::max(1, static_cast<int>(std::trunc(width)));
  height_ = std::max(1, static_cast<int>(std::trunc(height)));
  token_ = next_token();
}

RenderContext::~RenderContext() { release(); }

// mpv forbids calls to its API from inside this callback, so it only marks the notice and passes
// it on; the update query waits for render_if_due().
void RenderContext::on_update(void* self) {
  auto* context = static_cast<RenderContext*>(self);
  context->due = true;
  if (context->notify_) context->notify_();
}

void RenderContext::watch(std::function<void()> notify) {
  notify_ = std::move(notify);
  if (ctx_) lib_->render_context_set_update_callback(ctx_, &RenderContext::on_update, this);
}

void RenderContext::redraw() {
  // Recorded before the notice goes out, so that the render it triggers finds the request.
  redraw_ = true;
  due = true;
  if (notify_) notify_();
}

bool RenderContext::render_if_due() {
  if (!ctx_) return false;
  // Cleared before mpv is asked, so a notice that arrives during the render sets it again and is
  // not lost.
  due = false;
  const bool redraw = redraw_.exchange(false);
  // Without a new frame mpv draws its current one again, with the options of now.
  const bool new_frame = (lib_->render_context_update(ctx_) & MPV_RENDER_UPDATE_FRAME) != 0;
  // A redraw asked for before the first frame is dropped here: without a framebuffer nothing has
  // been shown that could be drawn again.
  if (!new_frame && !(redraw && fbo_)) return false;
  if (!fbo_) fbo_ = std::make_unique<QOpenGLFramebufferObject>(width_, height_);
  mpv_opengl_fbo target{static_cast<int>(fbo_->handle()), width_, height_, 0};
  int flip = 1;
  mpv_render_param params[] = {
      {MPV_RENDER_PARAM_OPENGL_FBO, &target}, {MPV_RENDER_PARAM_FLIP_Y, &flip}, {MPV_RENDER_PARAM_INVALID, nullptr}};
  lib_->render_context_render(ctx_, params);
  ++presentations;
  return true;
}

void RenderContext::report_swap() {
  if (ctx_) lib_->render_context_report_swap(ctx_);
}

void RenderContext::release() {
  if (ctx_) {
    // The callback goes first, so that no notice reaches this object while its context is being
    // freed.
    lib_->render_context_set_update_callback(ctx_, nullptr, nullptr);
    lib_->render_context_free(ctx_);
    ctx_ = nullptr;
  }
  fbo_.reset();
  if (token_) render_registry::remove(token_);
}

namespace render_registry {
void add(const std::shared_ptr<RenderContext>& context) {
  std::lock_guard lock(registry_mutex());
  registry()[context->token()] = context;
}
void remove(int token) {
  // Declared before the lock and so destroyed after it: dropping the last reference runs
  // release(), which comes back to remove() and would lock the same non-recursive mutex again.
  std::shared_ptr<RenderContext> gone;  // destroyed outside the lock
  std::lock_guard lock(registry_mutex());
  auto it = registry().find(token);
  if (it == registry().end()) return;
  gone = std::move(it->second);
  registry().erase(it);
}
std::shared_ptr<RenderContext> find(int token) {
  std::lock_guard lock(registry_mutex());
  auto it = registry().find(token);
  return it == registry().end() ? nullptr : it->second;
}
void redraw(int token) {
  std::lock_guard lock(registry_mutex());
  auto it = registry().find(token);
  if (it != registry().end()) it->second->redraw();
}
long long presentations(int token) {
  std::lock_guard lock(registry_mutex());
  auto it = registry().find(token);
  return it == registry().end() ? 0 : it->second->presentations.load();
}
// Hands out owning copies, so a caller can release each context while looping; release() takes
// this mutex and erases from the map.
std::vector<std::shared_ptr<RenderContext>> all() {
  std::lock_guard lock(registry_mutex());
  std::vector<std::shared_ptr<RenderContext>> out;
  for (const auto& [token, context] : registry()) out.push_back(context);
  return out;
}
}  // namespace render_registry

}  // namespace vesk::player
