// A start from another AppImage while one runs: the question in its own box,
// answered with the keyboard as a user would, then the running instance is
// closed and, when the new file is newer, copied over the old one and started
// from there. The AppImages are stand-ins: a script that names itself in
// APPIMAGE and starts a program folder of its own (the real program, its
// page and a VERSION file).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/core/json_parse.h"
#include "tests/shell/app_process.h"
#include "tests/shell/x11_window.h"
#include "tests/support/eventually.h"
#include "tests/support/private_desktop.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::AppProcess;
using test::PrivateDesktop;
using test::read_file;

fs::path screenshot_path(const std::string& name) { return fs::path(VESK_TEST_BUILD_DIR) / "screenshots" / name; }

// Whether the screen shot in `png` shows the page in `box`: a fair share of
// it in the page's background colour, and the accent of its buttons. A
// window whose page never reached the screen is black, or only the window's
// own fill, which has the background colour but no button.
bool page_on_screen(const fs::path& png, const test::ScreenBox& box) {
  const QImage shot(QString::fromStdString(png.string()));
  if (shot.isNull()) return false;
  auto near = [](const QColor& at, const QColor& want) {
    return std::abs(at.red() - want.red()) <= 3 && std::abs(at.green() - want.green()) <= 3 &&
           std::abs(at.blue() - want.blue()) <= 3;
  };
  const QColor background(0xec, 0xeb, 0xe9), accent(0xd9, 0x57, 0x3b);  // the light scheme's
  int looked = 0, painted = 0, buttons = 0;
  for (int y = std::max(box.y, 0); y < std::min(box.y + box.height, shot.height()); y += 4) {
    for (int x = std::max(box.x, 0); x < std::min(box.x + box.width, shot.width()); x += 4) {
      const QColor at = shot.pixelColor(x, y);
      ++looked;
      if (near(at, background)) ++painted;
      if (near(at, accent)) ++buttons;
    }
  }
  return looked > 0 && painted * 5 >= looked && buttons >= 20;
}

// A program folder as a packaged build has it, with its own version, and the
// AppImage stand-in that starts it.
fs::path make_appimage(const fs::path& folder, const std::string& version) {
  const fs::path build = VESK_TEST_BUILD_DIR;
  fs::create_directories(folder);
  fs::copy_file(build / "vesk", folder / "vesk");
  for (auto sub : {"ui-react", "assets", "bridge"}) fs::create_directory_symlink(build / sub, folder / sub);
  std::ofstream(folder / "VERSION") << version;
  const fs::path appimage = folder / "Vesk.AppImage";
  std::ofstream(appimage) << "#!/bin/sh\nAPPIMAGE=\"$0\" exec '" << (folder / "vesk").string() << "' \"$@\"\n";
  fs::permissions(appimage, fs::perms::owner_all);
  return appimage;
}

class AppImageHandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop = std::make_unique<PrivateDesktop>(PrivateDesktop::Parts{.window_manager = true});
    for (AppProcess* p : {&running, &starting}) {
      for (const auto& [k, v] : desktop->env()) p->env[k] = v;
      p->env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
      p->env["QT_QPA_PLATFORM"] = "xcb";
    }
    // One user: the second start sees the first one's runtime and data folders.
    for (auto key : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
      starting.env[key] = running.env[key];
  }
  void TearDown() override {
    // The relaunched program is nobody's child: end it by the lock's record,
    // once its executable says it is ours.
    if (auto owner = lock_owner(); owner && owner->contains("pid")) {
      const auto pid = static_cast<pid_t>((*owner)["pid"].get<long long>());
      std::error_code ec;
      const auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
      if (!ec && exe.string().starts_with(running.root().path().string())) ::kill(pid, SIGKILL);
    }
  }
  const char* display() const { return desktop->display().c_str(); }
  std::optional<Json> lock_owner() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(running.runtime() / "vesk", ec))
      if (e.path().extension() == ".lock") {
        try {
          Json parsed = parse_json_exact(read_file(e.path()));
          if (parsed.is_object()) return parsed;
        } catch (const std::exception&) {
          return std::nullopt;  // being written: the caller looks again
        }
      }
    return std::nullopt;
  }
  // Starts the older instance from `old_version` and waits for its window,
  // then the other AppImage, which asks; answers `key` once its box is up.
  void start_both(const std::string& old_version, const std::string& new_version, const std::string& key,
                  const std::string& screenshot) {
    old_appimage = make_appimage(running.root() / "old", old_version);
    new_appimage = make_appimage(running.root() / "new", new_version);
    running.program = old_appimage;
    running.start({});
    test::wait_for_text(running.data_root() / "startup_profile.txt", "frontend_interactive", 90s);
    ASSERT_TRUE(test::eventually([&] { return !test::viewable_windows(running.pid(), display()).empty(); }, 90s))
        << running.err();
    ASSERT_TRUE(lock_owner().has_value());
    starting.program = new_appimage;
    starting.start({});
    auto question_box = [&] {
      std::string box;
      std::istringstream ids(desktop
                                 ->run({"xdotool", "search", "--all", "--pid", std::to_string(starting.pid()),
                                        "--onlyvisible", "--name", "^Vesk$"})
                                 .out);
      ids >> box;
      return box;
    };
    std::string box;
    ASSERT_TRUE(test::eventually([&] { return !(box = question_box()).empty(); }, 60s))
        << "no question came up: " << starting.err();
    // A key that reaches the box before it takes input is lost: press again
    // until the answer shows. Either program may end first (a yes ends the
    // running one, a no the one that asked), and the one that asked may
    // show its own window, named like the box, right after the box.
    auto answer_shown = [&] {
      return running.wait(0ms).has_value() || starting.wait(0ms).has_value() || question_box() != box;
    };
    bool answered = false;
    for (auto deadline = std::chrono::steady_clock::now() + 120s;
         !answered && std::chrono::steady_clock::now() < deadline;) {
      EXPECT_TRUE(desktop->screenshot(screenshot_path(screenshot)));
      desktop->run({"xdotool", "windowactivate", "--sync", box, "key", key}, 10s);
      answered = test::eventually(answer_shown, 10s);
    }
    ASSERT_TRUE(answered) << desktop->ended_parts() << "the question did not take the answer: " << starting.err();
  }

  std::unique_ptr<PrivateDesktop> desktop;
  AppProcess running;
  AppProcess starting;
  fs::path old_appimage, new_appimage;
};

TEST_F(AppImageHandOver, ANewerAppImageClosesTheOldOneCopiesItselfOverItAndStartsFromThere) {
  start_both("1.0.0", "2.0.0", "y", "appimage_question.png");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(running.wait(30s).has_value()) << "the running instance was not closed";
  EXPECT_EQ(starting.wait(30s), 0) << starting.err();
  EXPECT_EQ(read_file(old_appimage), read_file(new_appimage)) << "the old file was not replaced";
  std::optional<Json> owner;
  ASSERT_TRUE(test::eventually(
      [&] {
        owner = lock_owner();
        return owner && owner->value("appimage", Json()) == old_appimage.string();
      },
      90s))
      << "the program did not start again from the old path";
  EXPECT_EQ((*owner)["version"], "2.0.0");
}

TEST_F(AppImageHandOver, NoKeepsTheRunningInstanceAndShowsIt) {
  start_both("1.0.0", "2.0.0", "n", "appimage_question_no.png");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(starting.wait(60s), 0) << starting.err();
  EXPECT_FALSE(running.wait(0ms).has_value()) << "the running instance was closed";
  EXPECT_NE(read_file(old_appimage), read_file(new_appimage)) << "the old file was replaced";
}

TEST_F(AppImageHandOver, AnOlderAppImageClosesTheRunningOneAndGoesOnFromItsOwnFile) {
  start_both("2.0.0", "1.0.0", "y", "appimage_question_older.png");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(running.wait(30s).has_value()) << "the running instance was not closed";
  // The question's toolkit gave way to the window's own.
  EXPECT_TRUE(test::eventually([&] { return !test::viewable_windows(starting.pid(), display()).empty(); }, 90s))
      << starting.err();
  EXPECT_FALSE(starting.wait(0ms).has_value());
  EXPECT_NE(read_file(old_appimage), read_file(new_appimage));
  auto owner = lock_owner();
  ASSERT_TRUE(owner);
  EXPECT_EQ((*owner)["appimage"], new_appimage.string());
  // The window holds the page, drawn on the screen.
  const fs::path shot = screenshot_path("appimage_older_window.png");
  EXPECT_TRUE(test::eventually(
      [&] {
        auto boxes = test::viewable_boxes(starting.pid(), display());
        auto window = std::max_element(boxes.begin(), boxes.end(), [](const auto& a, const auto& b) {
          return a.width * a.height < b.width * b.height;
        });
        return window != boxes.end() && desktop->screenshot(shot) && page_on_screen(shot, *window);
      },
      90s))
      << "the page never reached the screen: " << starting.err();
}

}  // namespace
}  // namespace vesk
