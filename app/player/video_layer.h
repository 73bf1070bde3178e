#pragma once
// The video layer of the main window: the video widget under the web view,
// the engines' render contexts, which one is shown and where.
//
// GUI thread: the constructor, link(), place(), hide(), destroy().
// prepare_engine(): the thread that creates an engine; its release hook: the
// thread that closes it. presentations()/presentations_of(): any thread.
#include <QPointer>
#include <QString>
#include <atomic>
#include <utility>

#include "app/player/player_geometry.h"
#include "app/player/video_engine.h"
#include "app/player/video_widget.h"

class QMainWindow;

namespace vesk::player {

// How long preparing an engine waits for the widget's OpenGL context.
inline constexpr int kGlReadyWaitMs = 5000;

// Writes the picture's box to `engine` (its four video-margin-ratio-*
// properties) and has the engine's frame drawn again for it (any thread).
// A paused engine draws its one frame for new margins only if the GUI thread
// renders it within mpv's short wait: a busy one (a full-screen switch on a
// loaded machine) would otherwise leave the frame of the old box on screen.
void write_box_margins(VideoEngine& engine, const MarginRatios& margins);

class VideoLayer {
 public:
  // Makes the widget a sibling of the web view (the window's central
  // widget), on its geometry and under it, and shows it.
  VideoLayer(QMainWindow* window, const QString& background = "#000000");
  ~VideoLayer();
  VideoLayer(const VideoLayer&) = delete;
  VideoLayer& operator=(const VideoLayer&) = delete;

  // Gives `engine` its render context of `width` x `height` (the fixed
  // surface), registers it and installs the engine's release hook; returns the
  // token. Throws EngineError("contexte OpenGL du lecteur jamais initialise")
  // after 5 s without an OpenGL context, or mpv's refusal.
  int prepare_engine(VideoEngine& engine, double width, double height);

  // Shows the context of `token`; false (nothing changes) for an unknown token.
  bool link(int token);
  // Places the linked zone, drawn less its `band`; repaints unless `no_commit`.
  bool place(double x, double y, double width, double height, std::pair<double, double> scale = {1.0, 1.0},
             bool no_commit = false, double band = 0);
  long long presentations() const;
  static long long presentations_of(int token);
  // Unlinks and unplaces; frees nothing.
  void hide();
  // Frees every render context still registered (their engines' hooks then
  // find nothing to do), removes the follower and deletes the widget.
  void destroy();

  int swapchain() const { return swapchain_; }
  std::pair<double, double> scale() const { return scale_; }
  VideoWidget* widget() const { return widget_; }

 private:
  void release_context(const std::shared_ptr<RenderContext>& context);
  QPointer<VideoWidget> widget_;
  QPointer<QWidget> view_;
  ViewFollower* follower_ = nullptr;
  std::atomic<int> swapchain_{0};
  std::pair<double, double> scale_{1.0, 1.0};
};

}  // namespace vesk::player
