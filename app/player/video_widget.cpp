#include "app/player/video_widget.h"

#include <QEvent>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <cmath>
#include <vector>

#include "app/core/logger.h"
#include "app/core/threads.h"

namespace vesk::player {
namespace {
long long nearest(double v) { return static_cast<long long>(std::nearbyint(v)); }
}  // namespace

BlitRects blit_rects(const Placement& p, long long target_height, long long fbo_height) {
  BlitRects r;
  const auto clip_w = static_cast<long long>(p.clip_width);
  const auto clip_h = static_cast<long long>(p.clip_height);
  r.src = {0, fbo_height - clip_h, clip_w, fbo_height};
  const auto hc = static_cast<double>(target_height);
  r.dst = {nearest(p.x), nearest(hc - p.y - p.clip_height * p.scale_y), nearest(p.x + p.clip_width * p.scale_x),
           nearest(hc - p.y)};
  return r;
}

std::array<long long, 4> shown_area(const Placement& p, long long target_height) {
  const auto hc = static_cast<double>(target_height);
  return {nearest(p.x + p.band * p.scale_x), nearest(hc - p.y - (p.clip_height - p.band) * p.scale_y),
          nearest(p.x + (p.clip_width - p.band) * p.scale_x), nearest(hc - p.y - p.band * p.scale_y)};
}

bool BlitRects::copies_unscaled() const {
  return src[2] - src[0] == dst[2] - dst[0] && src[3] - src[1] == dst[3] - dst[1];
}

unsigned blit_filter(const BlitRects& rects) { return rects.copies_unscaled() ? GL_NEAREST : GL_LINEAR; }

VideoWidget::VideoWidget(QWidget* parent, const QColor& background) : QOpenGLWidget(parent), background_(background) {
  setAttribute(Qt::WA_TransparentForMouseEvents, true);
  connect(this, &VideoWidget::frame_ready, this, &VideoWidget::on_frame_ready, Qt::QueuedConnection);
}

VideoWidget::~VideoWidget() {
  release_render_contexts();
  // The base class destroys the OpenGL context after this object is gone:
  // its notice must not call back into what is left of it.
  if (context()) disconnect(context(), nullptr, this, nullptr);
}

void VideoWidget::release_render_contexts() {
  if (!context()) return;
  makeCurrent();
  linked = nullptr;
  for (const auto& context : render_registry::all()) context->release();
  doneCurrent();
}

bool VideoWidget::wait_ready(int timeout_ms) {
  std::unique_lock lock(ready_mutex_);
  return ready_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return ready_; });
}

void VideoWidget::initializeGL() {
  connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &VideoWidget::release_render_contexts,
          Qt::DirectConnection);
  try {
    lookup_ = gl_proc_lookup(QGuiApplication::platformName().toStdString());
  } catch (...) {
    // The widget never becomes ready; preparing an engine then reports it.
    app_log().warning("lecteur linux : " + current_exception_message());
    return;
  }
  std::lock_guard lock(ready_mutex_);
  ready_ = true;
  ready_cv_.notify_all();
}

void VideoWidget::render_due_frames() {
  for (const auto& context : render_registry::all()) {
    if (context->due) context->render_if_due();
  }
}

void VideoWidget::on_frame_ready() {
  if (!context()) {
    update();
    return;
  }
  // A frozen window does not paint; mpv's new frames are still drawn, so
  // that the picture is ready when the window paints again.
  const bool frozen = isVisible() && !updatesEnabled();
  // A frame of an engine that is not shown is drawn at once: a repaint would
  // compose the whole window (the page over the video, in software on many
  // machines) to show nothing new, and an opening waits for that frame
  // before it links the engine.
  std::shared_ptr<RenderContext> shown = linked;
  bool shown_due = false;
  std::vector<std::shared_ptr<RenderContext>> now;
  for (const auto& context : render_registry::all()) {
    if (!context->due) continue;
    if (context == shown && !frozen) shown_due = true;
    else now.push_back(context);
  }
  if (!now.empty()) {
    makeCurrent();
    for (const auto& context : now) context->render_if_due();
    doneCurrent();
  }
  if (shown_due) update();
}

void VideoWidget::paintGL() {
  QOpenGLExtraFunctions* f = context()->extraFunctions();
  render_due_frames();
  const GLuint target = defaultFramebufferObject();
  f->glBindFramebuffer(GL_FRAMEBUFFER, target);
  f->glClearColor(static_cast<float>(background_.redF()), static_cast<float>(background_.greenF()),
                  static_cast<float>(background_.blueF()), 1.0F);
  f->glClear(GL_COLOR_BUFFER_BIT);
  std::shared_ptr<RenderContext> shown = linked;
  if (!shown || !shown->framebuffer() || !placement) return;
  const auto height_px = static_cast<long long>(std::nearbyint(height() * devicePixelRatioF()));
  BlitRects r = blit_rects(*placement, height_px, shown->height());
  const auto area = shown_area(*placement, height_px);
  f->glBindFramebuffer(GL_READ_FRAMEBUFFER, shown->framebuffer()->handle());
  f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
  f->glEnable(GL_SCISSOR_TEST);
  f->glScissor(static_cast<GLint>(area[0]), static_cast<GLint>(area[1]), static_cast<GLsizei>(area[2] - area[0]),
               static_cast<GLsizei>(area[3] - area[1]));
  f->glBlitFramebuffer(static_cast<GLint>(r.src[0]), static_cast<GLint>(r.src[1]), static_cast<GLint>(r.src[2]),
                       static_cast<GLint>(r.src[3]), static_cast<GLint>(r.dst[0]), static_cast<GLint>(r.dst[1]),
                       static_cast<GLint>(r.dst[2]), static_cast<GLint>(r.dst[3]), GL_COLOR_BUFFER_BIT, blit_filter(r));
  f->glDisable(GL_SCISSOR_TEST);
  f->glBindFramebuffer(GL_FRAMEBUFFER, target);
  shown->report_swap();
}

ViewFollower::ViewFollower(QWidget* view, QWidget* widget) : QObject(widget), view_(view), widget_(widget) {}

bool ViewFollower::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
    widget_->setGeometry(view_->geometry());
    widget_->lower();
  }
  return false;
}

}  // namespace vesk::player
