// The composition's two costs: how long after a page move the picture is on
// screen at its new place (the video widget's frame swaps are the
// presentation timestamps), for a move of the same size, a resize that keeps
// the hole's proportion (the same box, scaled) and one that changes it (a new
// box that mpv must draw), and the CPU of one pass of the 10 Hz state push
// (engine state, message text, one page evaluation on the GUI thread).
//   player_composition <clip> [rounds]
#include <QMainWindow>
#include <QOpenGLWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "app/core/threads.h"
#include "app/player/gui_relay.h"
#include "app/player/native_player.h"
#include "app/player/player_geometry.h"
#include "app/player/player_messages.h"
#include "platform/webview/webview_app.h"

using namespace vesk;
using namespace vesk::player;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// A page that runs nothing: each evaluation is one task of the GUI thread.
class CountingPage : public PageChannel {
 public:
  Json evaluate_js(const std::string&) override {
    on_gui([&] { ++evaluated; });
    return nullptr;
  }
  std::atomic<long long> evaluated{0};
};

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The calling thread's own CPU (the push runs on a thread of its own).
double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void run(const std::string& clip, int rounds) {
  QMainWindow* window = nullptr;
  on_gui([&] {
    window = new QMainWindow();
    window->setCentralWidget(new QWidget());
    window->setGeometry(0, 0, 1280, 720);
    window->show();
  });
  CountingPage counting;
  PageEvents page;
  page.attach(&counting);
  NativePlayer player([&] { return window; }, page);
  player.extra_options = {{"ao", "null"}};
  Json shown = player.show(Json{{"rect", {{"x", 40}, {"y", 40}, {"width", 640}, {"height", 360}}}, {"source", clip}});
  if (shown["ok"] != true) throw std::runtime_error("show failed: " + shown.dump());

  // Each frame swap of the video widget, with its time.
  std::atomic<long long> swaps{0};
  std::atomic<Clock::rep> last_swap{0};
  on_gui([&] {
    auto* widget = player.layer()->widget();
    QObject::connect(widget, &QOpenGLWidget::frameSwapped, widget, [&] {
      last_swap = Clock::now().time_since_epoch().count();
      ++swaps;
    });
  });
  // The time from the move's start until the widget swapped a frame with
  // the placement that the move asked for (the box of the hole's
  // proportion, not the former one stretched).
  const double scale = on_gui([&] { return window->devicePixelRatioF(); });
  auto latency_of = [&](const Json& rect, long long seq) {
    const PlayerGeometry want = player_geometry(*page_rect(rect), scale, player.surface(), std::nullopt);
    const auto start = Clock::now();
    player.move(Json{{"rect", rect}, {"seq", seq}});
    for (const auto give_up = start + 3s; Clock::now() < give_up;) {
      auto placed = on_gui([&] { return player.shown_placement(); });
      const bool exact = placed && placed->clip_width == want.pose.clip_width &&
                         placed->clip_height == want.pose.clip_height && placed->x == want.pose.x &&
                         placed->scale_x == want.pose.scale_x;
      if (exact) {
        const long long seen = swaps;
        while (swaps == seen && Clock::now() < give_up) std::this_thread::sleep_for(100us);
        return std::chrono::duration<double, std::milli>(Clock::duration(last_swap.load()) - start.time_since_epoch())
            .count();
      }
      std::this_thread::sleep_for(100us);
    }
    std::fprintf(stderr, "a move was not seen on screen within 3 s\n");
    return 3000.0;
  };
  std::vector<double> moved, scaled, reshaped;
  long long seq = 0;
  auto rect_of = [](double x, double width, double height) {
    return Json{{"x", x}, {"y", 40}, {"width", width}, {"height", height}};
  };
  // Each measure leaves from the 640x360 hole at (40, 40) and comes back to it.
  for (int i = 0; i < rounds; ++i) {
    for (const auto& [rect, into] :
         {std::pair{rect_of(70, 640, 360), &moved}, std::pair{rect_of(40, 480, 270), &scaled},
          std::pair{rect_of(40, 560, 360), &reshaped}}) {
      into->push_back(latency_of(rect, ++seq));
      into->push_back(latency_of(rect_of(40, 640, 360), ++seq));
      std::this_thread::sleep_for(50ms);
    }
  }
  std::printf("move_same_size_ms_median=%.1f\nmove_same_proportion_ms_median=%.1f\nmove_new_box_ms_median=%.1f\n",
              median(moved), median(scaled), median(reshaped));

  // The state push while playing: its passes and the process's CPU.
  player.command(Json{{"action", "play"}});
  const long long pushes_before = player.state_pushes();
  const double cpu_before = cpu_seconds();
  const auto wall_before = Clock::now();
  std::this_thread::sleep_for(2s);
  const double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
  const double cpu = cpu_seconds() - cpu_before;
  const long long pushes = player.state_pushes() - pushes_before;
  // One pass measured alone: the engine's state, its text and the evaluation.
  auto engine = player.engine();
  const int passes = 200;
  const double pass_before = thread_cpu_seconds();
  for (int i = 0; i < passes; ++i) page.evaluate(player_message_script(typed_message(engine->state(), "state")));
  const double per_pass_ms = (thread_cpu_seconds() - pass_before) / passes * 1000;
  std::printf(
      "state_pushes_per_s=%.1f\nplaying_process_cpu_percent=%.1f\nstate_pass_cpu_ms=%.3f\n"
      "state_push_cpu_percent_at_10hz=%.2f\n",
      pushes / wall, cpu / wall * 100, per_pass_ms, per_pass_ms * 10 / 1000 * 100);
  std::fflush(stdout);
  player.shutdown();
  on_gui([&] { delete window; });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <clip> [rounds]\n", argv[0]);
    return 2;
  }
  const std::string clip = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  webview::WebViewApp app(argc, argv, {.quit_on_last_window_closed = false});
  int status = 0;
  std::thread runner([&] {
    run_guarded("player_composition", [&] {
      try {
        run(clip, rounds);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "player_composition: %s\n", e.what());
        status = 1;
      }
    });
    app.quit();
  });
  app.run();
  runner.join();
  return status;
}
