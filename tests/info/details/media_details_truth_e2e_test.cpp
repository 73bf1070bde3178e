// Media Info against what files made at test time hold, where the prober's
// figure is not the file's: interlacing the container leaves unknown, a
// sound's own bit rate beside tags, pictures and padding, DSD, MPEG video
// with the "variable" rate marker, MPEG audio layers in MP4, low-depth
// pictures, codec names and tags, a WavPack mask that disagrees with its
// count, a file the prober refuses, and thumbnails of non-square pixels.
#include <gtest/gtest.h>

#include <cstring>

#include "app/core/base64.h"
#include "app/core/number_text.h"
#include "app/core/text.h"
#include "app/info/details/media_details.h"
#include "app/info/images/picture_header.h"
#include "app/info/local/local_file_info.h"
#include "app/info/local/thumbnails.h"
#include "app/info/probing/libav_probe.h"
#include "app/info/probing/stream_probe.h"
#include "platform/process.h"
#include "tests/info/libav_module_of_build.h"
#include "tests/support/crafted_media.h"
#include "tests/support/media.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

std::string row(const Json& raw, const std::string& label) {
  for (const Json& r : raw)
    if (r["label"] == label) return r["value"].get<std::string>();
  return "";
}

// What the real ffprobe says of a stream, one entry.
std::string ffprobe_entry(const fs::path& file, const std::string& entry, const std::string& stream = "a:0") {
  return trim(process::run_capture({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", entry, "-of",
                                    "csv=p=0", file.string()})
                  .out);
}

// A stream's packets over its duration, as ffprobe counts them.
double payload_rate(const fs::path& file) {
  double bytes = 0;
  std::string sizes = ffprobe_entry(file, "packet=size");
  for (std::size_t at = 0; at < sizes.size();) {
    std::size_t end = std::min(sizes.find('\n', at), sizes.size());
    std::string line = sizes.substr(at, end - at);  // "300," where a packet has side data
    bytes += parse_number_text(line.substr(0, line.find(','))).value_or(0);
    at = end + 1;
  }
  double duration = parse_number_text(ffprobe_entry(file, "stream=duration")).value_or(0);
  return duration > 0 ? bytes * 8 / duration : 0;
}

class MediaDetailsTruthE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::load_libav_module_of_build();
    dir_ = new test::TempDir();
  }
  static void TearDownTestSuite() { delete dir_; }
  static fs::path make(const std::string& name, const std::vector<std::string>& args) {
    fs::path out = *dir_ / name;
    test::ffmpeg_generate(out, args);
    return out;
  }
  static Json details(const fs::path& path) {
    Json d = get_media_details(path.string());
    EXPECT_EQ(d["ok"], true) << d.dump();
    return d;
  }
  static test::TempDir* dir_;
};
test::TempDir* MediaDetailsTruthE2E::dir_ = nullptr;

// DV leaves its field order to the frames: PAL DV is interlaced, bottom field first.
TEST_F(MediaDetailsTruthE2E, InterlacingComesFromTheDecodedFrame) {
  fs::path dv = make("pal.dv", {"-f", "lavfi", "-i", "testsrc=s=720x576:r=25:d=0.2", "-target", "pal-dv", "-pix_fmt",
                                "yuv420p", "-an"});
  fs::path avi = make("pal.avi", {"-i", dv.string(), "-c", "copy"});
  fs::path progressive =
      make("progressive.mp4", {"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=0.2", "-c:v", "libx264"});
  for (const fs::path& file : {dv, avi}) {
    SCOPED_TRACE(file.filename().string());
    ASSERT_EQ(ffprobe_entry(file, "stream=field_order", "v:0"), "unknown");  // the stream says nothing
    Json v = details(file)["video"][0];
    EXPECT_EQ(v["codec"], "DV");
    EXPECT_EQ(v["scanType"], "Interlaced (bottom first)");
    EXPECT_EQ(row(v["raw"], "Scan type"), "Interlaced (bottom first)");
    // The prober under another name reads the same frame.
    fs::path prober = *dir_ / "ffprobe";
    if (!fs::exists(fs::symlink_status(prober))) fs::create_symlink(ffprobe_program(), prober);
    EXPECT_EQ(get_media_details(file.string(), {prober.string(), {}})["video"][0]["scanType"], v["scanType"]);
  }
  Json p = details(progressive)["video"][0];
  EXPECT_EQ(p["scanType"], nullptr);
  EXPECT_EQ(row(p["raw"], "Scan type"), "Progressive");
}

// The bit rate of a sound's one stream is its own: its payload over its
// duration when it states none, not the file's with a picture and tags.
TEST_F(MediaDetailsTruthE2E, ASoundsBitRateIsItsStreams) {
  fs::path cover = make("cover.jpg", {"-f", "lavfi", "-i", "testsrc2=s=800x800", "-frames:v", "1", "-q:v", "1"});
  fs::path plain = make("plain.flac", {"-f", "lavfi", "-i", "sine=f=440:r=44100:d=2", "-metadata", "title=Tone"});
  fs::path pictured = make("pictured.flac", {"-i", plain.string(), "-i", cover.string(), "-map", "0", "-map", "1", "-c",
                                             "copy", "-disposition:v", "attached_pic"});
  Json a = details(plain)["audio"][0], b = details(pictured)["audio"][0];
  Json g = details(pictured)["general"];
  // The same audio frames in both, at their own rate; the file's overall
  // rate is several times that.
  EXPECT_EQ(a["bitrate"], b["bitrate"]);
  double own = a["bitrate"].get<double>();
  EXPECT_NEAR(own, payload_rate(plain), 2);
  EXPECT_GT(g["bitrate"].get<double>(), 3 * own);

  // Opus states none either; a long comment is no part of its rate.
  fs::path opus = make("short.opus", {"-f", "lavfi", "-i", "sine=r=48000:d=0.5", "-c:a", "libopus", "-metadata",
                                      "comment=" + std::string(20000, 'x')});
  Json o = details(opus);
  EXPECT_NEAR(o["audio"][0]["bitrate"].get<double>(), payload_rate(opus), 2);
  EXPECT_GT(o["general"]["bitrate"].get<double>(), 3 * o["audio"][0]["bitrate"].get<double>());
  // Vorbis states its own, which is the stream's rate (its headers and tags are not).
  fs::path vorbis = make("short.ogg", {"-f", "lavfi", "-i", "sine=r=44100:d=0.5", "-c:a", "libvorbis"});
  EXPECT_EQ(std::to_string(details(vorbis)["audio"][0]["bitrate"].get<std::int64_t>()),
            ffprobe_entry(vorbis, "stream=bit_rate"));
}

TEST_F(MediaDetailsTruthE2E, DsdIsOneBitUncompressedAtItsSampleRate) {
  fs::path dsf = *dir_ / "tone.dsf";
  test::write_dsf(dsf, 0.2);
  Json a = details(dsf)["audio"][0];
  EXPECT_EQ(a["codec"], "DSD");
  EXPECT_EQ(a["label"], "DSD64");
  EXPECT_EQ(a["compression"], "Lossless");
  EXPECT_EQ(a["sampleRate"], 2822400);
  EXPECT_EQ(a["bitDepth"], 1);
  EXPECT_EQ(row(a["raw"], "Bit depth"), "1-bit");
  EXPECT_EQ(a["bitrate"], 2822400 * 2);
}

// The marker's 0x3FFFF x 400 is no rate: the packets give it, and an
// elementary stream's length comes from its frames.
TEST_F(MediaDetailsTruthE2E, MpegVideoWithTheVariableRateMarker) {
  std::vector<std::string> frames{"-f",         "lavfi", "-i", "testsrc=s=160x120:r=25", "-frames:v", "100", "-c:v",
                                  "mpeg1video", "-q:v",  "4"};
  fs::path es = make("vbr.m1v", frames);
  std::vector<std::string> ps_args = frames;
  ps_args.insert(ps_args.end(), {"-f", "mpeg"});
  fs::path ps = make("vbr.mpg", ps_args);
  ASSERT_EQ(ffprobe_entry(es, "stream=bit_rate", "v:0"), "104857200");
  Json d = details(es);
  EXPECT_NEAR(d["general"]["duration"].get<double>(), 4.0, 0.001);
  double expected = static_cast<double>(fs::file_size(es)) * 8 / 4.0;
  EXPECT_NEAR(d["video"][0]["bitrate"].get<double>(), expected, expected * 0.01);
  EXPECT_EQ(d["video"][0]["codec"], "MPEG-1");
  EXPECT_EQ(row(d["video"][0]["raw"], "Frame count"), "100");
  Json p = details(ps);
  EXPECT_NEAR(p["general"]["duration"].get<double>(), 4.0, 0.05);
  EXPECT_NEAR(p["video"][0]["bitrate"].get<double>(), expected, expected * 0.05);
}

// `mkv` with the duration its segment declares (an 8-byte float, in
// milliseconds at the default time-code scale) set to `ms`.
std::string with_declared_duration(const std::string& mkv, double ms) {
  std::size_t at = mkv.find("\x44\x89\x88");
  if (at == std::string::npos) return "";
  std::uint64_t bits = 0;
  std::memcpy(&bits, &ms, sizeof bits);
  std::string out = mkv;
  for (int i = 0; i < 8; ++i) out[at + 3 + i] = static_cast<char>(bits >> (56 - 8 * i));
  return out;
}

// A duration the container declares but its packets do not hold (a header
// written for a longer recording, a file cut short) is the packets' end;
// the prober prints the declared one as it is.
TEST_F(MediaDetailsTruthE2E, ADurationThePacketsDoNotHoldIsTheirs) {
  fs::path whole = make("whole.mkv", {"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=3", "-f", "lavfi", "-i", "sine=d=3",
                                      "-c:v", "libx264", "-g", "25", "-c:a", "aac"});
  std::string bytes = test::read_file(whole);
  fs::path declared = *dir_ / "declared.mkv", cut = *dir_ / "cut.mkv";
  test::write_file(declared, with_declared_duration(bytes, 1809000));
  test::write_file(cut, bytes.substr(0, bytes.size() * 2 / 5));
  ASSERT_EQ(ffprobe_entry(declared, "format=duration"), "1809.000000");
  ASSERT_NEAR(parse_number_text(ffprobe_entry(cut, "format=duration")).value_or(0), 3.0, 0.05);

  Json w = details(whole)["general"];
  EXPECT_NEAR(w["duration"].get<double>(), 3.0, 0.05);
  Json d = details(declared)["general"];
  // Its last packets end within a frame of what the whole file declares.
  EXPECT_NEAR(d["duration"].get<double>(), w["duration"].get<double>(), 0.05);
  EXPECT_NEAR(d["bitrate"].get<double>(), w["bitrate"].get<double>(), w["bitrate"].get<double>() * 0.02);
  // Cut at two fifths: the last packets end between one and two seconds.
  Json c = details(cut)["general"];
  EXPECT_GT(c["duration"].get<double>(), 0.9);
  EXPECT_LT(c["duration"].get<double>(), 1.5);
  EXPECT_NEAR(c["bitrate"].get<double>(), static_cast<double>(fs::file_size(cut)) * 8 / c["duration"].get<double>(), 1);
}

// A stream whose decoder exists but does not open: the prober gives up on
// such a file, and the in-process reading leaves it to the prober's verdict
// instead of describing it. Here a WMA file whose audio format tag was
// changed to WMA Lossless, which cannot read the other codec's set-up data.
TEST_F(MediaDetailsTruthE2E, AFileTheProberRefusesIsRefused) {
  fs::path wma = make("tone.wma", {"-f", "lavfi", "-i", "sine=r=44100:d=0.3", "-c:a", "wmav2"});
  std::string bytes = test::read_file(wma);
  const std::string tag("\x61\x01\x01\x00\x44\xac\x00\x00", 8);  // wmav2, mono, 44100 Hz
  std::size_t at = bytes.find(tag);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(details(wma)["audio"][0]["codec"], "WMA");
  bytes[at] = '\x63';
  fs::path lossless = *dir_ / "lossless.wma";
  test::write_file(lossless, bytes);
  ASSERT_EQ(process::run_capture({"ffprobe", "-v", "quiet", "-show_streams", lossless.string()}).exit_code, 1);

  const Json refused{{"ok", false}, {"error", "Unable to analyze file"}};
  EXPECT_FALSE(libav_probe_document(fs::absolute(lossless), false, std::chrono::seconds(10)).document);
  EXPECT_EQ(get_media_details(lossless.string()), refused);
  fs::path prober = *dir_ / "ffprobe";
  if (!fs::exists(fs::symlink_status(prober))) fs::create_symlink(ffprobe_program(), prober);
  EXPECT_EQ(get_media_details(lossless.string(), {prober.string(), {}}), refused);
}

TEST_F(MediaDetailsTruthE2E, SmallerFacts) {
  // MPEG-1 Layer II in MP4, which the prober calls MP3.
  fs::path mp2 = make("layer2.mp4", {"-f", "lavfi", "-i", "sine=r=48000:d=0.3", "-c:a", "mp2"});
  ASSERT_EQ(ffprobe_entry(mp2, "stream=codec_name"), "mp3");
  EXPECT_EQ(details(mp2)["audio"][0]["codec"], "MP2");
  // Depths below 8 bits, which decode to 8-bit pixels.
  for (int depth : {1, 2, 4}) {
    fs::path png = *dir_ / ("grey" + std::to_string(depth) + ".png");
    test::write_grey_png(png, 32, 8, depth);
    EXPECT_EQ(details(png)["image"]["bitDepth"], depth) << depth;
  }
  fs::path tiff = make("mono.tif", {"-f", "lavfi", "-i", "testsrc=s=32x8", "-frames:v", "1", "-pix_fmt", "monob"});
  EXPECT_EQ(details(tiff)["image"]["bitDepth"], 1);
  // Codecs outside the tables by their names, and a Vorbis comment under COMMENTS.
  fs::path wv = make("tone.wv", {"-f", "lavfi", "-i", "sine=d=0.3", "-c:a", "wavpack", "-metadata", "COMMENTS=hello"});
  Json w = details(wv);
  EXPECT_EQ(w["audio"][0]["codec"], "WavPack");
  EXPECT_EQ(row(w["general"]["tags"], "Comment"), "hello");
  fs::path ut = make("ut.mkv", {"-f", "lavfi", "-i", "testsrc=s=64x48:d=0.2", "-c:v", "utvideo"});
  EXPECT_EQ(details(ut)["video"][0]["codec"], "Ut Video");
  // Four channels under a mono mask: the count is what the file holds.
  fs::path four =
      make("four.wv", {"-f", "lavfi", "-i", "sine=d=0.3", "-af", "pan=4c|c0=c0|c1=c0|c2=c0|c3=c0", "-c:a", "wavpack"});
  fs::path masked = *dir_ / "masked.wv";
  test::write_wavpack_with_mono_mask(four, masked);
  ASSERT_EQ(ffprobe_entry(masked, "stream=channels"), "1");
  EXPECT_EQ(details(masked)["audio"][0]["channels"], 4);
}

// Non-square pixels: NTSC DV's 720 x 480 at 8:9 is shown 4:3.
TEST_F(MediaDetailsTruthE2E, ThumbnailsKeepThePicturesAspect) {
  fs::path dv = make("ntsc.dv", {"-f", "lavfi", "-i", "testsrc=s=720x480:r=30000/1001:d=0.2", "-target", "ntsc-dv",
                                 "-pix_fmt", "yuv411p", "-an"});
  auto size_of = [](const std::string& uri) {
    std::optional<std::string> jpeg = decode_base64_strict(uri.substr(uri.find(',') + 1));
    if (!jpeg) return std::pair<std::int64_t, std::int64_t>{0, 0};
    ImagePrefix data = ImagePrefix::of_memory(*jpeg);
    std::optional<PictureHeader> h = picture_header_of(data);
    return h ? std::pair{h->width, h->height} : std::pair<std::int64_t, std::int64_t>{0, 0};
  };
  Json thumb = generate_thumbnail(dv.string());
  ASSERT_EQ(thumb["ok"], true) << thumb.dump();
  EXPECT_EQ(size_of(thumb["thumbnail"]), (std::pair<std::int64_t, std::int64_t>{320, 240}));
  Json card = get_local_file_info(dv.string());
  EXPECT_EQ(size_of(card["thumbnail"]), (std::pair<std::int64_t, std::int64_t>{320, 240}));
}

}  // namespace
}  // namespace vesk
