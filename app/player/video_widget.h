#pragma once
// The OpenGL widget under the page's web view. Each paint lets every render
// context with a new frame render it, clears to the background colour, and
// copies the linked context's zone, scaled, onto the placed rectangle with
// one framebuffer blit (linear filtering; an unscaled copy is a straight
// copy). A new frame of a context that is not linked is rendered as its
// notice arrives, without a repaint. It never takes mouse input.
#include <QColor>
#include <QOpenGLWidget>
#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "app/player/render_context.h"

namespace vesk::player {

// Where the linked picture goes: the zone `clip` (surface pixels, from the
// surface's top-left corner) lands at `origin` (widget pixels from the top-left
// corner), scaled by `scale` (widget pixels per surface pixel). The zone's
// outer `band` (surface pixels, each side) only feeds the filtering at the
// box's edges: it is not drawn, so the page around the hole keeps its pixels.
struct Placement {
  double x = 0, y = 0;
  double clip_width = 0, clip_height = 0;
  double scale_x = 1.0, scale_y = 1.0;
  double band = 0;
};

// glBlitFramebuffer's source and destination rectangles (X0, Y0, X1, Y1).
struct BlitRects {
  std::array<long long, 4> src{};
  std::array<long long, 4> dst{};
  bool operator==(const BlitRects&) const = default;
  // Both rectangles have the same width and height and run the same way:
  // every destination pixel is one source pixel, so linear filtering gives
  // exactly what nearest does.
  bool copies_unscaled() const;
};

// The blit's filter: nearest for an unscaled copy, which software OpenGL
// (Mesa llvmpipe) then does as a plain memory copy instead of sampling each
// pixel through a shader; linear for a scaled one.
unsigned blit_filter(const BlitRects& rects);

// The rectangles for `placement` into a target `target_height` pixels high
// from a flipped framebuffer `fbo_height` pixels high; each edge rounded
// half to even, nothing clamped.
BlitRects blit_rects(const Placement& placement, long long target_height, long long fbo_height);
// The part of the blit's destination that is drawn (X0, Y0, X1, Y1): the
// destination less the scaled band, each edge rounded half to even.
std::array<long long, 4> shown_area(const Placement& placement, long long target_height);

class VideoWidget : public QOpenGLWidget {
  Q_OBJECT

 public:
  VideoWidget(QWidget* parent, const QColor& background);
  // Frees every render context first: they cannot outlive the OpenGL context.
  ~VideoWidget() override;

  // Waits up to `timeout_ms` for the OpenGL context (initializeGL done).
  bool wait_ready(int timeout_ms);
  GlProcLookup lookup() const { return lookup_; }

  std::shared_ptr<RenderContext> linked;
  std::optional<Placement> placement;
  const QColor& background() const { return background_; }

 signals:
  // A render context has a new frame (emitted from libmpv's thread).
  void frame_ready();

 protected:
  void initializeGL() override;
  void paintGL() override;

 private:
  void on_frame_ready();
  void render_due_frames();
  // The widget's OpenGL context is about to go (the widget or its window is
  // deleted): every render context is freed while it is current.
  void release_render_contexts();
  QColor background_;
  GlProcLookup lookup_ = nullptr;
  std::mutex ready_mutex_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
};

// Keeps the widget on the web view's geometry and at the bottom of the window.
class ViewFollower : public QObject {
  Q_OBJECT

 public:
  ViewFollower(QWidget* view, QWidget* widget);
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* view_;
  QWidget* widget_;
};

}  // namespace vesk::player
