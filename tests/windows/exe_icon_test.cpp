// A program's own icon drawn by the system and written as a PNG data URL.
#include "platform/windows/exe_icon.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "tests/windows/png_reader.h"
#include "tests/windows/temp_folder.h"

#if defined(_WIN32)
#include "tests/windows/icon_fixture.h"
#endif

namespace vesk::windows {
namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

TEST(ExeIcon, DrawnColoursBecomeStraightAgain) {
  // Blue, green, red, alpha as the drawing leaves them: premultiplied.
  const std::string drawn = bytes({128, 0, 0, 128,     // blue at half alpha
                                   0, 255, 0, 255,     // opaque green
                                   0, 0, 0, 0,         // transparent
                                   20, 40, 60, 120});  // a colour at low alpha
  const std::string white(16, '\xFF');
  EXPECT_EQ(icon_rgba_from_drawings(drawn, white), bytes({0, 0, 255, 128,  //
                                                          0, 255, 0, 255,  //
                                                          0, 0, 0, 0,      //
                                                          128, 85, 43, 120}));
}

TEST(ExeIcon, AnIconWithoutAlphaTakesItFromItsMask) {
  const std::string drawn = bytes({255, 0, 255, 0, 10, 20, 30, 0, 0, 0, 0, 0, 40, 50, 60, 0});
  // Black is opaque; any other mask pixel, even one of a single channel, is not.
  const std::string mask = bytes({0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 0, 0, 0, 16, 0});
  EXPECT_EQ(icon_rgba_from_drawings(drawn, mask), bytes({255, 0, 255, 255, 30, 20, 10, 255, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(kExeIconSize, 48);
}

TEST(ExeIcon, DrawingsOfDifferentSizesAreRefused) {
  EXPECT_THROW(icon_rgba_from_drawings(std::string(8, '\0'), std::string(4, '\0')), std::invalid_argument);
  EXPECT_THROW(icon_rgba_from_drawings(std::string(6, '\0'), std::string(6, '\0')), std::invalid_argument);
}

#if defined(_WIN32)
test::PngPicture picture_of(const std::optional<std::string>& url) {
  if (!url) throw std::runtime_error("no icon");
  return test::read_png(test::png_of_data_url(*url));
}

// Each channel within `slack` of the expected one.
::testing::AssertionResult close_to(std::uint32_t pixel, std::uint32_t expected, int slack) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int got = static_cast<int>((pixel >> shift) & 0xFF);
    const int want = static_cast<int>((expected >> shift) & 0xFF);
    if (std::abs(got - want) > slack) {
      return ::testing::AssertionFailure() << std::hex << pixel << " is not near " << expected;
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(ExeIcon, AProgramsIconIsDrawnAt48PixelsFromItsBestImage) {
  test::TempFolder folder("vesk-icon");
  const std::filesystem::path program = folder.path() / "Stand-in Browser" / "browser.exe";
  ASSERT_TRUE(test::write_program_with_icon(program, {test::small_red(), test::large_pattern()}));

  test::PngPicture picture = picture_of(exe_icon_png(program.string()));
  ASSERT_EQ(picture.width, 48u);
  ASSERT_EQ(picture.height, 48u);
  EXPECT_EQ(picture.at(0, 0), 0x00000000u) << "the transparent corner";
  EXPECT_EQ(picture.at(7, 7), 0x00000000u);
  EXPECT_TRUE(close_to(picture.at(8, 0), 0x0000FF80u, 2)) << "straight blue at half alpha";
  EXPECT_TRUE(close_to(picture.at(20, 40), 0x0000FF80u, 2));
  EXPECT_EQ(picture.at(24, 0), 0x00FF00FFu) << "opaque green";
  EXPECT_EQ(picture.at(47, 47), 0x00FF00FFu);

  // Asked for 16 pixels, the system draws the 16-pixel image.
  picture = picture_of(exe_icon_png(program.string(), 16));
  ASSERT_EQ(picture.width, 16u);
  EXPECT_EQ(picture.at(5, 5), 0xFF0000FFu);

  // 1 to 256 pixels, the sizes an icon can have.
  EXPECT_EQ(picture_of(exe_icon_png(program.string(), 256)).width, 256u);
  EXPECT_EQ(picture_of(exe_icon_png(program.string(), 1)).width, 1u);
  EXPECT_EQ(exe_icon_png(program.string(), 257), std::nullopt);
  EXPECT_EQ(exe_icon_png(program.string(), 0), std::nullopt);
}

TEST(ExeIcon, AnIconWithoutAlphaIsCutOutByItsMask) {
  test::TempFolder folder("vesk-icon");
  const std::filesystem::path icon = folder.path() / "legacy.ico";
  // Magenta on the left, the right half masked out; no alpha anywhere.
  test::write_ico(
      icon, {{48, [](int x, int) { return x < 24 ? 0xFF00FF00u : 0x00000000u; }, [](int x, int) { return x >= 24; }}});
  test::PngPicture picture = picture_of(exe_icon_png(icon.string()));
  EXPECT_EQ(picture.at(3, 10), 0xFF00FFFFu);
  EXPECT_EQ(picture.at(30, 10), 0x00000000u);
}

TEST(ExeIcon, NoIconIsNothing) {
  test::TempFolder folder("vesk-icon");
  EXPECT_EQ(exe_icon_png((folder.path() / "missing.exe").string()), std::nullopt);
  EXPECT_EQ(exe_icon_png(folder.write("empty.exe", "").string()), std::nullopt);
  // This test program carries no icon of its own.
  EXPECT_EQ(exe_icon_png(test::own_program_file().string()), std::nullopt);
  EXPECT_EQ(exe_icon_png(test::own_program_file().string(), 0), std::nullopt);
  EXPECT_EQ(exe_icon_png(test::own_program_file().string(), 257), std::nullopt);
}
#else
TEST(ExeIcon, NoIconsOffWindows) {
  test::TempFolder folder("vesk-icon");
  EXPECT_EQ(exe_icon_png(folder.write("browser.exe").string()), std::nullopt);
}
#endif

}  // namespace
}  // namespace vesk::windows
