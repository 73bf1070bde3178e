// A GIF step's argument text and its destination on Windows.
#include "platform/windows/gif_steps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::windows {
namespace {

// Quotes only switch splitting off and on and are dropped wherever they stand, so x"y z"w becomes
// xy zw.
TEST(GifSteps, ArgumentsAreSplitAtBlanksOutsideQuotesWithoutEscapes) {
  struct Case {
    const char* text;
    std::vector<std::string> args;
  };
  // The space is the only separator shown here: a tab stays inside its argument. A run of spaces
  // or an empty pair of quotes gives no argument, and an unclosed quote runs to the end of the
  // text.
  const Case cases[] = {
      {"", {}},
      {"-O2 --lossy=30 \"C:\\Temp\\in.gif\" -o \"C:\\Temp\\vesk_opt_1.gif\"",
       {"-O2", "--lossy=30", "C:\\Temp\\in.gif", "-o", "C:\\Temp\\vesk_opt_1.gif"}},
      {"-i \"C:\\My Videos\\clip one.mp4\" -y", {"-i", "C:\\My Videos\\clip one.mp4", "-y"}},
      {"a  b   c", {"a", "b", "c"}},
      {"a\tb", {"a\tb"}},
      {"x\"y z\"w", {"xy zw"}},
      {"\"\" a", {"a"}},
      {"\"unclosed path", {"unclosed path"}},
      {"\\\"a b\" c", {"\\a b", "c"}},  // a backslash escapes nothing
      {"-vf \"fps=10,scale=480:-1:flags=lanczos\"", {"-vf", "fps=10,scale=480:-1:flags=lanczos"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_gif_step_args(c.text), c.args) << c.text;
}

// Each forward slash becomes a backslash and existing backslashes stay, so mixed paths come out
// uniform; text without slashes is unchanged.
TEST(GifSteps, TheDestinationTakesBackslashes) {
  EXPECT_EQ(gif_destination_path("C:/Users/me/Videos/out.gif"), "C:\\Users\\me\\Videos\\out.gif");
  EXPECT_EQ(gif_destination_path("C:\\Users\\me/mixed/out.gif"), "C:\\Users\\me\\mixed\\out.gif");
  EXPECT_EQ(gif_destination_path("out.gif"), "out.gif");
  EXPECT_EQ(gif_destination_path(""), "");
}

}  // namespace
}  // namespace vesk::windows
