/*
 * Checks how an output named "video" in an ffmpeg command gets a name made from a title. The
 * output is recognised by the stem of the last argument, the title is cleaned into a file name,
 * and the first free name in the output's folder replaces the old one in the command text. The
 * last step runs against a real temporary directory, because its result depends on what exists
 * there.
 */
#include "app/sites/fallback_retitle.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using test::TempDir;
using test::write_file;

// The stem must be exactly "video" in lower case. Only the last extension is taken off, so
// /out/video.tar.gz has the stem "video.tar" and does not count, and neither does a name that ends
// in a dot.
TEST(FallbackOutput, RecognisedByItsStem) {
  struct Case {
    const char* command;
    const char* last;
    bool fallback;
  };
  const Case cases[] = {
      {"-i \"in.mkv\" \"/out/video.mp4\"", "/out/video.mp4", true},
      {"-i in.mkv /out/video", "/out/video", true},
      {"-i in.mkv video.mp4", "video.mp4", true},
      {"-i in.mkv /out/Video.mp4", "/out/Video.mp4", false},
      {"-i in.mkv /out/video.tar.gz", "/out/video.tar.gz", false},
      {"-i in.mkv \"/out/my video.mp4\"", "/out/my video.mp4", false},
      {"-i in.mkv /out/video.", "/out/video.", false},
      {"-i in.mkv /out/clip.mp4", "/out/clip.mp4", false},
      {"", "", false},
      {"   ", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(last_arg(c.command), c.last) << c.command;
    EXPECT_EQ(is_fallback_output(c.command), c.fallback) << c.command;
  }
}

// Characters unfit for a file name become underscores, runs of blanks become one blank, and blanks
// and dots at the end go. Invisible direction marks are removed without a substitute. A title of
// dots alone cleans to an empty string, which the next test treats as no title.
TEST(FallbackOutput, TitleCleaning) {
  struct Case {
    const char* title;
    const char* clean;
  };
  const Case cases[] = {
      {"Foo:Bar?", "Foo_Bar_"},
      {"  word   second... ", "word second"},
      {"...", ""},
      {"a<b>c\"d/e\\f|g*h", "a_b_c_d_e_f_g_h"},
      {"tab\tand\nline", "tab and line"},
      {"x\u00A0\u00A0y", "x y"},
      {"ends . . .", "ends"},
      {"clip_\u202Egpj.exe", "clip_gpj.exe"},  // would read "clip_exe.jpg"
      {"\u200Fa\u2066b\u2069\uFEFF \u200B.", "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_output_title(c.title), c.clean) << c.title;
}

// The steps depend on each other, since each file written here takes a name and pushes the next
// result on: Foo_Bar_ is followed by (2), then (3). Moving a write changes the expected numbers
// below it.
TEST(FallbackOutput, RetitledToTheFirstFreeName) {
  TempDir dir;
  const std::string out = dir.path().string();
  const std::string command = "-i \"in.mkv\" -c copy \"" + out + "/video.mp4\"";
  EXPECT_EQ(retitle_fallback_output(command, "Foo:Bar?"), "-i \"in.mkv\" -c copy \"" + out + "/Foo_Bar_.mp4\"");
  write_file(dir / "Foo_Bar_.mp4", "x");
  EXPECT_EQ(retitle_fallback_output(command, "Foo:Bar?"), "-i \"in.mkv\" -c copy \"" + out + "/Foo_Bar_ (2).mp4\"");
  write_file(dir / "Foo_Bar_ (2).mp4", "x");
  EXPECT_EQ(retitle_fallback_output(command, "Foo:Bar?"), "-i \"in.mkv\" -c copy \"" + out + "/Foo_Bar_ (3).mp4\"");
  // A folder takes a name as well.
  std::filesystem::create_directory(dir / "Folder.mp4");
  EXPECT_EQ(retitle_fallback_output(command, "Folder"), "-i \"in.mkv\" -c copy \"" + out + "/Folder (2).mp4\"");

  // No usable title: the fallback name stays while it is free.
  EXPECT_EQ(retitle_fallback_output(command, "..."), command);
  EXPECT_EQ(retitle_fallback_output(command, std::nullopt), command);
  // From here on the fallback name itself is taken, so even a call without a title has to change
  // the command.
  write_file(dir / "video.mp4", "x");
  EXPECT_EQ(retitle_fallback_output(command, std::nullopt), "-i \"in.mkv\" -c copy \"" + out + "/video (2).mp4\"");

  // Without an extension the new name has none.
  EXPECT_EQ(retitle_fallback_output("-i in.mkv " + out + "//./video", "T"), "-i in.mkv " + out + "/T");
  // Only the last occurrence of the output's text is replaced.
  const std::string twice = "-i " + out + "/video.mp4 -c copy " + out + "/video.mp4";
  // Input and output are the same path here, so replacing the first occurrence would rename the
  // input.
  EXPECT_EQ(retitle_fallback_output(twice, "New"), "-i " + out + "/video.mp4 -c copy " + out + "/New.mp4");
  // A relative output stays relative.
  EXPECT_EQ(retitle_fallback_output("-i a video.mkv", "Zz9 unlikely name"), "-i a Zz9 unlikely name.mkv");
}

TEST(FallbackOutput, OtherOutputsAndBrokenQuotes) {
  // An output with another stem is left alone whatever the title, and so is an empty command.
  EXPECT_EQ(retitle_fallback_output("-i in.mkv /out/clip.mp4", "Title"), "-i in.mkv /out/clip.mp4");
  EXPECT_EQ(retitle_fallback_output("", "Title"), "");
  // The tokeniser joins /tmp/"video.mp4" into one argument without its quotes.
  EXPECT_THROW(retitle_fallback_output("-i in.mkv /tmp/\"video.mp4\"", "Title"), RetitleError);
}

}  // namespace
}  // namespace vesk
