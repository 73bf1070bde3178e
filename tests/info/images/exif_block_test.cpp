/*
 * Builds EXIF blocks and HEIF box trees byte by byte and checks what the readers make of them.
 * camera_block gives one full block in either byte order; it is read directly, then wrapped in
 * JPEG, PNG, WebP and JP2 files to be found again. Further tests probe the limits on size and
 * position, and blocks whose counts and offsets are false. The HEIF part assembles a primary item
 * from chosen properties and follows them to the size, bit depth and EXIF orientation they stand
 * for.
 */
#include "app/info/images/exif_block.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/info/images/heif_boxes.h"
#include "app/info/images/photo_metadata.h"
#include "tests/support/image_builders.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using namespace vesk::test;

// A camera's block: IFD0 with the Exif and GPS directories it points to.
std::string camera_block(bool little_endian) {
  // Directories are added from the inside out: add_ifd returns an offset, and IFD0 can point to
  // the Exif and GPS directories only once theirs are known. The builder also writes the numbers
  // inside values in the chosen byte order, so the GPS strings must come from the same t.
  TiffBuilder t(little_endian);
  uint32_t exif = t.add_ifd({t.rational(0x829A, 1, 250),
                             t.rational(0x829D, 28, 10),
                             t.shorts(0x8827, {400}),
                             t.ascii(0x9003, "2024:05:14 10:20:30"),
                             t.ascii(0x9011, "+02:00"),
                             t.rational(0x920A, 35, 1),
                             t.ascii(0xA434, "RF24-70mm F2.8"),
                             {0x9000, 7, 4, "0230", true},
                             {0x927C, 7, 4, "abcd", true}});
  // GPS coordinates as three rationals each.
  std::string lat = t.u32(48) + t.u32(1) + t.u32(51) + t.u32(1) + t.u32(3013) + t.u32(100);
  // Each rational is a numerator and a denominator: 2/1 degrees, 17/1 minutes, 4013/100 seconds.
  // That makes 2 + 17/60 + 40.13/3600 = 2.29448, the longitude expected in the label.
  std::string lon = t.u32(2) + t.u32(1) + t.u32(17) + t.u32(1) + t.u32(4013) + t.u32(100);
  // Type 5 is a rational and the count is 3, so each coordinate takes 24 bytes.
  uint32_t gps = t.add_ifd({t.ascii(1, "N"), {2, 5, 3, lat}, t.ascii(3, "E"), {4, 5, 3, lon}});
  t.set_first_ifd(t.add_ifd({t.ascii(0x010F, "Canon"), t.ascii(0x0110, "Canon EOS R5"), t.shorts(0x0112, {6}),
                             t.longs(0x8769, {exif}), t.longs(0x8825, {gps})}));
  return t.data();
}

// A missing label gives an empty string, so a lost row shows up as a mismatch with the expected
// text.
std::string row(const Json& rows, const std::string& label) {
  for (const Json& r : rows)
    if (r["label"] == label) return r["value"];
  return "";
}

// The block's tags read as a JPEG's are: the camera rows come out the same.
TEST(ExifBlock, TagsReadAsTheProberNamesThem) {
  for (bool little : {true, false}) {
    SCOPED_TRACE(little ? "II" : "MM");
    Json tags = exif_tags_of(camera_block(little));
    EXPECT_EQ(tags["Make"], "Canon");
    EXPECT_EQ(tags["Orientation"], "6");
    // Rationals stay unreduced text with a colon, the form the number parser for EXIF values
    // accepts.
    EXPECT_EQ(tags["ExposureTime"], "1:250");
    EXPECT_EQ(tags["ISOSpeedRatings"], "400");
    // These two tags are keyed by their hexadecimal code, and the lens and date rows below depend
    // on finding them under it.
    EXPECT_EQ(tags["0x9011"], "+02:00");
    EXPECT_EQ(tags["0xA434"], "RF24-70mm F2.8");
    EXPECT_EQ(tags["ExifVersion"], "0230");
    EXPECT_EQ(tags["GPSLatitude"], "48:1, 51:1, 3013:100");
    // The maker note is in the block, but it must be left out under its name and under its code
    // alike.
    EXPECT_FALSE(tags.contains("MakerNote"));
    EXPECT_FALSE(tags.contains("0x927C"));
    EXPECT_EQ(exif_orientation(tags), 6);
    PhotoMetadata photo = media_info_image_metadata(tags);
    EXPECT_EQ(row(photo.camera, "Camera"), "Canon EOS R5");
    EXPECT_EQ(row(photo.camera, "Lens"), "RF24-70mm F2.8");
    // Joined from two tags: the date with its colons turned into dashes, and the time offset kept
    // under 0x9011.
    EXPECT_EQ(row(photo.camera, "Date taken"), "2024-05-14 10:20:30 +02:00");
    EXPECT_EQ(row(photo.camera, "Exposure"), "1/250 s \u00B7 f/2.8 \u00B7 ISO 400");
    EXPECT_EQ(row(photo.camera, "GPS location"), "48.85837\u00B0 N, 2.29448\u00B0 E");
    EXPECT_TRUE(photo.has_gps);
  }
}

// Each container keeps the block in its own place.
TEST(ExifBlock, FoundInEachContainer) {
  std::string block = camera_block(true);
  // The length is given because the literal holds zero bytes. The JPEG and the WebP carry the
  // block behind this prefix, the PNG and the JP2 carry it bare; what comes back must parse in
  // both cases.
  std::string exif_prefixed = std::string("Exif\0\0", 6) + block;
  std::string jpeg = bytes({0xFF, 0xD8}) + jpeg_segment(0xE0, jfif_body(1, 72, 72)) +
                     jpeg_segment(0xE1, exif_prefixed) + jpeg_segment(0xDA, bytes({1}));
  std::string png = kPngSignature + ihdr(0) + png_chunk("eXIf", block) + png_chunk("IDAT", "x") + png_chunk("IEND", "");
  std::string webp = webp_file(riff_chunk("VP8X", std::string(10, '\0')) + riff_chunk("VP8 ", "x") +
                               riff_chunk("EXIF", exif_prefixed));
  // JP2 has no EXIF box of its own here: the block sits in a uuid box, told by these 16 bytes.
  std::string uuid = std::string("JpgTiffExif->JP2", 16) + block;
  // The 12-byte signature box comes first, then a 20-byte file type box. A box size counts its own
  // 8 header bytes, hence 8 + uuid.size().
  std::string jp2 = std::string("\0\0\0\x0CjP  \r\n\x87\n", 12) + be32(20) + "ftypjp2 " + be32(0) + "jp2 " +
                    be32(uint32_t(8 + uuid.size())) + "uuid" + uuid;
  for (const auto& [name, file] : {std::pair{"jpeg", jpeg}, {"png", png}, {"webp", webp}, {"jp2", jp2}}) {
    SCOPED_TRACE(name);
    ImagePrefix data = ImagePrefix::of_memory(file);
    std::optional<std::string> found = container_exif_block(data);
    ASSERT_TRUE(found);
    EXPECT_EQ(exif_tags_of(*found)["Model"], "Canon EOS R5");
  }
  std::string no_exif = kPngSignature + ihdr(0) + png_chunk("IEND", "");
  ImagePrefix plain = ImagePrefix::of_memory(no_exif);
  EXPECT_FALSE(container_exif_block(plain));
}

// A block of up to 4 MiB is read; a container's block only within its
// first 64 MiB (the file is sparse: the reader reads only what it looks at).
TEST(ExifBlock, BoundedInSizeAndPlace) {
  constexpr std::size_t kMiB = 1024 * 1024;
  std::string block = camera_block(true);
  // Zeros pad the block to exactly the limit and to one byte more; exactly 4 MiB must still be
  // read.
  for (std::size_t size : {4 * kMiB, 4 * kMiB + 1}) {
    std::string png = kPngSignature + ihdr(0) + png_chunk("eXIf", block + std::string(size - block.size(), '\0')) +
                      png_chunk("IEND", "");
    ImagePrefix data = ImagePrefix::of_memory(png);
    EXPECT_EQ(container_exif_block(data).has_value(), size == 4 * kMiB) << size;
  }
  TempDir dir;
  for (uint64_t at : {64 * kMiB - 32 * 1024, 64 * kMiB + 32 * 1024}) {
    const std::filesystem::path file = dir / "far.png";
    {
      std::string head = kPngSignature + ihdr(0);
      // Both rounds write the same path. Without truncation the second file would still hold the
      // first round's eXIf chunk at its lower offset.
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      // The 12 is the chunk's own length, type and checksum fields. With them taken off, the next
      // chunk begins exactly at `at`, so a reader that steps from chunk to chunk lands on eXIf.
      out << head << be32(uint32_t(at - head.size() - 12)) << "zzZz";  // a chunk of zeros up to `at`
      out.seekp(static_cast<std::streamoff>(at));
      out << png_chunk("eXIf", block) << png_chunk("IEND", "");
      ASSERT_TRUE(out);
    }
    // The stream was closed by the end of the scope above, so the file is complete on disk. Past
    // the limit the tags come back without a Model, not as an error.
    EXPECT_EQ(container_exif_tags(file).value("Model", ""), at < 64 * kMiB ? "Canon EOS R5" : "") << at;
  }
}

// A block that lies about its counts and offsets yields what it holds, never more.
TEST(ExifBlock, BrokenBlocksYieldWhatTheyHold) {
  TiffBuilder t(true);
  // The description claims nearly 4 GiB of text from offset 8, far beyond the block. That entry is
  // dropped whole rather than cut short, while the model next to it survives.
  uint32_t first = t.add_ifd({t.ascii(0x0110, "D850"), t.raw(0x8769, 4, 1, 8), t.raw(0x010E, 2, 0xFFFFFFF0, 8)});
  t.set_first_ifd(first);
  // The Exif pointer leads back to IFD0's place: read once.
  Json tags = exif_tags_of(t.data());
  EXPECT_EQ(tags["Model"], "D850");
  EXPECT_FALSE(tags.contains("ImageDescription"));
  EXPECT_EQ(exif_tags_of(std::string("II*\0", 4)), Json::object());
  EXPECT_EQ(exif_tags_of("not a block"), Json::object());
  // The header points to offset 8, where the directory claims 65535 entries and the data ends.
  EXPECT_EQ(exif_tags_of(std::string("II*\0\x08\0\0\0\xFF\xFF", 10)), Json::object());
  // Orientation runs from 1 to 8. Other numbers and plain text give no value, while the blanks a
  // prober pads with are skipped.
  EXPECT_FALSE(exif_orientation(Json{{"Orientation", "9"}}));
  EXPECT_FALSE(exif_orientation(Json{{"Orientation", "x"}}));
  EXPECT_EQ(exif_orientation(Json{{"Orientation", "    8"}}), 8);
}

// ISO base media boxes of a HEIF primary item.
std::string box(const std::string& type, const std::string& body) {
  return be32(uint32_t(8 + body.size())) + type + body;
}
// A full box starts its body with one version byte and three flag bytes, zero here.
std::string full_box(const std::string& type, int version, const std::string& body) {
  return box(type, bytes({version, 0, 0, 0}) + body);
}
std::string heif_with(const std::vector<std::string>& properties, const std::vector<int>& order) {
  std::string ipco;
  for (const std::string& p : properties) ipco += p;
  // Item 1, then the number of associations, then one byte for each. The top bit of such a byte is
  // the "essential" mark, so an index has to stay below 128. The item number must match the one in
  // pitm and infe, or the primary item would have no properties.
  std::string associations = bytes({0, 1}) + bytes({int(order.size())});
  for (int index : order) associations += bytes({index});
  std::string infe = full_box("infe", 2, bytes({0, 1, 0, 0}) + "hvc1" + std::string(1, '\0'));
  std::string meta = full_box("hdlr", 0, std::string(4, '\0') + "pict" + std::string(13, '\0')) +
                     full_box("pitm", 0, bytes({0, 1})) + full_box("iinf", 0, bytes({0, 1}) + infe) +
                     box("iprp", box("ipco", ipco) + full_box("ipma", 0, be32(1) + associations));
  return box("ftyp", "heic" + be32(0) + "mif1heic") + full_box("meta", 0, meta) + box("mdat", "data");
}

TEST(HeifBoxes, SizeDepthAndEveryTransformOrder) {
  std::string ispe = full_box("ispe", 0, be32(4032) + be32(3024));
  std::string pixi = full_box("pixi", 0, bytes({3, 10, 10, 10}));
  // irot counts quarter turns counter-clockwise, so 3 is one quarter clockwise.
  auto irot = [](int quarters) { return box("irot", bytes({quarters})); };
  auto imir = [](int axis) { return box("imir", bytes({axis})); };
  struct Case {
    const char* name;
    std::vector<std::string> properties;
    // The order of the indexes is the order in which the transforms apply, and it changes the
    // result. A clockwise quarter then a left-right swap sends (x, y) to (y, x), orientation 5;
    // the swap first and the turn after gives 7.
    std::vector<int> order;  // property indexes, from 1
    int orientation;
  };
  std::vector<Case> cases = {
      {"none", {ispe, pixi}, {1, 2}, 1},
      {"a quarter turn counter-clockwise", {ispe, irot(1)}, {1, 2}, 8},
      {"three quarters: a quarter clockwise", {ispe, irot(3)}, {1, 2}, 6},
      {"half", {ispe, irot(2)}, {1, 2}, 3},
      {"left and right swapped", {ispe, imir(0)}, {1, 2}, 2},
      {"top and bottom swapped", {ispe, imir(1)}, {1, 2}, 4},
      {"a clockwise quarter then mirrored", {ispe, irot(3), imir(0)}, {1, 2, 3}, 5},
      {"mirrored then a clockwise quarter", {ispe, imir(0), irot(3)}, {1, 2, 3}, 7},
      {"a counter-clockwise quarter then mirrored", {ispe, irot(1), imir(0)}, {1, 2, 3}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = heif_with(c.properties, c.order);
    ImagePrefix data = ImagePrefix::of_memory(file);
    std::optional<HeifPrimary> p = heif_primary_of(data);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->brand, "heic");
    EXPECT_EQ(p->item_type, "hvc1");
    // The size is the stored one, before any transform: a quarter turn does not swap width and
    // height here.
    EXPECT_EQ(p->width, 4032);
    EXPECT_EQ(p->height, 3024);
    EXPECT_EQ(p->has_transform, c.orientation != 1);
    EXPECT_EQ(heif_transform_orientation(p->transform), c.orientation);
  }
  std::string with_depth = heif_with({ispe, pixi}, {1, 2});
  ImagePrefix data = ImagePrefix::of_memory(with_depth);
  EXPECT_EQ(heif_primary_of(data)->bits, (std::vector<int>{10, 10, 10}));
  // Without an ispe property the primary item is still found, and its size reads as 0 x 0 rather
  // than as a failure.
  std::string without_size = heif_with({pixi}, {1});
  ImagePrefix unsized = ImagePrefix::of_memory(without_size);
  std::optional<HeifPrimary> p = heif_primary_of(unsized);
  ASSERT_TRUE(p);
  EXPECT_EQ(std::pair(p->width, p->height), std::pair(std::int64_t{0}, std::int64_t{0}));
}

TEST(HeifBoxes, OtherFilesAreNoHeif) {
  // The second file has proper boxes but no HEIF brand; the third has the brand, but its meta box
  // is empty and describes no item.
  for (const std::string& file : {std::string("plain text"), box("ftyp", "isom" + be32(0)) + box("moov", ""),
                                  box("ftyp", "heic" + be32(0)) + box("meta", "")}) {
    ImagePrefix data = ImagePrefix::of_memory(file);
    EXPECT_FALSE(heif_primary_of(data));
  }
}

}  // namespace
}  // namespace vesk
