/*
 * Points the app's folders and log into a temporary directory, connects the recording page to the
 * event sink and then builds the engine on that sink. Tests drive the engine and read back what it
 * sent, either from the page's recorded events or from the log file. Members are destroyed in
 * reverse order, so the engine goes before the events, page and folder it relies on.
 */
#pragma once
// The job engine on a recording page, with the log and the data folders in a
// temporary folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/core/folders.h"
#include "app/core/logger.h"
#include "app/jobs/engine/job_engine.h"
#include "tests/support/processes.h"
#include "tests/support/recording_page.h"
#include "tests/support/temp_dir.h"

namespace vesk::jobs {

class JobEngineTest : public testing::Test {
 protected:
  JobEngineTest() {
    AppFolders folders;
    folders.user_data_root = dir / "data";
    folders.documents_dir = dir / "data";
    folders.log_file = dir / "app.log";
    std::filesystem::create_directories(folders.documents_dir);
    set_app_folders(folders);
    app_log().reattach(folders.log_file);
    events.attach(&page);
    engine = std::make_unique<JobEngine>(events);
    engine->timeouts.process_started = std::chrono::milliseconds(300);
  }

  std::string log_text() const { return test::read_file(dir / "app.log"); }
  // The job-log lines the page received.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    for (const auto& args : page.events("onLog")) out.push_back(args[0].get<std::string>());
    return out;
  }
  bool has_log_line(const std::string& line) const {
    for (const auto& l : log_lines())
      if (l == line) return true;
    return false;
  }
  void wait_worker(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    // A failed ASSERT leaves this helper but not the calling test, which carries on after it.
    ASSERT_TRUE(engine->wait_worker_done(timeout)) << "the worker did not end";
  }

  test::TempDir dir;
  test::RecordingPage page;
  PageEvents events;
  std::unique_ptr<JobEngine> engine;
};

}  // namespace vesk::jobs
