// The sheet's faces on a machine that lacks some of DejaVu's files.
#include "app/previews/sheet_face_fallback.h"

#include <gtest/gtest.h>

#include "app/core/logger.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

TEST(SheetFaceFallback, TheNearestPresentFaceStandsInForAMissingOne) {
  struct Case {
    std::vector<std::string> present;
    std::string wanted;
    std::string drawn;  // empty: refused
  };
  // Weight is kept before width: with Sans and Sans-Bold present, a wanted Condensed-Bold is drawn
  // with Sans-Bold. With only Sans and Condensed present the width is kept instead, and plain Sans
  // is the last choice. Mono and Serif never stand in, and a name outside the family is refused
  // even though Sans is there.
  const Case cases[] = {
      {{"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansCondensed-Bold.ttf"},
       "DejaVuSansCondensed-Bold.ttf",
       "DejaVuSansCondensed-Bold.ttf"},
      {{"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"}, "DejaVuSansCondensed-Bold.ttf", "DejaVuSans-Bold.ttf"},
      {{"DejaVuSans.ttf", "DejaVuSansCondensed.ttf"}, "DejaVuSansCondensed-Bold.ttf", "DejaVuSansCondensed.ttf"},
      {{"DejaVuSans.ttf"}, "DejaVuSansCondensed-Bold.ttf", "DejaVuSans.ttf"},
      {{"DejaVuSansCondensed-Bold.ttf"}, "DejaVuSans-Bold.ttf", "DejaVuSansCondensed-Bold.ttf"},
      {{"DejaVuSans-Bold.ttf"}, "DejaVuSans.ttf", "DejaVuSans-Bold.ttf"},
      {{"DejaVuSansMono.ttf", "DejaVuSerif.ttf"}, "DejaVuSans.ttf", ""},
      {{"DejaVuSans.ttf"}, "NoSuchFont.ttf", ""},
      {{}, "DejaVuSans-Bold.ttf", ""},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    // The log is pointed into this round's fresh folder before the lookup, so what is read back
    // below was written by this case alone.
    app_log().reattach(dir / "app.log");
    fs::path fonts = dir / "fonts";
    fs::create_directories(fonts);
    for (const std::string& name : c.present) test::write_file(fonts / name, "face");
    std::optional<fs::path> face = present_sheet_face(fonts / c.wanted);
    std::string log = test::read_file(dir / "app.log");
    // A refusal is silent: no face comes back and nothing is logged.
    if (c.drawn.empty()) {
      EXPECT_FALSE(face) << c.wanted << " drawn with " << face.value_or("").string();
      EXPECT_EQ(log, "");
      continue;
    }
    ASSERT_TRUE(face) << c.wanted << " refused";
    EXPECT_EQ(*face, fonts / c.drawn) << c.wanted;
    // The warning belongs to a substitution only; an exact match must leave the log empty.
    if (c.drawn == c.wanted) {
      EXPECT_EQ(log, "") << c.wanted;
    } else {
      EXPECT_NE(log.find("[WARNING] Contact sheet font " + c.wanted + " not found; drawing with " + c.drawn),
                std::string::npos)
          << log;
    }
  }
}

}  // namespace
}  // namespace vesk
