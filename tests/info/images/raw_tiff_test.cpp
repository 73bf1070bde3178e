/*
 * Builds small TIFF files in memory with TiffBuilder and checks what the RAW reader takes from
 * them: camera tags, size, bit depth, orientation and the place of the largest embedded JPEG.
 * Blobs and inner IFDs are added before the IFDs that point to them, because an entry needs their
 * offset, and set_first_ifd links the result into the header. Most tests read through a prefix in
 * memory, which can be shortened to cut a file off. The reader gives nullopt for data that is no
 * usable TIFF and throws RawTiffError for a broken one. The last tests write files, because
 * raw_tiff_preview_jpeg takes a path.
 */
#include "app/info/images/raw_tiff.h"

#include <gtest/gtest.h>

#include "tests/support/image_builders.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using namespace vesk::test;
using Entry = TiffBuilder::Entry;

// Only the markers at both ends are real JPEG data. The two differ in length, 66 and 206 bytes,
// and in their fourth byte, so a test can tell which one was chosen.
const std::string kSmallJpeg = bytes({0xFF, 0xD8, 0xFF, 0xDB}) + std::string(60, 'q') + bytes({0xFF, 0xD9});
const std::string kLargeJpeg = bytes({0xFF, 0xD8, 0xFF, 0xE1}) + std::string(200, 'Q') + bytes({0xFF, 0xD9});

// The defaults describe the usual sample. Tests override single fields by name.
struct ArwLayout {
  int orientation = 6;
  bool with_exif_size = false;
};

// A RAW file laid out like a camera's: IFD0 with the camera tags, the
// thumbnail and pointers to the Exif IFD and one raw-image SubIFD, then
// IFD1 holding the larger preview.
std::string arw_like(bool little_endian, const ArwLayout& layout = {}) {
  TiffBuilder t(little_endian);
  uint32_t thumb = t.add_blob(kSmallJpeg);
  uint32_t preview = t.add_blob(kLargeJpeg);
  std::vector<Entry> exif = {t.rational(33434, 1, 250),
                             t.rational(33437, 28, 10),
                             t.shorts(34855, {100}),
                             t.ascii(36867, "2023:05:14 10:20:30"),
                             t.ascii(36881, "+02:00"),
                             t.srational(37380, -1, 3),
                             t.rational(37386, 50, 1),
                             t.shorts(41989, {75}),
                             t.ascii(42036, "FE 24-70mm F2.8 GM")};
  // Adds a pixel size to the Exif IFD that differs from the 6000 x 4000 of the raw image, so that
  // a test can see which source wins.
  if (layout.with_exif_size) {
    exif.push_back(t.longs(40962, {7000}));
    exif.push_back(t.longs(40963, {5000}));
  }
  uint32_t exif_ifd = t.add_ifd(exif);
  // The raw image's compression is not a JPEG one, so this SubIFD counts for size and bit depth.
  uint32_t raw_ifd =
      t.add_ifd({t.longs(256, {6000}), t.longs(257, {4000}), t.shorts(258, {14, 14, 14}), t.shorts(259, {32767})});
  uint32_t ifd1 = t.add_ifd({t.shorts(259, {6}), t.longs(513, {preview}), t.longs(514, {uint32_t(kLargeJpeg.size())})});
  // The artist text (tag 315) consists of spaces and NULs, with its length given so that the NULs
  // are kept. It must be read as absent. The larger preview hangs on IFD1, so it is found only if
  // the chain is followed.
  uint32_t ifd0 =
      t.add_ifd({t.longs(254, {1}), t.shorts(259, {6}), t.ascii(271, "SONY"), t.ascii(272, "ILCE-7M3"),
                 t.shorts(274, {uint32_t(layout.orientation)}), t.ascii(305, "ILCE-7M3 v3.01"),
                 t.ascii(315, std::string("  \0\0 ", 5)), t.longs(330, {raw_ifd}), t.longs(513, {thumb}),
                 t.longs(514, {uint32_t(kSmallJpeg.size())}), t.ascii(33432, "(c) Ann"), t.longs(34665, {exif_ifd})},
                ifd1);
  t.set_first_ifd(ifd0);
  return t.data();
}

// With a smaller limit the reader holds only the first bytes, as it would for a large file on
// disk.
std::optional<RawTiffInfo> read(const std::string& data, uint64_t limit = kRawTiffPrefixBytes) {
  ImagePrefix prefix = ImagePrefix::of_memory(data, limit);
  return raw_tiff_info_of(prefix);
}

// Puts all fields into one value, so two results can be compared at once and a failure prints them
// in full. A missing preview becomes null.
Json as_json(const RawTiffInfo& info) {
  Json preview = info.preview ? Json{info.preview->first, info.preview->second} : Json();
  // clang-format off
  return {{"tags", info.tags}, {"width", info.width},           {"height", info.height},
          {"bitDepth", info.bit_depth}, {"orientation", info.orientation}, {"preview", preview}};
  // clang-format on
}

TEST(RawTiff, ReadsCameraTagsSizeAndPreviewInBothByteOrders) {
  std::string le = arw_like(true), be = arw_like(false);
  std::optional<RawTiffInfo> info = read(le);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->tags, (Json{{"Make", "SONY"},
                              {"Model", "ILCE-7M3"},
                              {"Software", "ILCE-7M3 v3.01"},
                              {"Copyright", "(c) Ann"},
                              {"ExifIFD/ExposureTime", "1:250"},
                              {"ExifIFD/FNumber", "28:10"},
                              {"ExifIFD/ISOSpeedRatings", 100},
                              {"ExifIFD/DateTimeOriginal", "2023:05:14 10:20:30"},
                              {"ExifIFD/0x9011", "+02:00"},
                              {"ExifIFD/ExposureBiasValue", "-1:3"},
                              {"ExifIFD/FocalLength", "50:1"},
                              {"ExifIFD/FocalLengthIn35mmFilm", 75},
                              {"ExifIFD/0xA434", "FE 24-70mm F2.8 GM"}}));
  EXPECT_EQ(info->width, 6000);
  EXPECT_EQ(info->height, 4000);
  EXPECT_EQ(info->bit_depth, 14);
  EXPECT_EQ(info->orientation, 6);
  ASSERT_TRUE(info->preview);
  EXPECT_EQ(info->preview->second, kLargeJpeg.size());
  // Checks the offset by what lies there: the fourth byte, 0xE1 instead of 0xDB, proves that it is
  // the large JPEG and not the thumbnail.
  EXPECT_EQ(le.substr(info->preview->first, 4), kLargeJpeg.substr(0, 4));
  // The layout is the same in both byte orders, so even the preview offsets must agree.
  EXPECT_EQ(as_json(*read(be)), as_json(*info));
  // Exif pixel dimensions win over the raw image's size.
  EXPECT_EQ(read(arw_like(true, {.with_exif_size = true}))->width, 7000);
}

TEST(RawTiff, NotTiffOrEmptyFirstIfd) {
  TiffBuilder t(true);
  for (const std::string& data :
       {std::string(), std::string("II*"), std::string("\x89PNG\r\n\x1a\n", 8), t.data() /* IFD0 offset 0 */}) {
    EXPECT_EQ(read(data), std::nullopt);
  }
  uint32_t empty = t.add_ifd({});
  t.set_first_ifd(empty);
  EXPECT_EQ(read(t.data()), std::nullopt);
  // IFD0 beyond the prefix.
  std::string arw = arw_like(true);
  EXPECT_EQ(read(arw, 64), std::nullopt);
  TempDir dir;
  // A path that can't be read as a file, be it missing or a directory, gives nullopt and no
  // exception.
  EXPECT_EQ(raw_tiff_info(dir / "missing.arw"), std::nullopt);
  EXPECT_EQ(raw_tiff_info(dir.path()), std::nullopt);
}

TEST(RawTiff, MalformedLayoutsAreErrors) {
  // The mark of a TIFF is there, but only two of the four bytes of the first IFD's offset follow.
  // That makes it a broken TIFF, while the three bytes "II*" in the test above are no TIFF at all.
  EXPECT_THROW(read(std::string("II*\0\x08\x00", 6)), RawTiffError);
  TiffBuilder a(true);
  // In these three files an offset is stored with a type that can't hold one: text for the Exif
  // IFD, a fraction for the SubIFD, and text for the preview.
  a.set_first_ifd(a.add_ifd({a.ascii(271, "X"), a.ascii(34665, "12345")}));
  EXPECT_THROW(read(a.data()), RawTiffError);
  TiffBuilder b(false);
  b.set_first_ifd(b.add_ifd({b.ascii(271, "X"), b.rational(330, 8, 1)}));
  EXPECT_THROW(read(b.data()), RawTiffError);
  TiffBuilder c(true);
  c.set_first_ifd(c.add_ifd({c.ascii(513, "10"), c.longs(514, {4})}));
  EXPECT_THROW(read(c.data()), RawTiffError);
  // Empty texts and zeros are just absent.
  TiffBuilder d(true);
  // The preview offset is text again, but a length of 0 means there is no preview, so its type is
  // no longer an error.
  d.set_first_ifd(d.add_ifd({d.ascii(271, "X"), d.ascii(34665, ""), d.ascii(513, "10"), d.longs(514, {0})}));
  EXPECT_EQ(read(d.data())->tags, (Json{{"Make", "X"}}));
}

TEST(RawTiff, IfdsCutByThePrefix) {
  TiffBuilder t(true);
  std::vector<Entry> entries;
  for (uint16_t tag = 271; tag < 291; ++tag) entries.push_back(t.shorts(tag, {tag}));
  uint32_t ifd0 = t.add_ifd(entries, 8);
  t.set_first_ifd(ifd0);
  // Five entries lie inside the first 2 + 12 * 5 bytes of the IFD.
  std::optional<RawTiffInfo> info = read(t.data(), ifd0 + 2 + 12 * 5 + 11);
  EXPECT_EQ(info->tags, (Json{{"Make", 271}, {"Model", 272}}));
}

TEST(RawTiff, IfdChainsAreBounded) {
  // Ten chained IFDs, the largest preview in the last: only IFD0 to IFD7 count.
  TiffBuilder t(true);
  uint32_t big = t.add_blob(kLargeJpeg), small = t.add_blob(kSmallJpeg);
  std::vector<uint32_t> ifds;
  for (int i = 0; i < 10; ++i) {
    bool last = i == 9;
    ifds.push_back(t.add_ifd({t.ascii(271, "M"), t.longs(513, {last ? big : small}),
                              t.longs(514, {uint32_t(last ? kLargeJpeg.size() : kSmallJpeg.size())})}));
  }
  // The links are set afterwards, since the offset of the next IFD is not known while one is being
  // added.
  for (int i = 0; i < 9; ++i) t.set_next(ifds[i], ifds[i + 1]);
  t.set_first_ifd(ifds[0]);
  // The large JPEG belongs to the tenth IFD, which is never reached, so a small one is chosen.
  EXPECT_EQ(read(t.data())->preview->first, small);
  // Loops end: IFD1 -> IFD2 -> IFD1, and IFD1 -> IFD0.
  t.set_next(ifds[2], ifds[1]);
  EXPECT_TRUE(read(t.data()));
  t.set_next(ifds[1], ifds[0]);
  EXPECT_TRUE(read(t.data()));
}

TEST(RawTiff, SubIfdsGiveSizeAndBitDepth) {
  TiffBuilder t(false);
  std::vector<uint32_t> subs;
  for (uint32_t i = 0; i < 12; ++i)
    subs.push_back(t.add_ifd({t.longs(256, {100 + i}), t.shorts(258, {i + 1}), t.shorts(259, {1})}));
  uint32_t jpeg_sub = t.add_ifd({t.longs(256, {50}), t.shorts(258, {99}), t.shorts(259, {7})});
  // The list now has 13 SubIFDs, the JPEG one first. The first eight are that one and those with i
  // from 0 to 6. The size comes from the first raw one (100 + 0) and the depth from the last (6 +
  // 1 = 7). A depth of 99 would mean that the JPEG one was counted.
  subs.insert(subs.begin(), jpeg_sub);
  t.set_first_ifd(t.add_ifd({t.ascii(271, "M"), t.longs(330, subs)}));
  std::optional<RawTiffInfo> info = read(t.data());
  EXPECT_EQ(info->width, 100);    // the first raw-image SubIFD, the JPEG one skipped
  EXPECT_EQ(info->height, 0);     // no ImageLength
  EXPECT_EQ(info->bit_depth, 7);  // the last of the first eight SubIFDs
  // Cameras write the SubIFD and Exif pointers with the IFD type (13),
  // read like LONG.
  TiffBuilder u(true);
  uint32_t sub = u.add_ifd({u.longs(256, {10}), u.shorts(259, {1})});
  u.set_first_ifd(u.add_ifd({u.ascii(271, "M"), u.raw(330, 13, 1, sub)}));
  EXPECT_EQ(read(u.data())->width, 10);
  TiffBuilder e(true);
  uint32_t exif = e.add_ifd({e.shorts(34855, {400})});
  e.set_first_ifd(e.add_ifd({e.ascii(271, "M"), e.raw(34665, 13, 1, exif)}));
  EXPECT_EQ(read(e.data())->tags["ExifIFD/ISOSpeedRatings"], 400);
}

TEST(RawTiff, OrientationOutsideOneToEightIsNormal) {
  for (auto [stored, orientation] : {std::pair{0, 1}, {9, 1}, {6, 6}, {8, 8}})
    EXPECT_EQ(read(arw_like(true, {.orientation = stored}))->orientation, orientation);
  // A file without an orientation tag counts as upright too.
  TiffBuilder t(true);
  t.set_first_ifd(t.add_ifd({t.ascii(271, "M")}));
  EXPECT_EQ(read(t.data())->orientation, 1);
}

TEST(RawTiff, PreviewChoice) {
  TiffBuilder t(true);
  uint32_t a = t.add_blob(kSmallJpeg), b = t.add_blob(kSmallJpeg);
  uint32_t ifd1 = t.add_ifd({t.longs(513, {a}), t.longs(514, {uint32_t(kSmallJpeg.size())})});
  uint32_t ifd2 = t.add_ifd({t.longs(513, {b}), t.longs(514, {uint32_t(kSmallJpeg.size())})});
  // A larger preview whose end lies past the end of the file is ignored.
  t.set_next(ifd1, ifd2);
  // IFD0 claims 100,000 bytes at an offset where far fewer are left. The previews of the next two
  // IFDs are equally long, 66 bytes each, and the later one is expected.
  t.set_first_ifd(t.add_ifd({t.ascii(271, "M"), t.longs(513, {b}), t.longs(514, {100000})}, ifd1));
  EXPECT_EQ(read(t.data())->preview, std::make_pair(uint64_t(b), uint64_t(kSmallJpeg.size())));
  // A preview wholly past the prefix but inside the file counts.
  TiffBuilder u(true);
  u.set_first_ifd(u.add_ifd({u.ascii(271, "M"), u.longs(513, {4096}), u.longs(514, {1000})}));
  // The preview ends at 4096 + 1000 = 5096, past the 2048 bytes held but inside the file, so the
  // check has to use the size of the file and not of the prefix.
  std::string data = u.data() + std::string(8192, '\0');
  EXPECT_EQ(read(data, 2048)->preview, std::make_pair(uint64_t(4096), uint64_t(1000)));
}

TEST(RawTiffPreview, EmbeddedJpegTurnedUpright) {
  TempDir dir;
  auto write = [&](const std::string& name, const std::string& data) {
    write_file(dir / name, data);
    return dir / name;
  };
  auto upright = raw_tiff_preview_jpeg(write("normal.arw", arw_like(true, {.orientation = 1})));
  // An upright preview is returned byte for byte, with no Exif segment added.
  EXPECT_EQ(upright, kLargeJpeg);
  EXPECT_EQ(raw_tiff_preview_jpeg(write("nine.arw", arw_like(true, {.orientation = 9}))), kLargeJpeg);

  auto turned = raw_tiff_preview_jpeg(write("six.arw", arw_like(true, {.orientation = 6})));
  ASSERT_TRUE(turned);
  // The added segment is 36 bytes: a marker of 2 and a length field of 0x22 = 34, which counts
  // itself. It holds "Exif" with two NULs (6) and a TIFF of 26: header 8, entry count 2, one entry
  // 12 and next offset 4.
  EXPECT_EQ(turned->size(), kLargeJpeg.size() + 36);
  EXPECT_EQ(turned->substr(0, 20), bytes({0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x22}) + std::string("Exif\0\0", 6) +
                                       bytes({0x49, 0x49, 0x2A, 0x00, 0x08, 0, 0, 0}));
  // The TIFF starts at byte 12, its only entry at 12 + 8 + 2 = 22, and the value of an entry 8
  // bytes further, at 30. So these two bytes are the orientation.
  EXPECT_EQ(turned->substr(30, 2), bytes({6, 0}));
  // The segment goes right after the two-byte start marker, and the rest of the JPEG follows
  // unchanged from 2 + 36 = 38.
  EXPECT_EQ(turned->substr(38), kLargeJpeg.substr(2));

  auto big_endian = raw_tiff_preview_jpeg(write("eight.arw", arw_like(false, {.orientation = 8})));
  // The segment is little-endian even when the RAW file is big-endian, so only the orientation
  // value differs.
  EXPECT_EQ(big_endian->substr(0, 30), turned->substr(0, 30));
  EXPECT_EQ(big_endian->substr(30, 2), bytes({8, 0}));
}

TEST(RawTiffPreview, NothingToShow) {
  TempDir dir;
  TiffBuilder t(true);
  // The entry is well formed and its 17 bytes lie inside the file. Only the missing JPEG start
  // makes the preview unusable, and that gives nullopt, not an error.
  uint32_t junk = t.add_blob("not a jpeg at all");
  t.set_first_ifd(t.add_ifd({t.ascii(271, "M"), t.longs(513, {junk}), t.longs(514, {17})}));
  write_file(dir / "junk.arw", t.data());
  EXPECT_EQ(raw_tiff_preview_jpeg(dir / "junk.arw"), std::nullopt);
  TiffBuilder u(true);
  u.set_first_ifd(u.add_ifd({u.ascii(271, "M")}));
  write_file(dir / "none.arw", u.data());
  EXPECT_EQ(raw_tiff_preview_jpeg(dir / "none.arw"), std::nullopt);
  EXPECT_EQ(raw_tiff_preview_jpeg(dir / "missing.arw"), std::nullopt);
  EXPECT_EQ(kMediaInfoRawTiffFormats.at(".arw"), "Sony ARW (RAW)");
}

}  // namespace
}  // namespace vesk
