// A user making GIFs on the stand-in page's GIF tab, with the real command
// object, ffmpeg, gifsicle and yt-dlp: a local clip cut, sped up, reversed,
// cropped and slowed to 10 fps; one palette per frame; a boomerang; a link
// on a loopback site; and pause and cancel from the page.
#include <gtest/gtest.h>

#include "app/core/json_parse.h"
#include "app/core/regex.h"
#include "app/sessions/cookie_sources.h"
#include "app/shell/backend.h"
#include "app/shell/window_shell.h"
#include "app/tools/ytdlp_features.h"
#include "tests/shell/file_dialog_input.h"
#include "tests/shell/page_input.h"
#include "tests/shell/stand_in_page.h"
#include "tests/support/loopback_server.h"
#include "tests/support/media.h"
#include "tests/support/processes.h"
#include "tests/support/qt/gui_test.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::wait_for_page;

struct GifInfo {
  int frames = 0;
  bool loops_forever = false;
  int local_color_tables = 0;
  std::string text;
};
GifInfo gifsicle_info(const fs::path& gif) {
  GifInfo g;
  g.text = process::run_capture({"gifsicle", "--info", gif.string()}).out;
  static const Regex images(R"((\d+) images)");
  if (auto m = images.search(g.text)) g.frames = std::stoi(m->str(1));
  g.loops_forever = g.text.find("loop forever") != std::string::npos;
  for (size_t at = 0; (at = g.text.find("local color table", at)) != std::string::npos; ++at) ++g.local_color_tables;
  return g;
}
std::string ffprobe(const fs::path& file, const std::string& entries) {
  return process::run_capture({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                               entries, "-of", "default=nw=1", file.string()})
      .out;
}

class GifPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(test::stand_in_page_folder() / "index.html")) << "build the vesk_runtime_files target";
    test::use_page_test_folders(dir / "data");
    forget_detected_browser();
    forget_ytdlp_features();
    // 4 s at 25 fps, 320x240.
    test::ffmpeg_generate(dir / "www" / "clip.mp4", {"-f", "lavfi", "-i", "testsrc=d=4:s=320x240:r=25", "-pix_fmt",
                                                     "yuv420p", "-c:v", "libx264", "-preset", "ultrafast"});
    media.serve_folder("/media", dir / "www");
    media.start();
    server = std::make_unique<webview::PageServer>(test::stand_in_page_folder());
  }
  void TearDown() override {
    // A shown result asks the backend for the GIF's facts and a still of it; those
    // commands run on threads of their own and use the backend, so let them end first.
    if (!window) return;
    wait_for_page(**window,
                  "document.getElementById('gif-result').hidden || "
                  "(document.getElementById('gif-result-facts').textContent !== '' && "
                  "!document.getElementById('gif-image').hidden)",
                  30s);
  }

  webview::WebWindow& open() {
    window = test::open_stand_in_page(backend, *server, "light");
    webview::WebWindow& w = **window;
    EXPECT_TRUE(wait_for_page(w,
                              "window.veskApi && veskApi.ready === true && "
                              "document.getElementById('status').textContent === 'Ready'"));
    w.evaluate_js("document.querySelector('.tabs button[data-tab=\"gif\"]').click(), true");
    EXPECT_TRUE(wait_for_page(w, "getComputedStyle(document.getElementById('tab-gif')).display !== 'none'"));
    return w;
  }
  std::string js(const std::string& text) const { return Json(text).dump(); }
  // Types `value` into the field `id` as a user does (input and change events).
  void type(webview::WebWindow& w, const std::string& id, const std::string& value) {
    w.evaluate_js("(() => { const e = document.getElementById(" + js(id) + "); e.focus(); e.value = " + js(value) +
                  "; e.dispatchEvent(new Event('input', {bubbles: true}));"
                  " e.dispatchEvent(new Event('change', {bubbles: true})); return true; })()");
  }
  void click(webview::WebWindow& w, const std::string& id) {
    w.evaluate_js("document.getElementById(" + js(id) + ").click(), true");
  }
  std::string text(webview::WebWindow& w, const std::string& id) {
    return w.evaluate_js("document.getElementById(" + js(id) + ").textContent").get<std::string>();
  }
  void make_and_wait(webview::WebWindow& w, const char* want = "Done") {
    click(w, "gif-start-btn");
    ASSERT_TRUE(wait_for_page(
        w, "['Done', 'Failed', 'Cancelled'].includes(document.getElementById('gif-state').textContent)", 180s));
    EXPECT_EQ(text(w, "gif-state"), want) << text(w, "gif-log");
  }
  // Whether Pause and Resume are disabled, in that order.
  Json pause_resume(webview::WebWindow& w) {
    return w.evaluate_js("['gif-pause', 'gif-resume'].map(id => document.getElementById(id).disabled)");
  }
  Json page_events(webview::WebWindow& w, const std::string& name) {
    return w.evaluate_js("__events.filter(e => e.name === " + js(name) + ").map(e => e.args)");
  }
  void local_form(webview::WebWindow& w, const fs::path& out) {
    type(w, "gif-input", (dir / "www" / "clip.mp4").string());
    type(w, "gif-output", out.string());
  }

  test::TempDir dir;
  test::LoopbackServer media;
  Backend backend;
  std::unique_ptr<webview::PageServer> server;
  std::unique_ptr<test::ScopedWindow> window;
};

TEST_F(GifPageTest, LocalClipAtSpeedTwoReversedCroppedAtTenFps) {
  webview::WebWindow& w = open();
  fs::path out = dir / "gifs" / "clip.gif";
  local_form(w, out);
  type(w, "gif-speed", "2");
  type(w, "gif-direction", "reverse");
  type(w, "gif-crop-x", "25");
  type(w, "gif-crop-w", "50");  // 160x240 kept: a portrait zone
  type(w, "gif-fps", "10");
  type(w, "gif-height", "120");
  make_and_wait(w);

  GifInfo info = gifsicle_info(out);
  EXPECT_NEAR(info.frames, 20, 1) << info.text;  // 4 s at speed 2, 10 fps
  EXPECT_TRUE(info.loops_forever) << info.text;
  std::string probe = ffprobe(out, "stream=codec_name,width,height,nb_read_frames");
  EXPECT_NE(probe.find("codec_name=gif"), std::string::npos) << probe;
  EXPECT_NE(probe.find("width=120\nheight=180"), std::string::npos) << probe;
  // The result: its path, its size as the report gave it, one completion.
  ASSERT_TRUE(wait_for_page(w, "!document.getElementById('gif-result').hidden"));
  EXPECT_EQ(text(w, "gif-result-path"), out.string());
  EXPECT_NE(text(w, "gif-result-size").find(" MB"), std::string::npos);
  wait_for_page(w, "document.getElementById('gif-percent').textContent === '100%'");
  EXPECT_EQ(text(w, "gif-percent"), "100%");
  EXPECT_EQ(page_events(w, "onComplete").size(), 1u);
  EXPECT_TRUE(wait_for_page(w, "document.getElementById('gif-result-facts').textContent !== ''"));
  EXPECT_EQ(text(w, "gif-result-facts").rfind("120 × 180", 0), 0u) << text(w, "gif-result-facts");
  // The GIF itself is shown, through the loopback image viewer (not a still of it).
  EXPECT_TRUE(
      wait_for_page(w,
                    "(() => { const i = document.getElementById('gif-image'); return !i.hidden && i.complete && "
                    "i.naturalWidth === 120 && i.naturalHeight === 180 && "
                    "i.src.startsWith('http://127.0.0.1:'); })()"));
  test::save_screenshot(w, "gif_local_result.png");
}

TEST_F(GifPageTest, PerFramePaletteAndBoomerang) {
  webview::WebWindow& w = open();
  fs::path out = dir / "pf.gif";
  local_form(w, out);
  type(w, "gif-fps", "5");
  type(w, "gif-height", "96");
  type(w, "gif-palette", "frame");
  type(w, "gif-loop", "once");
  make_and_wait(w);
  GifInfo pf = gifsicle_info(out);
  EXPECT_EQ(pf.frames, 20) << pf.text;
  EXPECT_GE(pf.local_color_tables, pf.frames - 1) << pf.text;
  EXPECT_FALSE(pf.loops_forever) << pf.text;

  fs::path boom = dir / "boom.gif";
  type(w, "gif-output", boom.string());
  type(w, "gif-palette", "global");
  type(w, "gif-direction", "boomerang");
  type(w, "gif-start", "1");
  type(w, "gif-end", "0:03");  // 2 s: 10 frames, then back without repeating either end
  make_and_wait(w);
  EXPECT_EQ(gifsicle_info(boom).frames, 2 * 10 - 2);
  EXPECT_NE(ffprobe(boom, "stream=nb_read_frames").find("nb_read_frames=18"), std::string::npos);
}

TEST_F(GifPageTest, ALinkBecomesAGifWithOneBar) {
  webview::WebWindow& w = open();
  click(w, "gif-source-link");
  type(w, "gif-input", media.url("/media/clip.mp4"));
  type(w, "gif-output", (dir / "linked").string());
  type(w, "gif-height", "96");
  type(w, "gif-fps", "8");
  make_and_wait(w);
  fs::path gif = dir / "linked" / "clip_96_8.gif";
  EXPECT_EQ(gifsicle_info(gif).frames, 32);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir / "linked")) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"clip_96_8.gif"});  // the fetched video is gone
  ASSERT_TRUE(wait_for_page(w, "!document.getElementById('gif-result').hidden"));
  EXPECT_EQ(text(w, "gif-result-path"), gif.string());
  std::vector<double> p;
  for (const Json& e : page_events(w, "onProgress")) p.push_back(e[0].get<double>());
  ASSERT_GE(p.size(), 3u);
  EXPECT_EQ(p.back(), 100);
  for (size_t i = 1; i < p.size(); ++i) EXPECT_GE(p[i], p[i - 1]) << testing::PrintToString(p);
}

// A link's video is fetched only between Start and End, and the GIF holds that cut.
TEST_F(GifPageTest, ALinkIsCutToItsStartAndEnd) {
  webview::WebWindow& w = open();
  test::click(w, "#gif-source-link");
  test::replace_text(w, "#gif-input", media.url("/media/clip.mp4"));
  test::replace_text(w, "#gif-output", (dir / "cut").string());
  test::replace_text(w, "#gif-start", "1");
  test::replace_text(w, "#gif-end", "2.5");
  test::replace_text(w, "#gif-height", "96");
  test::replace_text(w, "#gif-fps", "8");
  test::click(w, "#gif-start-btn");
  ASSERT_TRUE(wait_for_page(
      w, "['Done', 'Failed', 'Cancelled'].includes(document.getElementById('gif-state').textContent)", 180s));
  ASSERT_EQ(text(w, "gif-state"), "Done") << text(w, "gif-log");
  // 1.5 s at 8 fps, give or take the frame on each cut (the whole clip gives 32).
  int frames = gifsicle_info(dir / "cut" / "clip_96_8.gif").frames;
  EXPECT_GE(frames, 11);
  EXPECT_LE(frames, 14);
  EXPECT_FALSE(test::save_screenshot(w, "gif_link_cut.png").isNull());
}

// A video chosen with Browse… shows its length and a frame of it before any job.
TEST_F(GifPageTest, AChosenFileShowsItsLengthAndAFrame) {
  webview::WebWindow& w = open();
  EXPECT_TRUE(w.evaluate_js("document.getElementById('gif-source-info').hidden").get<bool>());
  test::click(w, "#gif-browse");
  ASSERT_TRUE(test::answer_file_dialog((dir / "www" / "clip.mp4").string()).shown);
  ASSERT_TRUE(wait_for_page(w,
                            "!document.getElementById('gif-source-info').hidden && "
                            "document.getElementById('gif-source-frame').naturalWidth > 0",
                            60s));
  EXPECT_EQ(text(w, "gif-source-facts"), "Duration 0:04 · 320 × 240");
  EXPECT_EQ(w.evaluate_js("document.getElementById('gif-output').value"), (dir / "www" / "clip.gif").string());
  EXPECT_FALSE(test::save_screenshot(w, "gif_chosen_file.png").isNull());
  // Another file that is no video takes the facts away.
  fs::path notes = dir / "notes.txt";
  test::write_file(notes, "not a video");
  test::replace_text(w, "#gif-input", notes.string());
  test::click(w, "#gif-start");
  ASSERT_TRUE(wait_for_page(w, "!document.getElementById('gif-input-note').hidden"));
  EXPECT_TRUE(w.evaluate_js("document.getElementById('gif-source-info').hidden").get<bool>());
}

TEST_F(GifPageTest, PauseAndCancelFromThePage) {
  test::ffmpeg_generate(dir / "long.mp4", {"-f", "lavfi", "-i", "testsrc2=d=40:s=1280x720:r=30", "-pix_fmt", "yuv420p",
                                           "-c:v", "libx264", "-preset", "ultrafast"});
  webview::WebWindow& w = open();
  type(w, "gif-input", (dir / "long.mp4").string());
  type(w, "gif-output", (dir / "long.gif").string());
  type(w, "gif-height", "720");
  type(w, "gif-fps", "0");
  EXPECT_EQ(pause_resume(w), (Json{true, true}));  // disabled: nothing to pause yet
  test::click(w, "#gif-start-btn");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('gif-log').textContent.includes('Step 1/3')", 60s));
  EXPECT_EQ(text(w, "status"), "Making the GIF\u2026");
  ASSERT_TRUE(backend.jobs.wait_child_started(10s));
  jobs::ProcHandle child = backend.jobs.record().child();
  ASSERT_TRUE(child);
  EXPECT_EQ(pause_resume(w), (Json{false, true}));  // it runs: Pause only
  test::click(w, "#gif-pause");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('gif-state').textContent === 'Paused'", 30s));
  EXPECT_EQ(pause_resume(w), (Json{true, false}));  // paused: Resume only
  test::click(w, "#gif-resume");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('gif-state').textContent === 'Working…'", 30s));
  EXPECT_EQ(pause_resume(w), (Json{false, true}));
  test::click(w, "#gif-pause");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('gif-state').textContent === 'Paused'", 30s));
  EXPECT_TRUE(test::all_in_state({child->pid()}, 'T')) << test::proc_state(child->pid());
  w.evaluate_js("document.getElementById('gif-bar').scrollIntoView({block: 'center'}), true");
  test::save_screenshot(w, "gif_paused.png");
  click(w, "gif-cancel");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('gif-state').textContent === 'Cancelled'", 60s))
      << text(w, "gif-state") << "\n"
      << text(w, "gif-log") << page_events(w, "onComplete").dump();
  EXPECT_TRUE(test::all_gone({child->pid()}));
  EXPECT_FALSE(fs::exists(dir / "long.gif"));
  EXPECT_EQ(page_events(w, "onComplete").size(), 1u);
}

TEST_F(GifPageTest, ASizeLimitIsMetOrTheSmallestGifIsKept) {
  test::ffmpeg_generate(dir / "720p.mp4", {"-f", "lavfi", "-i", "testsrc2=d=10:s=1280x720:r=30", "-pix_fmt", "yuv420p",
                                           "-c:v", "libx264", "-preset", "ultrafast"});
  webview::WebWindow& w = open();
  fs::path out = dir / "limited.gif";
  type(w, "gif-input", (dir / "720p.mp4").string());
  type(w, "gif-output", out.string());
  type(w, "gif-height", "480");
  type(w, "gif-fps", "15");
  type(w, "gif-sizelimit", "1");
  make_and_wait(w);
  EXPECT_LE(fs::file_size(out), 1048576u);
  EXPECT_NE(text(w, "gif-log").find("[GIF] Target met: "), std::string::npos) << text(w, "gif-log");
  ASSERT_TRUE(wait_for_page(w, "!document.getElementById('gif-result').hidden"));
  EXPECT_NE(text(w, "gif-result-size").find(", within the limit ("), std::string::npos) << text(w, "gif-result-size");
  EXPECT_TRUE(w.evaluate_js("document.getElementById('gif-message').hidden").get<bool>());
  wait_for_page(w, "document.getElementById('gif-result-facts').textContent !== ''");
  test::save_screenshot(w, "gif_size_limit_met.png");

  // Four seconds of noise cannot fit in 20 KB: the smallest GIF made is
  // written, and the page says it is over the limit. (Longer noise only
  // makes each attempt of the search slower on a loaded machine.)
  test::ffmpeg_generate(dir / "noise.mp4",
                        {"-f", "lavfi", "-i", "color=c=gray:s=320x240:r=25:d=4", "-vf", "noise=alls=100:allf=t+u",
                         "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", "-crf", "10"});
  type(w, "gif-input", (dir / "noise.mp4").string());
  type(w, "gif-output", (dir / "over.gif").string());
  type(w, "gif-height", "240");
  type(w, "gif-sizelimit", "0.02");
  make_and_wait(w);
  ASSERT_TRUE(fs::exists(dir / "over.gif"));
  EXPECT_NE(text(w, "gif-log").find("[GIF] Warning: limite non atteignable même en réduisant au maximum"),
            std::string::npos)
      << text(w, "gif-log");
  ASSERT_TRUE(wait_for_page(w, "!document.getElementById('gif-result').hidden"));
  EXPECT_NE(text(w, "gif-result-size").find(", over the limit ("), std::string::npos) << text(w, "gif-result-size");
  EXPECT_NE(text(w, "gif-result-size").find(" MB > 0.02 MB)"), std::string::npos) << text(w, "gif-result-size");
  // The limit was not met: the bar is drawn in the failure colour, not the colour of a job within its limit.
  EXPECT_EQ(w.evaluate_js("getComputedStyle(document.getElementById('gif-bar')).backgroundColor"),
            w.evaluate_js("(() => { const e = document.createElement('span'); e.style.color = 'var(--danger)';"
                          " document.body.append(e); const c = getComputedStyle(e).color; e.remove(); return c; })()"));
  EXPECT_EQ(pause_resume(w), (Json{true, true}));
  w.evaluate_js("document.getElementById('gif-bar').scrollIntoView({block: 'center'}), true");
  test::save_screenshot(w, "gif_size_limit_missed.png");
}

// Settings saved under a name go to the GIF preset file, come back in the
// next window and fill the form again; the files of a job are not part of them.
TEST_F(GifPageTest, SettingsSavedAsAPresetComeBackInTheNextWindow) {
  webview::WebWindow& w = open();
  test::replace_text(w, "#gif-fps", "10");
  test::replace_text(w, "#gif-colors", "64");
  type(w, "gif-direction", "boomerang");
  local_form(w, dir / "gifs" / "clip.gif");
  test::click(w, "#gif-preset-name");
  test::type_text(w, "Small loop");
  test::click(w, "#gif-preset-save");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('status').textContent === 'Preset saved: Small loop'"))
      << w.evaluate_js("document.getElementById('status').textContent");
  Json stored = parse_json_exact(test::read_file(dir / "data" / "custom_gif_presets.json"));
  ASSERT_TRUE(stored.contains("Small loop")) << stored;
  const Json& preset = stored["Small loop"];
  EXPECT_EQ(preset["mode"], "gif");
  EXPECT_EQ(preset["fps"], "10");
  EXPECT_EQ(preset["colors"], "64");
  EXPECT_EQ(preset["direction"], "boomerang");
  EXPECT_FALSE(preset.contains("input") || preset.contains("output")) << preset;

  window.reset();
  webview::WebWindow& next = open();
  ASSERT_TRUE(wait_for_page(next, "!document.getElementById('gif-presets').hidden"));
  EXPECT_EQ(next.evaluate_js("document.getElementById('gif-fps').value"), "15");
  type(next, "gif-presets", "Small loop");
  EXPECT_EQ(next.evaluate_js("['gif-fps', 'gif-colors', 'gif-direction'].map(id => document.getElementById(id).value)"),
            (Json{"10", "64", "boomerang"}));
  EXPECT_EQ(text(next, "status"), "Preset applied: Small loop");
  EXPECT_FALSE(test::save_screenshot(next, "gif_presets.png").isNull());
}

// A file dropped on the GIF tab is probed for what it really is: a still
// picture named like a video is refused before any job starts, a real clip
// (whatever its name) is taken; a start the backend refuses is shown as such.
TEST_F(GifPageTest, ADroppedFileIsProbedForWhatItReallyIs) {
  window_shell_reset_for_tests();
  webview::WebWindow& w = open();
  connect_file_drop(w);
  fs::path still = dir / "in" / "holiday.mp4", clip = dir / "in" / "clip.dat";
  test::ffmpeg_generate(still,
                        {"-f", "lavfi", "-i", "color=c=blue:s=64x48", "-frames:v", "1", "-f", "image2", "-c:v", "png"});
  fs::copy_file(dir / "www" / "clip.mp4", clip, fs::copy_options::overwrite_existing);

  test::drop_files(w, {still});
  ASSERT_TRUE(wait_for_page(w, "!document.getElementById('gif-input-note').hidden"));
  EXPECT_EQ(text(w, "gif-input-note"), "This is a still picture: a GIF needs a video or an animation");
  EXPECT_EQ(w.evaluate_js("document.getElementById('gif-input').value"), still.string());
  test::click(w, "#gif-start-btn");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('status').classList.contains('error')"));
  EXPECT_EQ(text(w, "status"), "This is a still picture: a GIF needs a video or an animation");
  EXPECT_TRUE(page_events(w, "onComplete").empty());
  EXPECT_FALSE(test::save_screenshot(w, "gif_still_picture_dropped.png").isNull());

  test::drop_files(w, {clip});
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('gif-input').value === " + js(clip.string())));
  type(w, "gif-height", "60");
  type(w, "gif-fps", "5");
  // While another job holds the engine the start is refused at once, with
  // no completion: the page shows the refusal and lets the user start again.
  ASSERT_TRUE(backend.jobs.try_begin_job());
  test::click(w, "#gif-start-btn");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('gif-state').textContent === 'another job is still running'"))
      << text(w, "gif-state");
  EXPECT_EQ(text(w, "status"), "another job is still running");
  EXPECT_TRUE(
      w.evaluate_js("document.getElementById('status').classList.contains('error') && "
                    "document.getElementById('gif-bar').parentNode.classList.contains('failed') && "
                    "!document.getElementById('gif-start-btn').disabled"));
  backend.jobs.record().end_job();
  make_and_wait(w);
  EXPECT_TRUE(w.evaluate_js("document.getElementById('gif-input-note').hidden"));
  EXPECT_GT(fs::file_size(dir / "in" / "clip.gif"), 0u);
}

}  // namespace
}  // namespace vesk
