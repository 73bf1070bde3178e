// The real program on a desktop of its own with a window manager (openbox),
// at a device pixel ratio of 1 and of 1.5: a file opened in the Player tab
// lies exactly under the page's hole, follows it when the page scrolls and
// when the window is resized, ignores a stale move, goes full screen and
// back, and the page gets the playback state about ten times a second while
// it plays and nothing once it is closed. Everything is read back from the
// display itself (the root window), and the user's actions are real clicks
// and keys sent to the X server.
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/shell/app_process.h"
#include "tests/shell/x11_window.h"
#include "tests/support/devtools_client.h"
#include "tests/support/media.h"
#include "tests/support/player_media.h"
#include "tests/support/private_desktop.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::PrivateDesktop;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
  for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(100ms))
    if (done()) return true;
  return done();
}

struct Box {
  double x = 0, y = 0, width = 0, height = 0;
};

// Colour classes of the quadrant clip as they show on screen (under the
// page's banner too, which darkens them).
bool reddish(QColor c) { return c.red() > c.green() + 50 && c.red() > c.blue() + 50; }
bool limish(QColor c) { return c.green() > c.red() + 50 && c.green() > c.blue() + 50; }
bool bluish(QColor c) { return c.blue() > c.red() + 50 && c.blue() > c.green() + 50; }

// The first and last column of row `y` between x0 and x1 where `is` holds.
std::optional<std::pair<int, int>> span_in_row(const QImage& shot, int y, int x0, int x1,
                                               const std::function<bool(QColor)>& is) {
  std::optional<std::pair<int, int>> span;
  for (int x = std::max(0, x0); x <= std::min(shot.width() - 1, x1); ++x) {
    if (!is(shot.pixelColor(x, y))) continue;
    if (!span) span = std::pair{x, x};
    span->second = x;
  }
  return span;
}

std::optional<std::pair<int, int>> span_in_column(const QImage& shot, int x, int y0, int y1,
                                                  const std::function<bool(QColor)>& is) {
  std::optional<std::pair<int, int>> span;
  for (int y = std::max(0, y0); y <= std::min(shot.height() - 1, y1); ++y) {
    if (!is(shot.pixelColor(x, y))) continue;
    if (!span) span = std::pair{y, y};
    span->second = y;
  }
  return span;
}

// How far each edge of the picture is from the box's (screen pixels), looked
// for up to `margin` outside the box; the largest of the four, or a large
// number when an edge is not found.
struct EdgeReport {
  double worst = 1e9;
  std::string text;
};

EdgeReport edges_against(const QImage& shot, const Box& b, int margin = 30) {
  // The hole's edges as the page paints them: on whole pixels.
  const double right_edge = std::round(b.x + b.width), bottom_edge = std::round(b.y + b.height);
  const Box edges{std::round(b.x), std::round(b.y), right_edge - std::round(b.x), bottom_edge - std::round(b.y)};
  const int left = static_cast<int>(edges.x), top = static_cast<int>(edges.y);
  const int right = static_cast<int>(right_edge), bottom = static_cast<int>(bottom_edge);
  // Red spans the left half at 30 % of the height, lime the right half; blue
  // spans the bottom half of the left quarter column.
  auto red = span_in_row(shot, top + static_cast<int>(edges.height * 0.3), left - margin, right + margin, reddish);
  auto lime = span_in_row(shot, top + static_cast<int>(b.height * 0.3), left - margin, right + margin, limish);
  auto red_column =
      span_in_column(shot, left + static_cast<int>(b.width * 0.25), top - margin, bottom + margin, reddish);
  auto blue = span_in_column(shot, left + static_cast<int>(b.width * 0.25), top - margin, bottom + margin, bluish);
  EdgeReport r;
  if (!red || !lime || !red_column || !blue) {
    r.text = "picture not found";
    return r;
  }
  const double d_left = red->first - edges.x;
  const double d_right = (lime->second + 1) - right_edge;
  const double d_top = red_column->first - edges.y;
  const double d_bottom = (blue->second + 1) - bottom_edge;
  r.worst = std::max({std::abs(d_left), std::abs(d_right), std::abs(d_top), std::abs(d_bottom)});
  r.text = "left " + std::to_string(d_left) + ", right " + std::to_string(d_right) + ", top " + std::to_string(d_top) +
           ", bottom " + std::to_string(d_bottom);
  return r;
}

fs::path screenshot_path(const std::string& name) { return fs::path(VESK_TEST_BUILD_DIR) / "screenshots" / name; }

class PlayerComposition : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    desktop = std::make_unique<PrivateDesktop>(PrivateDesktop::Parts{.window_manager = true});
    for (const auto& [k, v] : desktop->env()) app.env[k] = v;
    app.env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
    app.env["QT_QPA_PLATFORM"] = "xcb";
    app.env["QT_SCALE_FACTOR"] = std::string(GetParam());
    app.env["QTWEBENGINE_REMOTE_DEBUGGING"] = "127.0.0.1:" + std::to_string(debug_port.port());
    // The player logs the switches and every placement of the picture.
    app.env["VESK_DIAG_FS"] = "1";
    app.env["VESK_DIAG_DEPLACEMENT"] = "1";
    app.start({});
    auto target = test::wait_for_devtools_page(debug_port.port(), "http://127.0.0.1:", 60s);
    ASSERT_TRUE(target) << app.err();
    page = std::make_unique<test::DevToolsPage>((*target)["webSocketDebuggerUrl"].get<std::string>());
    ASSERT_TRUE(holds("!!(window.veskApi && veskApi.ready && document.getElementById('player-open'))", 60s));
    ASSERT_TRUE(eventually([&] { return window_box().has_value(); })) << app.err();
    ratio = page->evaluate("window.devicePixelRatio").get<double>();
    // The same window on the screen at both ratios.
    resize_window(1300, 900);
  }

  bool holds(const std::string& condition, std::chrono::milliseconds timeout = 30s) {
    return eventually([&] { return page->evaluate(condition) == true; }, timeout);
  }
  std::optional<test::ScreenBox> window_box() {
    for (const auto& b : test::viewable_boxes(app.pid(), desktop->display().c_str()))
      if (b.width >= test::kMinAppWindowSide && b.height >= test::kMinAppWindowSide) return b;
    return std::nullopt;
  }
  // An element's box on the screen, in screen pixels.
  Box on_screen(const std::string& selector) {
    Json r = page->evaluate("(() => { const b = document.querySelector('" + selector +
                            "').getBoundingClientRect(); return [b.left, b.top, b.width, b.height]; })()");
    auto w = window_box().value_or(test::ScreenBox{});
    return {w.x + r[0].get<double>() * ratio, w.y + r[1].get<double>() * ratio, r[2].get<double>() * ratio,
            r[3].get<double>() * ratio};
  }
  void xdo(const std::vector<std::string>& argv) {
    std::vector<std::string> full{"xdotool"};
    full.insert(full.end(), argv.begin(), argv.end());
    auto run = desktop->run(full);
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }
  void resize_window(int width, int height) {
    xdo({"getactivewindow", "windowmove", "0", "0", "windowsize", std::to_string(width), std::to_string(height)});
    ASSERT_TRUE(eventually([&] { return window_box().value_or(test::ScreenBox{}).width == width; }))
        << window_box().value_or(test::ScreenBox{}).width;
  }
  void click(const std::string& selector) {
    Box b = on_screen(selector);
    xdo({"mousemove", std::to_string(static_cast<int>(b.x + b.width / 2)),
         std::to_string(static_cast<int>(b.y + b.height / 2)), "click", "1"});
  }
  QImage grab(const std::string& name = "") {
    const fs::path png = name.empty() ? fs::path(app.root().path() / "grab.png") : screenshot_path(name);
    EXPECT_TRUE(desktop->screenshot(png));
    return QImage(QString::fromStdString(png.string())).convertToFormat(QImage::Format_RGB32);
  }
  // Waits until the picture's edges are within 1 px of `selector`'s box.
  EdgeReport settles_on(const std::string& selector, const std::string& screenshot = "") {
    EdgeReport last;
    eventually(
        [&] {
          last = edges_against(grab(), on_screen(selector));
          return last.worst <= 1.0;
        },
        60s);
    if (!screenshot.empty()) grab(screenshot);
    return last;
  }
  // The holes (screen pixels) the player was moved to while full screen
  // was on, from its log.
  std::vector<Box> full_screen_moves() {
    std::vector<Box> holes;
    bool on = false;
    std::istringstream log(test::read_file(app.data_root() / "app.log"));
    for (std::string line; std::getline(log, line);) {
      if (line.find("| backend | debut | on=") != std::string::npos) {
        on = line.find("on=True") != std::string::npos;
        continue;
      }
      // "... diag move | seq=5 | <ms> | x | y | width | height | transition=False"
      const size_t at = line.find("diag move | ");
      if (!on || at == std::string::npos) continue;
      std::vector<double> fields;
      std::istringstream parts(line.substr(at));
      for (std::string part; std::getline(parts, part, '|');) fields.push_back(std::atof(part.c_str()));
      if (fields.size() >= 7) holes.push_back({fields[3], fields[4], fields[5], fields[6]});
    }
    return holes;
  }
  std::string name_of(const std::string& what) {
    std::string scale = GetParam();
    for (char& c : scale)
      if (c == '.') c = '_';
    return "player_" + what + "_x" + scale + ".png";
  }

  test::AppProcess app;
  test::ReservedLoopbackPort debug_port;
  std::unique_ptr<PrivateDesktop> desktop;
  std::unique_ptr<test::DevToolsPage> page;
  double ratio = 1.0;
};

TEST_P(PlayerComposition, TheVideoFollowsTheHoleGoesFullScreenAndBackAndThePageGetsItsState) {
  EXPECT_NEAR(ratio, std::stod(GetParam()), 0.01);
  click(".tabs button[data-tab=\"player\"]");
  ASSERT_TRUE(holds("document.documentElement.dataset.tab === 'player'"))
      << grab(name_of("tab")).width() << " window at " << window_box().value_or(test::ScreenBox{}).x << ","
      << window_box().value_or(test::ScreenBox{}).y;
  // Room to scroll under the player, and a hole of the picture's proportion
  // so that the picture's edges are the hole's.
  page->evaluate(
      "(() => { const s = document.createElement('div'); s.style.height = '1500px'; "
      "document.getElementById('player-stage').after(s); const h = document.getElementById('player-hole'); "
      "h.style.width = '60%'; h.style.aspectRatio = '16 / 9'; h.style.height = 'auto'; return true; })()");
  // Every "state" message the page receives, with its time.
  page->evaluate(
      "(() => { window.__states = []; const own = window.onLecteurMessage; window.onLecteurMessage = (m) => { "
      "if (m && m.type === 'state') window.__states.push(performance.now()); return own(m); }; return true; })()");

  click("#player-path");
  xdo({"type", "--delay", "0", test::long_quadrant_clip().string()});
  click("#player-open");
  ASSERT_TRUE(holds("document.getElementById('player-close').disabled === false", 60s))
      << page->evaluate("document.getElementById('player-note').textContent").dump();
  // Open plays: paused at the start again, the page's seek bar under the
  // hole draws no fill that the edges could be taken for.
  ASSERT_TRUE(holds("document.getElementById('player-play').textContent === 'Pause'"));
  click("#player-play");
  ASSERT_TRUE(holds("document.getElementById('player-play').textContent === 'Play'"));
  page->evaluate("veskApi.player_command({action: 'seek', value: 0}), true");
  ASSERT_TRUE(holds("document.getElementById('player-seek').value === '0'"));

  EdgeReport windowed = settles_on("#player-hole", name_of("windowed"));
  EXPECT_LE(windowed.worst, 1.0) << windowed.text;

  // Scrolling the tab with the mouse wheel: the hole rises (staying whole
  // in the tab), the picture follows.
  const double top_before = on_screen("#player-hole").y;
  Box main = on_screen("main");
  xdo({"mousemove", std::to_string(static_cast<int>(main.x + main.width / 2)),
       std::to_string(static_cast<int>(main.y + main.height - 40)), "click", "5"});
  ASSERT_TRUE(eventually([&] { return on_screen("#player-hole").y < top_before - 20; }));
  ASSERT_GT(on_screen("#player-hole").y, on_screen("main").y) << "scrolled too far for the test";
  EdgeReport scrolled = settles_on("#player-hole");
  EXPECT_LE(scrolled.worst, 1.0) << scrolled.text;
  page->evaluate("document.querySelector('main').scrollTop = 0, true");

  // A smaller window: the hole narrows and the picture is drawn for it.
  const double width_before = on_screen("#player-hole").width;
  resize_window(1000, 900);
  ASSERT_TRUE(eventually([&] { return on_screen("#player-hole").width < width_before - 10; }))
      << width_before << " -> " << on_screen("#player-hole").width << " in a window of "
      << window_box().value_or(test::ScreenBox{}).width;
  EdgeReport resized = settles_on("#player-hole", name_of("resized"));
  EXPECT_LE(resized.worst, 1.0) << resized.text;

  // Full screen from the page's button: the window covers the screen and so
  // does the picture (the screen is 16:10, the clip 16:9: bands above and below).
  click("#player-fullscreen");
  ASSERT_TRUE(eventually([&] {
    auto w = window_box();
    return w && w->width == 1600 && w->height == 1000;
  })) << "the window did not go full screen: "
      << page->evaluate("document.documentElement.className").dump() << " "
      << window_box().value_or(test::ScreenBox{}).width << "\n"
      << test::read_file(app.data_root() / "app.log");
  const Box screen_picture{0, 50, 1600, 900};
  // Nothing of the page is drawn around the picture: its edges are looked
  // for over the whole band, so that a frame still drawn for the window's box
  // (the picture at the top of the screen) reads as 50 px off, not as the
  // limit of the search.
  const int band = 50;
  // A loaded machine can take a long while to repaint a screen-sized
  // picture; the last grab is the one saved and judged.
  eventually([&] { return edges_against(grab(), screen_picture, band).worst <= 1.0; }, 120s);
  EdgeReport full = edges_against(grab(name_of("fullscreen")), screen_picture, band);
  EXPECT_LE(full.worst, 1.0) << full.text << "\n" << test::read_file(app.data_root() / "app.log");
  // Never a hole measured in the window of before, which the window manager
  // had not resized yet.
  for (const Box& hole : full_screen_moves())
    EXPECT_TRUE(hole.x == 0 && hole.y == 0 && hole.width >= 1599 && hole.height >= 999)
        << "moved to " << hole.x << "," << hole.y << " " << hole.width << "x" << hole.height << " in full screen";

  // Escape: back to the window, the picture back in the hole.
  xdo({"key", "Escape"});
  ASSERT_TRUE(eventually([&] {
    auto w = window_box();
    return w && w->width < 1600;
  })) << "the window stayed full screen";
  EdgeReport back = settles_on("#player-hole", name_of("back"));
  EXPECT_LE(back.worst, 1.0) << back.text;
  // The diagnostic switches are on: the page has sent its movement samples
  // and each switch's timeline, which the log holds beside the backend's.
  EXPECT_TRUE(eventually([&] {
    const std::string log = test::read_file(app.data_root() / "app.log");
    return log.find("diag deplacement | page | ") != std::string::npos &&
           log.find(" | page | demande | on=true") != std::string::npos &&
           log.find(" | page | degele | ") != std::string::npos;
  })) << test::read_file(app.data_root() / "app.log");

  // Playing: the page gets the state again and again without asking. Its
  // rate, about ten a second, is measured by the composition benchmark;
  // here a floor of five in three seconds, which a push that stalls or slows
  // to a crawl (one every 1.5 s gives two) does not reach, while a loaded
  // machine that delays some of the ten a second still does. The clip is the
  // long one: a picture that stops at the clip's end changes its state no
  // more, so a short clip ending inside the three seconds counts too few.
  click("#player-play");
  ASSERT_TRUE(holds("document.getElementById('player-play').textContent === 'Pause'"));
  const std::string t0 = std::to_string(page->evaluate("performance.now()").get<double>());
  ASSERT_TRUE(holds("performance.now() >= " + t0 + " + 3000", 30s));
  const Json pushed = page->evaluate("window.__states.filter((t) => t >= " + t0 + " && t < " + t0 + " + 3000).length");
  EXPECT_GE(pushed.get<int>(), 5) << "state messages in 3 s";

  // A stale measurement is ignored: the newer one's (smaller) hole stays.
  page->evaluate(
      "(() => { const b = document.getElementById('player-hole').getBoundingClientRect(); "
      "return veskApi.player_move({rect: {x: b.left + 40, y: b.top + 20, width: b.width - 80, height: b.height - 45}, "
      "seq: 1e9}).then(() => veskApi.player_move({rect: {x: b.left, y: b.top, width: b.width, height: b.height}, "
      "seq: 1e9 - 1})).then(() => { window.__moved = true; }); })()");
  ASSERT_TRUE(holds("window.__moved === true"));
  Box newer = on_screen("#player-hole");
  newer = {newer.x + 40 * ratio, newer.y + 20 * ratio, newer.width - 80 * ratio, newer.height - 45 * ratio};
  EdgeReport stale = {};
  eventually(
      [&] {
        stale = edges_against(grab(), newer);
        return stale.worst <= 1.0;
      },
      10s);
  grab(name_of("stale_move"));
  EXPECT_LE(stale.worst, 1.0) << "the older measurement moved the picture: " << stale.text;

  // Close: no state message after the page's close has been answered.
  click("#player-close");
  ASSERT_TRUE(holds("document.getElementById('status').textContent === 'Player closed'"));
  page->evaluate("window.__closedAt = performance.now(), true");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(page->evaluate("window.__states.filter((t) => t > window.__closedAt).length"), 0);

  EXPECT_TRUE(test::request_close_of_windows(app.pid(), desktop->display().c_str()));
  EXPECT_EQ(app.wait(60s), 0) << app.err();
}

INSTANTIATE_TEST_SUITE_P(Scales, PlayerComposition, ::testing::Values("1", "1.5"),
                         [](const auto& info) { return std::string(info.param) == "1" ? "Ratio1" : "Ratio1_5"; });

}  // namespace
}  // namespace vesk
