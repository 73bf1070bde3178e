#include "app/jobs/engine/job_progress.h"

#include <gtest/gtest.h>

#include "app/core/text.h"
#include "tests/support/recording_page.h"

namespace vesk::jobs {
namespace {

TEST(ParseYtdlpProgress, Lines) {
  using T = std::tuple<double, std::string, std::string>;
  EXPECT_EQ(parse_ytdlp_progress("[download]  12.3% of 10.00MiB at  1.20MiB/s ETA 00:07"),
            (T{12.3, "1.20MiB/s", "00:07"}));
  EXPECT_EQ(parse_ytdlp_progress("[download] 100% of 3.5MiB in 00:00:01"), (T{100, "", ""}));
  EXPECT_EQ(parse_ytdlp_progress("[download]  40.0% of ~ 886.68KiB at   40.77MiB/s ETA 00:00 (frag 2/5)"),
            (T{40, "40.77MiB/s", "00:00"}));
  EXPECT_EQ(parse_ytdlp_progress("[download] Destination: a.mp4"), std::nullopt);
  EXPECT_EQ(parse_ytdlp_progress("frame= 10 time=00:00:01.00"), std::nullopt);
  EXPECT_THROW(parse_ytdlp_progress("[download] 1.2.3% of 1MiB"), std::invalid_argument);
  EXPECT_THROW(parse_ytdlp_progress("[download] .% of 1MiB"), std::invalid_argument);
}

// Feeds lines to a detector and reads back the events it sent.
struct Feed {
  explicit Feed(bool is_ytdlp, std::pair<double, double> range = {0, 100}) : detector(events, is_ytdlp, range) {
    events.attach(&page);
    detector.start_attempt();
  }
  Feed& operator<<(const std::string& line) {
    try {
      detector.handle_line(line, to_lower_ascii(line));
    } catch (const std::exception&) {
    }
    return *this;
  }
  std::vector<double> percents() const {
    std::vector<double> out;
    for (const auto& e : page.events("onProgress")) out.push_back(e[0].get<double>());
    return out;
  }
  std::vector<std::string> outputs() const {
    std::vector<std::string> out;
    for (const auto& e : page.events("onOutputDetected")) out.push_back(e[0]);
    return out;
  }

  test::RecordingPage page;
  PageEvents events;
  ProgressDetector detector;
};

TEST(ProgressDetector, SeparateVideoAndAudioStages) {
  Feed f(true);
  f << "[download] Destination: /o/clip.f137.mp4"
    << "[download]  50.0% of 10MiB at 1.0MiB/s ETA 00:05"
    << "[download] 100% of 10MiB in 00:00:10"
    << "[download] Destination: /o/clip.f251.webm"
    << "[download]  50.0% of 1MiB at 1.0MiB/s ETA 00:01"
    << "[download] 100% of 1MiB"
    << "[Merger] Merging formats into \"/o/clip.mp4\""
    << "[download]  50.0% of 1MiB"
    << "Deleting original file /o/clip.f137.mp4 (pass -k to keep)";
  EXPECT_EQ(f.percents(), (std::vector<double>{22.5, 45, 65, 85, 90, 98}));
  EXPECT_EQ(f.outputs(), (std::vector<std::string>{"/o/clip.mp4"}));
  // Each download line also carries its file's own percent.
  EXPECT_EQ(f.page.events("onProgress")[0], Json::array({22.5, "1.0MiB/s", "00:05", 50.0}));
  EXPECT_EQ(f.page.events("onProgress")[2], Json::array({65.0, "1.0MiB/s", "00:01", 50.0}));
  EXPECT_EQ(f.page.events("onProgress")[4], Json::array({90, "", ""}));
}

TEST(ProgressDetector, StagesInsideAPhasesShare) {
  Feed f(true, {0, 30});
  f << "[Merger] Merging formats into \"/o/a b.mp4\"";
  EXPECT_EQ(f.percents(), (std::vector<double>{27}));
  EXPECT_EQ(f.outputs(), (std::vector<std::string>{"/o/a b.mp4"}));
}

TEST(ProgressDetector, WhichFileIsDownloading) {
  struct Case {
    std::vector<std::string> lines;
    std::vector<double> percents;
  };
  const Case cases[] = {
      // One combined file, with no word of how many streams the run fetches, never passes 45.
      {{"[download] Destination: /o/clip.mp4", "[download] 100% of 3MiB"}, {45}},
      // yt-dlp said it fetches one file: the bar follows it, and a stage it
      // already passed is not sent again (the bar never goes back).
      {{"[info] clip-1: Downloading 1 format(s): 0", "[download] Destination: /o/clip.mp4", "[download]  30.0% of 3MiB",
        "[download]  77.0% of 3MiB", "[download] 100% of 3MiB", "[ExtractAudio] Destination: /o/clip.mp3",
        "Deleting original file /o/clip.mp4 (pass -k to keep)"},
       {30, 77, 100}},
      {{"[info] clip-1: Downloading 1 format(s): 18", "[download] Destination: /o/clip.mp4",
        "[download]  50.0% of 3MiB", "[VideoConvertor] Converting video from mp4 to mkv; Destination: /o/clip.mkv"},
       {50, 92}},
      // Two streams named by the same line keep their stages.
      {{"[info] clip: Downloading 1 format(s): 137+251", "[download] Destination: /o/clip.f137.mp4",
        "[download]  50.0% of 10MiB", "[Merger] Merging formats into \"/o/clip.mp4\""},
       {22.5, 90}},
      // An audio format id, or the word audio, starts at 45.
      {{"[download] Destination: /o/clip.f140.m4a", "[download]  50.0% of 1MiB"}, {65}},
      {{"[download] Destination: /o/clip_audio.m4a", "[download]  0.0% of 1MiB"}, {45}},
      // A subtitle before the media: its percentages are not sent.
      {{"[download] Destination: /o/clip.en.vtt", "[download] 100% of 2KiB", "[download] Destination: /o/clip.mp4",
        "[download]  10.0% of 3MiB"},
       {4.5}},
      // ffmpeg inside yt-dlp: a bar that turns once a minute.
      {{"frame= 100 fps=25 q=28.0 size= 512kB time=00:01:30.00 bitrate= 1.0kbits/s speed=2.5x"}, {50}},
      // A malformed percentage is skipped; the run goes on.
      {{"[download] 1.2.3% of 1MiB", "[download]  10.0% of 1MiB"}, {4.5}},
  };
  for (const auto& c : cases) {
    Feed f(true);
    for (const auto& l : c.lines) f << l;
    EXPECT_EQ(f.percents(), c.percents) << c.lines[0];
  }
  // Each audio format id of the site's streams, and a video one beside them.
  for (int id : {139, 140, 249, 250, 251, 256, 258, 137}) {
    Feed stream(true);
    stream << "[download] Destination: /o/clip.f" + std::to_string(id) + ".webm"
           << "[download]  50.0% of 1MiB";
    EXPECT_EQ(stream.percents(), std::vector<double>{id == 137 ? 22.5 : 65}) << id;
  }
  Feed f(true);
  f << "frame= 100 time=00:01:30.00 speed=2.5x";
  EXPECT_EQ(f.page.events("onProgress")[0], Json::array({50.0, "2.5x", "Encoding..."}));
  Feed sub(true);
  sub << "[download] Destination: /o/clip.en.vtt";
  EXPECT_EQ(sub.detector.ytdlp_last_download_dest, "/o/clip.en.vtt");
  EXPECT_TRUE(sub.detector.ytdlp_in_side_file);
}

TEST(ProgressDetector, PostProcessingOutputs) {
  Feed f(true);
  f << "[VideoConvertor] Converting video from mp4 to mkv; Destination: /o/clip.mkv"
    << "[ExtractAudio] Destination: \"/o/clip.mp3\""
    << "[VideoRemuxer] Remuxing video from mkv to mp4; Destination: /o/r.mp4";
  EXPECT_EQ(f.percents(), (std::vector<double>{92, 92}));
  EXPECT_EQ(f.outputs(), (std::vector<std::string>{"/o/clip.mkv", "/o/clip.mp3", "/o/r.mp4"}));
  EXPECT_TRUE(f.detector.ytdlp_output_detected);
}

TEST(ProgressDetector, FfmpegTimeAgainstDuration) {
  Feed f(false);
  f << "  Duration: 00:00:40.00, start: 0.000000, bitrate: 500 kb/s"
    << "  Stream #0:0(und): Video: h264 (High), yuv420p, 320x240, 25 fps, 25 tbr"
    << "frame=  250 fps=0.0 q=28.0 size=  256kB time=00:00:10.00 bitrate= 209.7kbits/s speed=20.0x"
    << "frame=  500 fps=0.0 q=28.0 size=  256kB time=N/A bitrate=N/A speed=N/A"
    << "  Duration: 00:10:00.00, start: 0"  // a second input: ignored
    << "frame= 1100 time=00:00:44.00 speed=9x";
  EXPECT_EQ(f.percents(), (std::vector<double>{25, 50, 99}));
  EXPECT_EQ(f.page.events("onProgress")[0], Json::array({25.0, "20.0x", ""}));
  EXPECT_EQ(f.page.events("onProgress")[1], Json::array({50.0, "", ""}));

  // Hours count 3600 seconds, minutes 60, in both the duration and the time.
  Feed hours(false);
  hours << "  Duration: 01:30:00.00, start: 0.000000, bitrate: 500 kb/s"
        << "frame= 67500 time=00:45:00.00 speed=9x"
        << "frame=112500 time=01:15:00.00 speed=9x"
        << "frame=112500 time=01:21:00.00 speed=9x";
  EXPECT_EQ(hours.percents(), (std::vector<double>{50, 4500.0 / 5400 * 100, 90}));
  ASSERT_TRUE(hours.detector.total_duration);
  EXPECT_EQ(*hours.detector.total_duration, 5400);

  // A source slower than one frame a second still counts its frames.
  Feed slow(false);
  slow << "  Duration: 00:00:40.00, start: 0.000000, bitrate: 5 kb/s"
       << "  Stream #0:0: Video: mjpeg, yuvj420p, 320x240, 0.5 fps, 0.5 tbr"
       << "frame=    5 fps=0.0 q=2.0 size=  64kB time=N/A bitrate=N/A speed=N/A";
  EXPECT_EQ(slow.percents(), (std::vector<double>{25}));

  Feed unknown(false);
  unknown << "  Duration: N/A, bitrate: N/A"
          << "frame=  10 time=00:00:01.00 speed=1x";
  EXPECT_TRUE(unknown.percents().empty());
}

}  // namespace
}  // namespace vesk::jobs
