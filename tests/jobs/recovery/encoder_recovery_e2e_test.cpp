// The colour-tag repair of a failed run: its stream probe runs the real
// ffprobe on the run's first input (a missing one reads as no tags).
#include <gtest/gtest.h>

#include "app/jobs/recovery/color_tag_repair.h"
#include "app/jobs/recovery/encoder_recovery.h"
#include "tests/jobs/rebuild_test_support.h"
#include "tests/support/media.h"
#include "tests/support/temp_dir.h"

namespace vesk::jobs {
namespace {

using test::cmd;
using test::shown;
using Case = test::RebuildCase;

// The scaler's refusal of invalid frame tags, as newer ffmpeg prints it.
const std::string kSwsRefusal =
    "[swscaler @ 0x7f00] unsupported input (operation not supported): fmt:yuv422p csp:gbr prim:reserved "
    "trc:reserved -> fmt:yuv420p csp:bt709 prim:bt709 trc:bt709";

// The inputs do not exist, so the probe finds no tags and each bad one becomes "unknown". The
// repair goes in front of the first filter chain ("-vf" before "-filter:v"), or into a new "-vf"
// before the last argument, even when that is a dangling "-vf" or "-i". A chain already repaired
// and a "-filter_complex" are left alone. "csp:gbr" is valid for the RGB format gbrp, and a lone
// "prim:reserved" resets only the primaries.
TEST(ColorTagRepairE2e, ArgumentListShapes) {
  const std::string r = "setparams=colorspace=unknown:color_primaries=unknown:color_trc=unknown";
  const Case cases[] = {
      {"-i missing.mxf -c:v libx264 out.mp4", {kSwsRefusal}, "-i missing.mxf -c:v libx264 -vf " + r + " out.mp4"},
      {"-i missing.mxf -vf scale=640:-2 -filter:v fps=10 out.mp4",
       {kSwsRefusal},
       "-i missing.mxf -vf " + r + ",scale=640:-2 -filter:v fps=10 out.mp4"},
      {"-i missing.mxf -filter:v fps=10 out.mp4", {kSwsRefusal}, "-i missing.mxf -filter:v " + r + ",fps=10 out.mp4"},
      {"-i missing.mxf -vf " + r + ",scale=640:-2 out.mp4", {kSwsRefusal}, "(none)"},
      {"-i missing.mxf -filter_complex [0:v]scale=640:-2 out.mp4", {kSwsRefusal}, "(none)"},
      {"-i missing.mxf out.mp4", {"conversion failed!"}, "(none)"},
      {"-i missing.mxf -vf", {kSwsRefusal}, "-i missing.mxf -vf " + r + " -vf"},
      {"-i", {kSwsRefusal}, "-vf " + r + " -i"},
      {"-i in.mxf out.mp4",
       {"[swscaler @ 0x1] unsupported input (x): fmt:gbrp csp:gbr prim:bt709 trc:bt709 -> fmt:yuv420p"},
       "(none)"},
      {"-i missing.mxf out.mp4",
       {"[swscaler @ 0x1] unsupported input (x): fmt:yuv420p csp:bt709 prim:reserved trc:bt709 -> fmt:yuv420p"},
       "-i missing.mxf -vf setparams=color_primaries=unknown out.mp4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(invalid_color_tags_fix_args(cmd(c.failed), c.lines)), c.rebuilt) << c.failed;
    // The settings rule ends with the same repair.
    EXPECT_EQ(shown(encoder_settings_fallback_args(cmd(c.failed), c.lines)), c.rebuilt) << c.failed;
  }
  // A rebuilt run that fails in the same way is not rebuilt again, which keeps recovery from
  // looping.
  std::optional<ArgList> once = invalid_color_tags_fix_args(cmd("-i missing.mxf out.mp4"), {kSwsRefusal});
  ASSERT_TRUE(once);
  EXPECT_EQ(invalid_color_tags_fix_args(*once, {kSwsRefusal}), std::nullopt);
  // A tag the stream declares is used in lower case, and the others fall back to "unknown".
  EXPECT_EQ(invalid_color_setparams({kSwsRefusal}, Json{{"color_space", "BT709"}}),
            "setparams=colorspace=bt709:color_primaries=unknown:color_trc=unknown");
}

TEST(ColorTagRepairE2e, DeclaredStreamTagsOfAQuotedFirstInput) {
  test::TempDir dir;
  test::ffmpeg_generate(dir / "tagged.mp4",
                        {"-f", "lavfi", "-i", "testsrc2=s=160x120:d=0.2", "-c:v", "libx264", "-colorspace", "bt709"});
  // The quotes are part of the argument, so the probe has to strip them to find the file. Only the
  // colour space is tagged there, and "other.mp4" is not probed.
  ArgList failed = {"ffmpeg", "-i", "\"" + (dir / "tagged.mp4").string() + "\"", "-i", "other.mp4", "out.mp4"};
  const ArgList before = failed;
  std::optional<ArgList> fixed = invalid_color_tags_fix_args(failed, {kSwsRefusal});
  ASSERT_TRUE(fixed);
  // The new "-vf" takes the output's old place at index 5, so its value is at 6.
  EXPECT_EQ((*fixed)[6], "setparams=colorspace=bt709:color_primaries=unknown:color_trc=unknown");
  // The rebuild works on a copy, and the caller's list stays as it was.
  EXPECT_EQ(failed, before);
}

}  // namespace
}  // namespace vesk::jobs
