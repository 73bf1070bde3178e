// The retry ladder end to end: an ffmpeg job whose first try the real ffmpeg
// 5.1 refuses (a stream copy the container cannot hold, an encoder setting
// the encoder refuses) fails once, is rebuilt, and ends with the rebuilt
// command's success: its job-log lines, one rising progress bar, exactly one
// completion. The GPU and scaler refusals that only real GPUs or newer ffmpeg
// print come from a stand-in that prints their recorded lines; the rebuilt
// CPU commands then run on the real ffmpeg.
#include <gtest/gtest.h>

#include "app/core/text.h"
#include "app/jobs/engine/encoder_probe.h"
#include "app/jobs/recovery/gpu_fallback_log.h"
#include "tests/jobs/job_test_support.h"
#include "tests/support/media.h"

namespace vesk::jobs {
namespace {

namespace fs = std::filesystem;

const char kStreamCopyLine[] =
    "[Stream copy] The output container can't hold the source codec as-is - re-encoding that stream instead.";
const char kSettingsLine[] =
    "[Settings fallback] The encoder refused a setting for this source - adjusting it and retrying.";
const char kGpuLine[] =
    "[GPU fallback] The graphics card could not encode this video - encoding on the CPU instead (slower).";
const char kCleanupLine[] = "[Cleanup] Removed the empty output file left by the failed conversion.";

struct LadderCase {
  std::string name;
  std::vector<std::string> source_args;  // ffmpeg_generate's arguments for the source
  std::string source_ext;
  std::string job;  // the job's arguments; {in} and {out} stand for the paths
  std::string out_ext;
  std::vector<std::string> recovery_lines;
  std::string video_codec;  // of the delivered output ("" when it has no video)
  std::string audio_codec;
};

std::vector<std::string> video(const std::string& size, const std::vector<std::string>& encode) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=25:d=1"};
  args.insert(args.end(), encode.begin(), encode.end());
  return args;
}
std::vector<std::string> video_and_tone(const std::string& size, const std::vector<std::string>& encode) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=25:d=1",
                                   "-f", "lavfi", "-i", "sine=d=1"};
  args.insert(args.end(), encode.begin(), encode.end());
  args.push_back("-shortest");
  return args;
}

class EncoderLadderTest : public JobEngineTest {
 protected:
  std::string q(const fs::path& p) const { return "\"" + p.string() + "\""; }
  std::string with_paths(std::string job, const fs::path& in, const fs::path& out) const {
    job.replace(job.find("{in}"), 4, q(in));
    job.replace(job.find("{out}"), 5, q(out));
    return job;
  }
  std::vector<std::string> recovery_lines() const {
    std::vector<std::string> out;
    for (const std::string& l : log_lines())
      if (starts_with(l, "[Stream copy]") || starts_with(l, "[Settings fallback]") ||
          starts_with(l, "[GPU fallback]") || starts_with(l, "[Cleanup]"))
        out.push_back(l);
    return out;
  }
  std::string codec_of(const fs::path& file, const char* stream) const {
    auto r = process::run_capture({"/usr/bin/ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                   "stream=codec_name", "-of", "csv=p=0", file.string()});
    return trim(r.out);
  }
  // Runs one job to its end and checks the one bar and the one completion.
  void run_to_success(const std::string& binary, const std::string& args) {
    ASSERT_EQ(engine->run_command(binary, args, {}), (Json{{"ok", true}}));
    wait_worker();
    EXPECT_EQ(page.events("onComplete"), std::vector<Json>{Json::array({true, "", false, nullptr, nullptr})})
        << test::read_file(dir / "app.log");
    std::vector<double> p;
    for (const auto& e : page.events("onProgress")) p.push_back(e[0].get<double>());
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.back(), 100);
    for (size_t i = 1; i < p.size(); ++i) EXPECT_GE(p[i], p[i - 1]) << i;
  }
};

TEST_F(EncoderLadderTest, EachRefusalOfDebiansFfmpegIsRebuiltAndSucceeds) {
  const std::vector<std::string> copy_once = {kStreamCopyLine};
  const LadderCase cases[] = {
      // Without "-y": the retry replaces the header its own failed try left.
      {"h264+aac into webm", video_and_tone("320x240", {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}),
       ".mp4", "-i {in} -c copy {out}", ".webm", copy_once, "vp9", "opus"},
      {"pcm_s24le into mp4",
       video_and_tone("320x240", {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "pcm_s24le"}), ".mov",
       "-y -i {in} -c copy {out}", ".mp4", copy_once, "h264", "aac"},
      {"vp9 into mov", video("320x240", {"-c:v", "libvpx-vp9", "-deadline", "realtime"}), ".webm",
       "-y -i {in} -c copy {out}", ".mov", copy_once, "h264", ""},
      {"rawvideo into mkv", video("320x240", {"-c:v", "rawvideo", "-pix_fmt", "bgr24"}), ".avi",
       "-y -i {in} -c:v copy {out}", ".mkv", copy_once, "h264", ""},
      // Both copies refused, one named at a time: two rebuilds.
      {"rawvideo and pcm into mp4",
       video_and_tone("320x240", {"-c:v", "rawvideo", "-pix_fmt", "bgr24", "-c:a", "pcm_s16le"}),
       ".avi",
       "-y -i {in} -c copy {out}",
       ".mp4",
       {kStreamCopyLine, kStreamCopyLine},
       "h264",
       "aac"},
      {"mono libopus at 320k",
       {"-f", "lavfi", "-i", "sine=d=1", "-ac", "1"},
       ".wav",
       "-y -i {in} -c:a libopus -b:a 320k {out}",
       ".opus",
       {kSettingsLine},
       "",
       "opus"},
      {"dnxhd at 640x360",
       video("640x360", {"-c:v", "libx264", "-preset", "ultrafast"}),
       ".mp4",
       "-y -i {in} -c:v dnxhd -b:v 120M {out}",
       ".mxf",
       {kSettingsLine},
       "dnxhd",
       ""},
  };
  for (const LadderCase& c : cases) {
    SCOPED_TRACE(c.name);
    page.clear();
    fs::path in = dir / ("in_" + std::to_string(&c - cases) + c.source_ext);
    fs::path out = dir / ("out_" + std::to_string(&c - cases) + c.out_ext);
    test::ffmpeg_generate(in, c.source_args);
    run_to_success("/usr/bin/ffmpeg", with_paths(c.job, in, out));
    EXPECT_EQ(recovery_lines(), c.recovery_lines);
    EXPECT_EQ(engine->state().last_run.code, 0);
    EXPECT_EQ(codec_of(out, "v:0"), c.video_codec);
    EXPECT_EQ(codec_of(out, "a:0"), c.audio_codec);
  }
}

// A refusal no rule knows (libx264's "high" profile on 4:4:4): no retry, one
// failed completion, and the 0-byte output ffmpeg created is removed.
TEST_F(EncoderLadderTest, AnUnknownRefusalFailsOnceAndLeavesNoEmptyFile) {
  fs::path in = dir / "in.mp4";
  test::make_test_clip(in, 1.0, 320, 240);
  fs::path out = dir / "out.mp4";
  ASSERT_EQ(engine->run_command("/usr/bin/ffmpeg",
                                "-y -i " + q(in) + " -c:v libx264 -profile:v high -pix_fmt yuv444p " + q(out), {}),
            (Json{{"ok", true}}));
  wait_worker();
  EXPECT_EQ(page.events("onComplete"), std::vector<Json>{Json::array({false, "", false, nullptr, nullptr})});
  EXPECT_EQ(recovery_lines(), std::vector<std::string>{kCleanupLine});
  EXPECT_FALSE(fs::exists(out));
}

// A stand-in ffmpeg that answers like a machine whose GPU encoders fail, and
// like a newer ffmpeg whose scaler refuses invalid frame tags; everything
// else goes to the real ffmpeg.
std::string recorded_refusals_ffmpeg(const fs::path& bin_dir) {
  fs::create_directories(bin_dir);
  fs::path p = bin_dir / "ffmpeg";
  test::write_file(p, R"sh(#!/bin/sh
for a in "$@"; do
  case "$a" in
    *_nvenc)
      echo "[$a @ 0x55f1c3a07c80] OpenEncodeSessionEx failed: unsupported device (2): (no details)" >&2
      echo "[vost#0:0/$a @ 0x55f1c3b0] Error while opening encoder - maybe incorrect parameters such as bit_rate, rate, width or height" >&2
      exit 187 ;;
    *_amf)
      echo "[$a @ 0x5612aa0] encoder->Init() failed with error 13" >&2
      echo "[vost#0:0/$a @ 0x5612ab0] Error while opening encoder - maybe incorrect parameters" >&2
      exit 187 ;;
    *_qsv)
      echo "[$a @ 0x55d7e5c0] Error initializing an internal MFX session: unsupported (-3)" >&2
      exit 187 ;;
  esac
done
case "$*" in
  *zero_tags*setparams=*|*setparams=*zero_tags*) ;;
  *zero_tags*)
    echo "[swscaler @ 0x7f3a1c000b80] Unsupported input (Operation not supported): fmt:yuv422p csp:gbr prim:reserved trc:reserved -> fmt:yuv420p csp:bt709 prim:bt709 trc:bt709" >&2
    echo "[vf#0:0 @ 0x55d0] Error while filtering: Operation not supported" >&2
    exit 234 ;;
esac
exec /usr/bin/ffmpeg "$@"
)sh");
  fs::permissions(p, fs::perms::owner_all);
  return p.string();
}

TEST_F(EncoderLadderTest, RecordedGpuAndScalerRefusalsRunTheirCpuRebuildsForReal) {
  std::string ffmpeg = recorded_refusals_ffmpeg(dir / "bin");
  std::vector<std::string> started;
  engine->neighbours.record_run_command = [&](const std::vector<std::string>& argv) {
    std::string line;
    for (const auto& a : argv) line += a + " ";
    started.push_back(line);
  };
  store_encoder_probe_answer("h264_nvenc", Json{{"available", true}, {"reason", ""}});
  fs::path in = dir / "in.mp4";
  test::make_test_clip(in, 1.0, 320, 240);
  fs::path zero_tags = dir / "zero_tags.mp4";
  test::ffmpeg_generate(zero_tags,
                        video("320x240", {"-c:v", "libx264", "-preset", "ultrafast", "-colorspace", "bt709"}));
  struct GpuCase {
    std::string job;
    std::vector<std::string> lines;
    std::string codec;
  };
  const GpuCase cases[] = {
      {"-y -i {in} -c:v h264_nvenc -preset p3 -rc vbr -cq 25 -b:v 0 -pix_fmt yuv420p -c:a copy {out}",
       {kGpuLine},
       "h264"},
      {"-y -i {in} -c:v h264_qsv -global_quality 20 -pix_fmt nv12 -c:a copy {out}", {kGpuLine}, "h264"},
      {"-y -i {in} -c:v hevc_nvenc -profile:v main10 -pix_fmt p010le -c:a copy {out}", {kGpuLine}, "hevc"},
      {"-y -i {in} -c:v h264_amf -profile:v constrained_baseline -rc cqp -qp_i 22 -qp_p 22 -c:a copy {out}",
       {kGpuLine},
       "h264"},
      {"-y -i {in} -c:v av1_amf -qp_i 100 -preset balanced -c:a copy {out}", {kGpuLine}, "av1"},
      {"-y -i {in} -vf scale=160:-2,format=nv12 -c:v h264_nvenc -c:a copy {out}", {kGpuLine}, "h264"},
      {"-y -i {in} -vf scale=160:-2 -c:v libx264 -preset ultrafast {out}", {kSettingsLine}, "h264"},
  };
  for (const GpuCase& c : cases) {
    SCOPED_TRACE(c.job);
    page.clear();
    bool scaler = &c == &cases[std::size(cases) - 1];
    fs::path out = dir / ("gpu_" + std::to_string(&c - cases) + ".mkv");
    run_to_success(ffmpeg, with_paths(c.job, scaler ? zero_tags : in, out));
    EXPECT_EQ(recovery_lines(), c.lines);
    EXPECT_EQ(codec_of(out, "v:0"), c.codec);
  }
  // The scaler repair took the source's declared matrix.
  EXPECT_NE(
      started.back().find(" -vf setparams=colorspace=bt709:color_primaries=unknown:color_trc=unknown,scale=160:-2 "),
      std::string::npos)
      << started.back();
  // The fallbacks were recorded for the diagnostics, and the failed encoders
  // will be probed again.
  Json recorded = Json::parse(test::read_file(gpu_fallbacks_file()));
  ASSERT_EQ(recorded.size(), 6u);
  EXPECT_EQ(recorded[0]["encoder"], "h264_nvenc");
  EXPECT_EQ(recorded[0]["replacement"], "libx264");
  EXPECT_EQ(recorded[0]["error"],
            "[vost#0:0/h264_nvenc @ 0x55f1c3b0] error while opening encoder - maybe incorrect parameters such as "
            "bit_rate, rate, width or height");
  EXPECT_EQ(recorded[4]["replacement"], "libsvtav1");
  EXPECT_NE(
      log_text().find("[GPU fallback] h264_qsv -> libx264: [h264_qsv @ 0x55d7e5c0] error initializing an internal mfx "
                      "session: unsupported (-3)"),
      std::string::npos);
  EXPECT_FALSE(encoder_probe_answer("h264_nvenc"));
}

}  // namespace
}  // namespace vesk::jobs
