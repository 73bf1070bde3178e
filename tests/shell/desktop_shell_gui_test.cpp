// The real program on a desktop of the test's own (openbox, and trayer as
// the tray host): closing to the tray, the tray menu's Open and Quit, closing
// for good where there is no tray, and the question before a close that would
// stop a running job.
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <thread>

#include "app/core/packaged_build.h"
#include "app/core/program_path.h"
#include "app/shell/desktop_integration.h"
#include "platform/desktop.h"
#include "tests/shell/app_process.h"
#include "tests/shell/x11_window.h"
#include "tests/support/devtools_client.h"
#include "tests/support/held_download.h"
#include "tests/support/loopback_server.h"
#include "tests/support/media.h"
#include "tests/support/private_desktop.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::AppProcess;
using test::PrivateDesktop;
using test::read_file;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s) {
  for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(100ms))
    if (done()) return true;
  return done();
}

fs::path screenshot_path(const std::string& name) { return fs::path(VESK_TEST_BUILD_DIR) / "screenshots" / name; }

class DesktopShell : public ::testing::Test {
 protected:
  void start(PrivateDesktop::Parts parts, const std::vector<std::string>& args = {}) {
    desktop = std::make_unique<PrivateDesktop>(parts);
    for (const auto& [k, v] : desktop->env()) app.env[k] = v;
    if (desktop->bus_address().empty()) app.env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
    app.env["QT_QPA_PLATFORM"] = "xcb";
    app.env["QTWEBENGINE_REMOTE_DEBUGGING"] = "127.0.0.1:" + std::to_string(debug_port.port());
    app.start(args);
    auto target = test::wait_for_devtools_page(debug_port.port(), "http://127.0.0.1:", 60s);
    ASSERT_TRUE(target) << app.err();
    page = std::make_unique<test::DevToolsPage>((*target)["webSocketDebuggerUrl"].get<std::string>());
    test::wait_for_text(app.data_root() / "startup_profile.txt", "frontend_interactive", 60s);
    bool tray_start = std::find(args.begin(), args.end(), "--tray") != args.end();
    if (!tray_start) {
      ASSERT_TRUE(eventually([&] { return window_shown(); })) << app.err();
    }
  }
  const char* display() const { return desktop->display().c_str(); }
  bool window_shown() const { return !test::viewable_windows(app.pid(), display()).empty(); }
  bool running() { return !app.wait(0ms); }
  std::string log() const { return read_file(app.data_root() / "app.log"); }
  // Right-clicks the tray icon (the program's one small window) and waits
  // for the menu that opens.
  void open_tray_menu() {
    auto boxes = test::viewable_boxes(app.pid(), display());
    auto icon = std::find_if(boxes.begin(), boxes.end(), [](const test::ScreenBox& b) {
      return b.width < test::kMinAppWindowSide && b.height < test::kMinAppWindowSide;
    });
    ASSERT_NE(icon, boxes.end()) << "no tray icon";
    size_t before = boxes.size();
    // A window that was just shown may take the focus from a menu opening at
    // the same moment, which closes it: click again until it stays.
    bool opened = false;
    for (int attempt = 0; attempt < 6 && !opened; ++attempt) {
      desktop->run({"xdotool", "mousemove", std::to_string(icon->x + icon->width / 2),
                    std::to_string(icon->y + icon->height / 2), "click", "3"});
      opened = eventually([&] { return test::viewable_boxes(app.pid(), display()).size() > before; }, 5s);
    }
    ASSERT_TRUE(opened) << "the menu did not open";
  }
  // Opens the menu and picks a line with the keyboard until `done` holds (a
  // menu closed by a focus change in between is opened again).
  bool pick_from_tray_menu(const std::vector<std::string>& keys, const std::function<bool()>& done,
                           const std::string& screenshot = "") {
    for (int attempt = 0; attempt < 3; ++attempt) {
      open_tray_menu();
      if (::testing::Test::HasFatalFailure()) return false;
      if (!screenshot.empty()) desktop->screenshot(screenshot_path(screenshot));
      std::vector<std::string> argv{"xdotool", "key"};
      argv.insert(argv.end(), keys.begin(), keys.end());
      desktop->run(argv);
      if (eventually(done, 20s)) return true;
    }
    return false;
  }

  // The program's window (not its tray icon or a menu).
  std::optional<test::ScreenBox> window_box() const {
    for (const auto& b : test::viewable_boxes(app.pid(), display()))
      if (b.width >= test::kMinAppWindowSide && b.height >= test::kMinAppWindowSide) return b;
    return std::nullopt;
  }
  // The middle of a page element on the screen (the scale is 1 here).
  std::pair<int, int> middle_of(const std::string& selector) {
    Json r = page->evaluate("(() => { const b = document.querySelector('" + selector +
                            "').getBoundingClientRect(); return [b.left + b.width / 2, b.top + b.height / 2]; })()");
    test::ScreenBox w = window_box().value_or(test::ScreenBox{});
    return {w.x + static_cast<int>(r[0].get<double>()), w.y + static_cast<int>(r[1].get<double>())};
  }
  void click(const std::string& selector) {
    auto [x, y] = middle_of(selector);
    desktop->run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
  }
  // Moves and sizes the program's window, asking again while the window
  // manager has not done it (the window may not be the active one yet).
  bool place_window(int x, int y, int width, int height) {
    auto placed = [&] {
      auto w = window_box();
      return w && w->x == x && w->y == y && w->width == width;  // the height may meet the minimum
    };
    for (auto deadline = std::chrono::steady_clock::now() + 90s; std::chrono::steady_clock::now() < deadline;) {
      desktop->run({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(app.pid()), "--name",
                    "^Vesk$", "windowmove", std::to_string(x), std::to_string(y), "windowsize", std::to_string(width),
                    std::to_string(height)});
      if (eventually(placed, 5s)) return true;
    }
    return false;
  }
  // Once the page is laid out for a window `width` pixels wide and its
  // maximise button offers `title`.
  bool page_follows(int width, const std::string& title) {
    return eventually([&] {
      return page->evaluate("window.innerWidth === " + std::to_string(width) +
                            " && document.querySelector('#win-max').title === " + Json(title).dump()) == true;
    });
  }

  AppProcess app;
  test::ReservedLoopbackPort debug_port;
  std::unique_ptr<PrivateDesktop> desktop;
  std::unique_ptr<test::DevToolsPage> page;
};

TEST_F(DesktopShell, CloseHidesToTheTrayWhoseMenuOpensAndQuits) {
  start({.window_manager = true, .tray = true});
  ASSERT_TRUE(eventually([&] {
    auto boxes = test::viewable_boxes(app.pid(), display());
    return boxes.size() >= 2;  // the window and the icon in the tray host
  })) << "the icon never reached the tray";

  ASSERT_TRUE(test::request_close_of_windows(app.pid(), display()));
  EXPECT_TRUE(eventually([&] { return !window_shown(); })) << "the window stayed on screen";
  EXPECT_TRUE(eventually([&] { return log().find("masquee dans le tray, fermeture annulee") != std::string::npos; }))
      << log();
  EXPECT_TRUE(running()) << "closing to the tray ended the program";

  EXPECT_TRUE(pick_from_tray_menu(
      {"Down", "Return"}, [&] { return window_shown(); }, "tray_menu.png"))
      << "Open Vesk did not bring the window back";  // the first line
  EXPECT_TRUE(running());

  EXPECT_TRUE(pick_from_tray_menu({"Up", "Return"}, [&] { return !running(); }))
      << "Quit, the last line, did not end the program";
  EXPECT_EQ(app.wait(60s), 0);
  std::string text = log();
  EXPECT_NE(text.find("tray_quitting=True"), std::string::npos) << text;
  EXPECT_NE(text.find("_TRAY_QUITTING -> fermeture autorisee"), std::string::npos) << text;
  EXPECT_NE(text.find("Main window closed, starting shutdown cleanup"), std::string::npos) << text;
}

// The tray's update line brings the window back and checks at once, also
// with automatic updates off (this build names no update server, which the
// pass logs).
TEST_F(DesktopShell, TheTrayUpdateLineBringsTheWindowBackAndChecks) {
  start({.window_manager = true, .tray = true});
  ASSERT_TRUE(eventually([&] { return test::viewable_boxes(app.pid(), display()).size() >= 2; }))
      << "the icon never reached the tray";
  ASSERT_TRUE(test::request_close_of_windows(app.pid(), display()));
  ASSERT_TRUE(eventually([&] { return !window_shown(); })) << "the window stayed on screen";
  const std::string checked = "app update: check failed: no update server configured";
  auto checks = [&] {
    std::string text = log();
    std::size_t n = 0;
    for (std::size_t at = text.find(checked); at != std::string::npos; at = text.find(checked, at + 1)) ++n;
    return n;
  };
  std::size_t before = checks();
  EXPECT_TRUE(pick_from_tray_menu({"Down", "Down", "Return"}, [&] { return window_shown(); }))
      << "Check for updates did not bring the window back";
  EXPECT_TRUE(eventually([&] { return checks() > before; })) << log();
  EXPECT_TRUE(running());
}

TEST_F(DesktopShell, AStartForTheTrayStaysThereUntilTheIconIsClicked) {
  start({.window_manager = true, .tray = true}, {"--tray"});
  test::ScreenBox icon;
  ASSERT_TRUE(eventually([&] {
    auto boxes = test::viewable_boxes(app.pid(), display());
    if (boxes.size() != 1) return false;  // the icon alone
    icon = boxes[0];
    return icon.width < test::kMinAppWindowSide;
  })) << "the window did not go to the tray";
  EXPECT_TRUE(running());

  desktop->run({"xdotool", "mousemove", std::to_string(icon.x + icon.width / 2),
                std::to_string(icon.y + icon.height / 2), "click", "1"});
  ASSERT_TRUE(eventually([&] { return window_shown(); })) << "a click on the icon did not open the window";
  auto boxes = test::viewable_boxes(app.pid(), display());
  auto window = std::find_if(boxes.begin(), boxes.end(),
                             [](const test::ScreenBox& b) { return b.width >= test::kMinAppWindowSide; });
  ASSERT_NE(window, boxes.end());
  EXPECT_GE(window->x, 0) << "opened off screen";
  EXPECT_GE(window->y, 0) << "opened off screen";
  EXPECT_LT(window->x + window->width, 1600);
  EXPECT_TRUE(desktop->screenshot(screenshot_path("tray_start_opened.png")));
}

TEST_F(DesktopShell, WithoutATrayClosingQuits) {
  start({.window_manager = true});
  ASSERT_TRUE(test::request_close_of_windows(app.pid(), display()));
  EXPECT_EQ(app.wait(60s), 0);
  EXPECT_EQ(log().find("masquee dans le tray"), std::string::npos);
}

// The frameless window's own title bar, clicked as a user does: what the
// buttons do to the window on the screen; with no tray, its close button
// ends the program.
TEST_F(DesktopShell, TheTitleBarMaximisesRestoresAndCloses) {
  start({.window_manager = true});
  ASSERT_TRUE(eventually([&] { return page->evaluate("!!(window.veskApi && veskApi.ready)") == true; }, 60s));
  ASSERT_TRUE(place_window(100, 80, 900, 600));
  const test::ScreenBox placed = *window_box();

  click("#win-max");
  EXPECT_TRUE(eventually([&] {
    auto w = window_box();
    return w && w->x == 0 && w->y == 0 && w->width == 1600 && w->height == 1000;
  })) << "not maximised";
  // The next click aims at the button where the page has laid it out for
  // the maximised window.
  EXPECT_TRUE(page_follows(1600, "Restore"));
  EXPECT_TRUE(desktop->screenshot(screenshot_path("title_bar_maximised.png")));

  // A resize asked of the maximised window (the page shows no strips then,
  // but a press just before the maximise can still send one) is not handed
  // to the window manager: a drag of the corner leaves the window as it is.
  const int corner_x = 1600 - 3, corner_y = 1000 - 3;
  desktop->run({"xdotool", "mousemove", std::to_string(corner_x), std::to_string(corner_y), "mousedown", "1"});
  page->evaluate(
      "window.__resized = null; veskApi.window_start_resize('bottomright').then((r) => { "
      "window.__resized = r; }); true");
  EXPECT_TRUE(eventually([&] { return page->evaluate("window.__resized !== null") == true; }));
  for (int step = 1; step <= 10; ++step)
    desktop->run({"xdotool", "mousemove", std::to_string(corner_x - 20 * step), std::to_string(corner_y - 12 * step)});
  desktop->run({"xdotool", "mouseup", "1"});
  EXPECT_FALSE(eventually(
      [&] {
        auto w = window_box();
        return !w || w->width != 1600 || w->height != 1000;
      },
      2s))
      << "the drag resized the maximised window";
  click("#win-max");
  EXPECT_TRUE(eventually([&] {
    auto w = window_box();
    return w && w->width == placed.width && w->height == placed.height;
  })) << "not restored";
  EXPECT_TRUE(page_follows(placed.width, "Maximise"));

  click("#win-close");
  EXPECT_EQ(app.wait(60s), 0) << "no tray: closing ends the program";
  EXPECT_EQ(log().find("masquee dans le tray"), std::string::npos);
}

TEST_F(DesktopShell, TheMinimiseButtonTakesTheWindowOffTheScreenAndTheProgramRunsOn) {
  start({.window_manager = true});
  ASSERT_TRUE(eventually([&] { return page->evaluate("!!(window.veskApi && veskApi.ready)") == true; }, 60s));
  click("#win-min");
  EXPECT_TRUE(eventually([&] { return !window_shown(); })) << "not minimised";
  EXPECT_TRUE(running());
}

// A minimised window comes back at its size from each way a user calls it:
// the tray's "Open Vesk" and starting the program again.
TEST_F(DesktopShell, AMinimisedWindowComesBackFromTheTrayAndFromASecondStart) {
  start({.window_manager = true, .tray = true});
  ASSERT_TRUE(eventually([&] { return page->evaluate("!!(window.veskApi && veskApi.ready)") == true; }, 60s));
  ASSERT_TRUE(eventually([&] { return window_box() && test::viewable_boxes(app.pid(), display()).size() >= 2; }))
      << "the icon never reached the tray";
  const test::ScreenBox shown = *window_box();
  const std::vector<std::pair<std::string, std::function<bool()>>> ways{
      {"tray",
       [&] {
         return pick_from_tray_menu({"Down", "Return"}, [&] { return window_shown(); });
       }},
      {"second start",
       [&] {
         AppProcess second;
         second.env = app.env;
         second.start({});
         return second.wait(60s) == 0 && eventually([&] { return window_shown(); });
       }},
  };
  for (const auto& [way, call_back] : ways) {
    SCOPED_TRACE(way);
    click("#win-min");
    ASSERT_TRUE(eventually([&] { return !window_shown(); })) << "not minimised";
    ASSERT_TRUE(call_back()) << "the window stayed minimised";
    // The window manager may map it before it has its size again.
    std::optional<test::ScreenBox> back;
    EXPECT_TRUE(eventually([&] {
      back = window_box();
      return back && back->width == shown.width && back->height == shown.height;
    })) << (back ? std::to_string(back->width) + "x" + std::to_string(back->height) : "no window");
    EXPECT_TRUE(eventually([&] { return page->evaluate("document.visibilityState === 'visible'") == true; }));
  }
  EXPECT_TRUE(running());
}

// A download held half-way by its server; the desktop closes the window:
// the page's own dialog asks, "Keep it running" keeps it, "Stop and close"
// cancels the download (its partial file goes) and the program ends.
TEST_F(DesktopShell, AWindowManagerCloseDuringAJobAsksTheUserFirst) {
  test::make_test_clip(app.root() / "www" / "clip.mp4", 2.0, 320, 240);
  test::HeldDownload held(read_file(app.root() / "www" / "clip.mp4"), 50);
  start({.window_manager = true});
  // The web view's confirm box must not be the one asking.
  page->evaluate(
      "window.__confirmed = []; window.confirm = function (q) { window.__confirmed.push(q); return true; }; true");
  auto dialog_open = [&] { return page->evaluate("document.getElementById('close-dialog').open") == true; };
  page->evaluate("document.querySelector('#url').value = " + Json(held.url()).dump() +
                 "; document.querySelector('#start').click(); true");
  ASSERT_TRUE(eventually(
      [&] { return page->evaluate("document.querySelector('#file-percent').textContent") == "This file 50%"; }))
      << page->evaluate(
             "document.querySelector('#status').textContent + ' ' + document.querySelector('#log').textContent");
  auto partial_files = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(app.root() / "home"))
      if (entry.path().extension() == ".part") names.push_back(entry.path().filename().string());
    return names;
  };
  ASSERT_EQ(partial_files(), std::vector<std::string>{"clip.mp4.part"});

  ASSERT_TRUE(test::request_close_of_windows(app.pid(), display()));
  ASSERT_TRUE(eventually(dialog_open)) << log();
  EXPECT_EQ(page->evaluate("document.getElementById('close-question').textContent"),
            "A download is running. Close Vesk and stop it?");
  EXPECT_EQ(page->evaluate("window.__confirmed.length"), 0);
  EXPECT_TRUE(desktop->screenshot(screenshot_path("close_question_desktop.png")));
  click("#close-keep");
  ASSERT_TRUE(eventually([&] { return !dialog_open(); }));
  EXPECT_TRUE(window_shown()) << "the user kept it running: the window stays";
  EXPECT_TRUE(running());
  EXPECT_EQ(page->evaluate("document.querySelector('#job-state').textContent"), "Running");

  ASSERT_TRUE(test::request_close_of_windows(app.pid(), display()));
  ASSERT_TRUE(eventually(dialog_open)) << log();
  click("#close-stop");
  EXPECT_EQ(app.wait(60s), 0);
  EXPECT_NE(log().find("Close requested while work is running: asking the page"), std::string::npos) << log();
  EXPECT_NE(log().find("job end: cancelled"), std::string::npos) << "the download was killed, not cancelled";
  EXPECT_EQ(partial_files(), std::vector<std::string>{}) << "the stopped download's partial file stayed";
}

TEST_F(DesktopShell, AFinishedJobIsAnnouncedByTheDesktop) {
  start({.notifications = true});
  std::string command = "ffmpeg -f lavfi -i testsrc=size=64x64:rate=5 -t 1 -y " + (app.root() / "short.mkv").string();
  page->evaluate(
      "document.querySelector('#advanced').open = true;"
      "document.querySelector('#command').value = " +
      Json(command).dump() +
      ";"
      "document.querySelector('#start').click(); true");
  std::vector<test::PrivateDesktop::Notification> shown;
  EXPECT_TRUE(eventually([&] {
    shown = desktop->received_notifications();
    return !shown.empty();
  })) << page->evaluate("document.querySelector('#status').textContent");
  ASSERT_EQ(shown.size(), 1u) << "dunstctl history: " << desktop->run({"dunstctl", "history"}).out;
  EXPECT_EQ(shown[0].summary, "Download finished");
  // The job is named after the file it made (a typed command has no title of its own).
  EXPECT_EQ(shown[0].body, "short");
  EXPECT_EQ(shown[0].app, "Vesk");
}

// The window's frame is the page's: dragged by a corner's strip the window
// grows, by the title bar it moves, a double-click on the bar maximises it
// and the maximise button then offers to restore it.
TEST_F(DesktopShell, TheFramelessWindowIsResizedMovedAndMaximisedWithTheMouse) {
  start({.window_manager = true});
  // Every wait of the test draws on one budget, well inside ctest's limit of
  // 600 s for the whole program run, however loaded the machine: a step that
  // misses ends the test rather than leaving the next ones to wait in turn.
  const auto finish_by = std::chrono::steady_clock::now() + 240s;
  auto within = [&](std::chrono::milliseconds limit) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(finish_by - std::chrono::steady_clock::now());
    return std::max(std::chrono::milliseconds(0), std::min(limit, left));
  };
  auto window_box = [&] {
    for (const auto& b : test::viewable_boxes(app.pid(), display()))
      if (b.width >= test::kMinAppWindowSide) return b;
    return test::ScreenBox{};
  };
  auto mouse = [&](std::vector<std::string> argv) {
    argv.insert(argv.begin(), "xdotool");
    desktop->run(argv);
  };
  // An element's centre in the page, in CSS pixels (one per screen pixel here).
  auto centre_of = [&](const std::string& selector) {
    return page->evaluate("(() => { const r = document.querySelector(" + Json(selector).dump() +
                          ").getBoundingClientRect();"
                          " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()");
  };
  // The page's answered calls of the commands that hand a drag to the
  // window manager.
  page->evaluate(
      "(() => { window.__handed = {}; for (const name of ['window_start_resize', 'window_start_move']) { "
      "const own = veskApi[name]; veskApi[name] = (...args) => own(...args).then((r) => { "
      "window.__handed[name] = (window.__handed[name] || 0) + 1; return r; }); } return true; })()");
  auto handed = [&](const std::string& command) {
    return page->evaluate("window.__handed[" + Json(command).dump() + "] || 0").get<int>();
  };
  // Holds the left button at (x, y) until the page has handed the drag to
  // the window manager with `command` (a move once the pointer has left the
  // press point), then moves by steps until `moved` says the window
  // followed. The window manager starts from where the program last saw the
  // pointer and follows the motion it sees once it holds the pointer, which
  // may be late: past the end the pointer keeps twitching by a pixel.
  auto drag = [&](int x, int y, int dx, int dy, const std::string& command, const std::function<bool()>& moved) {
    const int before = handed(command);
    mouse({"mousemove", std::to_string(x), std::to_string(y), "mousedown", "1"});
    if (command == "window_start_move") mouse({"mousemove", std::to_string(x + dx / 10), std::to_string(y + dy / 10)});
    const bool started = eventually([&] { return handed(command) > before; }, within(60s));
    bool done = false;
    for (int step = 1; started && step <= 60 && !done && within(1s) > 0ms; ++step) {
      const int k = std::min(step, 10), twitch = step > 10 ? step % 2 : 0;
      mouse({"mousemove", std::to_string(x + dx * k / 10 + twitch), std::to_string(y + dy * k / 10 + twitch)});
      done = eventually(moved, within(500ms));
    }
    mouse({"mouseup", "1"});
    return done;
  };
  ASSERT_TRUE(eventually(
      [&] {
        return page->evaluate(
                   "document.querySelectorAll('.resize-strip').length === 8 && "
                   "document.documentElement.dataset.maximized === 'false'") == true;
      },
      within(60s)))
      << "the page did not read the window's state";

  const auto before = window_box();
  ASSERT_GE(before.width, test::kMinAppWindowSide);
  ASSERT_TRUE(drag(before.x + before.width - 3, before.y + before.height - 3, -200, -120, "window_start_resize", [&] {
    auto now = window_box();
    return now.width <= before.width - 150 && now.height <= before.height - 90;
  })) << "the bottom-right strip did not resize the window";
  const auto resized = window_box();
  EXPECT_EQ(resized.x, before.x);
  EXPECT_EQ(resized.y, before.y);
  EXPECT_TRUE(eventually([&] { return page->evaluate("window.innerWidth") == resized.width; }, within(60s)))
      << "the page did not follow the window's width";
  EXPECT_TRUE(desktop->screenshot(screenshot_path("frameless_resized.png")));

  const Json bar = centre_of("#drag");
  const int bar_x = resized.x + bar[0].get<int>(), bar_y = resized.y + bar[1].get<int>();
  ASSERT_TRUE(drag(bar_x, bar_y, 160, 110, "window_start_move", [&] {
    auto now = window_box();
    return now.x >= resized.x + 120 && now.y >= resized.y + 80;
  })) << "the title bar did not move the window";
  const auto moved = window_box();
  EXPECT_EQ(moved.width, resized.width);
  EXPECT_EQ(moved.height, resized.height);

  mouse({"mousemove", std::to_string(moved.x + bar[0].get<int>()), std::to_string(moved.y + bar[1].get<int>()), "click",
         "--repeat", "2", "--delay", "80", "1"});
  ASSERT_TRUE(eventually([&] { return window_box().width > moved.width + 300; }, within(60s))) << "no maximise";
  EXPECT_TRUE(eventually(
      [&] {
        return page->evaluate(
                   "document.querySelector('#win-max').title === 'Restore' && "
                   "getComputedStyle(document.querySelector('.resize-strip')).display === 'none'") == true;
      },
      within(60s)))
      << "the button does not offer to restore";
  EXPECT_TRUE(eventually([&] { return page->evaluate("window.innerWidth") == window_box().width; }, within(60s)));
  EXPECT_TRUE(desktop->screenshot(screenshot_path("frameless_maximised.png")));

  const auto maximised = window_box();
  const Json button = centre_of("#win-max");
  mouse({"mousemove", std::to_string(maximised.x + button[0].get<int>()),
         std::to_string(maximised.y + button[1].get<int>()), "click", "1"});
  EXPECT_TRUE(eventually([&] { return window_box().width == moved.width; }, within(60s))) << "no restore";
  EXPECT_TRUE(eventually(
      [&] { return page->evaluate("document.querySelector('#win-max').title === 'Maximise'") == true; }, within(60s)));
}

// Registered as the packaged program registers itself, the entry starts
// Vesk on the file the desktop opens with it, and Media Info shows the file.
// A report written and sent in the Help tab reaches the maker's service (a
// loopback stand-in) as the user wrote it.
TEST_F(DesktopShell, AReportSentFromTheHelpTabReachesTheService) {
  std::mutex mutex;
  std::vector<std::string> reports;  // before the server, whose handler writes here
  test::TempDir cert_dir;
  test::TestCertificates certs(cert_dir.path());
  test::LoopbackServer service(certs);
  service.server().Post("/functions/v1/report", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    reports.push_back(req.body);
    res.set_content("{\"accepted\": true}", "application/json");
  });
  service.server().Post("/functions/v1/telemetry", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"accepted\": true}", "application/json");
  });
  service.start();
  app.env["SUPABASE_URL"] = service.origin();
  app.env["SUPABASE_KEY"] = "sb_publishable_test";
  app.env["SSL_CERT_FILE"] = certs.ca_cert.string();
  start({.window_manager = true});
  ASSERT_TRUE(eventually([&] { return page->evaluate("!!(window.veskApi && veskApi.ready)") == true; }, 60s));

  click(".tabs button[data-tab=\"help\"]");
  ASSERT_TRUE(eventually([&] { return page->evaluate("document.documentElement.dataset.tab === 'help'") == true; }));
  click("#help-message");
  desktop->run({"xdotool", "type", "--delay", "20", "The download stopped"});
  ASSERT_TRUE(eventually(
      [&] { return page->evaluate("document.getElementById('help-message').value") == "The download stopped"; }));
  click("#help-send");
  ASSERT_TRUE(eventually(
      [&] {
        std::lock_guard lock(mutex);
        return !reports.empty();
      },
      60s))
      << "no report reached the service";
  EXPECT_TRUE(eventually([&] {
    return page->evaluate("document.getElementById('help-report-state').textContent") ==
           "Thank you: the report was sent.";
  }));
  service.stop();
  ASSERT_EQ(reports.size(), 1u);
  Json body = Json::parse(reports[0]);
  EXPECT_EQ(body["source"], "user");
  EXPECT_EQ(body["message"], "The download stopped");
  EXPECT_FALSE(fs::exists(app.data_root() / "telemetry" / "pending") &&
               !fs::is_empty(app.data_root() / "telemetry" / "pending"))
      << "sent, not queued";
}

TEST(OpenWithEntry, OpeningAVideoThroughTheEntryStartsVeskOnIt) {
  PrivateDesktop desktop({.window_manager = true});
  AppProcess app;  // its folders and environment, for the program the desktop starts
  fs::path clip = app.root() / "holiday clip.mp4";
  test::make_test_clip(clip, 1.0);
  fs::path previous_program = own_program_path();
  set_own_program_path(fs::path(VESK_TEST_BUILD_DIR) / "vesk");
  {
    ScopedPackagedBuild packaged(true);
    ASSERT_EQ(register_open_with(), (Json{{"ok", true}}));
  }
  set_own_program_path(previous_program);
  fs::path entry = desktop::applications_file();
  ASSERT_TRUE(fs::exists(entry));

  test::ReservedLoopbackPort debug_port;
  process::SpawnOptions o;
  o.env = desktop.env();
  for (const auto& [k, v] : app.env) o.env.emplace_back(k, v);
  o.env.emplace_back("XDG_DATA_HOME", entry.parent_path().parent_path().string());  // where the entry is
  o.env.emplace_back("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  o.env.emplace_back("QT_QPA_PLATFORM", "xcb");
  o.env.emplace_back("QTWEBENGINE_REMOTE_DEBUGGING", "127.0.0.1:" + std::to_string(debug_port.port()));
  process::RunResult gio = process::run_capture({"gio", "mime", "video/mp4"}, 20s, std::nullopt, o);
  EXPECT_NE(gio.out.find("vesk.desktop"), std::string::npos) << gio.out << gio.err;
  process::RunResult launch =
      process::run_capture({"gio", "launch", entry.string(), clip.string()}, 20s, std::nullopt, o);
  ASSERT_EQ(launch.exit_code, 0) << launch.err;

  auto target = test::wait_for_devtools_page(debug_port.port(), "http://127.0.0.1:", 60s);
  ASSERT_TRUE(target);
  test::DevToolsPage page((*target)["webSocketDebuggerUrl"].get<std::string>());
  EXPECT_TRUE(eventually([&] { return page.evaluate("document.documentElement.dataset.tab") == "mediainfo"; }));
  EXPECT_TRUE(eventually([&] { return page.evaluate("document.getElementById('media-path').value") == clip.string(); }))
      << page.evaluate("document.getElementById('media-path').value");
  desktop.screenshot(screenshot_path("open_with_media_info.png"));

  // The program the desktop started ends when its window is closed.
  pid_t pid = 0;
  std::istringstream windows(desktop.run({"xdotool", "search", "--name", "^Vesk$"}).out);
  for (std::string id; pid <= 0 && std::getline(windows, id);)
    pid = static_cast<pid_t>(std::atoi(desktop.run({"xdotool", "getwindowpid", id}).out.c_str()));
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(test::request_close_of_windows(pid, desktop.display().c_str()));
  EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(pid)); }));
  fs::remove(entry);
}

}  // namespace
}  // namespace vesk
