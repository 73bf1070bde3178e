#pragma once
// The OpenGL render context of one engine: libmpv draws the engine's video
// into a framebuffer object of a fixed size, flipped so that the picture's
// top row is the framebuffer's last one.
//
// Created, rendered and freed on the GUI thread with the video widget's
// context current; only the frame notice (`due`) arrives on libmpv's thread.
// The live contexts stand in a registry under their render token (1, 2, 3 ...,
// never reused), which any thread may look up.
#include <QOpenGLFramebufferObject>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/player/mpv_library.h"

namespace vesk::player {

// An OpenGL procedure lookup: name -> address, or null.
using GlProcLookup = void* (*)(const char*);

// The platform's lookup: GLX ("libGL.so.1", glXGetProcAddressARB) first on
// "xcb", EGL ("libEGL.so.1", eglGetProcAddress) first on any other platform,
// the other as fallback. Logs "lecteur linux : resolveur GL ..." once found;
// throws EngineError("ni EGL ni GLX trouves") when neither is.
GlProcLookup gl_proc_lookup(const std::string& platform);

class RenderContext {
 public:
  // Throws EngineError("mpv_render_context_create -> <rc>") when mpv refuses;
  // no token is taken then. Sizes below 1 become 1.
  RenderContext(std::shared_ptr<const MpvLibrary> lib, mpv_handle* mpv, GlProcLookup lookup, double width,
                double height);
  ~RenderContext();
  RenderContext(const RenderContext&) = delete;
  RenderContext& operator=(const RenderContext&) = delete;

  // Every frame notice sets `due` and calls `notify` (any thread).
  void watch(std::function<void()> notify);
  // Renders a new frame into the framebuffer when mpv has one, or the frame
  // shown again when asked by redraw(); true then.
  bool render_if_due();
  // Asks for the frame shown to be drawn again at the next render (any
  // thread): mpv's own redraw of a paused frame is dropped when no render
  // comes within its short wait, and a paused engine then draws nothing new.
  void redraw();
  // Tells mpv its frame was shown (after the blit).
  void report_swap();
  // Frees the mpv context and the framebuffer and leaves the registry. Idempotent.
  void release();

  int token() const { return token_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // Null until the first frame and after release().
  QOpenGLFramebufferObject* framebuffer() const { return fbo_.get(); }
  bool live() const { return ctx_ != nullptr; }

  std::atomic<bool> due{false};
  // Frames rendered into the framebuffer, shown or not.
  std::atomic<long long> presentations{0};

 private:
  static void on_update(void* self);
  std::shared_ptr<const MpvLibrary> lib_;
  mpv_opengl_init_params init_{};
  GlProcLookup lookup_;
  mpv_render_context* ctx_ = nullptr;
  int width_ = 1;
  int height_ = 1;
  int token_ = 0;
  std::unique_ptr<QOpenGLFramebufferObject> fbo_;
  std::function<void()> notify_;
  std::atomic<bool> redraw_{false};
};

// The live render contexts by token (inserted by the video layer, removed by
// release()). Each insertion, removal and lookup is atomic. Threads other
// than the GUI thread use only the calls that hold no context (redraw,
// presentations): a context they held could be the last one left when the
// GUI thread lets go of it, and its OpenGL objects would then go off the
// GUI thread.
namespace render_registry {
void add(const std::shared_ptr<RenderContext>& context);
void remove(int token);
// GUI thread.
std::shared_ptr<RenderContext> find(int token);
// Any thread: redraw() of the context of `token`, if it still lives.
void redraw(int token);
// Any thread: the presentations of the context of `token` (0 when none).
long long presentations(int token);
// The live contexts in creation order.
std::vector<std::shared_ptr<RenderContext>> all();
}  // namespace render_registry

}  // namespace vesk::player
