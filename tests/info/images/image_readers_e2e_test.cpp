// The image readers on files made by real tools (ffmpeg, ImageMagick,
// exiftool, cwebp/img2webp/webpmux, gifsicle), each result checked against
// an independent reader of the same file (exiftool, identify, pngcheck,
// webpinfo, gifsicle --info) and against ffprobe's view of the photo tags.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "app/info/images/image_readers.h"
#include "platform/process.h"
#include "tests/support/image_builders.h"
#include "tests/support/media.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using namespace vesk::test;
namespace fs = std::filesystem;

// Runs a tool and returns its standard output; fails the test when it fails.
std::string tool(const std::vector<std::string>& argv) {
  auto r = process::run_capture(argv, std::chrono::seconds(60));
  // Throwing works here because gtest's ASSERT macros cannot leave a function that returns a
  // value. gtest reports the uncaught exception as a failure of the running test, and the message
  // carries both output streams since tools differ in where they print errors.
  if (r.exit_code != 0) throw std::runtime_error(argv[0] + " failed: " + r.err + r.out);
  return r.out;
}

// Asks exiftool for the named tags of one file. "-j" prints an array with one object per file,
// hence the [0], and "-n" turns off readable conversions, so an exposure of 1/250 arrives as
// 0.004. A group prefix such as "JFIF:XResolution" narrows the request but is absent from the
// returned key, which is plain "XResolution".
Json exiftool_json(const fs::path& file, const std::vector<std::string>& tags) {
  std::vector<std::string> argv{"exiftool", "-j", "-n"};
  for (const auto& t : tags) argv.push_back("-" + t);
  argv.push_back(file.string());
  return Json::parse(tool(argv))[0];
}

// The lines of `text` that contain `needle`.
std::vector<std::string> lines_with(const std::string& text, const std::string& needle) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find(needle) != std::string::npos) out.push_back(line);
  return out;
}
// The number that follows `label` in `line`.
long long number_after(const std::string& line, const std::string& label) {
  // Uses the first occurrence of the label. strtoll skips blanks and stops at the first character
  // that is not a digit, so "Canvas size 64 x 48" gives 64 for "Canvas size " and 48 for " x ". A
  // missing label throws, but a label followed by no number silently gives 0.
  size_t at = line.find(label);
  if (at == std::string::npos) throw std::runtime_error("no '" + label + "' in: " + line);
  return std::strtoll(line.c_str() + at + label.size(), nullptr, 10);
}

// Written into v2.icc by the fixture and expected back after the profile has travelled through
// JPEG, PNG and WebP.
const std::string kProfileName = "Vesk Test RGB";

// All tests of the suite share one temporary directory, so their file names must not clash. They
// share base.png and v2.icc as inputs and leave them unchanged; each test makes its other files
// itself, which lets the tests run alone or in any order.
class ImageReadersE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The directory has to exist before the first at(), which dereferences dir_.
    dir_ = new TempDir();
    ffmpeg_generate(at("base.png"), {"-f", "lavfi", "-i", "testsrc2=s=64x48", "-frames:v", "1"});
    // The white point is an XYZ tag: a type name, four reserved bytes and three big-endian 16.16
    // fixed-point numbers. 0xF6D6 is 63190, and 63190 / 65536 is 0.9642; the other two are 1.0 and
    // 0.8249, which together are the D50 white that ICC profiles use.
    write_file(at("v2.icc"),
               icc_profile({{"desc", icc_desc(kProfileName)},
                            {"wtpt", "XYZ " + std::string(4, '\0') + be32(0xF6D6) + be32(0x10000) + be32(0xD32D)}}));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path at(const std::string& name) { return *dir_ / name; }
  static TempDir* dir_;
};
TempDir* ImageReadersE2E::dir_ = nullptr;

TEST_F(ImageReadersE2E, JpegQualityAgreesWithExiftoolAndIdentify) {
  // A JPEG stores no quality number, so each reader estimates it from the quantization tables.
  // That is why the results are compared with a tolerance of 2 and why the sweep reaches both ends
  // of the scale.
  for (int q : {1, 5, 15, 30, 50, 75, 85, 95, 100}) {
    fs::path jpg = at("q" + std::to_string(q) + ".jpg");
    tool({"convert", at("base.png").string(), "-quality", std::to_string(q), jpg.string()});
    std::optional<JpegInfo> info = media_info_jpeg_info(jpg);
    ASSERT_TRUE(info && info->quality) << q;
    int identify = std::stoi(tool({"identify", "-format", "%Q", jpg.string()}));
    EXPECT_NEAR(*info->quality, identify, 2) << q;
    Json exif = exiftool_json(jpg, {"JPEGQualityEstimate", "EncodingProcess", "ColorComponents"});
    if (exif["JPEGQualityEstimate"].is_number()) {  // exiftool gives up below about 15
      EXPECT_NEAR(*info->quality, exif["JPEGQualityEstimate"].get<int>(), 2) << q;
    }
    EXPECT_EQ(info->sof, "Baseline");
    EXPECT_EQ(info->components, exif["ColorComponents"]);
  }
}

TEST_F(ImageReadersE2E, JpegProcessComponentsDensityAndProfile) {
  fs::path progressive = at("progressive.jpg"), cmyk = at("cmyk.jpg"), dense = at("dense.jpg");
  tool({"convert", at("base.png").string(), "-interlace", "JPEG", "-density", "300", "-units", "PixelsPerInch",
        progressive.string()});
  tool({"convert", at("base.png").string(), "-colorspace", "CMYK", cmyk.string()});
  tool({"convert", at("base.png").string(), "-density", "118", "-units", "PixelsPerCentimeter", dense.string()});
  // The "<=" form makes exiftool load the tag's value from a file. This must follow the convert
  // call, because it edits the finished JPEG in place; "-overwrite_original" keeps it from leaving
  // a backup copy beside it.
  tool({"exiftool", "-q", "-overwrite_original", "-ICC_Profile<=" + at("v2.icc").string(), progressive.string()});

  Json p = exiftool_json(progressive, {"EncodingProcess", "ColorComponents", "JFIF:XResolution", "ProfileDescription"});
  JpegInfo info = *media_info_jpeg_info(progressive);
  // With "-n" the process is a number, and 2 stands for progressive DCT with Huffman coding.
  // Checking it first proves that convert really wrote the kind of file the next line relies on.
  EXPECT_EQ(p["EncodingProcess"], 2);
  EXPECT_EQ(info.sof, "Progressive");
  EXPECT_EQ(info.dpi, (DpiPair{p["XResolution"], p["XResolution"]}));
  EXPECT_EQ(media_info_icc_name(*info.icc), p["ProfileDescription"]);

  Json k = exiftool_json(cmyk, {"ColorComponents"});
  EXPECT_EQ(media_info_jpeg_info(cmyk)->components, k["ColorComponents"]);
  EXPECT_EQ(k["ColorComponents"], 4);

  Json d = exiftool_json(dense, {"JFIF:ResolutionUnit", "JFIF:XResolution"});
  EXPECT_EQ(d["ResolutionUnit"], 2);
  // JFIF unit 2 means dots per centimetre, so the reader has to convert: 118 * 2.54 is 299.72,
  // which rounds to 300.
  EXPECT_EQ(media_info_jpeg_info(dense)->dpi, (DpiPair{300, 300}));  // 118 dots per cm

  // With a null frame and no WebP or GIF record, the density, quality and profile can come only
  // from the JPEG itself. No "-quality" was given to convert, and 92 is ImageMagick's default.
  Json summary =
      media_info_image_technical(progressive, "mjpeg", "yuvj420p", "Progressive", nullptr, std::nullopt, std::nullopt);
  EXPECT_EQ(summary["compression"], "Lossy \u00B7 Progressive \u00B7 quality ~92");
  EXPECT_EQ(summary["colorProfile"], kProfileName);
  EXPECT_EQ(summary["dpi"], "300 dpi");
}

// A photo tagged by exiftool, read through Debian's ffprobe, gives the camera
// rows and the GPS position exiftool reads from the same file.
TEST_F(ImageReadersE2E, PhotoTagsThroughFfprobe) {
  // In the exiftool call below, a "#" after a tag name writes the raw number instead of looking up
  // its text. Flash 25 is 16 + 8 + 1: auto mode plus the fired bit, expected back as "Auto,
  // fired". Metering mode 5 is "Pattern" and colour space 1 is sRGB.
  fs::path photo = at("photo.jpg");
  ffmpeg_generate(photo, {"-f", "lavfi", "-i", "testsrc2=s=64x48", "-frames:v", "1"});
  // clang-format off
  tool({"exiftool", "-q", "-overwrite_original", "-Make=Canon", "-Model=Canon EOS R5", "-ExposureTime=1/250",
        "-FNumber=2.8", "-ISO=100", "-ExposureCompensation=-1/3", "-FocalLength=50", "-FocalLengthIn35mmFormat=75",
        "-LensModel=RF50mm F1.8 STM", "-DateTimeOriginal=2023:05:14 10:20:30", "-OffsetTimeOriginal=+02:00",
        "-ExifIFD:Flash#=25", "-ExifIFD:ColorSpace#=1", "-ExifIFD:MeteringMode#=5", "-GPSLatitude=48.85678", "-GPSLatitudeRef=N",
        "-GPSLongitude=2.35083", "-GPSLongitudeRef=W", "-GPSAltitude=35.5", "-GPSAltitudeRef=0", photo.string()});
  // clang-format on

  Json probe = Json::parse(tool({"ffprobe", "-v", "error", "-print_format", "json", "-show_frames", "-read_intervals",
                                 "%+#1", "-show_streams", photo.string()}));
  // ffprobe reports the Exif tags of a JPEG on the decoded frame, which is why the call asks for
  // frames. The reference points into `probe`, so that object has to outlive it.
  const Json& frame = probe["frames"][0];
  PhotoMetadata m = media_info_image_metadata(frame["tags"]);

  Json exif = exiftool_json(photo, {"GPSLatitude", "GPSLongitude", "GPSAltitude"});
  char gps[128];
  // exiftool folds the hemisphere into the sign, so a western longitude arrives as -2.35083. It is
  // negated here because the expected text shows a positive number followed by W.
  std::snprintf(gps, sizeof gps, "%.5f\u00B0 N, %.5f\u00B0 W \u00B7 %.1f m", exif["GPSLatitude"].get<double>(),
                -exif["GPSLongitude"].get<double>(), exif["GPSAltitude"].get<double>());
  EXPECT_TRUE(m.has_gps);
  // Comparing whole arrays pins the order of the rows as well as their text. The make "Canon" is
  // not repeated, since the model already begins with it, and an exposure compensation of -1/3 is
  // shown as -0.3 EV.
  Json expected_camera = {{{"label", "Camera"}, {"value", "Canon EOS R5"}},
                          {{"label", "Lens"}, {"value", "RF50mm F1.8 STM"}},
                          {{"label", "Date taken"}, {"value", "2023-05-14 10:20:30 +02:00"}},
                          {{"label", "Exposure"}, {"value", "1/250 s \u00B7 f/2.8 \u00B7 ISO 100 \u00B7 -0.3 EV"}},
                          {{"label", "Focal length"}, {"value", "50 mm (75 mm equiv.)"}},
                          {{"label", "GPS location"}, {"value", gps}}};
  EXPECT_EQ(m.camera, expected_camera);
  // The raw list may hold many more rows in any order, so it is searched for just these two.
  bool flash = false, metering = false;
  for (const Json& row : m.raw) {
    flash |= row == Json{{"label", "Flash"}, {"value", "Auto, fired"}};
    metering |= row == Json{{"label", "Metering mode"}, {"value", "Pattern"}};
  }
  EXPECT_TRUE(flash && metering) << m.raw.dump();

  const Json& stream = probe["streams"][0];
  Json summary = media_info_image_technical(photo, stream["codec_name"], stream["pix_fmt"], stream["profile"], frame,
                                            std::nullopt, std::nullopt);
  EXPECT_EQ(summary["colorProfile"], "sRGB");  // from the Exif colour space
  EXPECT_EQ(summary["colorMode"], "YCbCr");
}

TEST_F(ImageReadersE2E, GifAgreesWithGifsicle) {
  fs::path source = at("source.gif"), looped = at("looped.gif"), keyed = at("keyed.gif");
  ffmpeg_generate(source, {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=10", "-frames:v", "4"});
  // gifsicle takes the delay in hundredths of a second, so 4 is 40 ms. The three files differ in
  // delay, loop setting and transparency, and the loop below puts them all through the same
  // checks.
  tool({"gifsicle", "--delay", "4", "--loopcount=3", source.string(), "-o", looped.string()});
  tool({"gifsicle", "--transparent", "#000000", "--loopcount=forever", source.string(), "-o", keyed.string()});
  for (const fs::path& gif : {source, looped, keyed}) {
    std::string info_text = tool({"gifsicle", "--info", gif.string()});
    std::optional<GifInfo> info = media_info_gif_info(gif);
    ASSERT_TRUE(info) << gif;
    std::vector<std::string> images = lines_with(info_text, "+ image #");
    EXPECT_EQ(info->frames, int(images.size()));
    std::vector<int> delays;
    for (const std::string& line : lines_with(info_text, "delay ")) {
      double seconds = std::strtod(line.c_str() + line.find("delay ") + 6, nullptr);
      // gifsicle prints seconds while the reader keeps hundredths. Adding 0.5 rounds to the
      // nearest value: 0.29 * 100 comes out just under 29 in floating point and would otherwise be
      // cut to 28.
      delays.push_back(int(seconds * 100 + 0.5));
    }
    EXPECT_EQ(info->delays, delays) << info_text;
    // Three cases are told apart: 0 means repeat forever, a positive number is the stored count,
    // and an empty optional means that the file has no loop setting.
    if (!lines_with(info_text, "loop forever").empty()) {
      EXPECT_EQ(info->loop, 0);
    } else if (!lines_with(info_text, "loop count").empty()) {
      EXPECT_EQ(info->loop, number_after(lines_with(info_text, "loop count")[0], "loop count "));
    } else {
      EXPECT_EQ(info->loop, std::nullopt);
    }
    // The reader's answer depends on the first image alone, so only that line of gifsicle's list
    // is consulted. value_or(false) lets "unknown" pass as opaque here, whereas the two checks
    // after the loop demand a definite answer.
    bool first_transparent = images[0].find("transparent") != std::string::npos;
    EXPECT_EQ(media_info_gif_has_transparency(gif).value_or(false), first_transparent) << info_text;
  }
  // ffmpeg marks only the later images of an opaque animation transparent.
  EXPECT_EQ(media_info_gif_has_transparency(source), false);
  EXPECT_EQ(media_info_gif_has_transparency(keyed), true);
  // "%T" prints the delay of one frame in hundredths, and identify repeats the format for each
  // frame. Four times "4," confirms that gifsicle applied the delay to the whole animation.
  std::string identify = tool({"identify", "-format", "%T,", looped.string()});
  EXPECT_EQ(identify, "4,4,4,4,");
}

TEST_F(ImageReadersE2E, PngAgreesWithPngcheck) {
  fs::path interlaced = at("interlaced.png"), profiled = at("profiled.png"), keyed = at("keyed.png");
  tool({"convert", at("base.png").string(), "-interlace", "PNG", "-density", "300", "-units", "PixelsPerInch",
        interlaced.string()});
  tool({"convert", at("base.png").string(), "-profile", at("v2.icc").string(), profiled.string()});
  // The PNG8 prefix forces a palette image, where transparency is kept in a tRNS chunk instead of
  // an alpha channel. That gives the loop a file for which the tRNS check must be true.
  tool({"convert", "-size", "4x4", "xc:red", "-transparent", "red", "PNG8:" + keyed.string()});
  for (const fs::path& png : {at("base.png"), interlaced, profiled, keyed}) {
    std::string check = tool({"pngcheck", "-v", png.string()});
    PngInfo info = *media_info_png_info(png);
    // The comma and space belong to the search text; "interlaced" alone would also match
    // "non-interlaced".
    EXPECT_EQ(info.interlaced, !lines_with(check, ", interlaced").empty()) << check;
    EXPECT_EQ(media_info_png_has_trns(png), !lines_with(check, "chunk tRNS").empty()) << check;
    EXPECT_EQ(info.srgb, !lines_with(check, "chunk sRGB").empty()) << check;
    std::vector<std::string> phys = lines_with(check, "pixels/meter");
    if (phys.empty()) {
      EXPECT_EQ(info.dpi, std::nullopt) << check;
    } else {
      // The payload of a pHYs chunk is 9 bytes long, so pngcheck's figures follow "length 9: ".
      // For 300 dpi the stored value is 11811 pixels per metre, and 11811 * 0.0254 is 299.9994,
      // which rounds back to 300.
      long long ppm = number_after(phys[0], "length 9: ");
      EXPECT_EQ(info.dpi, dpi_from_pixels_per_metre(ppm, ppm));
      if (phys[0].find(" dpi)") != std::string::npos) {
        EXPECT_EQ(info.dpi->first, number_after(phys[0], "(")) << phys[0];
      }
    }
    std::vector<std::string> iccp = lines_with(check, "profile name = ");
    if (iccp.empty()) {
      EXPECT_EQ(info.icc_name, std::nullopt);
    } else {
      // The chunk's name ends at the comma in pngcheck's line. It is chosen by the program that
      // wrote the PNG and is separate from the description inside the profile, so the two are
      // checked one after the other.
      std::string name = iccp[0].substr(iccp[0].find("= ") + 2);
      EXPECT_EQ(info.icc_name, name.substr(0, name.find(',')));
      EXPECT_EQ(media_info_icc_name(*info.icc), kProfileName);
    }
  }
  EXPECT_EQ(media_info_png_info(interlaced)->dpi, (DpiPair{300, 300}));
  EXPECT_TRUE(media_info_png_has_trns(keyed));
  std::string identify = tool({"identify", "-format", "%[interlace]", interlaced.string()});
  EXPECT_EQ(identify, "PNG");
}

// webpinfo's view of a file: its first width and height, flags and durations.
struct WebpInfoText {
  explicit WebpInfoText(const std::string& text) : text(text) {}
  // The label both selects the line and marks where the number starts, so it must match webpinfo's
  // spacing exactly. The earliest matching line wins, and at(0) throws when there is none.
  long long first(const std::string& label) const { return number_after(lines_with(text, label).at(0), label); }
  bool has(const std::string& line) const { return !lines_with(text, line).empty(); }
  std::string text;
};

TEST_F(ImageReadersE2E, WebpAgreesWithWebpinfo) {
  fs::path lossless = at("lossless.webp"), lossy = at("lossy.webp"), alpha = at("alpha.webp"),
           profiled = at("profiled.webp"), animated = at("animated.webp"), red = at("red.png"), clear = at("clear.png");
  ffmpeg_generate(red, {"-f", "lavfi", "-i", "color=c=red:s=64x48", "-frames:v", "1"});
  ffmpeg_generate(clear, {"-f", "lavfi", "-i", "color=c=blue@0.5:s=64x48,format=rgba", "-frames:v", "1"});
  tool({"cwebp", "-quiet", "-lossless", at("base.png").string(), "-o", lossless.string()});
  tool({"cwebp", "-quiet", "-q", "80", at("base.png").string(), "-o", lossy.string()});
  tool({"cwebp", "-quiet", "-q", "80", clear.string(), "-o", alpha.string()});
  tool({"webpmux", "-set", "icc", at("v2.icc").string(), lossy.string(), "-o", profiled.string()});
  // img2webp applies "-d" and "-lossy" to the images named after them. The frames therefore last
  // 100, 70 and 40 ms, and the last one alone is requested as lossy.
  tool({"img2webp", "-loop", "0", "-d", "100", at("base.png").string(), "-d", "70", red.string(), "-lossy", "-d", "40",
        clear.string(), "-o", animated.string()});

  for (const fs::path& webp : {lossless, lossy, alpha, profiled, animated}) {
    WebpInfoText info_text(tool({"webpinfo", webp.string()}));
    WebpInfo info = *media_info_webp_info(webp);
    // webpinfo prints a canvas size only for files with an extended header, whose flags then
    // decide alpha and animation. A simple file has just its bitstream, so the size comes from
    // there.
    if (info_text.has("Canvas size")) {
      std::string canvas = lines_with(info_text.text, "Canvas size")[0];
      EXPECT_EQ(info.width, number_after(canvas, "Canvas size "));
      EXPECT_EQ(info.height, number_after(canvas, " x "));
      EXPECT_EQ(info.alpha, info_text.first("Alpha: ") == 1);
      EXPECT_EQ(info.animated, info_text.first("Animation: ") == 1);
    } else {
      EXPECT_EQ(info.width, info_text.first("Width: "));
      EXPECT_EQ(info.height, info_text.first("Height: "));
    }
    // An animation may mix both kinds of frame. The reader reports the kind of the first one, so
    // the first "Format: " line is the one to compare with.
    EXPECT_EQ(info.lossless, lines_with(info_text.text, "Format: ").at(0).find("Lossless") != std::string::npos);
    std::vector<int> durations;
    for (const std::string& line : lines_with(info_text.text, "Duration: "))
      durations.push_back(int(number_after(line, "Duration: ")));
    EXPECT_EQ(info.durations, durations);
    // A still image has no duration lines and counts as one frame.
    EXPECT_EQ(info.frames, durations.empty() ? 1 : int(durations.size()));
    if (info_text.has("Loop count")) {
      EXPECT_EQ(info.loop, info_text.first("Loop count      : "));
    }
    if (info_text.has("Chunk ICCP")) {
      // webpinfo counts the chunk's 8-byte header in its length.
      std::string chunk = lines_with(info_text.text, "Chunk ICCP")[0];
      EXPECT_EQ(info.icc->size() + 8, size_t(number_after(chunk, "length")));
    }
  }
  EXPECT_TRUE(media_info_webp_info(alpha)->alpha);
  EXPECT_EQ(media_info_icc_name(*media_info_webp_info(profiled)->icc), kProfileName);
  WebpInfo anim = *media_info_webp_info(animated);
  EXPECT_EQ(anim.durations, (std::vector<int>{100, 70, 40}));
  // The loop count 0 becomes "Infinite", and unequal durations are shown as smallest to largest,
  // whatever their order in the file.
  Json summary = media_info_image_technical(animated, "webp", "", nullptr, nullptr, anim, std::nullopt);
  EXPECT_EQ(summary["loop"], "Infinite");
  EXPECT_EQ(summary["frameDelay"], "40-100 ms");
}

TEST_F(ImageReadersE2E, BmpAgreesWithExiftool) {
  fs::path rle = at("rle.bmp"), plain = at("plain.bmp");
  // Different densities for the two axes would reveal a reader that swaps them. BMP stores whole
  // pixels per metre, and 72 dpi is about 2834.6, so the dpi values come back exact only through
  // rounding.
  tool({"convert", at("base.png").string(), "-type", "Palette", "-compress", "RLE", "-density", "72x96", "-units",
        "PixelsPerInch", "BMP3:" + rle.string()});
  tool({"convert", at("base.png").string(), "-density", "300", "-units", "PixelsPerInch", "BMP3:" + plain.string()});
  for (const fs::path& bmp : {rle, plain}) {
    Json exif = exiftool_json(bmp, {"Compression", "PixelsPerMeterX", "PixelsPerMeterY"});
    BmpInfo info = *media_info_bmp_info(bmp);
    // Methods 1 and 2 are the 8-bit and 4-bit forms of run-length coding; both get the same label.
    int method = exif["Compression"];
    EXPECT_EQ(info.compression, method == 1 || method == 2 ? "Lossless \u00B7 RLE" : "Uncompressed");
    EXPECT_EQ(info.dpi, dpi_from_pixels_per_metre(exif["PixelsPerMeterX"], exif["PixelsPerMeterY"]));
  }
  EXPECT_EQ(media_info_bmp_info(rle)->dpi, (DpiPair{72, 96}));
  EXPECT_EQ(media_info_bmp_info(plain)->dpi, (DpiPair{300, 300}));
}

TEST_F(ImageReadersE2E, IccNamesAgreeWithExiftool) {
  fs::path v4 = at("v4.icc");
  // This profile stores its description as a list of localized UTF-16 names. The accented capital
  // in the first one shows whether the reader converts to UTF-8 as exiftool does.
  write_file(v4, icc_profile({{"desc", icc_mluc({u"Wide Gamut \u00C9cran", u"Breites Gamut"})}}));
  for (const fs::path& icc : {at("v2.icc"), v4})
    EXPECT_EQ(media_info_icc_name(read_file(icc)), exiftool_json(icc, {"ProfileDescription"})["ProfileDescription"]);
}

// A camera RAW laid out like a Sony ARW (built here: no Debian tool writes
// one) read by exiftool and by the RAW reader.
TEST_F(ImageReadersE2E, RawTiffAgreesWithExiftool) {
  fs::path preview = at("preview.jpg");
  ffmpeg_generate(preview, {"-f", "lavfi", "-i", "testsrc2=s=160x120", "-frames:v", "1"});
  std::string jpeg = read_file(preview);
  // Both byte orders are built from the same values, so a field read with the wrong order shows up
  // in one of the two passes.
  for (bool little_endian : {true, false}) {
    TiffBuilder t(little_endian);
    // The file is built from the inside out: each call returns the offset that a later directory
    // needs, so the preview, the Exif block and the raw directory come before IFD0. Within a
    // directory the tags are listed in ascending order, as TIFF requires.
    uint32_t jpeg_at = t.add_blob(jpeg);
    uint32_t exif = t.add_ifd({t.rational(33434, 1, 250), t.rational(33437, 28, 10), t.shorts(34855, {400}),
                               t.ascii(36867, "2024:01:02 03:04:05"), t.srational(37380, -2, 3),
                               t.rational(37386, 35, 1), t.ascii(42036, "FE 35mm F1.8")});
    uint32_t raw = t.add_ifd(
        {t.longs(254, {0}), t.longs(256, {6048}), t.longs(257, {4024}), t.shorts(258, {14}), t.shorts(259, {32767})});
    // Tag 254 is 1 here, marking a reduced image, and 0 in the directory reached through tag 330.
    // The size and bit depth must therefore come from the latter. Tags 513 and 514 give the offset
    // and length of the preview.
    uint32_t ifd0 = t.add_ifd({t.longs(254, {1}), t.shorts(259, {6}), t.ascii(271, "SONY"), t.ascii(272, "ILCE-7RM4"),
                               t.shorts(274, {8}), t.longs(330, {raw}), t.longs(513, {jpeg_at}),
                               t.longs(514, {uint32_t(jpeg.size())}), t.longs(34665, {exif})});
    t.set_first_ifd(ifd0);
    fs::path arw = at(little_endian ? "le.arw" : "be.arw");
    write_file(arw, t.data());

    Json exiftool = exiftool_json(arw, {"Make", "Model", "Orientation", "ExposureTime", "FNumber", "ISO", "LensModel",
                                        "SubIFD:ImageWidth", "SubIFD:ImageHeight", "SubIFD:BitsPerSample"});
    RawTiffInfo info = *raw_tiff_info(arw);
    EXPECT_EQ(info.tags["Make"], exiftool["Make"]);
    EXPECT_EQ(info.tags["Model"], exiftool["Model"]);
    EXPECT_EQ(info.orientation, exiftool["Orientation"]);
    EXPECT_EQ(info.tags["ExifIFD/ISOSpeedRatings"], exiftool["ISO"]);
    // 0xA434 is 42036, the lens model tag written above. The reader names its tags in the style of
    // ffprobe, so media_info_image_metadata can take them unchanged further down.
    EXPECT_EQ(info.tags["ExifIFD/0xA434"], exiftool["LensModel"]);
    EXPECT_DOUBLE_EQ(*media_info_exif_number(info.tags["ExifIFD/ExposureTime"].get<std::string>()),
                     exiftool["ExposureTime"].get<double>());
    EXPECT_EQ(info.width, exiftool["ImageWidth"]);
    EXPECT_EQ(info.height, exiftool["ImageHeight"]);
    EXPECT_EQ(info.bit_depth, exiftool["BitsPerSample"]);

    std::string exif_preview = tool({"exiftool", "-b", "-PreviewImage", arw.string()});
    // Checks the built file first: if exiftool cannot extract the same preview, the comparisons
    // below would mean nothing.
    ASSERT_EQ(exif_preview, jpeg);
    std::optional<ByteString> upright = raw_tiff_preview_jpeg(arw);
    ASSERT_TRUE(upright);
    // After the two-byte start marker, 36 bytes are inserted and the rest of the preview follows
    // untouched. That is the size of an Exif segment with a single entry: 4 for marker and length,
    // 6 for the "Exif" header, 8 for the TIFF header and 18 for the directory.
    EXPECT_EQ(upright->substr(38), jpeg.substr(2));
    fs::path served = at("served.jpg");
    write_file(served, *upright);
    EXPECT_EQ(exiftool_json(served, {"Orientation"})["Orientation"], 8);
    // The pixels are not rotated: the size stays 160x120, and the orientation travels only as a
    // tag.
    EXPECT_EQ(tool({"identify", "-format", "%wx%h", served.string()}), "160x120");

    PhotoMetadata m = media_info_image_metadata(info.tags);
    EXPECT_EQ(m.camera[0], (Json{{"label", "Camera"}, {"value", "SONY ILCE-7RM4"}}));
    // Row 3 is the exposure, after camera, lens and date. The stored -2/3 rounds to -0.7, and
    // 28/10 is shown as f/2.8.
    EXPECT_EQ(m.camera[3]["value"], "1/250 s \u00B7 f/2.8 \u00B7 ISO 400 \u00B7 -0.7 EV");
  }
}

}  // namespace
}  // namespace vesk
