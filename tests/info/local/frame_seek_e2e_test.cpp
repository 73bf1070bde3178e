// Where the frame export and the frame picker seek for the frame a player
// shows at a time, checked with the real ffprobe and ffmpeg on files where a
// seek by the frame rate alone gives another picture: a transport stream an
// hour in, one with a single key frame, a variable-rate Matroska file and
// program streams of open groups with B-frames.
#include <gtest/gtest.h>

#include "app/core/number_text.h"
#include "app/info/local/frame_seek.h"
#include "platform/process.h"
#include "tests/support/media.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// The first picture ffmpeg decodes with `args` (holding the input), as RGB.
std::string first_picture(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ffmpeg", "-v", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"-frames:v", "1", "-pix_fmt", "rgb24", "-f", "rawvideo", "-"});
  return process::run_capture(argv).out;
}

// Every decoded frame of a 64x48 clip, in order, as RGB (none repeated to
// fill a constant rate).
std::vector<std::string> decoded_frames(const fs::path& clip) {
  constexpr std::size_t kFrameBytes = 64 * 48 * 3;
  std::string all = process::run_capture({"ffmpeg", "-v", "error", "-i", clip.string(), "-vsync", "passthrough",
                                          "-pix_fmt", "rgb24", "-f", "rawvideo", "-"})
                        .out;
  std::vector<std::string> frames;
  for (std::size_t at = 0; at + kFrameBytes <= all.size(); at += kFrameBytes)
    frames.push_back(all.substr(at, kFrameBytes));
  return frames;
}

TEST(FrameSeekE2E, TheFrameShownAtTheTimeIsTheOneDecoded) {
  test::TempDir dir;
  // Each frame its own grey, so a picture tells which frame it is.
  const std::string frames = "color=c=black:s=64x48:r=25:d=3,format=yuv420p,geq=lum='16+3*N':cb=128:cr=128";
  struct Shown {
    double time;
    int index;          // of the frame shown, among the decoded ones
    double frame_time;  // when it is shown, from the file's start
  };
  // Groups of 12 that open on two frames shown before their key frame
  // (frames 10 and 11 before 12, ...), whose key and reference frames carry
  // a decoding time only: the times fall on a B-frame, on the two frames
  // either side of a group's start (a frame shown before its key frame is
  // decoded from the group before) and on a reference frame.
  const std::vector<Shown> open_groups{{1.9, 47, 1.88}, {1.93, 48, 1.92}, {0.95, 23, 0.92}, {2.05, 51, 2.04}};
  const std::vector<std::string> mpeg2{"-c:v", "mpeg2video", "-q:v", "1", "-g", "12", "-bf", "2"};
  auto with = [](std::vector<std::string> codec, std::initializer_list<std::string> more) {
    codec.insert(codec.end(), more);
    return codec;
  };
  const struct {
    const char* name;
    std::vector<std::string> codec;
    std::string select;
    std::vector<Shown> shown;
  } cases[] = {
      {"hour.ts", {"-c:v", "libx264", "-qp", "0", "-g", "25", "-output_ts_offset", "3600"}, "", {{2.5, 62, 2.48}}},
      {"one_key.ts", {"-c:v", "libx264", "-qp", "0", "-g", "250"}, "", {{1.02, 25, 1.0}}},
      // Every third frame kept: each is shown for 0.12 s, the frame rate says 0.04.
      {"variable.mkv", {"-vsync", "vfr", "-c:v", "libx264", "-qp", "0"}, ",select='not(mod(n\\,3))'", {{1.0, 8, 0.96}}},
      {"open_groups.vob", with(mpeg2, {"-f", "vob"}), "", open_groups},
      {"open_groups.mpg", with(mpeg2, {"-f", "mpeg"}), "", {{1.9, 47, 1.88}, {0.97, 24, 0.96}}},
      // An elementary stream without B-frames: no frame carries a
      // presentation time, and each is shown as it is decoded.
      {"plain.m2v", {"-c:v", "mpeg2video", "-q:v", "1", "-g", "12", "-bf", "0"}, "", {{1.9, 47, 1.88}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path clip = dir / c.name;
    std::vector<std::string> args{"-f", "lavfi", "-i", frames + c.select};
    args.insert(args.end(), c.codec.begin(), c.codec.end());
    test::ffmpeg_generate(clip, args);
    std::vector<std::string> decoded = decoded_frames(clip);
    for (const Shown& shown : c.shown) {
      SCOPED_TRACE(shown.time);
      ASSERT_LT(shown.index + 1, static_cast<int>(decoded.size()));
      const std::string& expected = decoded[shown.index];
      ASSERT_TRUE(decoded[shown.index + 1] != expected);

      std::optional<FrameSeek> seek = locate_frame(clip, shown.time);
      ASSERT_TRUE(seek);
      EXPECT_NEAR(seek->frame_time, shown.frame_time, 1e-3);
      EXPECT_LE(seek->input_seek, seek->frame_time);
      std::vector<std::string> seeked = with_frame_seek({"-i", clip.string()}, *seek);
      seeked.insert(seeked.end(), {"-vf", frame_select_filter(*seek)});
      std::string picture = first_picture(seeked);
      EXPECT_TRUE(picture == expected) << "grey "
                                       << (picture.empty() ? -1
                                                           : static_cast<int>(static_cast<unsigned char>(picture[0])))
                                       << " for " << static_cast<int>(static_cast<unsigned char>(expected[0]));
    }
    // A seek half a frame early at the nominal rate lands on another frame
    // here: what the packet search is for.
    const Shown& first = c.shown.front();
    EXPECT_FALSE(first_picture({"-ss", fixed_decimal(first.time - 0.02, 3), "-i", clip.string()}) ==
                 decoded[first.index]);
  }
}

}  // namespace
}  // namespace vesk
