// The GIF conversion as a job, with the real ffmpeg, ffprobe and gifsicle on
// generated clips: what the GIF holds for each request, the one completion of
// every ending, refusals, the user's file kept on failure, and cancel and
// pause reaching every step.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <thread>

#include "tests/gif/gif_test_support.h"
#include "tests/support/media.h"
#include "tests/support/open_files.h"
#include "tests/support/processes.h"
#include "tests/support/small_tmpfs.h"
#include "tests/support/special_files.h"

namespace vesk::gif {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class GifConversionE2E : public GifConversionTest {
 protected:
  static void SetUpTestSuite() {
    clips_ = new test::TempDir();
    // 4 s at 25 fps, 320x240, a moving pattern: every frame differs.
    test::ffmpeg_generate(*clips_ / "clip.mp4", {"-f", "lavfi", "-i", "testsrc=d=4:s=320x240:r=25", "-pix_fmt",
                                                 "yuv420p", "-c:v", "libx264", "-preset", "ultrafast"});
    // Long and large enough that a step is still running when it is paused.
    test::ffmpeg_generate(*clips_ / "long.mp4", {"-f", "lavfi", "-i", "testsrc2=d=40:s=1280x720:r=30", "-pix_fmt",
                                                 "yuv420p", "-c:v", "libx264", "-preset", "ultrafast"});
  }
  static void TearDownTestSuite() { delete clips_; }

  Json params(const std::string& clip, const fs::path& out) {
    return Json{{"input_path", (*clips_ / clip).string()}, {"output_path", out.string()}};
  }
  std::vector<Json> completions() const { return page.events("onComplete"); }
  std::vector<double> percents() const {
    std::vector<double> out;
    for (const auto& e : page.events("onProgress")) out.push_back(e[0].get<double>());
    return out;
  }

  static test::TempDir* clips_;
};
test::TempDir* GifConversionE2E::clips_ = nullptr;

TEST_F(GifConversionE2E, SpeedReverseCropAndFrameRate) {
  fs::path out = dir / "out" / "a.gif";
  Json p = params("clip.mp4", out);
  p["speed"] = "2";
  p["direction"] = "reverse";
  p["crop"] = "0.25:0:0.5:1";  // 160x240 kept: portrait
  p["fps"] = "10";
  p["height"] = "120";
  EXPECT_EQ(convert(p), (Json{{"ok", true}})) << testing::PrintToString(log_lines());

  GifFacts f = gif_facts(out);
  EXPECT_NEAR(f.frames, 20, 1) << f.info;  // 4 s at speed 2, 10 fps
  EXPECT_EQ(f.width, 120);                 // the short side of the kept zone
  EXPECT_EQ(f.height, 180);
  EXPECT_TRUE(f.loops_forever) << f.info;
  EXPECT_EQ(completions(), std::vector<Json>{Json::array({true, "", false, nullptr, nullptr})});
  EXPECT_TRUE(has_log_line("[GIF] Conversion complete!"));
  EXPECT_TRUE(has_log_line("[GIF] Step 1/3: Generating palette (colors=256)..."));
  std::vector<double> pct = percents();
  ASSERT_FALSE(pct.empty());
  EXPECT_EQ(pct.back(), 100);
  for (size_t i = 1; i < pct.size(); ++i) EXPECT_GE(pct[i], pct[i - 1]) << testing::PrintToString(pct);
  // The steps' shares of the bar: the palette ends at 5 %, the mapping at 90 %.
  for (double end : {5.0, 90.0})
    EXPECT_NE(std::find(pct.begin(), pct.end(), end), pct.end()) << end << " " << testing::PrintToString(pct);
  EXPECT_TRUE(temp_left().empty()) << testing::PrintToString(temp_left());
  EXPECT_EQ(run_count(), 3u);  // palette, mapping, gifsicle

  // The same clip forward: the reverse holds the same frames, last first.
  fs::path fwd = dir / "out" / "f.gif";
  p = params("clip.mp4", fwd);
  p["speed"] = 2;
  p["crop"] = "0.25:0:0.5:1";
  p["fps"] = 10;
  p["height"] = 120;
  p["optimize"] = "";
  Json r = p;
  r["direction"] = "reverse";
  r["output_path"] = (dir / "out" / "r.gif").string();
  ASSERT_EQ(convert(p), (Json{{"ok", true}}));
  ASSERT_EQ(convert(r), (Json{{"ok", true}}));
  std::vector<std::string> forward = grey_thumbnails(fwd), reversed = grey_thumbnails(dir / "out" / "r.gif");
  ASSERT_EQ(forward.size(), reversed.size());
  ASSERT_GE(forward.size(), 2u);
  size_t n = forward.size();
  for (size_t i = 0; i < n; ++i) EXPECT_LT(grey_distance(forward[i], reversed[n - 1 - i]), 3) << i;
  EXPECT_GT(grey_distance(forward[0], reversed[0]), 3);
}

TEST_F(GifConversionE2E, PerFramePaletteAndLoopOnce) {
  fs::path out = dir / "pf.gif";
  Json p = params("clip.mp4", out);
  p["palette"] = "frame";
  p["fps"] = 5;
  p["height"] = 96;
  p["loop_arg"] = "-loop -1";
  p["optimize"] = "-O1";
  ASSERT_EQ(convert(p), (Json{{"ok", true}})) << testing::PrintToString(log_lines());
  GifFacts f = gif_facts(out);
  EXPECT_NEAR(f.frames, 20, 1) << f.info;
  EXPECT_GE(f.local_color_tables, f.frames - 1) << f.info;  // one palette per frame
  EXPECT_FALSE(f.loops_forever) << f.info;
  EXPECT_TRUE(has_log_line("[GIF] Steps 1-2/3: Creating GIF, one palette per frame (fps=5, height=96)..."));
  EXPECT_EQ(run_count(), 2u);
}

TEST_F(GifConversionE2E, BoomerangDoublesTheFrames) {
  Json p = params("clip.mp4", dir / "fwd.gif");
  p["fps"] = 5;
  p["height"] = 64;
  ASSERT_EQ(convert(p), (Json{{"ok", true}}));
  p["direction"] = "boomerang";
  p["output_path"] = (dir / "boom.gif").string();
  ASSERT_EQ(convert(p), (Json{{"ok", true}}));
  int n = gif_facts(dir / "fwd.gif").frames;
  EXPECT_EQ(n, 20);
  EXPECT_EQ(gif_facts(dir / "boom.gif").frames, 2 * n - 2);  // neither end shown twice
}

TEST_F(GifConversionE2E, RefusedParametersEndTheJobOnceWithoutATool) {
  const std::pair<const char*, Json> cases[] = {
      {"clip_args", "-f lavfi -i color -t 1 -f rawvideo -y " + (dir / "pwned").string()},
      {"optimize", "-O2 -o " + (dir / "pwned").string()},
      {"fps", "abc"},
  };
  for (const auto& [key, value] : cases) {
    page.clear();
    Json p = params("clip.mp4", dir / "x.gif");
    p[key] = value;
    Json r = convert(p);
    EXPECT_EQ(r["ok"], false) << key;
    EXPECT_NE(r["error"].get<std::string>().find(key), std::string::npos) << r.dump();
    EXPECT_EQ(completions(), std::vector<Json>{Json::array({false, "", false, nullptr, nullptr})}) << key;
    EXPECT_TRUE(has_log_line("[GIF] ERROR: " + r["error"].get<std::string>()));
  }
  EXPECT_EQ(run_count(), 0u);
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  EXPECT_FALSE(fs::exists(dir / "x.gif"));
  EXPECT_TRUE(temp_left().empty());
}

TEST_F(GifConversionE2E, TheUsersFileSurvivesAFailedConversion) {
  fs::path out = dir / "keep.gif";
  test::write_file(out, "the user's previous GIF");
  test::write_file(dir / "broken.mp4", "not a video");
  Json r = convert(Json{{"input_path", (dir / "broken.mp4").string()}, {"output_path", out.string()}});
  EXPECT_EQ(r, (Json{{"ok", false}, {"error", "Palette generation failed"}}));
  EXPECT_EQ(test::read_file(out), "the user's previous GIF");
  EXPECT_EQ(completions(), std::vector<Json>{Json::array({false, "", false, nullptr, nullptr})});
  EXPECT_TRUE(has_log_line("[GIF] ERROR: Palette generation failed"));
  EXPECT_TRUE(temp_left().empty());

  // Replaced whole once a conversion succeeds.
  page.clear();
  Json p = params("clip.mp4", out);
  p["height"] = 48;
  p["fps"] = 2;
  ASSERT_EQ(convert(p), (Json{{"ok", true}}));
  EXPECT_EQ(gif_facts(out).height, 48);
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_NE(e.path().extension(), ".part") << e.path();
}

TEST_F(GifConversionE2E, AFolderAsDestinationIsRefused) {
  fs::create_directories(dir / "folder.gif");
  Json p = params("clip.mp4", dir / "folder.gif");
  p["height"] = 48;
  p["fps"] = 2;
  Json r = convert(p);
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"].get<std::string>().rfind("Optimization failed: the destination is a folder", 0), 0u) << r;
  EXPECT_TRUE(fs::is_empty(dir / "folder.gif"));
  EXPECT_EQ(completions().size(), 1u);
  EXPECT_TRUE(temp_left().empty());
}

// The work folder and the destination on two file systems: the GIF is
// copied across rather than refused.
TEST_F(GifConversionE2E, AGifIsDeliveredToAnotherFileSystem) {
  fs::path mount = dir / "other";
  fs::create_directories(mount);
  test::SmallTmpfs other(mount, 8 << 20);
  if (!other.mounted()) GTEST_SKIP() << other.reason();
  Json p = params("clip.mp4", mount / "out.gif");
  p["height"] = 48;
  p["fps"] = 2;
  ASSERT_EQ(convert(p), (Json{{"ok", true}})) << testing::PrintToString(log_lines());
  EXPECT_EQ(gif_facts(mount / "out.gif").height, 48);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(mount)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"out.gif"});              // no partial copy left beside it
  EXPECT_EQ(test::open_files_under(mount), std::vector<fs::path>{});  // the copy is closed
  EXPECT_TRUE(temp_left().empty());
}

TEST_F(GifConversionE2E, ASizeLimitWaitsForTheSizeSearch) {
  Json p = params("clip.mp4", dir / "s.gif");
  p["size_limit_mb"] = "1";
  p["palette"] = "frame";
  Json r = convert(p);
  EXPECT_EQ(r, (Json{{"ok", false}, {"error", kSizeLimitNotAvailable}}));
  EXPECT_TRUE(has_log_line("[GIF] Per-frame palette ignored: a size limit is set."));
  EXPECT_EQ(completions(), std::vector<Json>{Json::array({false, "", false, nullptr, nullptr})});
  EXPECT_EQ(run_count(), 0u);

  // The hand-over: the search gets the settled tier and the private folder.
  page.clear();
  GifServices services;
  services.size_search = [&](GifSizeSearchContext& c) {
    EXPECT_EQ(c.tier.fps, 15);
    EXPECT_EQ(c.tier.height, 240);  // the source's short side
    EXPECT_NEAR(c.duration, 4, 0.1);
    EXPECT_TRUE(fs::is_directory(c.temp_dir));
    EXPECT_TRUE(build_and_run_pipeline(c.run, c.source, GifTier{5, 48, 32, 0}, c.duration).ok);
    c.tier = GifTier{5, 48, 32, 0};
    return GifSizeSearchOutcome{GifSizeSearchOutcome::End::Delivered, ""};
  };
  p["height"] = 0;
  EXPECT_EQ(convert(p, {}, services), (Json{{"ok", true}}));
  EXPECT_TRUE(has_log_line("[GIF] Applied optimizations: fps: 15→5, resolution: 240p→48p, colors: 256→32"))
      << testing::PrintToString(log_lines());
  EXPECT_EQ(completions().size(), 1u);

  // A search that says it delivered but left no file has failed.
  page.clear();
  fs::remove(dir / "s.gif");
  services.size_search = [](GifSizeSearchContext&) {
    return GifSizeSearchOutcome{GifSizeSearchOutcome::End::Delivered, ""};
  };
  Json r2 = convert(p, {}, services);
  EXPECT_EQ(r2, (Json{{"ok", false}, {"error", "The GIF was not written to " + (dir / "s.gif").string()}}));
  EXPECT_EQ(completions(), std::vector<Json>{Json::array({false, "", false, nullptr, nullptr})});
  EXPECT_TRUE(temp_left().empty());
}

TEST_F(GifConversionE2E, AReversalThatCannotFitIsRefusedBeforeAnyTool) {
  Json p = params("clip.mp4", dir / "m.gif");
  p["direction"] = "reverse";
  GifServices services;
  services.available_memory = [] { return std::optional<unsigned long long>(1024ull * 1024); };
  Json r = convert(p, {}, services);
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"],
            "Not enough memory to play this GIF reverse (0.1 GB needed, 0.0 GB free). Shorten the clip or lower the "
            "resolution or FPS.");
  EXPECT_TRUE(has_log_line("[ERROR] " + r["error"].get<std::string>()));
  EXPECT_EQ(run_count(), 0u);
}

// Pause stops the running step (state T); a cancel then kills it, leaves no
// temporary file and only its own completion.
TEST_F(GifConversionE2E, PauseStopsTheStepAndCancelLeavesNothing) {
  for (size_t step : {1u, 2u}) {
    page.clear();
    {
      std::lock_guard lock(runs_mutex);
      runs.clear();
    }
    Json p = params("long.mp4", dir / "long.gif");
    p["height"] = 720;
    p["fps"] = 0;
    auto result = std::async(std::launch::async, [&] { return convert(p); });
    // A step's run is recorded once its child is the job's. The second waits
    // for the whole first step, which a loaded machine makes slow: the wait
    // ends on the conversion's own end, far bound only.
    for (auto until = std::chrono::steady_clock::now() + 400s; run_count() < step;) {
      ASSERT_NE(result.wait_for(10ms), std::future_status::ready) << "the conversion ended before step " << step;
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "step " << step << " did not start";
    }
    jobs::ProcHandle child = engine->record().child();
    ASSERT_TRUE(child && child->running()) << "step " << step << " ended too soon";
    EXPECT_EQ(engine->pause_download(), (Json{{"ok", true}, {"paused", true}}));
    EXPECT_TRUE(test::all_in_state({child->pid()}, 'T')) << test::proc_state(child->pid());
    EXPECT_EQ(engine->cancel_download(), (Json{{"ok", true}, {"action", "cancelled"}}));
    ASSERT_EQ(result.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(result.get(), (Json{{"ok", false}, {"error", "Cancelled by user"}, {"cancelled", true}}));
    EXPECT_TRUE(test::all_gone({child->pid()}));
    EXPECT_EQ(completions(), std::vector<Json>{Json::array({false, "", true, nullptr, nullptr})}) << step;
    EXPECT_TRUE(temp_left().empty()) << testing::PrintToString(temp_left());
    EXPECT_FALSE(fs::exists(dir / "long.gif"));
    for (const std::string& line : log_lines()) EXPECT_EQ(line.find("[GIF] ERROR"), std::string::npos) << line;
  }
}

// A frame rate far above the source's would only repeat its pictures, for
// as long as ffmpeg can count: the source's rate is the ceiling.
TEST_F(GifConversionE2E, AFrameRateAboveTheSourcesMakesTheSourcesFrames) {
  Json p = params("clip.mp4", dir / "fast.gif");
  p["fps"] = 1e9;
  p["height"] = 48;
  auto result = std::async(std::launch::async, [&] { return convert(p); });
  if (result.wait_for(120s) != std::future_status::ready) {
    engine->cancel_download();
    FAIL() << "the conversion did not end";
  }
  EXPECT_EQ(result.get(), (Json{{"ok", true}})) << testing::PrintToString(log_lines());
  EXPECT_NEAR(gif_facts(dir / "fast.gif").frames, 100, 1);  // 4 s at 25 fps
}

// A FIFO (or a device, a socket, a folder) would hold ffprobe and ffmpeg
// for ever: refused before any tool runs.
TEST_F(GifConversionE2E, AnInputThatIsNoRegularFileIsRefusedBeforeAnyTool) {
  fs::path fifo = dir / "pipe.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& input : {fifo, fs::path("/dev/zero"), dir.path()}) {
    page.clear();
    Json r = convert(Json{{"input_path", input.string()}, {"output_path", (dir / "x.gif").string()}});
    EXPECT_EQ(r, (Json{{"ok", false}, {"error", "Not a regular file: " + input.string()}}));
    EXPECT_EQ(completions(), std::vector<Json>{Json::array({false, "", false, nullptr, nullptr})});
  }
  EXPECT_EQ(run_count(), 0u);
  EXPECT_FALSE(fs::exists(dir / "x.gif"));
}

// One job at a time: a second conversion is refused while the first runs,
// and the first stays the job that cancel stops.
TEST_F(GifConversionE2E, ASecondConversionIsRefusedAndCancelStillReachesTheFirst) {
  Json p = params("long.mp4", dir / "long.gif");
  p["height"] = 720;
  p["fps"] = 0;
  auto first = std::async(std::launch::async, [&] { return convert(p); });
  for (auto until = std::chrono::steady_clock::now() + 120s; run_count() < 1;) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the first conversion did not start";
    std::this_thread::sleep_for(10ms);
  }
  jobs::ProcHandle child = engine->record().child();
  ASSERT_TRUE(child && child->running());
  Json second = params("clip.mp4", dir / "second.gif");
  EXPECT_EQ(convert(second), (Json{{"ok", false}, {"error", "another job is still running"}}));
  EXPECT_TRUE(has_log_line("ERROR: another job is still running - wait for it to end or cancel it first."));
  EXPECT_EQ(engine->record().child(), child);
  EXPECT_EQ(engine->cancel_download(), (Json{{"ok", true}, {"action", "cancelled"}}));
  ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(first.get(), (Json{{"ok", false}, {"error", "Cancelled by user"}, {"cancelled", true}}));
  EXPECT_TRUE(test::all_gone({child->pid()}));
  EXPECT_FALSE(fs::exists(dir / "second.gif"));
}

// A GIF never replaces a FIFO, a socket or a device (through a link here;
// run as root, /dev/null itself): such a destination is refused and kept.
TEST_F(GifConversionE2E, ADestinationThatIsNoRegularFileIsRefusedAndKept) {
  for (const fs::path& out : test::make_special_destinations(dir.path(), ".gif")) {
    SCOPED_TRACE(out.filename().string());
    std::string kind = test::file_kind(out);
    page.clear();
    Json p = params("clip.mp4", out);
    p["height"] = 48;
    p["fps"] = 2;
    Json r = convert(p);
    EXPECT_EQ(r["ok"], false);
    EXPECT_NE(r["error"].get<std::string>().find("the destination is not a regular file: " + out.string()),
              std::string::npos)
        << r;
    EXPECT_EQ(test::file_kind(out), kind);
    EXPECT_EQ(completions().size(), 1u);
  }
  EXPECT_EQ(test::file_kind("/dev/null"), "character device");
  EXPECT_TRUE(temp_left().empty());
}

}  // namespace
}  // namespace vesk::gif
