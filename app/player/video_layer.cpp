/*
 * Puts a video widget beneath the window's central view and connects engines to it.
 * prepare_engine() gives an engine a render context and a release hook, link() chooses by token
 * which context the widget shows, and place() sets where. The engine's hook and destroy() both
 * free contexts through release_context(), with the widget's OpenGL context current while the
 * widget exists. destroy() has to run while the widget still exists, and later calls find a null
 * widget.
 */
#include "app/player/video_layer.h"

#include <QMainWindow>
#include <string>

#include "app/player/engine_options.h"
#include "app/player/gui_relay.h"

namespace vesk::player {

void write_box_margins(VideoEngine& engine, const MarginRatios& margins) {
  const std::pair<const char*, double> sides[] = {
      {"left", margins.left}, {"top", margins.top}, {"right", margins.right}, {"bottom", margins.bottom}};
  for (const auto& [side, ratio] : sides) engine.set(std::string("video-margin-ratio-") + side, six_digits(ratio));
  // Comes after the margins are written, because the redraw uses the options in force at that
  // moment. An engine without a context has token 0, which matches no entry, as tokens start at 1.
  render_registry::redraw(engine.render_token);
}

VideoLayer::VideoLayer(QMainWindow* window, const QString& background) {
  // An engine follows the layer: its library loads while the widget and its
  // OpenGL context are being made, not after them.
  load_mpv_library_ahead();
  view_ = window->centralWidget();
  widget_ = new VideoWidget(window, QColor(background));
  if (view_) widget_->setGeometry(view_->geometry());
  widget_->lower();
  if (view_) {
    follower_ = new ViewFollower(view_, widget_);
    view_->installEventFilter(follower_);
  }
  widget_->show();
}

VideoLayer::~VideoLayer() = default;

int VideoLayer::prepare_engine(VideoEngine& engine, double width, double height) {
  VideoWidget* widget = widget_;
  if (!widget || !widget->wait_ready(kGlReadyWaitMs)) throw EngineError("contexte OpenGL du lecteur jamais initialise");
  auto context = on_gui([&]() -> std::shared_ptr<RenderContext> {
    // Checked again, since destroy() may have cleared the widget between the wait and this call.
    if (!widget_) throw EngineError("contexte OpenGL du lecteur jamais initialise");
    widget_->makeCurrent();
    try {
      std::shared_ptr<RenderContext> made;
      engine.with_handle([&](const MpvLibrary&, mpv_handle* ctx) {
        made = std::make_shared<RenderContext>(engine.library(), ctx, widget_->lookup(), width, height);
      });
      // with_handle() skips its function on a closed engine, which leaves `made` null.
      if (!made) throw EngineError("mpv_render_context_create -> closed");
      VideoWidget* w = widget_;
      made->watch([w] { emit w->frame_ready(); });
      render_registry::add(made);
      widget_->doneCurrent();
      return made;
    } catch (...) {
      widget_->doneCurrent();
      throw;
    }
  });
  engine.render_token = context->token();
  // A weak reference lets the context die before its engine: the hook then finds nothing and
  // returns without touching the layer.
  std::weak_ptr<RenderContext> weak = context;
  engine.set_before_destroy([this, weak] {
    auto held = weak.lock();
    if (!held) return;
    on_gui([&] { release_context(held); });
  });
  return context->token();
}

void VideoLayer::release_context(const std::shared_ptr<RenderContext>& context) {
  if (!widget_) {
    context->release();
    return;
  }
  widget_->makeCurrent();
  // Unlinked before the release, so the widget does not keep a context whose framebuffer is gone.
  if (widget_->linked == context) widget_->linked = nullptr;
  context->release();
  widget_->doneCurrent();
}

// An unknown or released token changes nothing, so the previous link stays in place.
bool VideoLayer::link(int token) {
  auto context = render_registry::find(token);
  if (!context || !widget_) return false;
  widget_->linked = context;
  swapchain_ = token;
  return true;
}

bool VideoLayer::place(double x, double y, double width, double height, std::pair<double, double> scale, bool no_commit,
                       double band) {
  scale_ = scale;
  if (!widget_) return true;
  widget_->placement = Placement{x, y, width, height, scale.first, scale.second, band};
  // With `no_commit` the placement is stored but no repaint is requested; it takes effect at the
  // next one.
  if (!no_commit) widget_->update();
  return true;
}

long long VideoLayer::presentations() const {
  // Read once, so that the test and the lookup use the same token.
  int token = swapchain_;
  return token ? presentations_of(token) : 0;
}

long long VideoLayer::presentations_of(int token) { return render_registry::presentations(token); }

// Only unlinks: the context stays registered, and link() can show it again by its token.
void VideoLayer::hide() {
  if (widget_) {
    widget_->linked = nullptr;
    widget_->placement.reset();
    widget_->update();
  }
  swapchain_ = 0;
}

void VideoLayer::destroy() {
  hide();
  // A context left registered would be freed after its widget's OpenGL
  // context is gone, and its engine destroyed with a live render context.
  for (const auto& context : render_registry::all()) release_context(context);
  if (view_ && follower_) view_->removeEventFilter(follower_);
  if (widget_) {
    widget_->hide();
    // Deletion is left to the event loop and comes after the contexts are released, as their frame
    // notices hold a raw pointer to this widget.
    widget_->deleteLater();
  }
  widget_ = nullptr;
  follower_ = nullptr;
}

}  // namespace vesk::player
