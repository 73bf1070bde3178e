#pragma once
// A private world for link information: application folders in a temporary
// folder (base_dir "base", data root and documents_dir "data"), the stand-in yt-dlp (fake_yt_dlp.py, installed as
// "yt-dlp") whose runs are logged, a page that records every event, and stand-in cookie sources.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/info/online/video_info.h"
#include "app/tools/ytdlp_features.h"
#include "tests/support/recording_page.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/tool_test_support.h"

namespace vesk::test {

class VideoInfoWorld : public ::testing::Test {
 protected:
  VideoInfoWorld() {
    std::filesystem::create_directories(fake.parent_path());
    std::filesystem::copy_file(std::filesystem::path(VESK_TEST_SOURCE_DIR) / "tests/info/fake_yt_dlp.py", fake);
    ::chmod(fake.c_str(), 0755);
    forget_ytdlp_features();
    page.attach(&recording);
    info.ytdlp_path = [this] { return fake; };
  }
  ~VideoInfoWorld() override { page.attach(nullptr); }

  // The stand-in's runs, in order: {"argv": [...], "cookies": text or null, "pid": n}.
  std::vector<Json> calls() const {
    std::vector<Json> out;
    std::ifstream in(log_path);
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }
  // Every cookie source chosen gives `kind` with `cookies_txt` or `browser_spec`.
  void cookie_source(const std::string& kind, const Json& cookies_txt, const Json& browser_spec = nullptr) {
    info.neighbours.select_cookie_source = [=, this](const std::string& target, const std::optional<std::string>& text,
                                                     bool session, bool youtube_anonymous) {
      std::lock_guard lock(asked_mutex);  // requests run on threads of their own
      asked_sources.push_back(Json{target, text ? Json(*text) : Json(nullptr), session, youtube_anonymous});
      return Json{{"kind", kind}, {"cookies_txt", cookies_txt}, {"browser_spec", browser_spec}, {"auth_source", kind}};
    };
  }
  Json get(const std::string& url, bool skip_cookies = false, const Json& item = nullptr,
           const Json& cookies_txt = nullptr) {
    return info.get_video_info(url, skip_cookies, item, cookies_txt);
  }

  ToolFolders folders;  // base_dir, the data root and the log in a temporary folder
  const std::filesystem::path& root = folders.tmp.path();
  std::filesystem::path fake = root / "tools" / "yt-dlp";
  std::filesystem::path log_path = root / "calls.jsonl";
  ScopedEnv log_env{"FAKE_YTDLP_LOG", log_path.string()};
  ScopedEnv gap_env{"FAKE_YTDLP_GAP", std::nullopt};
  RecordingPage recording;
  PageEvents page;
  CoalescedRuns runs;
  VideoInfo info{page, runs};
  std::mutex asked_mutex;
  std::vector<Json> asked_sources;
};

}  // namespace vesk::test
