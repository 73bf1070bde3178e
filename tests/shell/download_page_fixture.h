#pragma once
// What the GUI tests of the Download tab (and of the tabs its jobs feed)
// share: the application's folders in the test's own folder, an empty
// Desktop (the download folder), no browser detected yet, the system's
// yt-dlp with its options read afresh, the stand-in page served, and,
// for the tests that ask for it, the loopback video site.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/shell/backend.h"
#include "platform/webview/page_server.h"
#include "tests/support/qt/gui_test.h"
#include "tests/support/temp_dir.h"
#include "tests/support/video_site.h"

namespace vesk::test {

struct DownloadPageSetup {
  // Serves `site`: a clip made with ffmpeg, so only for the tests that fetch it.
  bool video_site = false;
};

class DownloadPageTest : public ::testing::Test {
 protected:
  explicit DownloadPageTest(DownloadPageSetup setup = {}) : setup_(setup) {}
  // Skips the test where the system has no yt-dlp.
  void SetUp() override;

  // Opens the main window on the page and waits until it says Ready (a
  // test failure when it does not).
  webview::WebWindow& open(const std::string& scheme = "light");
  webview::WebWindow& page() { return **window; }
  std::filesystem::path data() const { return dir / "data"; }
  static std::filesystem::path desktop();
  // The text of the first element matching `selector`; "" when none does.
  static std::string text_of(webview::WebWindow& w, const std::string& selector);
  std::string text_of(const std::string& selector) { return text_of(page(), selector); }
  // The link typed into the link box and Enter pressed: the card shows `title`.
  static void look_up(webview::WebWindow& w, const std::string& link, const std::string& title);

  TempDir dir;
  Backend backend;
  std::unique_ptr<VideoSite> site;
  std::unique_ptr<webview::PageServer> server;
  std::unique_ptr<ScopedWindow> window;

 private:
  DownloadPageSetup setup_;
};

}  // namespace vesk::test
