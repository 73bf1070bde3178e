// The main window's desktop identity and its permission answers, on the real
// window: the desktop file name and the hidden entry that gives the window
// its icon (named after the application id, the relaunch command without a
// field code, the window's own class), the warning when the entry cannot be
// written, and the page's requests for the microphone, the camera and the
// location as the application's policy answers them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMainWindow>

#include "app/core/folders.h"
#include "app/core/packaged_build.h"
#include "app/core/program_path.h"
#include "app/shell/backend.h"
#include "app/shell/desktop_integration.h"
#include "platform/process.h"
#include "platform/webview/page_policy.h"
#include "tests/shell/stand_in_page.h"
#include "tests/support/qt/gui_test.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path applications_dir() { return test::gui_test_root() / "data" / "applications"; }

class DesktopIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    test::use_page_test_folders(dir / "data");
    server = std::make_unique<webview::PageServer>(test::stand_in_page_folder());
  }
  void TearDown() override {
    window.reset();
    test::on_gui([] {
      QGuiApplication::setDesktopFileName(QString());
      return 0;
    });
    webview::set_permission_policy(nullptr);
    std::error_code ec;
    fs::remove_all(applications_dir(), ec);
  }
  std::string log() const { return test::read_file(app_folders().log_file); }

  test::TempDir dir;
  Backend backend;
  std::unique_ptr<webview::PageServer> server;
  std::unique_ptr<test::ScopedWindow> window;
};

// The value of one key of a desktop entry's text, or "" when absent.
std::string entry_value(const std::string& text, const std::string& key) {
  size_t at = text.find("\n" + key + "=");
  if (at == std::string::npos) return "";
  at += key.size() + 2;
  return text.substr(at, text.find('\n', at) - at);
}

TEST_F(DesktopIdentity, TheWindowsEntryNamesItsClassAndIcon) {
  ScopedPackagedBuild packaged(true);
  test::on_gui([] {
    linux_window_icon();
    return 0;
  });
  EXPECT_EQ(test::on_gui([] { return QGuiApplication::desktopFileName().toStdString(); }), app_id());
  fs::path entry = applications_dir() / (app_id() + ".desktop");
  ASSERT_TRUE(fs::is_regular_file(entry)) << entry;
  std::string text = test::read_file(entry);
  EXPECT_EQ(entry_value(text, "NoDisplay"), "true") << text;
  std::string exec = entry_value(text, "Exec");
  EXPECT_NE(exec.find(own_program_path().string()), std::string::npos) << text;
  EXPECT_EQ(exec.find('%'), std::string::npos) << text;  // no field code: it only names the window
  EXPECT_EQ(entry_value(text, "Icon"), (app_folders().documents_dir / "vesk_icon_64.png").string()) << text;
  EXPECT_TRUE(fs::is_regular_file(app_folders().documents_dir / "vesk_icon_64.png"));
  std::string wm_class = entry_value(text, "StartupWMClass");
  EXPECT_EQ(wm_class, own_program_path().filename().string()) << text;

  // The real window carries that class, so the desktop matches it with the
  // entry and shows the entry's icon.
  window = test::open_stand_in_page(backend, *server, "dark");
  ASSERT_TRUE(test::wait_for_page(**window, "window.veskApi && window.veskApi.ready === true", 60s));
  std::string id = test::on_gui([&] { return std::to_string((*window)->native()->winId()); });
  process::RunResult prop = process::run_capture({"xprop", "-id", id, "WM_CLASS"}, 10s);
  EXPECT_NE(prop.out.find("= \"" + wm_class + "\""), std::string::npos) << prop.out << prop.err;
}

TEST_F(DesktopIdentity, AnEntryThatCannotBeWrittenIsAWarningAndTheStartGoesOn) {
  ScopedPackagedBuild packaged(true);
  fs::create_directories(applications_dir().parent_path());
  test::write_file(applications_dir(), "not a folder");
  test::on_gui([] {
    linux_window_icon();
    return 0;
  });
  std::string text = log();
  size_t at = text.find("icone de la fenetre : ");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find("icone de la fenetre : ", at + 1), std::string::npos) << text;  // one line
  EXPECT_EQ(test::on_gui([] { return QGuiApplication::desktopFileName().toStdString(); }), app_id());
  fs::remove(applications_dir());
}

TEST_F(DesktopIdentity, ThePageMayCaptureSoundAndPicturesButNotAskForTheLocation) {
  fix_qt_permissions();
  window = test::open_stand_in_page(backend, *server, "dark");
  webview::WebWindow& w = **window;
  ASSERT_TRUE(test::wait_for_page(w, "window.veskApi && window.veskApi.ready === true", 60s));
  w.evaluate_js(R"(window.__asked = {};
    for (const [name, what] of [["audio", {audio: true}], ["video", {video: true}], ["both", {audio: true, video: true}]])
      navigator.mediaDevices.getUserMedia(what).then(
        (s) => { s.getTracks().forEach((t) => t.stop()); window.__asked[name] = "granted"; },
        (e) => { window.__asked[name] = e.name; });
    navigator.geolocation.getCurrentPosition(() => { window.__asked.location = "granted"; },
                                             (e) => { window.__asked.location = "refused " + e.code; });
    true)");
  ASSERT_TRUE(test::wait_for_page(w, "Object.keys(window.__asked).length === 4", 60s))
      << w.evaluate_js("JSON.stringify(window.__asked)").dump();
  Json asked = w.evaluate_js("window.__asked");
  for (const char* capture : {"audio", "video", "both"}) EXPECT_EQ(asked[capture], "granted") << asked;
  EXPECT_EQ(asked["location"], "refused 1") << asked;  // PERMISSION_DENIED
}

// The page reads what the user copied and copies what the user asks for:
// the main window's page has the clipboard, through the browser's own
// clipboard calls.
TEST_F(DesktopIdentity, ThePageReadsAndWritesTheClipboard) {
  fix_qt_permissions();
  window = test::open_stand_in_page(backend, *server, "light");
  webview::WebWindow& w = **window;
  ASSERT_TRUE(test::wait_for_page(w, "window.veskApi && window.veskApi.ready === true", 60s));
  test::on_gui([&] {
    w.native()->activateWindow();
    QGuiApplication::clipboard()->setText("https://example.com/copied");
    return 0;
  });
  w.evaluate_js(R"(window.__clip = {};
    navigator.clipboard.readText().then((t) => { window.__clip.read = t; }, (e) => { window.__clip.read = "refused " + e.name; })
      .then(() => navigator.clipboard.writeText("from the page"))
      .then(() => { window.__clip.written = true; }, (e) => { window.__clip.written = "refused " + e.name; });
    true)");
  ASSERT_TRUE(test::wait_for_page(w, "window.__clip.written !== undefined", 30s))
      << w.evaluate_js("JSON.stringify(window.__clip)").dump();
  EXPECT_EQ(w.evaluate_js("window.__clip.read"), "https://example.com/copied");
  EXPECT_EQ(w.evaluate_js("window.__clip.written"), true);
  EXPECT_TRUE(test::wait_until([] {
    return test::on_gui([] { return QGuiApplication::clipboard()->text().toStdString(); }) == "from the page";
  }));
}

}  // namespace
}  // namespace vesk
