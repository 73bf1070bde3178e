// The rebuilders of failed ffmpeg runs, on tables of argument lists and the
// output lines ffmpeg prints for each refusal.
#include "app/jobs/recovery/encoder_recovery.h"

#include <gtest/gtest.h>

#include "tests/jobs/rebuild_test_support.h"
#include "tests/support/temp_dir.h"

namespace vesk::jobs {
namespace {

namespace fs = std::filesystem;

using test::cmd;
using test::shown;
using Case = test::RebuildCase;

// Checks three rules that turn a failed ffmpeg command and its lower-case output lines into a
// command worth retrying, plus the removal of an empty output file. Each table row runs one way:
// the command text becomes an argument list, the rule reads it beside the output lines, and the
// result is compared as text, with "(none)" where the rule has nothing to change. The stream copy
// rule picks codecs by output format, the GPU rule swaps in a CPU encoder and translates its
// options, and the settings rule adjusts one refused value. Rows hold no shared state, so their
// order is free.
const ArgList kStreamsH264Aac = {"  stream #0:0(und): video: h264 (high) (avc1 / 0x31637661), yuv420p, 320x240",
                                 "  stream #0:1(und): audio: aac (lc) (mp4a / 0x6134706d), 44100 hz, mono"};
// The message names neither a stream nor the codec at fault, so which copies to replace has to
// come from the stream lines beside it and from the command.
const std::string kWebmRefusal =
    "[webm @ 0x55d0] only vp8 or vp9 or av1 video and vorbis or opus audio and webvtt subtitles are supported for "
    "webm.";

// Takes the list by value, so the shared constants stay unchanged between rows. The extra line
// goes last, which matters where the first matching line decides.
ArgList with(ArgList lines, const std::string& more) {
  lines.push_back(more);
  return lines;
}

// An explicit "-c:v copy" is rewritten where it stands, while a generic "-c copy" stays and gets
// the new codec right behind it. ffmpeg lets the later matching option win, so the streams that
// were not refused are still copied.
TEST(StreamCopyRule, WorkedExamplesAndEdges) {
  // The refusal names vmix, which the stream list shows as video. Only the video copy is replaced,
  // and the audio option stays as given.
  const ArgList vmix = {"  stream #0:0: video: vmix (vmx1 / 0x31584d56), yuv422p, 320x240",
                        "  stream #0:1: audio: pcm_s16le ([1][0][0][0] / 0x0001), 44100 hz",
                        "[mp4 @ 0x1] could not find tag for codec vmix in stream #0, codec not currently supported"};
  // Here the named codec is the audio stream. With "-c copy" the rule adds "-c:a aac"; with only
  // "-c:v copy" there is no audio copy to replace, and the result is "(none)".
  const ArgList s24 = {
      "  stream #0:0: video: h264 (high)", "  stream #0:1: audio: pcm_s24le (in24 / 0x34326e69)",
      "[mp4 @ 0x1] could not find tag for codec pcm_s24le in stream #1, codec not currently supported"};
  // Two signs at once: the raw RGB message and a missing tag for pcm_s16le. The first decides, so
  // the video is re-encoded and "-c:a copy" survives.
  const ArgList raw = {"  stream #0:0: video: rawvideo (bgr24)", "  stream #0:1: audio: pcm_s16le",
                       "[matroska @ 0x1] raw rgb is not supported natively in matroska, you can use avi or nut or",
                       "if you would like to store it anyway using vfw mode, enable allow_raw_vfw (-allow_raw_vfw 1)",
                       "[matroska @ 0x1] could not find tag for codec pcm_s16le"};
  // No stream lines are given, so nothing tells whether truehd is audio or video. Both copies are
  // replaced.
  const ArgList truehd = {"[mp4 @ 0x1] could not find tag for codec truehd in stream #1"};
  const ArgList vp9_mov = {"  stream #0:0: video: vp9 (profile 0), yuv420p", "[mov @ 0x1] vp9 only supported in mp4."};
  // Both listed codecs are ones WebM takes, so the list cannot single out the refused stream. Both
  // explicit copies are re-encoded.
  const ArgList webm_ok_streams = {"  stream #0:0: video: vp9", "  stream #0:1: audio: opus", kWebmRefusal};
  // The target codecs follow the output format: libvpx-vp9 and libopus for WebM, libx264 and aac
  // for the other formats here. An output "-f" beats the extension, so "-f matroska out.webm" gets
  // libx264, while "-f concat" before "-i" describes the input and leaves out.webm to decide. New
  // video codecs bring "-pix_fmt yuv420p" with them.
  const Case cases[] = {
      // The worked examples.
      {"-i in.avi -c:v copy -c:a aac out.mp4", vmix, "-i in.avi -c:v libx264 -pix_fmt yuv420p -c:a aac out.mp4"},
      {"-i in.mp4 -c copy out.webm", with(kStreamsH264Aac, kWebmRefusal),
       "-i in.mp4 -c copy -c:v libvpx-vp9 -pix_fmt yuv420p -c:a libopus out.webm"},
      {"-i in.mov -c copy out.mp4", s24, "-i in.mov -c copy -c:a aac out.mp4"},
      {"-i in.avi -c:v copy -c:a copy out.mkv", raw, "-i in.avi -c:v libx264 -pix_fmt yuv420p -c:a copy out.mkv"},
      {"-i in.mkv -c:v copy -c:a copy out.mp4", truehd, "-i in.mkv -c:v libx264 -pix_fmt yuv420p -c:a aac out.mp4"},
      {"-i in.webm -c copy out.mov", vp9_mov, "-i in.webm -c copy -c:v libx264 -pix_fmt yuv420p out.mov"},
      // No copy, or a copy the rule does not read.
      {"", vmix, "(none)"},
      {"-i in.avi -c:v", vmix, "(none)"},
      {"-i in.avi -c:v:0 copy -c:s copy out.mp4", vmix, "(none)"},
      {"-i in.avi -c:a libopus -c:v copy", vmix, "-i in.avi -c:a libopus -c:v libx264 -pix_fmt yuv420p"},
      // No refusal sign.
      {"-i in.mp4 -c copy out.mkv", kStreamsH264Aac, "(none)"},
      // A refused audio copied neither explicitly nor generically.
      {"-i in.mov -c:v copy out.mp4", s24, "(none)"},
      // The raw-video sign wins over the WebM refusal and a named codec.
      {"-i in.avi -c:v copy -c:a copy out.webm", with(raw, kWebmRefusal),
       "-i in.avi -c:v libvpx-vp9 -pix_fmt yuv420p -c:a copy out.webm"},
      // A WebM refusal with only WebM codecs listed re-encodes both.
      {"-i in.webm -c:v copy -c:a copy out.webm", webm_ok_streams,
       "-i in.webm -c:v libvpx-vp9 -pix_fmt yuv420p -c:a libopus out.webm"},
      // The output format: "-f" of the output, the extension in any case, never an input's "-f".
      {"-i in.mp4 -c copy -f webm out.mkv", with(kStreamsH264Aac, kWebmRefusal),
       "-i in.mp4 -c copy -c:v libvpx-vp9 -pix_fmt yuv420p -c:a libopus -f webm out.mkv"},
      {"-i in.mp4 -c copy OUT.WEBM", with(kStreamsH264Aac, kWebmRefusal),
       "-i in.mp4 -c copy -c:v libvpx-vp9 -pix_fmt yuv420p -c:a libopus OUT.WEBM"},
      {"-i in.mp4 -c copy -f matroska out.webm", with(kStreamsH264Aac, kWebmRefusal),
       "-i in.mp4 -c copy -c:v libx264 -pix_fmt yuv420p -c:a aac -f matroska out.webm"},
      {"-f concat -i list.txt -c copy out.webm", with(kStreamsH264Aac, kWebmRefusal),
       "-f concat -i list.txt -c copy -c:v libvpx-vp9 -pix_fmt yuv420p -c:a libopus out.webm"},
      // Generic and explicit copies together.
      {"-i in.mp4 -c copy -c:v copy out.webm",
       {"  stream #0:0: video: h264", kWebmRefusal},
       "-i in.mp4 -c copy -c:v libvpx-vp9 -pix_fmt yuv420p out.webm"},
      {"-i in.mp4 -c:v copy -c copy out.webm", with(kStreamsH264Aac, kWebmRefusal),
       "-i in.mp4 -c:v libvpx-vp9 -pix_fmt yuv420p -c copy -c:a libopus out.webm"},
      {"-i a.mp4 -c:v copy -i b.mp4 -c:v copy out.mp4", vmix,
       "-i a.mp4 -c:v libx264 -pix_fmt yuv420p -i b.mp4 -c:v libx264 -pix_fmt yuv420p out.mp4"},
  };
  for (const Case& c : cases) {
    ArgList failed = cmd(c.failed);
    // The copy proves that a rebuild returns a new list and leaves the caller's failed command as
    // it was, also when nothing is rebuilt.
    const ArgList before = failed;
    EXPECT_EQ(shown(stream_copy_reencode_args(failed, c.lines)), c.rebuilt) << c.failed;
    EXPECT_EQ(failed, before);
  }
  // An argument list with no entries at all, passed without going through cmd. A refusal line
  // alone must not produce a command.
  EXPECT_EQ(stream_copy_reencode_args({}, {kWebmRefusal}), std::nullopt);
}

// The CPU encoder takes the place of the GPU one, with the translated quality and preset directly
// behind it. In the first row "-cq 25" becomes "-crf 25" and "-preset p3" becomes "-preset fast",
// while "-rc vbr" and "-b:v 0" disappear. A real bitrate such as "-b:v 5M" is kept.
TEST(GpuFallbackRule, WorkedExamplesAndEdges) {
  // Builds the failure lines around the encoder's own name, so a row for h264_vaapi or libx264 has
  // a fitting failure line and is turned down for its encoder alone.
  auto failure = [](const std::string& enc) {
    return ArgList{"[" + enc + " @ 0x5601] openencodesessionex failed: unsupported device (2): (no details)",
                   "[vost#0:0/" + enc + " @ 0x5602] error while opening encoder - maybe incorrect parameters"};
  };
  // Presets depend on the new encoder: "slow" stays for libx264 but becomes 6 for libsvtav1. Pixel
  // formats change in "-pix_fmt" and inside a filter's "format=" alike, nv12 to yuv420p and p010le
  // to yuv420p10le. A profile is kept only where it still fits: "high" stays with 4:2:0 and goes
  // with yuv444p. An option at the very end without a value is left alone. A failure line must
  // name the encoder and carry the error together, in lower case.
  const Case cases[] = {
      {"-i in.mp4 -c:v h264_nvenc -preset p3 -rc vbr -cq 25 -b:v 0 -pix_fmt yuv420p out.mp4", failure("h264_nvenc"),
       "-i in.mp4 -c:v libx264 -crf 25 -preset fast -pix_fmt yuv420p out.mp4"},
      {"-i in.mp4 -c:v h264_qsv -global_quality 20 -pix_fmt nv12 out.mp4", failure("h264_qsv"),
       "-i in.mp4 -c:v libx264 -crf 20 -pix_fmt yuv420p out.mp4"},
      {"-i in.mp4 -c:v hevc_nvenc -profile:v main10 -pix_fmt p010le out.mp4", failure("hevc_nvenc"),
       "-i in.mp4 -c:v libx265 -pix_fmt yuv420p10le out.mp4"},
      {"-i in.mp4 -c:v h264_amf -profile:v constrained_baseline -rc cqp -qp_i 22 -qp_p 22 out.mp4", failure("h264_amf"),
       "-i in.mp4 -c:v libx264 -crf 22 -profile:v baseline out.mp4"},
      {"-i in.mp4 -c:v av1_amf -qp_i 100 -preset balanced out.mp4", failure("av1_amf"),
       "-i in.mp4 -c:v libsvtav1 -crf 25 -preset 8 out.mp4"},
      {"-i in.mp4 -vf scale=1280:-2,format=nv12 -c:v h264_nvenc out.mp4", failure("h264_nvenc"),
       "-i in.mp4 -vf scale=1280:-2,format=yuv420p -c:v libx264 out.mp4"},
      // Not a GPU encoder of the table, or no failure line of it.
      {"-i in.mp4 -c:v h264_vaapi out.mp4", failure("h264_vaapi"), "(none)"},
      {"-i in.mp4 -c:v libx264 out.mp4", failure("libx264"), "(none)"},
      {"-i in.mp4 -c:v h264_nvenc out.mp4", {"[h264_nvenc @ 0x1] using 3 surfaces", "error: something else"}, "(none)"},
      {"-i in.mp4 -c:v h264_nvenc out.mp4", {"[H264_NVENC @ 0x1] ERROR"}, "(none)"},
      {"-i in.mp4 -c:v", failure("h264_nvenc"), "(none)"},
      // The later GPU encoder is the one replaced.
      {"-c:v h264_nvenc -i in.mp4 -c:v hevc_nvenc out.mp4", failure("hevc_nvenc"),
       "-c:v h264_nvenc -i in.mp4 -c:v libx265 out.mp4"},
      {"-i in.mp4 -c:v h264_nvenc -cq 19 -global_quality 23 out.mp4", failure("h264_nvenc"),
       "-i in.mp4 -c:v libx264 -crf 23 out.mp4"},
      {"-i in.mp4 -c:v av1_nvenc -cq 30 -preset p5 out.mkv", failure("av1_nvenc"),
       "-i in.mp4 -c:v libsvtav1 -crf 30 -preset 6 out.mkv"},
      {"-i in.mp4 -c:v h264_qsv -preset slow out.mp4", failure("h264_qsv"),
       "-i in.mp4 -c:v libx264 -preset slow out.mp4"},
      {"-i in.mp4 -c:v av1_qsv -preset slow out.mp4", failure("av1_qsv"), "-i in.mp4 -c:v libsvtav1 -preset 6 out.mp4"},
      {"-i in.mp4 -c:v h264_nvenc -b:v 5M out.mp4", failure("h264_nvenc"), "-i in.mp4 -c:v libx264 -b:v 5M out.mp4"},
      {"-i in.mp4 -c:v h264_nvenc out.mp4 -rc", failure("h264_nvenc"), "-i in.mp4 -c:v libx264 out.mp4 -rc"},
      {"-i in.mp4 -c:v h264_nvenc -profile:v high -pix_fmt yuv444p out.mp4", failure("h264_nvenc"),
       "-i in.mp4 -c:v libx264 -pix_fmt yuv444p out.mp4"},
      {"-i in.mp4 -c:v h264_nvenc -profile:v high -pix_fmt nv12 out.mp4", failure("h264_nvenc"),
       "-i in.mp4 -c:v libx264 -profile:v high -pix_fmt yuv420p out.mp4"},
      {"-i in.mp4 -vf format=p010le -c:v hevc_nvenc -profile:v main10 out.mp4", failure("hevc_nvenc"),
       "-i in.mp4 -vf format=yuv420p10le -c:v libx265 out.mp4"},
      {"-i in.mp4 -vf format=yuv420p|p010le -c:v hevc_nvenc out.mp4", failure("hevc_nvenc"),
       "-i in.mp4 -vf format=yuv420p|yuv420p10le -c:v libx265 out.mp4"},
      // A later 4:2:0 format keeps what an earlier deep format said.
      {"-i in.mp4 -vf format=p010le -c:v hevc_nvenc -profile:v main10 -pix_fmt nv12 out.mp4", failure("hevc_nvenc"),
       "-i in.mp4 -vf format=yuv420p10le -c:v libx265 -pix_fmt yuv420p out.mp4"},
      {"-i in.mp4 -vf scale=640:-2 -c:v h264_nvenc -profile:v high out.mp4", failure("h264_nvenc"),
       "-i in.mp4 -vf scale=640:-2 -c:v libx264 -profile:v high out.mp4"},
      {"-i in.mp4 -c:v h264_nvenc out.mp4 -profile:v", failure("h264_nvenc"),
       "-i in.mp4 -c:v libx264 out.mp4 -profile:v"},
  };
  // Comparing the whole command as text checks the order of the options as well as their values.
  for (const Case& c : cases)
    EXPECT_EQ(shown(gpu_encoder_cpu_fallback_args(cmd(c.failed), c.lines)), c.rebuilt) << c.failed;
}

// The AMF scale of 0 to 255 is mapped onto 0 to 63 and rounded: 100 * 63 / 255 is 24.7 and gives
// 25, 128 gives 31.6 and so 32, and 1 gives 0.2 and so 0.
TEST(GpuFallbackRule, AmfAv1QualityOnTheSvtScale) {
  // Values outside the scale are clamped, 300 to 63 and -7 to 0. Text that is not a whole number,
  // such as "18.5" or "high", yields no "-crf" at all, shown here as an empty string.
  const std::pair<std::string, std::string> cases[] = {
      {"0", "-crf 0"},    {"1", "-crf 0"},    {"3", "-crf 1"},  {"100", "-crf 25"}, {"128", "-crf 32"},
      {"255", "-crf 63"}, {"300", "-crf 63"}, {"-7", "-crf 0"}, {"18.5", ""},       {"high", ""}};
  for (const auto& [q, crf] : cases) {
    // The space belongs to the "-crf" part, so a row without one does not expect a double gap
    // before out.mkv.
    std::string expected = "-i in.mp4 -c:v libsvtav1 " + (crf.empty() ? "" : crf + " ") + "out.mkv";
    EXPECT_EQ(shown(gpu_encoder_cpu_fallback_args(cmd("-i in.mp4 -c:v av1_amf -qp_i " + q + " out.mkv"),
                                                  {"[av1_amf @ 0x1] error creating encoder"})),
              expected)
        << q;
  }
}

TEST(GpuFallbackRule, EncoderAndFailureLine) {
  // The CPU encoder named later does not hide the GPU encoder before it. The expected position is
  // one above the name's place in the quoted text counted from 0: h264_nvenc is word 1 there, and
  // 2 is expected.
  EXPECT_EQ(gpu_encoder_of(cmd("-c:v h264_nvenc -i in.mp4 -c:v libx264 out.mp4")),
            (std::pair<std::optional<std::string>, std::optional<size_t>>{"h264_nvenc", 2}));
  EXPECT_EQ(gpu_encoder_of(cmd("-i in.mp4 -vcodec hevc_qsv out.mp4")).second, std::optional<size_t>(4));
  // A codec option with a stream index is not read, so this command counts as having no GPU
  // encoder.
  EXPECT_EQ(gpu_encoder_of(cmd("-i in.mp4 -c:v:0 h264_nvenc out.mp4")).first, std::nullopt);
  // The first line names the encoder without any failure, and the last two both report one. The
  // earlier of those two is returned, whether or not the name stands in brackets.
  const ArgList lines = {"[h264_nvenc @ 0x1] loaded nvenc api", "enc:h264_nvenc @ 0x2 could not open",
                         "[h264_nvenc @ 0x3] error again"};
  EXPECT_EQ(gpu_encoder_failure_line("h264_nvenc", lines), "enc:h264_nvenc @ 0x2 could not open");
  EXPECT_EQ(gpu_encoder_failure_line("hevc_nvenc", lines), std::nullopt);
}

TEST(SettingsRule, WorkedExamplesAndEdges) {
  // The limit is read from the message: 320k lies above 256000, so the upper end replaces it,
  // written out as "256000".
  const ArgList opus = {
      "[libopus @ 0x55b3] the bit rate 320000 bps is unsupported. please choose a value between 500 "
      "and 256000."};
  // The cure is a pixel format without alpha. yuva420p becomes yuv420p; with no format given,
  // yuv444p is inserted behind the encoder, or yuv420p when the profile is "main", which holds
  // only 4:2:0. An rgba format is left alone.
  const ArgList alpha = {"[libx265 @ 0x1] loaded libx265 does not support alpha layer encoding"};
  // Plain DNxHD accepts only fixed pairs of frame size and bitrate. The rule moves to the dnxhr_hq
  // profile, drops the bitrate and uses 8-bit yuv422p, even though the listed example says
  // yuv422p10.
  const ArgList dnxhd = {"[dnxhd @ 0x1] video parameters incompatible with dnxhd. valid dnxhd profiles:",
                         "[dnxhd @ 0x1] frame size: 1920x1080p; bitrate: 175mbps; pixel format: yuv422p10"};
  const Case cases[] = {
      {"-i in.wav -c:a libopus -b:a 320k out.opus", opus, "-i in.wav -c:a libopus -b:a 256000 out.opus"},
      {"-i in.mov -c:v libx265 -pix_fmt yuva420p out.mkv", alpha, "-i in.mov -c:v libx265 -pix_fmt yuv420p out.mkv"},
      {"-i in.mov -c:v libx265 -crf 20 out.mkv", alpha, "-i in.mov -c:v libx265 -pix_fmt yuv444p -crf 20 out.mkv"},
      {"-i in.mov -c:v libx265 -profile:v main out.mkv", alpha,
       "-i in.mov -c:v libx265 -pix_fmt yuv420p -profile:v main out.mkv"},
      {"-i in.mp4 -c:v dnxhd -b:v 120M -c:a pcm_s16le out.mxf", dnxhd,
       "-i in.mp4 -c:v dnxhd -profile:v dnxhr_hq -c:a pcm_s16le -pix_fmt yuv422p out.mxf"},
      // Nothing to adjust.
      {"", opus, "(none)"},
      {"-i in.wav -b:a 320k out.opus", opus, "(none)"},
      {"-i in.wav -c:a libopus -ab 320k out.opus", opus, "(none)"},
      {"-i in.mov -c:v libx265 -pix_fmt rgba out.mkv", alpha, "(none)"},
      {"-i in.mov -c:v:0 libx265 out.mkv", alpha, "(none)"},
      {"-i in.mp4 -c:v:0 dnxhd out.mxf", dnxhd, "(none)"},
      {"-i in.wav -c:a libopus -b:a 320k out.opus", {"conversion failed!"}, "(none)"},
      // The first range line counts; the later kind option decides.
      {"-i in.wav -c:a libopus -b:a 320k out.opus",
       with(opus, "[libopus @ 0x2] the bit rate 1 bps is unsupported. please choose a value between 500 and 9"),
       "-i in.wav -c:a libopus -b:a 256000 out.opus"},
      {"-i in.wav -c:v libopus -c:a libopus -b:v 1M -b:a 320k out.opus", opus,
       "-i in.wav -c:v libopus -c:a libopus -b:v 1M -b:a 256000 out.opus"},
      // DNxHD with a profile and a pixel format of its own; only the first "-b:v" goes.
      {"-i in.mp4 -c:v dnxhd -profile:v dnxhd -pix_fmt yuv422p10 out.mxf", dnxhd,
       "-i in.mp4 -c:v dnxhd -profile:v dnxhr_hq -pix_fmt yuv422p out.mxf"},
      {"-i in.mp4 -b:v 1M -c:v dnxhd -b:v 2M out.mxf", dnxhd,
       "-i in.mp4 -c:v dnxhd -profile:v dnxhr_hq -b:v 2M -pix_fmt yuv422p out.mxf"},
  };
  // An unchanged command would show as its own text, so "(none)" also proves that the rule does
  // not offer the same failing command again.
  for (const Case& c : cases)
    EXPECT_EQ(shown(encoder_settings_fallback_args(cmd(c.failed), c.lines)), c.rebuilt) << c.failed;
}

TEST(EmptyOutputRemoval, OnlyAZeroByteFile) {
  test::TempDir dir;
  fs::path empty = dir / "empty.mxf";
  test::write_file(empty, "");
  test::write_file(dir / "one.mxf", "x");
  fs::create_directories(dir / "folder");
  // The output is taken from the last argument, and the removed path is returned. The quotes keep
  // a path with spaces in one piece.
  EXPECT_EQ(remove_empty_ffmpeg_output(cmd("-i in.mp4 \"" + empty.string() + "\"")), empty.string());
  EXPECT_FALSE(fs::exists(empty));
  // Everything that must be left alone: a file of one byte, a folder, a path that does not exist,
  // "-" for standard output, and an empty argument.
  for (const std::string& last : {(dir / "one.mxf").string(), (dir / "folder").string(), (dir / "gone").string(),
                                  std::string("-"), std::string("\"\"")})
    EXPECT_EQ(remove_empty_ffmpeg_output(cmd("-i in.mp4 " + last)), std::nullopt) << last;
  EXPECT_EQ(remove_empty_ffmpeg_output({}), std::nullopt);
  // The missing return value above does not show that the file survived, so that is checked on its
  // own.
  EXPECT_TRUE(fs::exists(dir / "one.mxf"));
}

}  // namespace
}  // namespace vesk::jobs
