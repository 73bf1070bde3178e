/*
 * Builds small ICC profiles in memory and checks the name that media_info_icc_name takes from
 * their "desc" entry. The builders supply well-formed bytes, and some cases then overwrite fixed
 * offsets to make a damaged profile. A result is a trimmed UTF-8 name or std::nullopt, and a name
 * that trims to nothing counts as none.
 */
#include "app/info/images/icc_profile.h"

#include <gtest/gtest.h>

#include "tests/support/image_builders.h"

namespace vesk {
namespace {

using namespace vesk::test;

const std::string kWtpt = "XYZ " + std::string(16, '\0');

TEST(IccName, VersionTwoDescription) {
  EXPECT_EQ(media_info_icc_name(icc_profile({{"wtpt", kWtpt}, {"desc", icc_desc("sRGB IEC61966")}})), "sRGB IEC61966");
  // Count 12 is the 11 characters plus the closing NUL, which must not show up in the name.
  EXPECT_EQ(media_info_icc_name(icc_profile({{"desc", icc_desc("Eleven char", 12)}})), "Eleven char");
  EXPECT_EQ(media_info_icc_name(icc_profile({{"desc", icc_desc("  padded  ")}})), "padded");
  EXPECT_EQ(media_info_icc_name(icc_profile({{"desc", icc_desc("Caf\xE9")}})), "Caf\u00E9");
  // A count of 4 takes "Cut " and trimming then drops the space.
  EXPECT_EQ(media_info_icc_name(icc_profile({{"desc", icc_desc("Cut here", 4)}})), "Cut");
  EXPECT_EQ(media_info_icc_name(icc_profile({{"desc", icc_desc("Gone", 0)}})), std::nullopt);
  EXPECT_EQ(media_info_icc_name(icc_profile({{"desc", icc_desc("   ")}})), std::nullopt);
  // A count reaching past the end takes the bytes present.
  EXPECT_EQ(media_info_icc_name(icc_profile({{"desc", icc_desc("Long", 100000)}})), "Long");
}

TEST(IccName, VersionFourMultiLocalized) {
  EXPECT_EQ(media_info_icc_name(icc_profile({{"desc", icc_mluc({u"Display P3", u"Anzeige P3"})}})), "Display P3");
  EXPECT_EQ(media_info_icc_name(icc_profile({{"desc", icc_mluc({u"\U0001F3A8 Art"})}})), "\U0001F3A8 Art");
  // The NUL characters that pad a name are not part of it.
  EXPECT_EQ(media_info_icc_name(icc_profile({{"desc", icc_mluc({std::u16string(u"Name\0", 5)})}})), "Name");
  EXPECT_EQ(media_info_icc_name(icc_profile({{"desc", icc_mluc({std::u16string(u"Name\0\0\0", 7)})}})), "Name");
  EXPECT_EQ(media_info_icc_name(icc_profile({{"desc", icc_mluc({std::u16string(u"\0\0", 2)})}})), std::nullopt);
  // An odd length leaves a last byte of its own; a lone surrogate is replaced.
  std::string odd = icc_mluc({u"AB"});
  // Offset 20 is the length field of the first name record. "AB" is the four UTF-16BE bytes 00 41
  // 00 42, so a length of 3 leaves 00 41, which is A, and a single 00.
  odd.replace(20, 4, be32(3));
  EXPECT_EQ(media_info_icc_name(icc_profile({{"desc", odd}})), "A\uFFFD");
  EXPECT_EQ(media_info_icc_name(icc_profile({{"desc", icc_mluc({std::u16string{0xD800, u'x'}})}})), "\uFFFDx");
}

TEST(IccName, NotAProfileOrNoUsableDescription) {
  EXPECT_EQ(media_info_icc_name(""), std::nullopt);
  // The 128-byte header and the 4-byte entry count need 132 bytes, so 131 is one too few.
  EXPECT_EQ(media_info_icc_name(icc_profile({}).substr(0, 131)), std::nullopt);
  EXPECT_EQ(media_info_icc_name(icc_profile({})), std::nullopt);
  std::string wrong_magic = icc_profile({{"desc", icc_desc("x")}});
  wrong_magic.replace(36, 4, "ascp");
  EXPECT_EQ(media_info_icc_name(wrong_magic), std::nullopt);
  // The first description entry decides even when its type is unknown.
  EXPECT_EQ(media_info_icc_name(icc_profile({{"desc", "text" + std::string(20, 'x')}, {"desc", icc_desc("second")}})),
            std::nullopt);
  // A description offset past the end.
  std::string far = icc_profile({{"desc", icc_desc("x")}});
  // The entry table starts at 132 with a 4-byte signature, which puts the first entry's offset
  // field at 136.
  far.replace(136, 4, be32(0xFFFFFFF0));
  EXPECT_EQ(media_info_icc_name(far), std::nullopt);
}

TEST(IccName, OnlyTheFirstHundredEntriesAreScanned) {
  std::vector<IccTag> tags(100, IccTag{"wtpt", kWtpt});
  tags.push_back({"desc", icc_desc("late")});
  EXPECT_EQ(media_info_icc_name(icc_profile(tags, 1000)), std::nullopt);
  // Dropping one filler entry moves the description from place 101 to place 100, the last one
  // scanned.
  tags.erase(tags.begin());
  EXPECT_EQ(media_info_icc_name(icc_profile(tags, 1000)), "late");
}

}  // namespace
}  // namespace vesk
