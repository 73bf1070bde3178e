#pragma once
// The built program in a private home, its page reached over DevTools and
// its Player tab shown, for the benchmarks that drive that tab as a user
// would.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/core/json.h"
#include "app/tools/update_records.h"
#include "tests/shell/app_process.h"
#include "tests/support/devtools_client.h"

namespace vesk::bench {

// Whether the page's `condition` turned true within `timeout`; a page still
// loading counts as not yet.
inline bool wait_for(test::DevToolsPage& page, const std::string& condition, std::chrono::seconds timeout,
                     std::chrono::milliseconds poll = std::chrono::milliseconds(20)) {
  for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(poll)) {
    try {
      if (page.evaluate(condition) == true) return true;
    } catch (...) {
      // the page is still loading
    }
  }
  return false;
}

struct PlayerTabApp {
  test::AppProcess app;
  test::ReservedLoopbackPort port;
  std::unique_ptr<test::DevToolsPage> page;

  // Starts the program and waits until its Player tab is shown and can open a file.
  PlayerTabApp() {
    using namespace std::chrono_literals;
    app.env["QT_QPA_PLATFORM"] = "xcb";
    app.env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
    app.env["QTWEBENGINE_REMOTE_DEBUGGING"] = "127.0.0.1:" + std::to_string(port.port());
    mark_tools_checked_today();
    app.start({});
    auto target = test::wait_for_devtools_page(port.port(), "http://127.0.0.1:", 60s);
    if (!target) throw std::runtime_error("the page never came up: " + app.err());
    page = std::make_unique<test::DevToolsPage>((*target)["webSocketDebuggerUrl"].get<std::string>());
    if (!wait_for(*page, "!!(window.veskApi && veskApi.ready && document.getElementById('player-open'))", 60s))
      throw std::runtime_error("the page is not ready");
    page->evaluate("document.querySelector('.tabs button[data-tab=\"player\"]').click(), true");
  }

 private:
  // As for a user who ran the program earlier today: the daily check of the
  // download tools is not due. In a fresh home it runs 20 s after the page
  // loads, and its children (each forked from the whole program) would fall
  // in a measured window that has nothing to do with the player.
  void mark_tools_checked_today() {
    std::filesystem::create_directories(app.data_root());
    for (const auto& entry : kUpdateStateFiles) {
      std::ofstream out(app.data_root() / entry.file);
      out << Json{{"last_check", format_local_iso(local_now())}, {"version", nullptr}}.dump();
    }
  }
};

}  // namespace vesk::bench
