// The image conversion through the page's commands and the three image
// pipelines of the download command, with the real yt-dlp, gallery-dl and
// ffmpeg against a loopback site: local files, a post's pictures, a frame of
// a linked video, and a cancel in the middle of a batch.
#include <gtest/gtest.h>

#include <thread>

#include "app/core/folders.h"
#include "app/core/json_values.h"
#include "app/core/logger.h"
#include "app/previews/frame_videos.h"
#include "app/sessions/cookie_sources.h"
#include "app/shell/backend.h"
#include "app/shell/command_table.h"
#include "app/tools/ytdlp_features.h"
#include "tests/jobs/gallery_test_support.h"
#include "tests/support/processes.h"
#include "tests/support/recording_page.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class BackendImageE2E : public testing::Test {
 protected:
  // The app folders, the log target and the detected browser, yt-dlp features and frame videos
  // outlive a single Backend. They are pointed at this test's folder or reset here, so that
  // nothing carries over from an earlier test in the same process.
  BackendImageE2E() {
    AppFolders folders;
    folders.user_data_root = dir / "data";
    folders.documents_dir = dir / "data";
    folders.sessions_dir = dir / "data" / "sessions";
    folders.base_dir = dir / "base";
    folders.log_file = dir / "app.log";
    fs::create_directories(folders.documents_dir);
    fs::create_directories(folders.base_dir);
    set_app_folders(folders);
    app_log().reattach(folders.log_file);
    forget_detected_browser();
    forget_ytdlp_features();
    reset_frame_videos();
    backend.page.attach(&page);
  }
  // The body runs before any member is destroyed, so the backend has let go of the page before
  // either goes away.
  ~BackendImageE2E() override { backend.page.attach(nullptr); }

  Json call(const std::string& name, Json args) { return dispatch_command(backend, name, args); }
  std::string q(const fs::path& p) const { return "\"" + p.string() + "\""; }
  std::vector<Json> completions() const { return page.events("onComplete"); }
  // Gives one csv line per stream in the order codec, width, height, such as "webp,200,100" with a
  // newline, so one string comparison checks both the format and the size.
  std::string probe(const fs::path& file) const {
    return process::run_capture({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height", "-of",
                                 "csv=p=0", file.string()})
        .out;
  }
  // The error code makes a folder that doesn't exist read as an empty list instead of throwing.
  // The sort is needed because directory iteration has no fixed order.
  std::vector<fs::path> files_in(const fs::path& folder) const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Declaration order matters here: dir comes first because user is built from its path, and page
  // comes before backend so that it is destroyed after it.
  test::TempDir dir;
  test::PrivateUserEnv user{dir.path()};
  test::ScopedEnv ytdlp_bin{"VESK_YTDLP_BIN", "/usr/bin/yt-dlp"};
  test::ScopedEnv xdg_config{"XDG_CONFIG_HOME", std::nullopt};
  test::RecordingPage page;
  Backend backend;
};

TEST_F(BackendImageE2E, LocalFilesThroughThePipeline) {
  fs::path clip = dir / "in" / "clip.mp4", photo = dir / "in" / "photo.png";
  test::make_test_clip(clip, 2.0, 320, 240);
  test::ffmpeg_generate(photo, {"-f", "lavfi", "-i", "testsrc2=s=200x100:d=1", "-frames:v", "1"});
  fs::path out = dir / "out";
  // A local conversion has no yt-dlp command in front: the string starts with the pipeline marker,
  // followed by key=value pairs divided by bars.
  Json r = call("start_download", Json::array({"|IMAGE_LOCAL_PIPELINE|input=" + photo.string() + "|output=" +
                                               (out / "photo.webp").string() + "|container=webp|quality=60"}));
  EXPECT_EQ(r, (Json{{"ok", true}}));
  EXPECT_EQ(probe(out / "photo.webp"), "webp,200,100\n");
  EXPECT_EQ(page.events("onOutputDetected"), std::vector<Json>{Json::array({(out / "photo.webp").string()})});

  // The frame time of 1.02 lies inside the two second clip. The cleanup pair names the whole test
  // folder, so obeying it would take the clip and both outputs along.
  r = call("start_download",
           Json::array({"|IMAGE_LOCAL_PIPELINE|input=" + clip.string() + "|output=" + (out / "frame.jpg").string() +
                        "|container=jpeg|frame_time=1.02|cleanup_temp_dir=" + dir.path().string()}));
  EXPECT_EQ(r, (Json{{"ok", true}}));
  EXPECT_EQ(probe(out / "frame.jpg"), "mjpeg,320,240\n");
  EXPECT_TRUE(fs::exists(clip));  // a folder named by a pair is never removed
  // The page was not cleared between the two conversions, so its events cover both, one completion
  // each.
  EXPECT_EQ(completions().size(), 2u);
  for (const Json& c : completions()) EXPECT_EQ(c[0], true);
}

TEST_F(BackendImageE2E, APostsPicturesAndAFrameOfALinkedVideo) {
  test::GallerySite site(dir / "site");
  fs::path out = dir / "Pictures";
  // Here a yt-dlp command comes before the marker. The folder of its -o template is where the
  // converted pictures are expected, and container=png turns the fetched a.jpg into a .png file.
  Json r =
      call("start_download", Json::array({"yt-dlp -o " + q(out / "%(title)s.%(ext)s") + " " + site.url("/x.com/a.jpg") +
                                          "|IMAGE_CONVERSION_PIPELINE|container=png|gallery_title=Post"}));
  EXPECT_EQ(r, (Json{{"ok", true}}));
  // The ok answer doesn't mean that the pictures are ready, so the test waits for the completion
  // event before it looks at the folder.
  ASSERT_TRUE(page.wait_for_event("onComplete", 1, 120s));
  EXPECT_EQ(completions()[0][0], true) << testing::PrintToString(page.events("onLog"));
  std::vector<fs::path> made = files_in(out);
  ASSERT_EQ(made.size(), 1u) << testing::PrintToString(made);  // the fetched folder is gone
  EXPECT_EQ(made[0].extension(), ".png");
  EXPECT_EQ(probe(made[0]), "png,64,48\n");

  // Drops the events of the first download, so that the completion count below covers the frame
  // pipeline alone.
  page.clear();
  // The output name is title plus suffix plus the extension for the container: "My clip", "_0_5s"
  // and ".jpg" for jpeg, not the "x" of the -o template.
  r = call("start_download", Json::array({"yt-dlp -f b -o " + q(out / "x.%(ext)s") + " " + site.url("/clip.mp4") +
                                          "|IMAGE_FRAMES_URL_PIPELINE|share=post-7|title=My clip|suffix=_0_5s"
                                          "|frame_time=0.5|container=jpeg"}));
  EXPECT_EQ(r, (Json{{"ok", true}}));
  EXPECT_EQ(probe(out / "My clip_0_5s.jpg"), "mjpeg,64,48\n");
  EXPECT_EQ(completions().size(), 1u);
  EXPECT_EQ(completions()[0][0], true);
  // The share value is the key of the frame video, so releasing "post-7" has to leave no files
  // listed under it.
  EXPECT_EQ(call("release_frame_video", Json::array({"post-7"})), (Json{{"ok", true}}));
  EXPECT_TRUE(frame_video_files("post-7").empty());
}

TEST_F(BackendImageE2E, CancelInTheMiddleOfABatchLeavesNothingBehind) {
  std::vector<std::string> inputs;
  // Six large pictures converted to avif give the batch enough work to be still running when the
  // cancel arrives.
  for (int i = 0; i < 6; ++i) {
    fs::path p = dir / "in" / ("big" + std::to_string(i) + ".png");
    test::ffmpeg_generate(p, {"-f", "lavfi", "-i", "testsrc2=s=2400x1600:d=1", "-frames:v", "1"});
    inputs.push_back(p.string());
  }
  fs::path out = dir / "out";
  Json result;
  // The conversion command returns only when the batch has ended, so it runs on its own thread
  // while this one cancels. The thread writes result, which may be read only after the join.
  std::thread conversion([&] {
    result = call("run_image_conversion",
                  Json::array({Json{{"input_paths", inputs}, {"output_dir", out.string()}, {"container", "avif"}}}));
  });
  // Two waits come before the cancel: the log line shows that the batch is converting, and the
  // child wait shows that a process has started. Cancelling earlier could pass without any ffmpeg
  // to stop.
  ASSERT_TRUE(page.wait_until([](const std::vector<std::string>& scripts) {
    for (const std::string& s : scripts)
      if (s.find("[Image] Converting") != std::string::npos) return true;
    return false;
  }));
  ASSERT_TRUE(backend.jobs.wait_child_started(10s));
  // The process ids are taken before the cancel, since afterwards there would be nothing left to
  // list. The test's own id is in the list too and is removed before the check that all are gone.
  std::vector<pid_t> ffmpegs = test::tree_pids(::getpid());
  EXPECT_TRUE(json_truthy(json_member(call("cancel_download", Json::array()), "ok")));
  conversion.join();
  // A cancel answers ok false with a null error, which sets it apart from a failure that has a
  // message to show.
  EXPECT_EQ(result, (Json{{"ok", false}, {"error", nullptr}}));
  ffmpegs.erase(std::remove(ffmpegs.begin(), ffmpegs.end(), ::getpid()), ffmpegs.end());
  EXPECT_TRUE(test::all_gone(ffmpegs));
  EXPECT_TRUE(test::tree_pids(::getpid()).size() <= 1u);
  EXPECT_TRUE(files_in(out).empty()) << testing::PrintToString(files_in(out));
  // A cancelled batch still sends exactly one completion, not one for each of the six inputs.
  ASSERT_EQ(completions().size(), 1u);
  EXPECT_EQ(completions()[0], Json::array({false, "", true, nullptr, nullptr}));
}

}  // namespace
}  // namespace vesk
