// The native player's playback as the application runs it (libmpv's render
// API into the fixed surface, its box scaled into the video widget of a
// 1280x720 window), for bench/player_vs_mpv.sh to set beside the mpv
// command-line player. Prints "first_frame_ms=" (since the engine's
// creation) and "open_to_first_frame_ms=" (since the opening in a window
// already on screen: the video layer made, then the engine, as
// NativePlayer opens) once the first picture was presented, plays for
// `seconds`, then prints the frames presented and exits. With --open, the
// window is the application's kind (the web-view layer's, showing a page)
// and the program ends at the first picture: the opening as a user meets it.
// With --compose-only, the plain window composed 30 times a second with no
// engine: the layer's own share of the CPU.
//   player_playback [--open] <clip>|--compose-only [seconds]
#include <QMainWindow>
#include <QOpenGLWidget>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/core/threads.h"
#include "app/player/engine_options.h"
#include "app/player/gui_relay.h"
#include "app/player/native_player.h"
#include "app/player/player_geometry.h"
#include "app/player/screen_measures.h"
#include "app/player/video_layer.h"
#include "platform/webview/webview_app.h"

using namespace vesk;
using namespace vesk::player;

namespace {

void wait_exposed(QMainWindow* window) {
  while (!on_gui([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }))
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// A plain window on screen.
QMainWindow* show_window() {
  QMainWindow* window = on_gui([] {
    auto* w = new QMainWindow();
    w->setCentralWidget(new QWidget());
    w->setGeometry(0, 0, 1280, 720);
    w->show();
    return w;
  });
  wait_exposed(window);
  return window;
}

// The application's kind of main window: a web view showing its page.
QMainWindow* show_page_window(webview::WebViewApp& app) {
  webview::WindowOptions o;
  o.title = "player bench";
  o.html = "<!doctype html><body style='background: transparent'></body>";
  o.x = 0;
  o.y = 0;
  o.width = 1280;
  o.height = 720;
  webview::WebWindow& page = app.create_window(o);
  page.evaluate_js("1");  // loaded
  QMainWindow* window = on_gui([&] { return page.native(); });
  wait_exposed(window);
  return window;
}

// The window and its video layer, as the application makes them.
std::pair<QMainWindow*, std::unique_ptr<VideoLayer>> open_window() {
  QMainWindow* window = show_window();
  return {window, on_gui([&] { return std::make_unique<VideoLayer>(window); })};
}

// What the window costs to compose alone: the video widget repainted 30
// times a second with nothing to draw but its background, no engine.
void compose_only(double seconds) {
  auto [window, layer] = open_window();
  std::atomic<long long> swaps{0};
  auto timer = on_gui([&, w = window] {
    auto* widget = layer->widget();
    QObject::connect(widget, &QOpenGLWidget::frameSwapped, widget, [&] { ++swaps; });
    auto* t = new QTimer(w);
    QObject::connect(t, &QTimer::timeout, widget, [widget] { widget->update(); });
    t->start(1000 / 30);
    return t;
  });
  std::printf("first_frame_ms=0.0\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  std::printf("frames=%lld\n", swaps.load());
  std::fflush(stdout);
  on_gui([&, w = window] {
    timer->stop();
    layer->destroy();
    delete w;
  });
}

void play(webview::WebViewApp& app, const std::string& clip, double seconds, bool page_window) {
  QMainWindow* window = page_window ? show_page_window(app) : show_window();
  // The opening: the layer comes with the first engine (NativePlayer::ensure_layer).
  const auto open_at = std::chrono::steady_clock::now();
  std::unique_ptr<VideoLayer> layer = on_gui([&] { return std::make_unique<VideoLayer>(window); });
  const double scale = on_gui([&] { return window->devicePixelRatioF(); });
  const PixelSize surface = surface_size(scale, largest_screen());
  VideoEngine::set_render_setup([&](VideoEngine& e) { layer->prepare_engine(e, surface.first, surface.second); });
  const PlayerGeometry g = player_geometry({0, 0, 1280, 720}, scale, surface, std::nullopt);
  const auto opened_at = std::chrono::steady_clock::now();
  auto engine = std::make_unique<VideoEngine>(*mpv_library_path(),
                                              MpvOptions{{"vo", "libmpv"},
                                                         {"ao", "null"},
                                                         {"hwdec", "no"},
                                                         {"keep-open", "yes"},
                                                         {"terminal", "no"},
                                                         {"video-margin-ratio-left", six_digits(g.margins.left)},
                                                         {"video-margin-ratio-top", six_digits(g.margins.top)},
                                                         {"video-margin-ratio-right", six_digits(g.margins.right)},
                                                         {"video-margin-ratio-bottom", six_digits(g.margins.bottom)}});
  if (!engine->open(clip, 60)) throw std::runtime_error("cannot open " + clip);
  const int token = engine->render_token;
  on_gui([&] {
    layer->link(token);
    layer->place(g.pose.x, g.pose.y, g.pose.clip_width, g.pose.clip_height, {g.pose.scale_x, g.pose.scale_y}, false,
                 g.pose.band);
  });
  while (VideoLayer::presentations_of(token) < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto shown_at = std::chrono::steady_clock::now();
  std::printf("first_frame_ms=%.1f open_to_first_frame_ms=%.1f\n",
              std::chrono::duration<double, std::milli>(shown_at - opened_at).count(),
              std::chrono::duration<double, std::milli>(shown_at - open_at).count());
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  std::printf("frames=%lld\n", VideoLayer::presentations_of(token));
  std::fflush(stdout);
  on_gui([&] { layer->hide(); });
  engine->close();
  on_gui([&] {
    layer->destroy();
    if (!page_window) delete window;
  });
}

}  // namespace

int main(int argc, char** argv) {
  const bool open_only = argc > 1 && std::string(argv[1]) == "--open";
  const int first = open_only ? 2 : 1;
  if (argc <= first) {
    std::fprintf(stderr, "usage: %s [--open] <clip>|--compose-only [seconds]\n", argv[0]);
    return 2;
  }
  const std::string clip = argv[first];
  const double seconds = open_only ? 0.0 : argc > first + 1 ? std::atof(argv[first + 1]) : 10.0;
  webview::WebViewApp app(argc, argv, {.quit_on_last_window_closed = false});
  int status = 0;
  std::thread runner([&] {
    run_guarded("player_playback", [&] {
      try {
        if (clip == "--compose-only") {
          compose_only(seconds);
        } else {
          play(app, clip, seconds, open_only);
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "player_playback: %s\n", e.what());
        status = 1;
      }
    });
    app.quit();
  });
  app.run();
  runner.join();
  return status;
}
