// The tray's update line with the real command object and the real page:
// once an update is downloaded and verified, picking the line brings the
// Updates tab up on the offer, with its Install button in reach.
#include <gtest/gtest.h>

#include <thread>

#include "app/shell/backend.h"
#include "app/shell/tray.h"
#include "tests/shell/page_input.h"
#include "tests/shell/stand_in_page.h"
#include "tests/support/qt/gui_test.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::wait_for_page;

TEST(TrayUpdateLine, AReadyUpdateOpensTheUpdatesTabOnItsOffer) {
  ASSERT_TRUE(fs::exists(test::stand_in_page_folder() / "index.html")) << "build the vesk_runtime_files target";
  test::TempDir dir;
  test::use_page_test_folders(dir / "data");
  Backend backend;
  webview::PageServer server(test::stand_in_page_folder());
  std::unique_ptr<test::ScopedWindow> window = test::open_stand_in_page(backend, server, "light");
  webview::WebWindow& w = **window;
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('status').textContent === 'Ready'"));
  ASSERT_TRUE(wait_for_page(w, "document.documentElement.dataset.tab === 'download'"));

  backend.app_update.update([](AppUpdateRecord& r) {
    r.status = "ready";
    r.version = "9.9.9";
    r.notes = {"Faster start"};
  });
  // A tray pick runs off the GUI thread, as the tray's own dispatch does.
  std::thread pick([&] { tray_menu_update(&backend); });
  pick.join();

  ASSERT_TRUE(wait_for_page(w,
                            "document.documentElement.dataset.tab === 'updates' && "
                            "!document.getElementById('updates-install').hidden"));
  EXPECT_EQ(w.evaluate_js("document.getElementById('updates-offer-title').textContent"), "Version 9.9.9");
  EXPECT_EQ(w.evaluate_js("document.getElementById('updates-notes').textContent"), "Faster start");
  EXPECT_EQ(w.evaluate_js("document.activeElement.id"), "updates-install");
  test::save_screenshot(w, "tray_update_open_light.png");
}

// While a check or a download runs, the line starts no second check; once
// the application is idle again, it checks (this build names no update
// server, which the check logs).
TEST(TrayUpdateLine, ACheckUnderWayIsNotStartedAgain) {
  test::TempDir dir;
  test::use_page_test_folders(dir / "data");
  Backend backend;
  const std::string checked = "app update: check failed: no update server configured";
  auto checks = [&] {
    if (!fs::exists(dir / "data" / "app.log")) return std::size_t{0};
    std::string text = test::read_file(dir / "data" / "app.log");
    std::size_t n = 0;
    for (std::size_t at = text.find(checked); at != std::string::npos; at = text.find(checked, at + 1)) ++n;
    return n;
  };
  auto pick_with = [&](const std::string& status) {
    backend.app_update.update([&](AppUpdateRecord& r) { r.status = status; });
    std::thread pick([&] { tray_menu_update(&backend); });
    pick.join();
  };
  std::size_t expected = 0;
  for (const char* status : {"checking", "downloading"}) {
    SCOPED_TRACE(status);
    pick_with(status);
    // An idle pick after it checks once: a second check would be the first pick's.
    pick_with("idle");
    ++expected;
    ASSERT_TRUE(test::wait_until([&] { return checks() >= expected; }));
    EXPECT_FALSE(test::wait_until([&] { return checks() > expected; }, 500ms));
  }
}

}  // namespace
}  // namespace vesk
