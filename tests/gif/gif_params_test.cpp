/*
 * Checks how a conversion's JSON becomes a GifParams and how clip times are read from its words.
 * read_gif_params fills in missing keys, normalises or clamps some values and throws GifParamError
 * for others. It splits clip_args into option and value words, the form that clip_length and
 * clip_start take. The accepted and refused cases change one key at a time, so a failure points at
 * that key.
 */
#include "app/gif/gif_params.h"

#include <gtest/gtest.h>

#include "app/gif/gif_conversion.h"

namespace vesk::gif {

namespace {

// Both paths are set first because an empty one is refused; the key is written last so that a case
// can also replace a path.
Json with(const std::string& key, const Json& value) {
  Json p{{"input_path", "/in.mp4"}, {"output_path", "/out.gif"}};
  p[key] = value;
  return p;
}

}  // namespace

TEST(GifParams, DefaultsOfMissingKeys) {
  GifParams p = read_gif_params(Json{{"input_path", "/in.mp4"}, {"output_path", "/out.gif"}});
  EXPECT_TRUE(p.clip_args.empty());
  EXPECT_EQ(p.fps, 15);
  EXPECT_EQ(p.height, 480);
  EXPECT_EQ(p.scale_algo, "lanczos");
  EXPECT_EQ(p.colors, 256);
  EXPECT_EQ(p.dither, "dither=sierra2_4a");
  EXPECT_EQ(p.loop_args, (std::vector<std::string>{"-loop", "0"}));
  EXPECT_EQ(p.alpha_option, "");
  EXPECT_EQ(p.optimize, "-O2");
  EXPECT_EQ(p.lossy, 0);
  EXPECT_EQ(p.size_limit_mb, 0);
  EXPECT_EQ(p.direction, "forward");
  EXPECT_FALSE(p.crop);
  EXPECT_FALSE(p.palette_per_frame);
}

TEST(GifParams, AcceptedValues) {
  EXPECT_EQ(read_gif_params(with("clip_args", "-ss 12.5 -t 4")).clip_args,
            (std::vector<std::string>{"-ss", "12.5", "-t", "4"}));
  EXPECT_EQ(read_gif_params(with("clip_args", "-ss 00:01:02.5 -to 1:10")).clip_args.size(), 4u);
  EXPECT_EQ(read_gif_params(with("fps", " 10 ")).fps, 10);
  // A fractional number is cut, not rounded, whereas the text 1.5 is refused for height in the
  // next test.
  EXPECT_EQ(read_gif_params(with("fps", 12.9)).fps, 12);
  // Colours are clamped to 2..256 rather than refused: 1000 gives 256 and 1 gives 2.
  EXPECT_EQ(read_gif_params(with("colors", "1000")).colors, 256);
  EXPECT_EQ(read_gif_params(with("colors", 1)).colors, 2);
  EXPECT_EQ(read_gif_params(with("loop_arg", "-loop -1")).loop_args, (std::vector<std::string>{"-loop", "-1"}));
  EXPECT_EQ(read_gif_params(with("alpha_arg", "-alpha_threshold 128")).alpha_option, "alpha_threshold=128");
  EXPECT_EQ(read_gif_params(with("alpha_arg", "alpha_threshold=128")).alpha_option, "alpha_threshold=128");
  EXPECT_EQ(read_gif_params(with("dither", "dither=bayer:bayer_scale=3")).dither, "dither=bayer:bayer_scale=3");
  EXPECT_EQ(read_gif_params(with("scale_algo", "bicubic+accurate_rnd")).scale_algo, "bicubic+accurate_rnd");
  // Empty text is kept as a choice of its own; only a missing key gives the default -O2.
  EXPECT_EQ(read_gif_params(with("optimize", "")).optimize, "");
  EXPECT_EQ(read_gif_params(with("size_limit_mb", "2.5")).size_limit_mb, 2.5);
  EXPECT_TRUE(read_gif_params(with("palette", "frame")).palette_per_frame);
}

TEST(GifParams, RefusedValuesSayWhich) {
  struct Case {
    const char* key;
    Json value;
    const char* names;
  };
  const Case cases[] = {
      {"clip_args", "-f lavfi -i color -t 1 -f rawvideo -y /home/u/.bashrc", "clip_args"},
      {"clip_args", "-ss", "clip_args"},
      {"clip_args", "-t 1:2:3:4", "clip_args"},
      {"clip_args", "-t :", "clip_args"},
      {"clip_args", "-ss \"5", "clip_args"},
      // Options beyond the three, each with a value that reads as a time.
      {"clip_args", "-ss 1 -stream_loop 3", "clip_args"},
      {"clip_args", "-itsoffset 5", "clip_args"},
      {"clip_args", "-fs 1", "clip_args"},
      {"optimize", "-O2 --output=/tmp/x", "optimize"},
      {"optimize", "-O9", "optimize"},
      {"loop_arg", "-loop 0 -f null", "loop_arg"},
      {"scale_algo", "lanczos,movie=/etc/passwd", "scale_algo"},
      {"dither", "dither=none:new=1[x];movie=/etc/passwd", "dither"},
      {"alpha_arg", "alpha_threshold=300", "alpha_arg"},
      {"alpha_arg", "-f null", "alpha_arg"},
      {"fps", "abc", "fps"},
      {"height", "1.5", "height"},
      {"size_limit_mb", "lots", "size_limit_mb"},
      {"input_path", "", "input"},
      {"output_path", "", "output"},
  };
  for (const Case& c : cases) {
    try {
      read_gif_params(with(c.key, c.value));
      // Reached only when nothing was thrown. ADD_FAILURE does not return, so the remaining cases
      // still run; an exception of another type would leave the loop and fail the test.
      ADD_FAILURE() << c.key << " " << c.value.dump() << " was accepted";
    } catch (const GifParamError& e) {
      EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << e.what();
    }
  }
}

// Colons separate fields of sixty, so 1:30 is 90 seconds. -t gives the length outright, -to has
// the start taken off (8 - 5 = 3), and with neither the length is unknown, not zero.
TEST(GifParams, ClipTimes) {
  EXPECT_EQ(clip_length({"-ss", "5", "-t", "00:00:04.5"}), 4.5);
  EXPECT_EQ(clip_length({"-t", "1:30"}), 90);
  EXPECT_EQ(clip_length({"-t", "12"}), 12);
  EXPECT_EQ(clip_length({"-ss", "5", "-to", "8"}), 3);
  EXPECT_EQ(clip_length({"-ss", "5"}), std::nullopt);
  EXPECT_EQ(clip_start({"-ss", "1:00"}), 60);
  EXPECT_EQ(clip_start({}), 0);
}

// A whole number keeps one decimal, so 8 reads 8.0.
TEST(GifParams, LimitText) {
  EXPECT_EQ(limit_text(8), "8.0");
  EXPECT_EQ(limit_text(2.5), "2.5");
  EXPECT_EQ(limit_text(0.1), "0.1");
}

}  // namespace vesk::gif
