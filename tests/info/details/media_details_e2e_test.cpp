// The Media Info analysis with the real ffprobe, on media made with ffmpeg
// and exiftool: every section of the record, the failures, and files whose
// names could be read as options.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/info/details/media_details.h"
#include "app/info/probing/ffprobe_features.h"
#include "tests/info/libav_module_of_build.h"
#include "tests/support/image_builders.h"
#include "tests/support/media.h"
#include "tests/support/media_info_samples.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// The value of the first row labelled `label`, or "" when there is none.
std::string row(const Json& raw, const std::string& label) {
  // A row with an empty value also gives "", so a test that expects "" does not tell it from a
  // missing row.
  for (const Json& r : raw)
    if (r["label"] == label) return r["value"].get<std::string>();
  return "";
}

std::vector<std::string> keys_of(const Json& map) {
  std::vector<std::string> keys;
  // The lists compared with this are not alphabetical: they hold the fields in the order the
  // record puts them in, so moving a field breaks a test.
  for (const auto& [k, v] : map.items()) keys.push_back(k);
  return keys;
}

// The details of a file named `name` in `dir`, as a stand-in prober that prints
// `document` reports them.
Json details_from_stand_in_prober(const fs::path& dir, const std::string& name, const std::string& document) {
  const fs::path fake = dir / "ffprobe";
  // The quotes around EOF keep the shell from expanding anything in the document, so dollar signs
  // and backslashes in the JSON arrive unchanged.
  test::write_file(fake, "#!/bin/sh\ncat <<'EOF'\n" + document + "\nEOF\n");
  fs::permissions(fake, fs::perms::owner_all);
  // The file has to exist and hold something to pass the checks made before the prober runs; the
  // script never reads it.
  test::write_file(dir / name, "x");
  return get_media_details((dir / name).string(), FfprobeOptions{fake.string(), {}});
}

// The samples are shared by the tests of the suite, so a test that needs a changed file makes a
// copy first, as the orientation test does.
class MediaDetailsE2E : public test::MediaInfoSamplesSuite {
 protected:
  static void SetUpTestSuite() {
    // The base version is hidden by this one and has to be called by name, or no samples would
    // exist.
    MediaInfoSamplesSuite::SetUpTestSuite();
    test::load_libav_module_of_build();
  }
  static Json details(const fs::path& path) { return get_media_details(path.string()); }
};

TEST_F(MediaDetailsE2E, MatroskaFilmHasEverySection) {
  Json d = details(samples_->mkv);
  ASSERT_EQ(d["ok"], true) << d.dump();
  // This checks the order of the sections as well as their presence.
  EXPECT_EQ(keys_of(d),
            (std::vector<std::string>{"ok", "general", "video", "audio", "subtitles", "image", "chapters"}));
  const Json& g = d["general"];
  EXPECT_EQ(keys_of(g), (std::vector<std::string>{"fileName", "container", "size", "duration", "bitrate", "modifiedAt",
                                                  "tags", "hasGps", "attachments", "raw"}));
  EXPECT_EQ(g["fileName"], "film.mkv");
  EXPECT_EQ(g["container"], "MKV");
  EXPECT_EQ(g["size"], static_cast<std::int64_t>(fs::file_size(samples_->mkv)));
  EXPECT_NEAR(g["duration"].get<double>(), 3.0, 0.1);
  EXPECT_EQ(row(g["raw"], "Complete name"), samples_->mkv.string());
  EXPECT_EQ(row(g["raw"], "Folder"), samples_->mkv.parent_path().string());
  // The name is split at its extension, which is then shown in capitals.
  EXPECT_EQ(row(g["raw"], "File name"), "film");
  EXPECT_EQ(row(g["raw"], "File extension"), "MKV");
  EXPECT_EQ(row(g["raw"], "Format"), "Matroska / WebM");
  // One video, one audio and two subtitle streams.
  EXPECT_EQ(row(g["raw"], "Stream count"), "4");
  EXPECT_EQ(row(g["raw"], "Chapter count"), "3");
  EXPECT_EQ(g["tags"][0], (Json{{"label", "Title"}, {"value", "Sample film"}}));

  ASSERT_EQ(d["video"].size(), 1u);
  const Json& v = d["video"][0];
  EXPECT_EQ(v["codec"], "H.264");
  EXPECT_EQ(v["width"], 320);
  EXPECT_EQ(v["height"], 240);
  EXPECT_EQ(v["aspectRatio"], "4:3");
  EXPECT_EQ(v["frameRate"], 25.0);
  EXPECT_EQ(v["frameRateMode"], "CFR");
  EXPECT_EQ(v["chroma"], "4:2:0");
  EXPECT_EQ(v["bitDepth"], 8);
  EXPECT_EQ(v["hdr"], nullptr);
  EXPECT_EQ(v["attachedPic"], false);
  // The stream ID is the prober's index, counted from 0, while the stream order counts from 1.
  EXPECT_EQ(v["raw"][0], (Json{{"label", "Stream ID"}, {"value", "0"}}));
  EXPECT_EQ(v["raw"][1], (Json{{"label", "Stream order"}, {"value", "1"}}));
  EXPECT_EQ(row(v["raw"], "Format/Info"), "H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10");

  ASSERT_EQ(d["audio"].size(), 1u);
  const Json& a = d["audio"][0];
  EXPECT_EQ(keys_of(a),
            (std::vector<std::string>{"codec", "profile", "label", "compression", "bitDepth", "bitrate", "channels",
                                      "channelLayout", "sampleRate", "language", "title", "raw"}));
  EXPECT_EQ(a["codec"], "AAC");
  EXPECT_EQ(a["label"], "AAC LC");
  EXPECT_EQ(a["compression"], "Lossy");
  EXPECT_EQ(a["channels"], 6);
  EXPECT_EQ(a["channelLayout"], "5.1");
  EXPECT_EQ(a["sampleRate"], 48000);
  EXPECT_EQ(row(a["raw"], "Sample format"), "fltp");

  ASSERT_EQ(d["subtitles"].size(), 2u);
  EXPECT_EQ(d["subtitles"][0]["format"], "SRT");
  EXPECT_EQ(d["subtitles"][0]["language"], "English");
  EXPECT_EQ(d["subtitles"][0]["default"], true);
  EXPECT_EQ(d["subtitles"][1]["language"], "French");
  EXPECT_EQ(d["subtitles"][1]["title"], "Français");
  EXPECT_EQ(d["subtitles"][1]["default"], false);
  // The order counts within a kind: this is the second subtitle, though the file holds four
  // streams.
  EXPECT_EQ(row(d["subtitles"][1]["raw"], "Stream order"), "2");
  EXPECT_EQ(row(d["subtitles"][1]["raw"], "Default"), "No");

  EXPECT_EQ(d["image"], nullptr);
  ASSERT_EQ(d["chapters"].size(), 3u);
  // Chapters are numbered from 1, so the second entry has index 2.
  EXPECT_EQ(d["chapters"][1], (Json{{"index", 2}, {"start", 1.0}, {"end", 2.0}, {"title", "Middle"}}));
}

TEST_F(MediaDetailsE2E, Hdr10ClipShowsItsMasteringDisplay) {
  Json d = details(samples_->hdr10);
  ASSERT_EQ(d["ok"], true) << d.dump();
  const Json& v = d["video"][0];
  EXPECT_EQ(v["codec"], "H.265");
  EXPECT_EQ(v["profile"], "Main 10");
  EXPECT_EQ(v["hdr"], "HDR10");
  EXPECT_EQ(v["bitDepth"], 10);
  // The two colour fields keep the prober's own names, while the transfer row below pairs a
  // readable name with the prober's.
  EXPECT_EQ(v["colorSpace"], "bt2020nc");
  EXPECT_EQ(v["colorPrimaries"], "bt2020");
  EXPECT_EQ(row(v["raw"], "HDR format"), "HDR10");
  EXPECT_EQ(row(v["raw"], "Transfer characteristics"), "PQ (smpte2084)");
  // The primaries are recognised as a known set and shown by name instead of as coordinates.
  EXPECT_EQ(row(v["raw"], "Mastering display primaries"), "Display P3");
  EXPECT_EQ(row(v["raw"], "Mastering display luminance"), "min 0.005 cd/m², max 1000 cd/m²");
  EXPECT_EQ(row(v["raw"], "MaxCLL"), "1000 cd/m²");
  EXPECT_EQ(row(v["raw"], "MaxFALL"), "400 cd/m²");
  EXPECT_EQ(row(v["raw"], "Codec ID"), "hvc1");
}

TEST_F(MediaDetailsE2E, CameraPhotoWithGpsAndProfile) {
  Json d = details(samples_->photo);
  ASSERT_EQ(d["ok"], true) << d.dump();
  // ffprobe reports a photo as a video stream, so this checks that it ends up only in the image
  // section.
  EXPECT_TRUE(d["video"].empty());
  EXPECT_EQ(d["general"]["duration"], nullptr);
  EXPECT_FALSE(d["general"].contains("tags"));
  const Json& i = d["image"];
  ASSERT_TRUE(i.is_object());
  EXPECT_EQ(i["format"], "JPEG");
  EXPECT_EQ(i["width"], 640);
  EXPECT_EQ(i["height"], 480);
  EXPECT_EQ(i["aspectRatio"], "4:3");
  // 640 * 480 is 307200 pixels, or 0.3072 megapixels, rounded to two decimals.
  EXPECT_EQ(i["megapixels"], 0.31);
  EXPECT_EQ(i["colorMode"], "YCbCr");
  EXPECT_EQ(i["colorProfile"], "Vesk Test RGB");
  EXPECT_EQ(i["hasGps"], true);
  EXPECT_EQ(row(i["camera"], "Camera"), "Canon EOS R5");
  EXPECT_EQ(row(i["camera"], "Date taken"), "2024-05-14 10:20:30");
  // Only the start is compared, because the altitude may follow the position.
  EXPECT_TRUE(row(i["camera"], "GPS location").starts_with("48.85837° N, 2.29448° E")) << i["camera"].dump();
  EXPECT_EQ(row(i["raw"], "Format/Info"), "JPEG (Joint Photographic Experts Group)");
  EXPECT_EQ(row(i["raw"], "Display aspect ratio"), "4:3");
}

TEST_F(MediaDetailsE2E, AnimatedWebpAndGifCountTheirFrames) {
  Json webp = details(samples_->webp);
  ASSERT_EQ(webp["ok"], true) << webp.dump();
  EXPECT_EQ(webp["image"]["format"], "WebP");
  EXPECT_EQ(webp["image"]["width"], 160);
  EXPECT_EQ(webp["image"]["height"], 120);
  EXPECT_EQ(webp["image"]["frameCount"], 24);
  // 24 frames of 40 ms each make 0.96 s, and one frame every 40 ms is 25 a second.
  EXPECT_EQ(webp["image"]["duration"], 0.96);
  EXPECT_EQ(webp["image"]["frameRate"], 25.0);
  EXPECT_EQ(webp["image"]["frameDelay"], "40 ms");
  EXPECT_EQ(webp["image"]["loop"], "Infinite");

  Json gif = details(samples_->gif);
  ASSERT_EQ(gif["ok"], true) << gif.dump();
  EXPECT_EQ(gif["image"]["format"], "GIF");
  EXPECT_EQ(gif["image"]["frameCount"], 10);
  EXPECT_EQ(gif["image"]["duration"], 1.0);
  // 10 frames in 1.0 s.
  EXPECT_EQ(gif["image"]["frameRate"], 10.0);
  EXPECT_EQ(gif["image"]["hasAlpha"], false);
  EXPECT_EQ(gif["image"]["compression"], "Lossless · LZW");
}

TEST_F(MediaDetailsE2E, FlacSongKeepsItsCoverAsAttachedPicture) {
  Json d = details(samples_->flac);
  ASSERT_EQ(d["ok"], true) << d.dump();
  ASSERT_EQ(d["audio"].size(), 1u);
  EXPECT_EQ(d["audio"][0]["codec"], "FLAC");
  EXPECT_EQ(d["audio"][0]["compression"], "Lossless");
  EXPECT_EQ(d["audio"][0]["bitDepth"], 16);
  EXPECT_EQ(d["audio"][0]["sampleRate"], 44100);
  // The stream's own rate, its cover and tags aside, which the file's counts.
  EXPECT_LT(d["audio"][0]["bitrate"].get<double>(), d["general"]["bitrate"].get<double>());
  ASSERT_EQ(d["video"].size(), 1u);
  // A cover is listed among the video streams, and this mark is what tells it from a film. It has
  // no frame rate, since it is a single picture.
  EXPECT_EQ(d["video"][0]["attachedPic"], true);
  EXPECT_EQ(d["video"][0]["codec"], "MJPEG");
  EXPECT_EQ(d["video"][0]["frameRate"], nullptr);
  EXPECT_EQ(row(d["video"][0]["raw"], "Attached picture"), "Yes");
  EXPECT_EQ(row(d["general"]["tags"], "Title"), "Sample song");
  EXPECT_EQ(row(d["general"]["tags"], "Artist"), "Vesk Band");
  EXPECT_EQ(row(d["general"]["raw"], "Title"), "");  // shown once, in the tags
}

TEST_F(MediaDetailsE2E, MirroredPhotosAreNeverAPlainTurn) {
  struct Case {
    int orientation;
    std::string row;
    int width;
  };
  // Values 2, 4, 5 and 7 of the EXIF orientation include a mirroring and must say so. Values 5 to
  // 8 swap the sides, so the 640x480 photo becomes 480 wide. Value 1 changes nothing and gives no
  // row.
  const std::vector<Case> cases{
      {1, "", 640},
      {2, "Mirrored", 640},
      {3, "180°", 640},
      {4, "Mirrored, 180°", 640},
      {5, "Mirrored, 90° clockwise", 480},
      {6, "90° clockwise", 480},
      {7, "Mirrored, 90° counter-clockwise", 480},
      {8, "90° counter-clockwise", 480},
  };
  for (const Case& c : cases) {
    fs::path photo = dir_->path() / ("turn" + std::to_string(c.orientation) + ".jpg");
    // Each orientation gets its own copy, so the shared sample keeps its own.
    fs::copy_file(samples_->photo, photo, fs::copy_options::overwrite_existing);
    // -n lets the orientation be given as a number, and -overwrite_original keeps exiftool from
    // leaving a backup beside the copy.
    test::run_exiftool(
        {"-q", "-overwrite_original", "-n", "-Orientation=" + std::to_string(c.orientation), photo.string()});
    Json d = details(photo);
    ASSERT_EQ(d["ok"], true) << d.dump();
    EXPECT_EQ(row(d["image"]["raw"], "Orientation"), c.row) << c.orientation;
    EXPECT_EQ(d["image"]["width"], c.width) << c.orientation;
  }
}

TEST_F(MediaDetailsE2E, BadInputsGiveAClearErrorAndWriteNothing) {
  // A folder of its own, so that the listings taken before and after hold nothing but these files.
  test::TempDir bad;
  test::write_file(bad / "empty.mp4", "");
  test::write_file(bad / "text.mp4", "this is not a video\n");
  test::write_file(bad / "-i.mp4", "not a video either\n");
  // The length is passed because the text starts with a zero byte and would otherwise be empty.
  test::write_file(bad / "binary.mp4", std::string("\0\x01\x02garbage\xff\xfe", 12));
  std::string clip = test::read_file(samples_->hdr10);
  // Keeping only the first third cuts the clip off partway.
  test::write_file(bad / "truncated.mp4", clip.substr(0, clip.size() / 3));
  // Opening a pipe that nobody writes to would block, so it has to be turned away by its file
  // type.
  ASSERT_EQ(::mkfifo((bad / "pipe.mp4").c_str(), 0600), 0);
  fs::create_directory(bad / "folder.mkv");
  // The link's target does not exist, so the link itself is there but the file behind it is not.
  fs::create_symlink(bad / "gone.mp4", bad / "broken.mp4");
  auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(bad.path())) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to make two listings
    // comparable.
    std::sort(names.begin(), names.end());
    return names;
  };
  auto before = listing();
  struct Case {
    Json path;
    std::string error;
  };
  // Anything that is not a regular file counts as not found, and so does an empty path. Readable
  // text is told apart from damaged data, and a path that is not a string at all, such as null or
  // 42, gets the general message.
  const std::vector<Case> cases{
      {(bad / "missing.mp4").string(), "File not found"},
      {(bad / "folder.mkv").string(), "File not found"},
      {(bad / "pipe.mp4").string(), "File not found"},
      {(bad / "broken.mp4").string(), "File not found"},
      {"", "File not found"},
      {(bad / "empty.mp4").string(), "File is corrupt or incomplete"},
      {(bad / "text.mp4").string(), "This is not a media file"},
      {(bad / "-i.mp4").string(), "This is not a media file"},
      {(bad / "binary.mp4").string(), "File is corrupt or incomplete"},
      {(bad / "truncated.mp4").string(), "File is corrupt or incomplete"},
      {nullptr, "Unable to read media information"},
      {42, "Unable to read media information"},
  };
  for (const Case& c : cases) {
    // The whole record is compared, so a failure may carry nothing beyond these two fields.
    EXPECT_EQ(get_media_details(c.path), (Json{{"ok", false}, {"error", c.error}})) << c.path.dump();
  }
  EXPECT_EQ(listing(), before);
}

TEST_F(MediaDetailsE2E, TwoAudioTracksInAFileWithoutExtension) {
  test::TempDir dir;
  const fs::path dub = dir / "dub";
  // The output name has no extension to choose a format by, so "-f matroska" is required. The
  // dispositions are set explicitly, making the first track the default and clearing the flags of
  // the second.
  test::ffmpeg_generate(dub, {"-f",
                              "lavfi",
                              "-t",
                              "0.3",
                              "-i",
                              "sine=f=440",
                              "-f",
                              "lavfi",
                              "-t",
                              "0.3",
                              "-i",
                              "sine=f=660",
                              "-map",
                              "0",
                              "-map",
                              "1",
                              "-c:a",
                              "flac",
                              "-disposition:a:0",
                              "default",
                              "-disposition:a:1",
                              "0",
                              "-f",
                              "matroska"});
  Json d = details(dub);
  ASSERT_EQ(d["ok"], true) << d.dump();
  EXPECT_EQ(d["general"]["container"], "MATROSKA");  // the prober's first format name
  ASSERT_EQ(d["audio"].size(), 2u);
  // With several tracks each says whether it is the default one.
  EXPECT_EQ(row(d["audio"][0]["raw"], "Default"), "Yes");
  EXPECT_EQ(row(d["audio"][1]["raw"], "Default"), "No");
  EXPECT_EQ(row(d["audio"][1]["raw"], "Forced"), "No");
  EXPECT_EQ(row(details(samples_->flac)["audio"][0]["raw"], "Default"), "");  // one track: no such row
}

// A camera RAW file: the size and turn of its sensor picture, not of its preview.
TEST_F(MediaDetailsE2E, CameraRawStandsAsItsOrientationSays) {
  test::TempDir dir;
  test::ffmpeg_generate(dir / "preview.jpg", {"-f", "lavfi", "-i", "testsrc2=s=160x120", "-frames:v", "1"});
  const std::string jpeg = test::read_file(dir / "preview.jpg");
  test::TiffBuilder t(true);
  // A directory entry has to hold the offset of what it points to, so the preview and the sensor
  // picture's directory are added before the main directory that refers to them.
  uint32_t jpeg_at = t.add_blob(jpeg);
  // The sensor picture is 6048 by 4024 at 14 bits, much larger than the 160x120 preview, so a
  // mix-up of the two shows in the size.
  uint32_t raw = t.add_ifd(
      {t.longs(254, {0}), t.longs(256, {6048}), t.longs(257, {4024}), t.shorts(258, {14}), t.shorts(259, {32767})});
  // The main directory describes the preview and carries the maker, the model and orientation 8,
  // which applies to the sensor picture as well.
  uint32_t ifd0 = t.add_ifd({t.longs(254, {1}), t.shorts(259, {6}), t.ascii(271, "SONY"), t.ascii(272, "ILCE-7RM4"),
                             t.shorts(274, {8}), t.longs(330, {raw}), t.longs(513, {jpeg_at}),
                             t.longs(514, {uint32_t(jpeg.size())})});
  t.set_first_ifd(ifd0);
  test::write_file(dir / "camera.arw", t.data());
  Json d = details(dir / "camera.arw");
  ASSERT_EQ(d["ok"], true) << d.dump();
  const Json& image = d["image"];
  EXPECT_EQ(image["format"], "Sony ARW (RAW)");
  EXPECT_EQ(image["compression"], "RAW");
  // Orientation 8 is a quarter turn, so the stored 6048x4024 is reported as 4024x6048.
  EXPECT_EQ(image["width"], 4024);
  EXPECT_EQ(image["height"], 6048);
  EXPECT_EQ(image["rotation"], 90);
  // 6048 / 4024 is about 1.503, shown with two decimals.
  EXPECT_EQ(image["aspectRatio"], "1:1.50");
  EXPECT_EQ(image["bitDepth"], 14);
}

// Codecs outside the tables of readable names, as a stand-in prober reports them,
// and WMA Lossless, which the tables name but no encoder here can make.
TEST_F(MediaDetailsE2E, OtherCodecsByTheProbersLongName) {
  test::TempDir dir;
  Json d = details_from_stand_in_prober(
      dir.path(), "song.rm",
      R"json({"streams": [{"index": 0, "codec_type": "audio", "channels": 2, "sample_rate": "48000"},
             {"index": 1, "codec_type": "audio", "codec_name": "cook",
              "codec_long_name": "Cook / Cooker / Gecko (RealAudio G2)"},
             {"index": 2, "codec_type": "audio", "codec_name": "adpcm_ima_wav", "codec_long_name": "ADPCM IMA WAV"},
             {"index": 3, "codec_type": "audio", "codec_name": "qdm2",
              "codec_long_name": "QDesign Music Codec 2 of the nineties"},
             {"index": 4, "codec_type": "audio", "codec_name": "ra_144", "codec_long_name": "realAudio 1.0"},
             {"index": 5, "codec_type": "audio", "codec_name": "wmalossless",
              "codec_long_name": "Windows Media Audio Lossless"}],
 "format": {"format_name": "rm", "duration": "1.0", "size": "100"}})json");
  ASSERT_EQ(d["ok"], true) << d.dump();
  std::vector<std::string> codecs;
  for (const Json& a : d["audio"]) codecs.push_back(a["codec"].get<std::string>());
  // Without a codec name the result is "Unknown". Of "Cook / Cooker / Gecko (RealAudio G2)" only
  // the part before the first slash is kept, and "realAudio 1.0" gets a capital letter. The wordy
  // name of qdm2 gives way to the short one in capitals.
  EXPECT_EQ(codecs,
            (std::vector<std::string>{"Unknown", "Cook", "ADPCM IMA WAV", "QDM2", "RealAudio 1.0", "WMA Lossless"}));
}

// Turned and mirrored video streams and a forced subtitle, as a stand-in prober reports them.
TEST_F(MediaDetailsE2E, TurnedAndMirroredVideoAndAForcedSubtitle) {
  test::TempDir dir;
  // In the first stream's matrix 65536 stands for 1.0, so its first row flips the picture left to
  // right while the rotation stays zero. Judged by the rotation alone the stream would look
  // untouched. The second stream has a rotation and no matrix.
  Json d = details_from_stand_in_prober(
      dir.path(), "clip.mp4",
      R"json({"streams": [{"index": 0, "codec_type": "video", "codec_name": "h264", "width": 320, "height": 240,
              "side_data_list": [{"side_data_type": "Display Matrix", "rotation": -0.0,
                                  "displaymatrix": "\n00000000: -65536 0 0\n00000001: 0 65536 0\n00000002: 0 0 1073741824\n"}]},
             {"index": 1, "codec_type": "video", "codec_name": "h264", "width": 320, "height": 240,
              "side_data_list": [{"side_data_type": "Display Matrix", "rotation": -90}]},
             {"index": 2, "codec_type": "subtitle", "codec_name": "mov_text", "codec_long_name": "MOV text",
              "codec_tag_string": "tx3g", "disposition": {"default": 0, "forced": 1}}],
 "format": {"format_name": "mov,mp4,m4a,3gp,3g2,mj2", "duration": "1.0", "size": "100"}})json");
  ASSERT_EQ(d["ok"], true) << d.dump();
  ASSERT_EQ(d["video"].size(), 2u);
  EXPECT_EQ(row(d["video"][0]["raw"], "Rotation"), "Mirrored");
  // Mirroring alone does not swap the sides, so there is no separate stored size to show.
  EXPECT_EQ(row(d["video"][0]["raw"], "Stored resolution"), "");
  const Json& turned = d["video"][1];
  // The stored 320x240 is turned by a quarter, so the shown size is 240x320. The prober's -90
  // means clockwise.
  EXPECT_EQ(turned["width"], 240);
  EXPECT_EQ(turned["height"], 320);
  EXPECT_EQ(row(turned["raw"], "Rotation"), "90\u00B0 clockwise");
  EXPECT_EQ(row(turned["raw"], "Stored resolution"), "320 \u00D7 240");
  ASSERT_EQ(d["subtitles"].size(), 1u);
  const Json& sub = d["subtitles"][0];
  // `sub` is const, where reading a missing key with [] is not allowed; value() gives null instead
  // and the check simply fails.
  EXPECT_EQ(sub.value("forced", Json()), true);
  EXPECT_EQ(sub["default"], false);
  EXPECT_EQ(row(sub["raw"], "Format/Info"), "MOV text");
  EXPECT_EQ(row(sub["raw"], "Codec ID"), "tx3g");
}

TEST_F(MediaDetailsE2E, NameStartingWithDashIsAFileEvenRelative) {
  test::TempDir dir;
  fs::copy_file(samples_->gif, dir / "-i.gif");
  fs::path old = fs::current_path();
  // Only a relative path really begins with the dash, so the working folder has to be changed. It
  // belongs to the whole process and is restored before the first ASSERT, which could leave the
  // test early.
  fs::current_path(dir.path());
  Json d = get_media_details("-i.gif");
  fs::current_path(old);
  ASSERT_EQ(d["ok"], true) << d.dump();
  EXPECT_EQ(row(d["general"]["raw"], "Complete name"), "-i.gif");
  EXPECT_EQ(d["image"]["frameCount"], 10);
}

TEST_F(MediaDetailsE2E, MissingFfprobeIsToldAfterTheFileCheck) {
  FfprobeOptions none{"/nonexistent/ffprobe", {}};
  EXPECT_EQ(get_media_details(samples_->gif.string(), none)["error"], "ffprobe not available");
  // Both the file and the prober are missing here, and the file's error is the one reported.
  EXPECT_EQ(get_media_details((dir_->path() / "missing.gif").string(), none)["error"], "File not found");
}

TEST_F(MediaDetailsE2E, SlowProberIsStoppedAtTheLimit) {
  test::TempDir dir;
  fs::path slow = dir / "ffprobe";
  // With exec the sleep takes the shell's place, so stopping the process ends the sleep too and
  // leaves no child behind for 30 s.
  test::write_file(slow, "#!/bin/sh\nexec sleep 30\n");
  fs::permissions(slow, fs::perms::owner_all);
  Json d = get_media_details(samples_->mkv.string(), FfprobeOptions{slow.string(), std::chrono::milliseconds(300)});
  EXPECT_EQ(d, (Json{{"ok", false}, {"error", "Analysis timed out"}}));
}

TEST_F(MediaDetailsE2E, ProberWithoutStreamGroupsIsAskedAgainWithout) {
  // A stand-in that refuses the option as ffprobe 5.1 does and records its calls.
  test::TempDir dir;
  fs::path fake = dir / "ffprobe";
  fs::path calls = dir / "calls";
  // The script logs its arguments on one line per call, fails when the option is among them, and
  // otherwise hands over to the real ffprobe found on the PATH.
  test::write_file(fake,
                   "#!/bin/sh\necho \"$@\" >> '" + calls.string() +
                       "'\nfor a in \"$@\"; do [ \"$a\" = -show_stream_groups ] && "
                       "{ echo \"Failed to set value 'x' for option 'show_stream_groups': Option not found\" >&2; "
                       "exit 1; }; done\nexec ffprobe \"$@\"\n");
  fs::permissions(fake, fs::perms::owner_all);
  // What a prober accepts is remembered between calls, so earlier knowledge is dropped to make the
  // first call try the option.
  forget_ffprobe_features();
  FfprobeOptions probe{fake.string(), {}};
  EXPECT_EQ(get_media_details(samples_->gif.string(), probe)["image"]["frameCount"], 10);
  EXPECT_EQ(get_media_details(samples_->gif.string(), probe)["image"]["frameCount"], 10);
  std::string log = test::read_file(calls);
  // The first analysis takes two calls, one refused and one without the option; the second takes
  // one, which makes three.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;  // refused once, then remembered
  EXPECT_EQ(log.find("-max_pixels"), std::string::npos) << log;   // a small picture needs no pixel bound
  EXPECT_FALSE(ffprobe_accepts_stream_groups(fake.string()));
  // With both switches on, the frames and the stream groups are asked for. The interval "%+#1"
  // stops reading after the first packet, and the file comes last.
  EXPECT_EQ(media_details_probe_args("ffprobe", "/a/b.jpg", true, true),
            (std::vector<std::string>{"ffprobe", "-v", "error", "-print_format", "json", "-show_format",
                                      "-show_streams", "-show_chapters", "-show_frames", "-read_intervals", "%+#1",
                                      "-show_stream_groups", "/a/b.jpg"}));
  // Clears what was learnt from the script, so later tests begin afresh.
  forget_ffprobe_features();
}

}  // namespace
}  // namespace vesk
