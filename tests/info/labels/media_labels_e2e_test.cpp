// The labels on media made at test time, read by the real ffprobe, and
// cross-checked against a second tool (mediainfo, exiftool) where Debian has
// one, so a wrong label is caught by more than our own tables.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "app/core/folders.h"
#include "app/info/labels/media_labels.h"
#include "app/info/probing/stream_probe.h"
#include "platform/process.h"
#include "tests/support/media.h"
#include "tests/support/subtitle_media.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using test::ffmpeg_generate;
namespace fs = std::filesystem;

// Gives the tool 60 seconds. A non-zero exit throws with the tool's own stderr, and output that is
// not JSON throws in the parser, so a broken run fails the test at its cause instead of as a row
// of empty labels. argv must hold at least the program name.
Json run_json(const std::vector<std::string>& argv) {
  auto run = process::run_capture(argv, std::chrono::seconds(60));
  if (run.exit_code != 0) throw std::runtime_error(argv[0] + " failed: " + run.err);
  return Json::parse(run.out);
}

// What the Media Info analysis reads: format, streams and chapters in one run.
Json probe(const fs::path& file) {
  return run_json({"ffprobe", "-v", "error", "-print_format", "json", "-show_format", "-show_streams", "-show_chapters",
                   file.string()});
}

// Returns a copy, because callers pass the temporary result of probe() and a reference into it
// would dangle.
Json first_stream(const Json& data, std::string_view type) {
  for (const Json& s : data["streams"])
    if (s["codec_type"] == type) return s;
  // Throwing keeps a clip made without the wanted stream from being checked as an empty object.
  throw std::runtime_error("no " + std::string(type) + " stream");
}

// The n-th track of a type in mediainfo's JSON report.
Json mediainfo_track(const fs::path& file, std::string_view type, size_t n = 0) {
  Json data = run_json({"mediainfo", "--Output=JSON", file.string()});
  // n is lowered only when the type matches, since && skips the right side otherwise, so it counts
  // tracks of that type alone. With n = 2 the first two matches see 2 and 1, and the third sees 0
  // and is returned.
  for (const Json& track : data["media"]["track"])
    if (track["@type"] == type && n-- == 0) return track;
  throw std::runtime_error("mediainfo has no such " + std::string(type) + " track");
}

// mediainfo writes numbers as JSON strings, so they are parsed here. A missing key or text that is
// no number throws and fails the test.
double mediainfo_number(const Json& track, const char* key) { return std::stod(track.at(key).get<std::string>()); }

void write_script(const fs::path& path, const std::string& body) {
  test::write_file(path, "#!/bin/sh\n" + body + "\n");
  // The execute bit is what lets the script be started as a program; a freshly written text file
  // has none.
  fs::permissions(path, fs::perms::owner_all);
}

// The clips are made once for the suite because encoding is slow, and the tests share them by
// name. A test may add files to the folder but must leave the shared ones as they are, since the
// others read them in whatever order they run.
class MediaLabelsOnRealMedia : public ::testing::Test {
 protected:
  // Order matters in here: plain.mp4 is the source of both rotated clips, and notes.txt must exist
  // before it is attached to subs.mkv.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    const auto d = dir_->path();
    // x265 takes the mastering luminance in steps of 0.0001 cd/m², so L(10000000,50) means 1000 at
    // most and 0.005 at least. The colour points are in steps of 0.00002, so G(8500,39850) is x
    // 0.17, y 0.797, the BT.2020 green. The HDR10 test expects these values back.
    ffmpeg_generate(d / "hdr10.mkv", {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=0.4", "-c:v",
                                      "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le", "-color_primaries",
                                      "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc", "-x265-params",
                                      "log-level=error:hdr10=1:master-display=G(8500,39850)B(6550,2300)R(35400,14600)"
                                      "WP(15635,16450)L(10000000,50):max-cll=1000,400"});
    // 320x240 is 4:3, so a quarter turn visibly changes both the size and the aspect. The same
    // clip also serves as the constant-rate case and as a file without subtitles.
    ffmpeg_generate(d / "plain.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=0.4", "-c:v",
                                      "libx264", "-preset", "ultrafast"});
    // Debian's ffmpeg turns the legacy rotate tag into a display matrix on a stream copy.
    for (const char* turn : {"90", "270"})
      ffmpeg_generate(d / ("rotate" + std::string(turn) + ".mp4"), {"-i", (d / "plain.mp4").string(), "-c", "copy",
                                                                    "-metadata:s:v:0", std::string("rotate=") + turn});
    // The filter keeps each frame of the first second and then every third one: 30 frames, then
    // frames 30, 33 up to 57, which makes 10. The backslashes stop the filter parser from
    // splitting at the commas, and -fps_mode vfr stops ffmpeg from filling the gaps with repeated
    // frames.
    ffmpeg_generate(d / "vfr.mp4",
                    {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=30:duration=2,select='lt(t\\,1)+not(mod(n\\,3))'",
                     "-fps_mode", "vfr", "-c:v", "libx264", "-preset", "ultrafast"});
    // 720x576 is 5:4 in stored pixels, so showing it as 16:9 needs a pixel aspect of 16/9 divided
    // by 5/4, which is 64:45. The flags turn on interlaced coding, with the top field first.
    ffmpeg_generate(d / "anamorphic.ts", {"-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25:duration=0.4", "-c:v",
                                          "mpeg2video", "-flags", "+ildct+ilme", "-top", "1", "-aspect", "16:9"});
    // The 24-bit samples travel in 32-bit ones, so the sample format alone would suggest the wrong
    // depth. The sine source is mono; -ac 6 spreads it over six channels.
    ffmpeg_generate(d / "surround.flac",
                    {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=0.5", "-ac", "6",
                     "-channel_layout", "5.1", "-c:a", "flac", "-sample_fmt", "s32", "-bits_per_raw_sample", "24"});
    ffmpeg_generate(d / "surround.m4a", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=0.5",
                                         "-ac", "6", "-c:a", "aac"});
    // The location tag is latitude, longitude and altitude run together, each with its own sign:
    // 48.8566, 2.3522 and 35.
    ffmpeg_generate(d / "phone.mov", {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=0.2", "-c:v",
                                      "libx264", "-preset", "ultrafast", "-metadata", "location=+48.8566+002.3522+035/",
                                      "-metadata", "make=Apple", "-metadata", "model=iPhone 12", "-metadata",
                                      "creation_time=2021-06-01T08:20:30Z", "-movflags", "use_metadata_tags"});
    test::write_file(d / "notes.txt", "attached notes\n");
    const fs::path fonts = "/usr/share/fonts/truetype/dejavu";
    // Three different ways to name a track: language plus a title padded with spaces, neither of
    // the two, and language alone. The two fonts and the text file let the attachment label show
    // that it counts fonts apart from other files.
    test::make_subtitled_clip(
        d / "subs.mkv",
        {{"eng", " SDH ", test::kForcedTrack}, {"", "", test::kDefaultTrack | test::kAssTrack}, {"fre"}},
        {fonts / "DejaVuSans.ttf", fonts / "DejaVuSans-Bold.ttf", d / "notes.txt"});
    // The empty second track shows what the MP4 container reports when no language was given.
    test::make_subtitled_clip(d / "subs.mp4", {{"jpn", "", test::kDefaultTrack}, {}});
  }
  static void TearDownTestSuite() {
    delete dir_;
    // Cleared so that no stale pointer outlives the folder object.
    dir_ = nullptr;
  }
  // Valid only between SetUpTestSuite and TearDownTestSuite, as it dereferences dir_.
  static fs::path file(const char* name) { return dir_->path() / name; }
  static test::TempDir* dir_;
};
// A pointer and not an object, so the folder is created when the suite starts and not during
// static initialization of the program.
test::TempDir* MediaLabelsOnRealMedia::dir_ = nullptr;

TEST_F(MediaLabelsOnRealMedia, Hdr10ClipIsLabelledWithItsMasteringRows) {
  const auto path = file("hdr10.mkv");
  Json stream = first_stream(probe(path), "video");
  // Fatal on purpose: the rest of the test depends on the second ffprobe run that this check
  // decides on.
  ASSERT_TRUE(media_info_wants_first_frame(stream));
  // Debian's ffprobe reports the mastering display and light level on frames only.
  Json frame_entries = media_info_first_frame_side_data(path, stream["index"].get<int>());
  // One entry for the mastering display and one for the light level. The bound is a minimum, so
  // further entries from the encoder do not break the test, but the mastering entry has to come
  // first.
  ASSERT_GE(frame_entries.size(), 2u) << frame_entries;
  EXPECT_EQ(frame_entries[0]["side_data_type"], "Mastering display metadata");
  // The HDR label and the rows are read from this merged object, while the colour, pixel format
  // and level checks below still use the plain stream.
  Json extended = media_info_with_frame_side_data(stream, frame_entries);

  const std::string nits = " cd/m\u00B2";
  EXPECT_EQ(media_info_hdr_label(extended), "HDR10");
  EXPECT_EQ(media_info_side_data_fields(extended),
            (MediaInfoRows{{"Mastering display primaries", "BT.2020"},
                           {"Mastering display luminance", "min 0.005" + nits + ", max 1000" + nits},
                           {"MaxCLL", "1000" + nits},
                           {"MaxFALL", "400" + nits}}));
  EXPECT_EQ(media_info_color_label("primaries", stream["color_primaries"]), "BT.2020 (bt2020)");
  EXPECT_EQ(media_info_color_label("transfer", stream["color_transfer"]), "PQ (smpte2084)");
  EXPECT_EQ(media_info_color_label("matrix", stream["color_space"]), "BT.2020 non-constant (bt2020nc)");
  const std::string pix_fmt = stream["pix_fmt"];
  // ffprobe leaves bits_per_raw_sample out when it does not know it, so null is passed then and
  // the depth has to follow from the pixel format.
  EXPECT_EQ(media_info_bit_depth_from_pix_fmt(pix_fmt, stream.value("bits_per_raw_sample", Json())), 10);
  EXPECT_EQ(media_info_chroma_from_pix_fmt(pix_fmt), "4:2:0");

  // mediainfo reads the same facts from the bitstream on its own.
  Json mi = mediainfo_track(path, "Video");
  EXPECT_NE(mi["HDR_Format_Compatibility"].get<std::string>().find("HDR10"), std::string::npos);
  EXPECT_EQ(mi["MasteringDisplay_ColorPrimaries"], "BT.2020");
  EXPECT_EQ(mi["MasteringDisplay_Luminance"], "min: 0.0050 cd/m2, max: 1000 cd/m2");
  EXPECT_EQ(mi["MaxCLL"], "1000 cd/m2");
  EXPECT_EQ(mi["MaxFALL"], "400 cd/m2");
  EXPECT_EQ(mi["colour_primaries"], "BT.2020");
  EXPECT_EQ(mi["transfer_characteristics"], "PQ");
  EXPECT_EQ(mi["matrix_coefficients"], "BT.2020 non-constant");
  EXPECT_EQ(mi["BitDepth"], "10");
  EXPECT_EQ(mi["ChromaSubsampling"], "4:2:0");
  // mediainfo writes level 2.0 as "2".
  EXPECT_EQ(std::stod(mi["Format_Level"].get<std::string>()),
            std::stod(media_info_level_label(stream["codec_name"], stream["level"]).value_or("0")));
  // Both sides use the words CFR and VFR, so they compare directly. A missing mode on our side is
  // an empty optional and fails the check.
  EXPECT_EQ(media_info_frame_rate(stream).mode, mi["FrameRate_Mode"].get<std::string>());
}

TEST_F(MediaLabelsOnRealMedia, RotatedClipsShowTheirDisplayedSize) {
  struct Case {
    const char* name;
    int rotation;
    const char* label;
  };
  for (const Case& c :
       {Case{"rotate90.mp4", 90, "90\u00B0 counter-clockwise"}, Case{"rotate270.mp4", 270, "90\u00B0 clockwise"}}) {
    Json stream = first_stream(probe(file(c.name)), "video");
    MediaGeometry g = media_info_geometry(stream);
    // The stored 320x240 becomes 240x320 with aspect 3:4 in both directions; only the rotation
    // differs. The pixel aspect stays 1:1.
    EXPECT_EQ(g, (MediaGeometry{240, 320, Fraction{3, 4}, c.rotation, Fraction{1, 1}})) << c.name;
    EXPECT_EQ(media_info_rotation_label(g.rotation), c.label);
    EXPECT_EQ(media_info_aspect_label(*g.display_aspect), "3:4");
    // The long side, 320, is below the named classes, so the badge comes from the short side.
    EXPECT_EQ(resolution_badge(*g.width, *g.height), "240p");
    // mediainfo counts the turn the other way round and keeps the stored size.
    Json mi = mediainfo_track(file(c.name), "Video");
    // For our 90 mediainfo says 270, and 360 - 270 = 90. The remainder maps an unturned 360 back
    // to 0.
    EXPECT_EQ((360 - static_cast<int>(mediainfo_number(mi, "Rotation"))) % 360, g.rotation) << c.name;
    // The sides are crossed deliberately: mediainfo's stored width of 320 is our displayed height.
    EXPECT_EQ(mediainfo_number(mi, "Width"), *g.height);
    EXPECT_EQ(mediainfo_number(mi, "Height"), *g.width);
  }
}

TEST_F(MediaLabelsOnRealMedia, FrameRateModesAgreeWithMediainfo) {
  for (const char* name : {"vfr.mp4", "plain.mp4", "anamorphic.ts"}) {
    Json stream = first_stream(probe(file(name)), "video");
    MediaFrameRate rate = media_info_frame_rate(stream);
    Json mi = mediainfo_track(file(name), "Video");
    // Fatal because the next check dereferences the optional.
    ASSERT_TRUE(rate.rate) << name;
    // mediainfo rounds its rate to three decimals, so an exact comparison would fail on rates with
    // a longer fraction.
    EXPECT_NEAR(*rate.rate, mediainfo_number(mi, "FrameRate"), 0.001) << name;
    // A report without FrameRate_Mode is taken as constant, so our own mode must then be CFR too.
    std::string mode = mi.value("FrameRate_Mode", std::string("CFR"));
    EXPECT_EQ(rate.mode, mode) << name;
  }
  // The loop shows only that the two tools agree. This pins the variable clip to VFR, so a clip
  // that came out constant by mistake cannot pass unnoticed.
  EXPECT_EQ(media_info_frame_rate(first_stream(probe(file("vfr.mp4")), "video")).mode, "VFR");
}

TEST_F(MediaLabelsOnRealMedia, AnamorphicInterlacedMpeg2) {
  Json stream = first_stream(probe(file("anamorphic.ts")), "video");
  MediaGeometry g = media_info_geometry(stream);
  // 720 x 64/45 = 1024, and 1024:576 is 16:9. The size stays the stored one and is not stretched
  // to 1024.
  EXPECT_EQ(g, (MediaGeometry{720, 576, Fraction{16, 9}, 0, Fraction{64, 45}}));
  EXPECT_EQ(media_info_aspect_label(*g.display_aspect), "16:9");
  // MPEG-2 levels have names, unlike the numbered levels of the H.265 clip above.
  EXPECT_EQ(media_info_level_label(stream["codec_name"], stream["level"]), "Main");
  Json mi = mediainfo_track(file("anamorphic.ts"), "Video");
  // The tolerance covers mediainfo's three decimals, such as 1.778 for 16/9.
  EXPECT_NEAR(mediainfo_number(mi, "DisplayAspectRatio"), g.display_aspect->value(), 0.001);
  EXPECT_NEAR(mediainfo_number(mi, "PixelAspectRatio"), g.sample_aspect.value(), 0.001);
  EXPECT_EQ(mi["Format_Level"], "Main");
  EXPECT_EQ(mi["ScanType"], "Interlaced");
  // Confirms that the clip itself is coded top field first, so the interlaced result does not rest
  // on mediainfo alone.
  EXPECT_EQ(stream["field_order"], "tt");
}

TEST_F(MediaLabelsOnRealMedia, MultichannelAudioLabels) {
  struct Case {
    const char* name;
    const char* codec;  // the display name the analysis passes
    const char* label;
    bool lossless;
    // Empty for the lossy clip, whose samples have no stored depth to compare.
    std::optional<std::int64_t> bits;
  };
  for (const Case& c :
       {Case{"surround.flac", "FLAC", "FLAC", true, 24}, Case{"surround.m4a", "AAC", "AAC LC", false, {}}}) {
    Json stream = first_stream(probe(file(c.name)), "audio");
    EXPECT_EQ(stream["channels"], 6);
    // AAC is refined by the stream's profile to "AAC LC", while FLAC stays as it is. value()
    // passes null when ffprobe reports no profile.
    EXPECT_EQ(media_info_audio_label(c.codec, stream.value("profile", Json())), c.label) << c.name;
    bool lossless = media_info_audio_lossless(stream["codec_name"], stream.value("profile", Json()));
    EXPECT_EQ(lossless, c.lossless) << c.name;
    // The depth is checked for lossless audio alone, since a decoder's output format says nothing
    // about the source of a lossy stream.
    if (lossless) {
      EXPECT_EQ(media_info_audio_bit_depth(stream), c.bits);
    }
    Json mi = mediainfo_track(file(c.name), "Audio");
    EXPECT_EQ(mi["Compression_Mode"], c.lossless ? "Lossless" : "Lossy") << c.name;
    EXPECT_EQ(mi["Channels"], "6");
    if (c.bits) {
      EXPECT_EQ(mediainfo_number(mi, "BitDepth"), *c.bits);
    }
  }
}

TEST_F(MediaLabelsOnRealMedia, SubtitleTracksAttachmentsAndChapters) {
  // The listing starts ffprobe itself and takes the path as JSON. The first check is fatal and
  // prints the whole answer, so an error text shows up in the log.
  Json listing = subtitle_track_listing(Json(file("subs.mkv").string()));
  ASSERT_EQ(listing["ok"], true) << listing;
  auto tracks = listing["tracks"];
  ASSERT_EQ(tracks.size(), 3u);
  // The three flags at the end are text track, default and forced. The title's padding is gone
  // from the label, and the forced flag adds a word of its own.
  EXPECT_EQ(tracks[0], Json(SubtitleTrack{0, "English \u00B7 SDH \u00B7 Forced", "eng", "subrip", true, false, true}));
  // With neither language nor title the label falls back to the position counted from 1, so index
  // 1 becomes "Track 2".
  EXPECT_EQ(tracks[1], Json(SubtitleTrack{1, "Track 2", "", "ass", true, true, false}));
  EXPECT_EQ(tracks[2], Json(SubtitleTrack{2, "French", "fre", "subrip", true, false, false}));
  // mediainfo's own reading of the same tracks.
  for (size_t i = 0; i < 3; ++i) {
    // mediainfo is asked for the i-th text track, which lines up with our index because both count
    // subtitle tracks and not streams.
    Json mi = mediainfo_track(file("subs.mkv"), "Text", i);
    EXPECT_EQ(mi["Forced"] == "Yes", tracks[i]["forced"].get<bool>()) << i;
    EXPECT_EQ(mi["Default"] == "Yes", tracks[i]["default"].get<bool>()) << i;
  }
  // mediainfo shortens the language to two letters where ffprobe keeps the three-letter code of
  // the file.
  EXPECT_EQ(mediainfo_track(file("subs.mkv"), "Text", 0)["Language"], "en");
  EXPECT_EQ(mediainfo_track(file("subs.mkv"), "Text", 2)["Language"], "fr");

  Json data = probe(file("subs.mkv"));
  // Attachments arrive in the same stream list as video and subtitles, so the whole list is passed
  // in.
  EXPECT_EQ(media_info_attachments_label(data["streams"]), "2 fonts, 1 file");
  std::string attached = mediainfo_track(file("subs.mkv"), "General")["extra"]["Attachments"];
  EXPECT_EQ(attached, "DejaVuSans.ttf / DejaVuSans-Bold.ttf / notes.txt");

  Json mp4 = subtitle_track_listing(Json(file("subs.mp4").string()));
  // MP4 tracks always carry a language; "und" names none.
  EXPECT_EQ(mp4["tracks"], Json::array({Json(SubtitleTrack{0, "Japanese", "jpn", "mov_text", true, true, false}),
                                        Json(SubtitleTrack{1, "Track 2", "und", "mov_text", true, false, false})}));
  EXPECT_EQ(media_info_subtitle_format(first_stream(probe(file("subs.mp4")), "subtitle")["codec_name"]), "Timed Text");

  // A file without subtitles is a success with an empty list and no error key, unlike the failures
  // tested further down.
  Json none = subtitle_track_listing(Json(file("plain.mp4").string()));
  EXPECT_EQ(none, (Json{{"ok", true}, {"tracks", Json::array()}}));
}

TEST_F(MediaLabelsOnRealMedia, PhoneVideoTagsAndContainerName) {
  Json data = probe(file("phone.mov"));
  auto general = media_info_general_tags(data["format"]["tags"]);
  // Guards the three indexed reads below. Later rows are allowed, but these three must come first
  // and in this order.
  ASSERT_GE(general.rows.size(), 3u);
  // Make and model are two tags joined into one row.
  EXPECT_EQ(general.rows[0], (MediaInfoRow{"Device", "Apple iPhone 12"}));
  EXPECT_EQ(general.rows[1], (MediaInfoRow{"Recorded", "2021-06-01 08:20:30 UTC"}));
  EXPECT_EQ(general.rows[2], (MediaInfoRow{"GPS location", "48.85660\u00B0 N, 2.35220\u00B0 E \u00B7 35 m"}));
  EXPECT_TRUE(general.has_gps);
  // ffprobe lists the position twice, once with a language suffix. Both keys must be marked as
  // used, although they give a single row.
  EXPECT_TRUE(general.used_keys.count("location") && general.used_keys.count("location-eng"));
  // exiftool decodes the position from the file's own location box.
  Json exif = run_json(
      {"exiftool", "-j", "-n", "-GPSLatitude", "-GPSLongitude", "-GPSAltitude", file("phone.mov").string()})[0];
  // The tolerance matches the four decimals written into the tag.
  EXPECT_NEAR(exif["GPSLatitude"].get<double>(), 48.8566, 1e-4);
  EXPECT_NEAR(exif["GPSLongitude"].get<double>(), 2.3522, 1e-4);
  EXPECT_EQ(exif["GPSAltitude"].get<double>(), 35);

  const Json& format = data["format"];
  // ffprobe gives the same long and short format names to .mov and .mp4 files, so the extension is
  // what separates this label from the MPEG-4 one below.
  EXPECT_EQ(media_info_format_label(format["format_long_name"], format["format_name"], ".mov"), "QuickTime / MOV");
  Json mp4 = probe(file("plain.mp4"))["format"];
  EXPECT_EQ(media_info_format_label(mp4["format_long_name"], mp4["format_name"], ".mp4"), "MPEG-4");
  EXPECT_EQ(mediainfo_track(file("plain.mp4"), "General")["Format"], "MPEG-4");
}

TEST_F(MediaLabelsOnRealMedia, InputKindsFromCountedFrames) {
  const auto d = dir_->path();
  // -update 1 lets the image writer accept a plain file name instead of a numbered pattern. This
  // picture must be made before cover.mp3, which embeds it.
  ffmpeg_generate(d / "still.png",
                  {"-f", "lavfi", "-i", "testsrc2=size=64x64:duration=1", "-frames:v", "1", "-update", "1"});
  // 0.2 seconds at 15 frames per second gives three frames, enough to tell an animation from a
  // still.
  ffmpeg_generate(d / "anim.gif", {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=15:duration=0.2", "-frames:v", "3"});
  // The attached_pic mark is what makes the PNG stream a cover. Without it the file would look
  // like audio with a video stream.
  ffmpeg_generate(d / "cover.mp3",
                  {"-f", "lavfi", "-i", "sine=duration=0.5", "-i", (d / "still.png").string(), "-map", "0", "-map", "1",
                   "-c:a", "libmp3lame", "-c:v", "png", "-disposition:v", "attached_pic"});
  struct Case {
    const char* name;
    const char* kind;
  };
  for (const Case& c : {Case{"still.png", "image"}, Case{"anim.gif", "animation"}, Case{"cover.mp3", "audio"},
                        Case{"plain.mp4", "video"}, Case{"surround.flac", "audio"}}) {
    // -count_frames fills nb_read_frames, and "%+#3" stops after three packets from the start, so
    // a long file is not decoded to its end just to tell one frame from several.
    Json data = run_json(
        {"ffprobe", "-v", "quiet", "-print_format", "json", "-count_frames", "-read_intervals", "%+#3", "-show_entries",
         "stream=codec_type,codec_name,nb_read_frames:stream_disposition=attached_pic", (d / c.name).string()});
    EXPECT_EQ(classify_probed_streams(data["streams"]), c.kind) << c.name;
  }
}

// ---- the two ffprobe runs when things go wrong ----

class StreamProbeFailures : public ::testing::Test {
 protected:
  // Writes a shell script that plays the part of ffprobe, so its output, exit code and delay can
  // be chosen by the test.
  fs::path script(const char* name, const std::string& body) {
    auto path = dir_ / name;
    write_script(path, body);
    return path;
  }
  // Half a second is short enough to keep the timeout cases quick, yet leaves a plain script time
  // to finish.
  FfprobeOptions fake(const fs::path& program) { return {program.string(), std::chrono::milliseconds(500)}; }
  // Made anew for each test, so scripts of the same name in different tests do not meet.
  test::TempDir dir_;
};

TEST_F(StreamProbeFailures, FirstFrameProbeGivesAnEmptyListOnEveryFailure) {
  auto media = dir_ / "clip.mkv";
  test::write_file(media, "not media");
  // Valid output followed by exit code 1, with two frames. The expected result keeps the first
  // frame's entries, so a failing exit does not discard readable output and a second frame is
  // ignored.
  const std::string two_frames =
      R"(cat <<'EOF'
{"frames": [{"side_data_list": [{"side_data_type": "Content light level metadata", "max_content": 10}]},
            {"side_data_list": [{"side_data_type": "Spherical"}]}]}
EOF
exit 1)";
  EXPECT_EQ(media_info_first_frame_side_data(media, 0, fake(script("two.sh", two_frames))),
            Json::parse(R"([{"side_data_type": "Content light level metadata", "max_content": 10}])"));
  EXPECT_EQ(media_info_first_frame_side_data(media, 0, fake(dir_ / "missing")), Json::array());
  EXPECT_EQ(media_info_first_frame_side_data(media, 0, fake(script("text.sh", "echo not json"))), Json::array());
  // exec replaces the shell with sleep, so ending the process at the timeout leaves no child
  // behind that holds the output pipe open.
  EXPECT_EQ(media_info_first_frame_side_data(media, 0, fake(script("slow.sh", "exec sleep 20"))), Json::array());
  EXPECT_EQ(media_info_first_frame_side_data(media, 0, fake(script("empty.sh", "exit 0"))), Json::array());
  EXPECT_EQ(media_info_first_frame_side_data(media, 0, fake(script("noframes.sh", R"(echo '{"frames": []}')"))),
            Json::array());
  EXPECT_EQ(media_info_first_frame_side_data(media, 0), Json::array());  // the real ffprobe on a file it cannot open
}

TEST_F(StreamProbeFailures, FirstFrameProbePassesAnAbsolutePathAndRunsInTheProgramFolder) {
  auto args = dir_ / "args.txt";
  // Records the arguments one per line and the working folder. pwd -P resolves symbolic links, as
  // fs::canonical does in the comparison.
  auto echo = script("echo.sh",
                     "printf '%s\\n' \"$@\" > '" + args.string() + "'; pwd -P > '" + (dir_ / "cwd.txt").string() + "'");
  // The folders are shared by the whole process, so they are put back right after the call and
  // before the checks.
  const AppFolders saved = app_folders();
  AppFolders folders = saved;
  folders.base_dir = dir_ / "base";
  // The folder must exist, because the program is started in it.
  fs::create_directories(folders.base_dir);
  set_app_folders(folders);
  (void)media_info_first_frame_side_data("-dash.mkv", 3, fake(echo));
  set_app_folders(saved);
  EXPECT_EQ(test::read_file(dir_ / "cwd.txt"), fs::canonical(folders.base_dir).string() + "\n");
  std::string text = test::read_file(args);
  // The relative name is resolved against the test's own folder, not base_dir where the program
  // runs. Being absolute, it also no longer begins with a dash that ffprobe would take for an
  // option. The clip need not exist, as the script just records its name.
  EXPECT_EQ(text,
            "-v\nerror\n-print_format\njson\n-select_streams\n3\n-show_frames\n-read_intervals\n%+#1\n"
            "-show_entries\nframe=side_data_list\n" +
                (fs::current_path() / "-dash.mkv").string() + "\n");
}

TEST_F(StreamProbeFailures, SubtitleListingFailures) {
  auto media = dir_ / "clip.mkv";
  test::write_file(media, "x");
  // A failure still carries an empty track list, so readers can loop over it without checking
  // first.
  auto failure = [](const char* error) { return Json{{"ok", false}, {"error", error}, {"tracks", Json::array()}}; };
  const std::string path = media.string();
  EXPECT_EQ(subtitle_track_listing(Json("")), failure("File not found"));
  EXPECT_EQ(subtitle_track_listing(nullptr), failure("File not found"));
  EXPECT_EQ(subtitle_track_listing(Json((dir_ / "gone.mkv").string())), failure("File not found"));
  // A program that cannot be started has its own message, apart from one that runs and fails.
  EXPECT_EQ(subtitle_track_listing(Json(path), fake(dir_ / "missing")), failure("ffprobe not available"));
  EXPECT_EQ(subtitle_track_listing(Json(path), fake(script("fail.sh", "exit 1"))),
            failure("Unable to read subtitle tracks"));
  EXPECT_EQ(subtitle_track_listing(Json(path), fake(script("text.sh", "echo garbage"))),
            failure("Unable to read subtitle tracks"));
  EXPECT_EQ(subtitle_track_listing(Json(path), fake(script("slow.sh", "exec sleep 20"))),
            failure("Unable to read subtitle tracks"));
  // Well-formed JSON is not enough: streams must be a list, and an object counts as unreadable.
  EXPECT_EQ(subtitle_track_listing(Json(path), fake(script("odd.sh", R"(echo '{"streams": {"a": 1}}')"))),
            failure("Unable to read subtitle tracks"));
  // Silence with exit code 0 means no tracks, while text that is not JSON is an error.
  EXPECT_EQ(subtitle_track_listing(Json(path), fake(script("none.sh", "exit 0"))),
            (Json{{"ok", true}, {"tracks", Json::array()}}));
  // A folder exists but ffprobe cannot read it.
  EXPECT_EQ(subtitle_track_listing(Json(dir_.path().string())), failure("Unable to read subtitle tracks"));
}

TEST_F(StreamProbeFailures, BitmapSubtitleTracksFromRecordedOutput) {
  // Disc rips carry only image subtitles; Debian's tools cannot write them.
  auto media = dir_ / "disc.mkv";
  test::write_file(media, "x");
  // The quoted 'EOF' keeps the shell from expanding anything in the JSON. The second stream has
  // few fields, so missing dispositions must read as off.
  const std::string recorded = R"(cat <<'EOF'
{
    "streams": [
        {"index": 2, "codec_name": "hdmv_pgs_subtitle", "codec_long_name": "HDMV Presentation Graphic Stream subtitles",
         "codec_type": "subtitle", "codec_tag_string": "[0][0][0][0]", "codec_tag": "0x0000", "width": 1920, "height": 1080,
         "disposition": {"default": 1, "dub": 0, "original": 0, "comment": 0, "lyrics": 0, "karaoke": 0, "forced": 0,
                         "hearing_impaired": 0, "visual_impaired": 0, "clean_effects": 0, "attached_pic": 0},
         "tags": {"language": "eng", "BPS": "31207", "NUMBER_OF_FRAMES": "2406"}},
        {"index": 3, "codec_name": "dvd_subtitle", "codec_type": "subtitle",
         "disposition": {"default": 0, "forced": 1}, "tags": {"language": "ger", "title": "Forced narrative"}}
    ]
}
EOF)";
  Json listing = subtitle_track_listing(Json(media.string()), fake(script("bitmap.sh", recorded)));
  // The indexes are 0 and 1 although ffprobe numbers the streams 2 and 3, because they count
  // subtitle tracks. The text flag is false for both, and a title that mentions "Forced" does not
  // replace the flag's own word.
  EXPECT_EQ(listing["tracks"],
            Json::array({Json(SubtitleTrack{0, "English", "eng", "hdmv_pgs_subtitle", false, true, false}),
                         Json(SubtitleTrack{1, "German \u00B7 Forced narrative \u00B7 Forced", "ger", "dvd_subtitle",
                                            false, false, true})}));
  EXPECT_EQ(media_info_subtitle_format("hdmv_pgs_subtitle"), "PGS");
  // Image tracks add no language to a selection.
  auto lister = [&](const Json&) { return listing; };
  // Both tracks name a language, so the empty result comes from their being images.
  EXPECT_EQ(selection_subtitle_languages(Json(media.string()), lister), Json::array());
}

}  // namespace
}  // namespace vesk
