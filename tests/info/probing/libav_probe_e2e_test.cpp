// The in-process analysis document against the real ffprobe's on the same
// files: the whole document (format, streams with tags, disposition and side
// data, chapters, the first frame of a picture), the HDR first-frame side
// data, and the MediaDetails record either source gives.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "app/info/details/media_details.h"
#include "app/info/labels/media_labels_colour.h"
#include "app/info/probing/ffprobe_features.h"
#include "app/info/probing/libav_probe.h"
#include "app/info/probing/stream_probe.h"
#include "platform/process.h"
#include "tests/info/libav_module_of_build.h"
#include "tests/support/media.h"
#include "tests/support/media_info_samples.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Sample files are analysed both in-process through the libav module and by running ffprobe, and
// the two JSON results must be equal. The suite's setup makes the clips and loads the module once,
// and files() pairs each path with the image mode both sides are given. The comparison is made on
// the raw document and again on the finished record, where the FfprobeOptions passed decide the
// source. What is learnt about ffprobe's refusals is kept between calls, so the test that relies
// on it clears it at both ends.
constexpr std::chrono::seconds kLimit{20};

// The arguments come from the application's own builder, so ffprobe is asked what a real analysis
// would ask. A failed run gives null, which cannot equal a document and so fails the comparison.
Json ffprobe_document(const fs::path& path, bool image_mode) {
  auto argv = media_details_probe_args(ffprobe_program(), path, image_mode, false);
  auto run = process::run_capture(argv, kLimit);
  if (run.exit_code != 0) return nullptr;
  return parse_ffprobe_json(run.out);
}

// The record without the one field that is about the moment it was read.
Json record_of(const fs::path& path, const FfprobeOptions& probe) {
  Json d = get_media_details(path.string(), probe);
  // A failed record has only ok and error; indexing general without the check would insert a null
  // entry into it.
  if (d.contains("general")) d["general"].erase("modifiedAt");
  return d;
}

// The program links the analysis without the ffmpeg libraries: they come
// with the module, on the first analysis, not with the program's start.
TEST(LibavModule, TheFfmpegLibrariesComeWithTheModuleNotWithTheProgram) {
  // RTLD_NOLOAD loads nothing and gives a handle only for a library already in the process. These
  // two checks therefore have to come before the module is loaded, here or by another test in the
  // same process.
  EXPECT_EQ(dlopen("libavformat.so.59", RTLD_LAZY | RTLD_NOLOAD), nullptr);
  EXPECT_EQ(dlopen("libavcodec.so.59", RTLD_LAZY | RTLD_NOLOAD), nullptr);
  test::load_libav_module_of_build();
  EXPECT_NE(dlopen("libavformat.so.59", RTLD_LAZY | RTLD_NOLOAD), nullptr);
}

class LibavProbeE2E : public test::MediaInfoSamplesSuite {
 protected:
  static void SetUpTestSuite() {
    // This function hides the base's one, so it has to call it before dir_ and samples_ are used.
    MediaInfoSamplesSuite::SetUpTestSuite();
    test::load_libav_module_of_build();
    const fs::path& dir = dir_->path();
    const std::vector<std::string> clip{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2",
                                        "-f", "lavfi", "-i", "sine=frequency=500:sample_rate=48000:duration=2"};
    // The tail goes after both inputs because ffmpeg applies options that follow the last input to
    // the output file.
    auto with = [&](std::vector<std::string> tail) {
      std::vector<std::string> args = clip;
      args.insert(args.end(), tail.begin(), tail.end());
      return args;
    };
    test::ffmpeg_generate(dir / "clip.ts", with({"-c:v", "mpeg2video", "-c:a", "mp2", "-shortest"}));
    test::ffmpeg_generate(dir / "clip.avi", with({"-c:v", "mpeg4", "-c:a", "mp3", "-shortest"}));
    test::ffmpeg_generate(dir / "plain.mp4",
                          with({"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest"}));
    // A stream copy turns the legacy rotate tag into a display matrix.
    test::ffmpeg_generate(dir / "turned.mp4",
                          {"-i", (dir / "plain.mp4").string(), "-c", "copy", "-metadata:s:v:0", "rotate=90"});
    test::ffmpeg_generate(dir / "clip.webm",
                          with({"-c:v", "libvpx-vp9", "-deadline", "realtime", "-c:a", "libopus", "-shortest"}));
    test::ffmpeg_generate(dir / "clip.mov", with({"-c:v", "mpeg4", "-c:a", "pcm_s16le", "-shortest"}));
    test::ffmpeg_generate(dir / "song.mp3", {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libmp3lame", "-metadata",
                                             "title=Bench", "-metadata", "artist=Vesk"});
    test::ffmpeg_generate(dir / "song.wav", {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "pcm_s24le"});
    test::ffmpeg_generate(dir / "still.bmp", {"-f", "lavfi", "-i", "testsrc2=size=200x100", "-frames:v", "1"});
    // exiftool rewrites the file in place, so the tag is set on a copy and the shared photo keeps
    // its own orientation. With -n the 5 is written as the raw EXIF number.
    fs::copy_file(samples_->photo, dir / "mirrored.jpg");
    test::run_exiftool({"-q", "-overwrite_original", "-n", "-Orientation=5", (dir / "mirrored.jpg").string()});
    test::ffmpeg_generate(dir / "song.ogg", {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libopus", "-metadata",
                                             "title=Ünïcode", "-metadata", "artist=Vesk"});
    test::ffmpeg_generate(dir / "still.png", {"-f", "lavfi", "-i", "testsrc2=size=200x100", "-frames:v", "1"});
    test::ffmpeg_generate(dir / "still.tiff", {"-f", "lavfi", "-i", "testsrc2=size=200x100", "-frames:v", "1"});
    // A third of the HDR clip and an empty file serve the failure test; they stay out of files(),
    // whose entries must all open.
    std::string hdr = test::read_file(samples_->hdr10);
    test::write_file(dir / "truncated.mp4", hdr.substr(0, hdr.size() / 3));
    test::write_file(dir / "empty.mp4", "");
  }

  static std::vector<std::pair<fs::path, bool>> files() {  // path, image mode
    const fs::path& dir = dir_->path();
    return {{samples_->mkv, false},     {samples_->hdr10, false},  {samples_->photo, true},
            {samples_->webp, true},     {samples_->gif, true},     {samples_->flac, false},
            {dir / "clip.ts", false},   {dir / "clip.avi", false}, {dir / "turned.mp4", false},
            {dir / "song.ogg", false},  {dir / "still.png", true}, {dir / "still.tiff", true},
            {dir / "clip.webm", false}, {dir / "clip.mov", false}, {dir / "song.mp3", false},
            {dir / "song.wav", false},  {dir / "still.bmp", true}, {dir / "mirrored.jpg", true}};
  }

  // The system's ffprobe under another name: the analysis then runs it.
  static FfprobeOptions prober_only() {
    static test::TempDir* bin = new test::TempDir();
    fs::path link = bin->path() / "ffprobe";
    // symlink_status looks at the link itself, so later calls find it and skip create_symlink,
    // which throws when the name is taken.
    if (!fs::exists(fs::symlink_status(link))) fs::create_symlink(ffprobe_program(), link);
    return FfprobeOptions{link.string(), {}};
  }
};

TEST_F(LibavProbeE2E, DocumentIsTheProbersOwn) {
  for (const auto& [path, image_mode] : files()) {
    SCOPED_TRACE(path.filename().string());
    LibavProbeResult ours = libav_probe_document(path, image_mode, kLimit);
    ASSERT_TRUE(ours.document.has_value());
    EXPECT_FALSE(ours.timed_out);
    Json theirs = ffprobe_document(path, image_mode);
    // On a mismatch the message is the JSON patch that would turn our document into ffprobe's.
    EXPECT_EQ(*ours.document, theirs) << Json::diff(*ours.document, theirs).dump(1);
  }
}

TEST_F(LibavProbeE2E, HdrFirstFrameSideDataIsTheProbersOwn) {
  auto ours = libav_first_frame_side_data(samples_->hdr10, 0, kLimit);
  ASSERT_TRUE(ours.has_value());
  Json theirs = media_info_first_frame_side_data(samples_->hdr10, 0);
  // Two empty results would be equal too, so this makes sure there is side data to compare.
  EXPECT_FALSE(theirs.empty());
  EXPECT_EQ(*ours, theirs);
}

TEST_F(LibavProbeE2E, RecordIsTheSameFromEitherSource) {
  for (const auto& [path, image_mode] : files()) {
    SCOPED_TRACE(path.filename().string());
    Json ours = record_of(path, {});
    EXPECT_EQ(ours["ok"], true);
    EXPECT_EQ(ours, record_of(path, prober_only()));
  }
}

TEST_F(LibavProbeE2E, FilesTheLibrariesCannotOpenAreLeftToTheProber) {
  const fs::path& dir = dir_->path();
  for (const fs::path& path : {dir / "truncated.mp4", dir / "empty.mp4"}) {
    SCOPED_TRACE(path.filename().string());
    LibavProbeResult ours = libav_probe_document(path, false, kLimit);
    // No document and no time-out together mean the libraries could not open the file, which sends
    // get_media_details on to ffprobe. Its error record must then be the same as when ffprobe is
    // chosen from the start.
    EXPECT_FALSE(ours.document.has_value());
    EXPECT_FALSE(ours.timed_out);
    Json record = get_media_details(path.string());
    EXPECT_EQ(record, (Json{{"ok", false}, {"error", "File is corrupt or incomplete"}}));
    EXPECT_EQ(record, get_media_details(path.string(), prober_only()));
  }
}

TEST_F(LibavProbeE2E, PicturesThatMayBeTiledGoToTheProberUntilItRefusesStreamGroups) {
  test::TempDir dir;
  test::ffmpeg_generate(dir / "still.avif", {"-f", "lavfi", "-i", "testsrc2=size=128x96", "-frames:v", "1", "-c:v",
                                             "libaom-av1", "-cpu-used", "8", "-still-picture", "1"});
  forget_ffprobe_features();
  // With the record of refusals cleared, this read runs ffprobe, whose refusal is noted on the
  // way. The same call further down then takes the in-process path and must give an equal record.
  Json first = record_of(dir / "still.avif", {});
  EXPECT_EQ(first["ok"], true) << first.dump();
  EXPECT_FALSE(ffprobe_accepts_stream_groups(ffprobe_program()));  // the prober ran and refused
  EXPECT_EQ(record_of(dir / "still.avif", {}), first);             // now read in-process alike
  forget_ffprobe_features();
}

TEST_F(LibavProbeE2E, ReadingPastTheLimitIsATimeOutNotAFallback) {
  // A limit of zero is used up before reading starts, so the outcome does not depend on the
  // machine's speed.
  LibavProbeResult ours = libav_probe_document(samples_->mkv, false, std::chrono::milliseconds(0));
  EXPECT_TRUE(ours.timed_out);
  EXPECT_FALSE(ours.document.has_value());
}

TEST_F(LibavProbeE2E, ANameWithAColonIsReadAsAFile) {
  test::TempDir dir;
  // The name begins like a data: address, so finding the gif codec shows that the copied file was
  // read and not the text after the colon.
  fs::path odd = dir / "data:,x.gif";
  fs::copy_file(samples_->gif, odd);
  LibavProbeResult ours = libav_probe_document(odd, true, kLimit);
  ASSERT_TRUE(ours.document.has_value());
  EXPECT_EQ((*ours.document)["streams"][0]["codec_name"], "gif");
}

}  // namespace
}  // namespace vesk
