// The colour-tag probes with the real ffprobe on clips made at test time.
#include <gtest/gtest.h>

#include "app/info/probing/color_tags.h"
#include "tests/support/media.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

TEST(ColorTagsE2e, StreamTagsOfATaggedClipAndNothingToRepair) {
  test::TempDir dir;
  test::ffmpeg_generate(dir / "tagged.mp4",
                        {"-f", "lavfi", "-i", "testsrc2=s=160x120:d=0.2", "-c:v", "libx264", "-colorspace", "bt709",
                         "-color_primaries", "bt709", "-color_trc", "bt709"});
  Json tags = stream_color_tags((dir / "tagged.mp4").string());
  for (const char* key : {"color_space", "color_primaries", "color_transfer"}) EXPECT_EQ(tags[key], "bt709") << key;
  // Valid frame tags need no repair; neither does a file ffprobe cannot open.
  EXPECT_EQ(source_color_tags_fix((dir / "tagged.mp4").string()), "");
  EXPECT_EQ(source_color_tags_fix((dir / "missing.mp4").string()), "");
  EXPECT_EQ(stream_color_tags((dir / "missing.mp4").string()), Json::object());
  EXPECT_EQ(stream_color_tags(""), Json::object());
}

}  // namespace
}  // namespace vesk
