// Encoders from the stand-in page in the main window, with the real command
// object and the real ffmpeg: a user checks which encoders work, and a
// conversion whose stream copy ffmpeg refuses recovers on its own, with its
// log lines, one progress bar and one completion on the page.
#include <gtest/gtest.h>

#include "app/jobs/engine/encoder_probe.h"
#include "app/shell/backend.h"
#include "app/shell/main_window.h"
#include "tests/shell/page_input.h"
#include "tests/shell/stand_in_page.h"
#include "tests/support/media.h"
#include "tests/support/qt/gui_test.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::wait_for_page;

// Compared word for word: the log must hold this line followed by a newline, and the onLog event's
// text must equal it, so a change of wording in the engine has to be made here too.
const char kStreamCopyLine[] =
    "[Stream copy] The output container can't hold the source codec as-is - re-encoding that stream instead.";
const char kSettingsLine[] =
    "[Settings fallback] The encoder refused a setting for this source - adjusting it and retrying.";

class EncodersPageTest : public ::testing::Test {
 protected:
  // A missing page folder ends the setup before the server is created, and the test body is then
  // not run, so open() can rely on a live `server`.
  void SetUp() override {
    ASSERT_TRUE(fs::exists(test::stand_in_page_folder() / "index.html")) << "build the vesk_runtime_files target";
    test::use_page_test_folders(dir / "data");
    server = std::make_unique<webview::PageServer>(test::stand_in_page_folder());
    // Probe answers outlive a single test in this process. Forgetting the three names the check
    // test uses makes its first check run for real and write its log lines, whatever ran before.
    for (const char* name : {"libx264", "h264_nvenc", "bad name!"}) jobs::forget_encoder_probe(name);
  }
  // `query` is extra page address text that begins with "&", such as "&tab=encoders". The returned
  // reference belongs to `window`, so a second call would replace the window and leave the earlier
  // reference dangling. The wait uses EXPECT because ASSERT can't be used in a function that
  // returns a value.
  webview::WebWindow& open(const std::string& query = "") {
    window = test::open_stand_in_page(backend, *server, "light", query);
    webview::WebWindow& w = **window;
    EXPECT_TRUE(wait_for_page(w,
                              "window.veskApi && veskApi.ready === true && "
                              "document.getElementById('status').textContent === 'Ready'"));
    return w;
  }
  // JSON quoting turns the text into a script string literal, quotes included, so it can be pasted
  // straight into an expression.
  std::string js_text(const std::string& text) const { return Json(text).dump(); }
  // Gives one argument list per event, oldest first: `[0][0]` is the first argument of the first
  // event.
  Json page_events(webview::WebWindow& w, const std::string& name) {
    return w.evaluate_js("__events.filter(e => e.name === " + js_text(name) + ").map(e => e.args)");
  }
  // Quotes a path for a command that is itself pasted into a double-quoted script string. The
  // backslashes are used up by the script, so \"/tmp/a.mp4\" reaches the command box as
  // "/tmp/a.mp4".
  std::string q(const fs::path& p) const { return "\\\"" + p.string() + "\\\""; }

  // Members are destroyed in reverse order: the window goes before the server and the backend it
  // was opened with, and the folder goes last.
  test::TempDir dir;
  Backend backend;
  std::unique_ptr<webview::PageServer> server;
  std::unique_ptr<test::ScopedWindow> window;
};

TEST_F(EncodersPageTest, CheckEncodersShowsWhatWorksAndWhy) {
  webview::WebWindow& w = open("&tab=encoders");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('encoders-adapters').textContent.includes('does not list')"));
  // While the check runs the button waits and the status says what runs.
  const std::string state =
      "[document.getElementById('status').textContent, "
      "document.getElementById('encoders-check').disabled]";
  // Filling the box, clicking and reading the state happen in one script, so the page can't handle
  // the check's answer in between and even a very quick check is seen as running.
  EXPECT_EQ(w.evaluate_js("document.getElementById('encoders-names').value = 'libx264, h264_nvenc, bad name!', "
                          "document.getElementById('encoders-check').click(), " +
                          state),
            Json::array({"Checking 3 encoders\u2026", true}));
  ASSERT_TRUE(wait_for_page(w, "!document.getElementById('encoders-results').hidden", 60s));
  ASSERT_TRUE(wait_for_page(w, "!document.getElementById('encoders-check').disabled"));
  EXPECT_EQ(w.evaluate_js(state), Json::array({"1 of 3 encoders work here", false}));
  Json rows = w.evaluate_js(
      "Array.from(document.querySelectorAll('#encoders-results tbody tr'))"
      ".map(r => Array.from(r.cells).map(c => c.textContent))");
  ASSERT_EQ(rows.size(), 3u) << rows;
  EXPECT_EQ(rows[0], Json::array({"libx264", "CPU", "Yes", ""}));
  EXPECT_EQ(rows[1][0], "h264_nvenc");
  EXPECT_EQ(rows[1][1], "NVIDIA GPU");
  EXPECT_EQ(rows[1][2], "No");
  // The reason's wording is left open; it only has to name the encoder.
  EXPECT_NE(rows[1][3].get<std::string>().find("h264_nvenc"), std::string::npos) << rows;
  EXPECT_EQ(rows[2], Json::array({"bad name!", "CPU", "No", "invalid encoder name"}));
  test::save_screenshot(w, "encoders_check.png", [](const QImage&) { return true; });

  // The command's own answer, as the page receives it (answered from memory now).
  w.evaluate_js(
      "window.__probed = null, "
      "veskApi.probe_video_encoders(['libx264', 'h264_nvenc', 'bad name!']).then(r => window.__probed = r), true");
  // The call answers through a promise, so its result is parked in a page variable that stays null
  // until then.
  ASSERT_TRUE(wait_for_page(w, "window.__probed !== null"));
  Json r = w.evaluate_js("__probed");
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["encoders"]["libx264"], (Json{{"available", true}, {"reason", ""}}));
  EXPECT_EQ(r["encoders"]["h264_nvenc"]["available"], false);
  // The table shows the command's reason unchanged.
  EXPECT_EQ(r["encoders"]["h264_nvenc"]["reason"], rows[1][3]);
  EXPECT_EQ(r["encoders"]["bad name!"], (Json{{"available", false}, {"reason", "invalid encoder name"}}));
  Json gpu_lines =
      w.evaluate_js("__events.filter(e => e.name === 'onLog' && e.args[0].startsWith('[GPU] ')).map(e => e.args[0])");
  // Two checks of three names have run by now, yet there are three lines: the second one, answered
  // from memory, logs nothing.
  ASSERT_EQ(gpu_lines.size(), 3u) << gpu_lines;
  EXPECT_EQ(gpu_lines[0], "[GPU] libx264: available");
  EXPECT_EQ(gpu_lines[2], "[GPU] bad name!: unavailable (invalid encoder name)");
  std::cout << "probe_video_encoders from the page: " << r.dump() << "\n";
}

// On Linux the list to check holds no AMF encoder: AMD ships those only with
// its Windows drivers, so there is nothing to test.
TEST_F(EncodersPageTest, TheListToCheckHoldsNoAmfEncoderOnLinux) {
  webview::WebWindow& w = open("&tab=encoders");
  EXPECT_EQ(w.evaluate_js("document.getElementById('encoders-names').value"),
            "h264_nvenc, hevc_nvenc, av1_nvenc, h264_qsv, hevc_qsv, av1_qsv, libx264, libx265, libsvtav1");
  // The names box is left as the page filled it, so the check covers the default list.
  test::click(w, "#encoders-check");
  ASSERT_TRUE(wait_for_page(w, "!document.getElementById('encoders-results').hidden", 90s));
  Json rows = w.evaluate_js(
      "Array.from(document.querySelectorAll('#encoders-results tbody tr')).map(r => r.cells[0].textContent + ' ' + "
      "r.cells[1].textContent)");
  EXPECT_EQ(rows.size(), 9u) << rows;
  for (const Json& row : rows) {
    EXPECT_EQ(row.get<std::string>().find("amf"), std::string::npos) << rows;
    EXPECT_EQ(row.get<std::string>().find("AMD"), std::string::npos) << rows;
  }
  test::save_screenshot(w, "encoders_default_list.png", [](const QImage&) { return true; });
}

TEST_F(EncodersPageTest, RefusedStreamCopyRecoversFromTheDownloadSection) {
  // `source` holds the ffmpeg arguments that make the input, and `recovery` the complete list of
  // recovery lines expected, in order.
  struct Case {
    std::string name;
    std::vector<std::string> source;
    std::string source_ext;
    std::string middle;  // between the input and the output
    std::string out_ext;
    std::vector<std::string> recovery;
  };
  // Builds a two-second test picture, with a sine tone as second input if asked. The encoder
  // options follow the inputs, and "-shortest" ends the file with the shorter stream.
  auto clip = [](std::vector<std::string> encode, bool tone) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=2"};
    if (tone) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=d=2"});
    args.insert(args.end(), encode.begin(), encode.end());
    if (tone) args.push_back("-shortest");
    return args;
  };
  // The first four cases copy a stream into a container that refuses it, such as H.264 into WebM.
  // The last two ask an encoder for a setting it rejects: 320k is above the 256k libopus allows
  // for one channel.
  const Case cases[] = {
      {"webm", clip({"-c:v", "libx264", "-c:a", "aac"}, true), ".mp4", "-c copy", ".webm", {kStreamCopyLine}},
      {"mp4", clip({"-c:v", "libx264", "-c:a", "pcm_s24le"}, true), ".mov", "-c copy", ".mp4", {kStreamCopyLine}},
      {"mov",
       clip({"-c:v", "libvpx-vp9", "-deadline", "realtime"}, false),
       ".webm",
       "-c copy",
       ".mov",
       {kStreamCopyLine}},
      {"mkv", clip({"-c:v", "rawvideo", "-pix_fmt", "bgr24"}, false), ".avi", "-c:v copy", ".mkv", {kStreamCopyLine}},
      {"opus",
       {"-f", "lavfi", "-i", "sine=d=2", "-ac", "1"},
       ".wav",
       "-c:a libopus -b:a 320k",
       ".opus",
       {kSettingsLine}},
      {"dnxhd",
       {"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=2", "-c:v", "libx264"},
       ".mp4",
       "-c:v dnxhd -b:v 120M",
       ".mxf",
       {kSettingsLine}},
  };
  // One window serves all cases, so its events and shown state carry over from one job to the
  // next.
  webview::WebWindow& w = open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path in = dir / ("source_" + c.name + c.source_ext);
    fs::path out = dir / ("converted_" + c.name + c.out_ext);
    test::ffmpeg_generate(in, c.source);
    // Without this, the previous case's onComplete would satisfy the wait below at once and be
    // counted again.
    w.evaluate_js("__events.length = 0, true");
    std::string command = "ffmpeg -i " + q(in) + " " + c.middle + " " + q(out);
    w.evaluate_js("document.getElementById('command').value = \"" + command +
                  "\", "
                  "document.getElementById('start').click(), true");
    // The previous case's "Done" stays shown while its history entry is saved
    // and the queue moves on: wait for this job's own end.
    ASSERT_TRUE(
        wait_for_page(w,
                      "__events.some(e => e.name === 'onComplete') && "
                      "['Done', 'Failed', 'Cancelled'].includes(document.getElementById('job-state').textContent)",
                      120s));
    std::string log = w.evaluate_js("document.getElementById('log').textContent");
    EXPECT_EQ(w.evaluate_js("document.getElementById('job-state').textContent"), "Done") << log;
    for (const std::string& line : c.recovery) EXPECT_NE(log.find(line + "\n"), std::string::npos) << log;
    // The pattern also matches GPU fallback lines, so a recovery of the wrong kind, or one logged
    // twice, fails the comparison.
    Json recovery = w.evaluate_js(
        "__events.filter(e => e.name === 'onLog' && /^\\[(Stream copy|Settings fallback|GPU "
        "fallback)\\]/.test(e.args[0]))"
        ".map(e => e.args[0])");
    EXPECT_EQ(recovery, Json(c.recovery));
    Json done = page_events(w, "onComplete");
    // The refused first attempt must not be reported as an end of its own.
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0][0], true);
    std::vector<double> p;
    for (const Json& e : page_events(w, "onProgress")) p.push_back(e[0].get<double>());
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.back(), 100);
    // The bar may stand still across the retry but not step back.
    for (size_t i = 1; i < p.size(); ++i) EXPECT_GE(p[i], p[i - 1]) << testing::PrintToString(p);
    EXPECT_GT(fs::file_size(out), 0u);
    if (c.name == "webm") {
      // Only the picture depends on this wait. The scroll position is estimated from the share of
      // text before the line: at character 300 of 1200 in a log 2000 pixels high, it is 500 - 60 =
      // 440.
      wait_for_page(w, "document.getElementById('percent').textContent === '100%'");
      // The recovery line in view, as a user scrolling the log finds it.
      w.evaluate_js(
          "(() => { const log = document.getElementById('log'); const at = log.textContent.indexOf('[Stream copy]'); "
          "log.scrollTop = log.scrollHeight * at / log.textContent.length - 60; return true; })()");
      test::save_screenshot(w, "encoders_stream_copy_recovered.png", [](const QImage&) { return true; });
    }
  }
}

}  // namespace
}  // namespace vesk
