// Local probing with the real ffprobe and ffmpeg: input kinds, thumbnails,
// the subtitle tracks a conversion can write, and the output specs of a
// produced file.
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/core/base64.h"
#include "app/info/details/media_details.h"
#include "app/info/details/output_specs.h"
#include "app/info/details/page_paths.h"
#include "app/info/local/input_kinds.h"
#include "app/info/local/local_file_info.h"
#include "app/info/local/proposable_subtitles.h"
#include "app/info/local/thumbnails.h"
#include "platform/process.h"
#include "tests/info/libav_module_of_build.h"
#include "tests/support/declared_pictures.h"
#include "tests/support/media.h"
#include "tests/support/media_info_samples.h"
#include "tests/support/subtitle_media.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Runs the local probing functions on real media and compares their JSON answers: input kinds,
// thumbnails, proposable subtitle tracks, the local file card and output specs. The samples are
// made once for the suite, and the tests share them through samples_ and dir_, so a file that a
// test adds to dir_ needs a name of its own. Tests whose result depends on what else a folder
// holds build a private TempDir instead. A missing tool is played by passing a path that does not
// exist in the options.
class LocalProbingE2E : public test::MediaInfoSamplesSuite {
 protected:
  static void SetUpTestSuite() {
    // This static function hides the one of the base class, so the base set-up runs only because
    // it is called here. It goes first because the inherited dir_ is dereferenced below.
    MediaInfoSamplesSuite::SetUpTestSuite();
    test::load_libav_module_of_build();
    test::ffmpeg_generate(*dir_ / "still.png", {"-f", "lavfi", "-i", "testsrc2=size=64x48", "-frames:v", "1"});
  }
  // Private temporary folders of this process's thumbnails that are still there (other
  // test programs running beside this one make their own, named with their process id).
  static int thumbnail_folders() {
    int n = 0;
    // The closing hyphen ends the process id: without it, process 12 would also count the folders
    // of process 123.
    std::string own = "vesk_thumb_" + std::to_string(::getpid()) + "-";
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
      if (e.path().filename().string().starts_with(own)) ++n;
    return n;
  }
};

TEST_F(LocalProbingE2E, InputKinds) {
  // Pictures too large to decode, told by their headers alone.
  const std::string large_still = (*dir_ / "large.webp").string(),
                    large_animation = (*dir_ / "large_anim.webp").string();
  // 16000 x 16000 is 256 million pixels, about 1 GB at four bytes each, so a probe that decoded
  // them would be slow and heavy.
  test::write_flat_lossless_webp(large_still, 16000, 16000);
  test::write_flat_animated_webp(large_animation, 16000, 16000, 2);
  // Twelve entries give eight kinds: the blank text, the number and the null are skipped, and the
  // repeated mkv shares one key. A missing file and a folder keep their entry, as "unsupported".
  Json paths = Json::array({samples_->mkv.string(), samples_->gif.string(), (*dir_ / "still.png").string(),
                            samples_->flac.string(), (*dir_ / "missing.mp4").string(), dir_->path().string(), "  ", 42,
                            nullptr, samples_->mkv.string(), large_still, large_animation});
  Json r = probe_input_kinds(paths);
  EXPECT_EQ(r, (Json{{"ok", true},
                     {"kinds",
                      {{samples_->mkv.string(), "video"},
                       {samples_->gif.string(), "animation"},
                       {(*dir_ / "still.png").string(), "image"},
                       {samples_->flac.string(), "audio"},
                       {(*dir_ / "missing.mp4").string(), "unsupported"},
                       {dir_->path().string(), "unsupported"},
                       {large_still, "image"},
                       {large_animation, "animation"}}}}));
  // A bare string is refused and not read as a list of one path; "kinds" is still there, empty,
  // for callers that read it without looking at "ok".
  EXPECT_EQ(probe_input_kinds("a.mp4"),
            (Json{{"ok", false}, {"error", "paths must be a list"}, {"kinds", Json::object()}}));
  Json many = Json::array();
  // Every name is different, so the 200 kinds below come from a cap on the list and not from
  // merged duplicates.
  for (int i = 0; i < 250; ++i) many.push_back((*dir_ / ("nothing" + std::to_string(i))).string());
  EXPECT_EQ(probe_input_kinds(many)["kinds"].size(), 200u);
  // A real video, but an ffprobe that cannot be run: the answer is the plain kind "unsupported",
  // with no error of its own.
  EXPECT_EQ(probe_input_kind(samples_->mkv.string(), FfprobeOptions{"/nonexistent/ffprobe", {}}), "unsupported");
}

// The red, green and blue of a thumbnail's middle pixel.
std::vector<int> middle_colour(const Json& thumbnail) {
  // With no comma, find gives npos and adding 1 wraps to 0, so substr takes the whole text and
  // does not throw.
  std::string uri = thumbnail.value("thumbnail", "");
  std::optional<std::string> jpeg = decode_base64_strict(uri.substr(uri.find(',') + 1));
  // An empty result stands for a failure; the caller asserts a size of 3 before it indexes the
  // colours.
  if (!jpeg) return {};
  test::TempDir dir;
  test::write_file(dir / "t.jpg", *jpeg);
  // crop without a position takes the centre, and the 2x2 block is then averaged to one pixel, so
  // rgb24 output is exactly three bytes.
  std::string rgb = process::run_capture({"ffmpeg", "-v", "error", "-i", (dir / "t.jpg").string(), "-vf",
                                          "crop=2:2,scale=1:1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"})
                        .out;
  std::vector<int> out;
  // char may be signed: a blue of 200 would turn into -56 without the cast and fail the lower
  // bound of 170.
  for (char c : rgb) out.push_back(static_cast<unsigned char>(c));
  return out;
}

// An animation's thumbnail is its middle frame, as a video's is.
TEST_F(LocalProbingE2E, AnAnimationIsShownByItsMiddleFrame) {
  // Half a second of red and 1.5 s of blue make 2 s, so the middle at 1.0 s is blue while the
  // first frame is red. A thumbnail from the start would fail the checks.
  const fs::path gif = *dir_ / "red_then_blue.gif";
  test::ffmpeg_generate(gif, {"-f", "lavfi", "-i", "color=c=red:s=64x48:r=10:d=0.5", "-f", "lavfi", "-i",
                              "color=c=blue:s=64x48:r=10:d=1.5", "-filter_complex", "[0:v][1:v]concat=n=2:v=1"});
  std::vector<int> rgb = middle_colour(generate_thumbnail(gif.string()));
  ASSERT_EQ(rgb.size(), 3u);
  // Loose bounds, since the GIF palette and the JPEG coding both shift pure blue a little.
  EXPECT_LT(rgb[0], 80);
  EXPECT_GT(rgb[2], 170);
}

TEST_F(LocalProbingE2E, ThumbnailsOfFilesAndFolders) {
  // Compared again at the end, so the failed runs below must remove their private folders just as
  // the good ones do.
  int before = thumbnail_folders();
  for (const fs::path& p : {samples_->mkv, samples_->photo, samples_->gif, samples_->flac}) {
    Json r = generate_thumbnail(p.string());
    ASSERT_EQ(r["ok"], true) << p << r.dump();
    EXPECT_TRUE(r["thumbnail"].get<std::string>().starts_with("data:image/jpeg;base64,/9j/")) << p;
  }
  EXPECT_EQ(generate_thumbnail(samples_->mkv.parent_path().string())["ok"], true);
  test::TempDir empty;
  test::write_file(empty / "notes.txt", "x");
  // The upper-case extension is not picked by the folder search: a file that was picked would end
  // in a failed decode, not in "No video file found".
  test::write_file(empty / "LOUD.MP4", "x");
  EXPECT_EQ(generate_thumbnail(empty.path().string()),
            (Json{{"ok", false}, {"error", "No video file found in directory"}}));
  EXPECT_EQ(generate_thumbnail((empty / "missing.mp4").string()), (Json{{"ok", false}, {"error", "File not found"}}));
  ThumbnailOptions no_ffmpeg;
  no_ffmpeg.ffmpeg = "/nonexistent/ffmpeg";
  EXPECT_EQ(generate_thumbnail(samples_->mkv.string(), no_ffmpeg),
            (Json{{"ok", false}, {"error", "ffmpeg not found"}}));
  // Written only after the folder check above, which would otherwise find this file as the
  // folder's video.
  test::write_file(empty / "broken.mp4", "not a video");
  EXPECT_EQ(generate_thumbnail((empty / "broken.mp4").string()),
            (Json{{"ok", false}, {"error", "Failed to generate thumbnail"}}));
  EXPECT_EQ(thumbnail_folders(), before);
}

TEST_F(LocalProbingE2E, ThumbnailCommandAndSeekText) {
  EXPECT_EQ(
      thumbnail_command("ffmpeg", 5.0, "/m/a.mp4", "/t/x.jpg"),
      (std::vector<std::string>{"ffmpeg", "-ss", "5.0", "-i", "/m/a.mp4", "-vframes", "1", "-vf",
                                "scale=320:round(320/dar):flags=lanczos,setsar=1", "-q:v", "2", "/t/x.jpg", "-y"}));
  EXPECT_EQ(seek_seconds_text(0.02), "0.02");
  EXPECT_EQ(seek_seconds_text(61.728), "61.728");
  // Without a seek the "-ss" pair is left out, which moves "-i" to index 1. The relative name
  // becomes absolute, as ffmpeg would read a leading hyphen as an option.
  auto cmd = thumbnail_command("ffmpeg", std::nullopt, "-x.mp4", "/t/x.jpg");
  EXPECT_EQ(cmd[1], "-i");
  EXPECT_TRUE(cmd[2].starts_with("/") && cmd[2].ends_with("/-x.mp4"));
  // The filter goes in front of the chain, so the colour tags are set before scale reads the
  // frame.
  prepend_video_filter(cmd, "setparams=colorspace=bt709");
  EXPECT_EQ(cmd[6], "setparams=colorspace=bt709,scale=320:round(320/dar):flags=lanczos,setsar=1");
  test::TempDir d;
  test::write_file(d / "one.jpg", "x");
  test::write_file(d / "none.jpg", "");
  // Exit code 0 alone is not enough: ffmpeg can end well after a seek past the last picture and
  // write nothing, so the file must also exist and hold bytes.
  EXPECT_TRUE(thumb_written(0, d / "one.jpg"));
  EXPECT_FALSE(thumb_written(1, d / "one.jpg"));
  EXPECT_FALSE(thumb_written(0, d / "none.jpg"));
  EXPECT_FALSE(thumb_written(0, d / "missing.jpg"));
}

TEST_F(LocalProbingE2E, ProposableSubtitleTracks) {
  EXPECT_EQ(proposable_subtitle_tracks(samples_->mkv.string()),
            (Json{{{"code", "0"}, {"name", "English"}, {"language", "eng"}},
                  {{"code", "1"}, {"name", "French · Français"}, {"language", "fre"}}}));
  // No tracks and no file give the same empty list, so a caller cannot tell the two apart from
  // this answer.
  EXPECT_EQ(proposable_subtitle_tracks(samples_->gif.string()), Json::array());
  EXPECT_EQ(proposable_subtitle_tracks((*dir_ / "missing.mkv").string()), Json::array());
}

TEST_F(LocalProbingE2E, LocalFileCardCarriesThumbnailAndTracks) {
  Json film = get_local_file_info(samples_->mkv.string());
  ASSERT_EQ(film["ok"], true) << film.dump();
  EXPECT_TRUE(film["thumbnail"].get<std::string>().starts_with("data:image/jpeg;base64,/9j/"));
  EXPECT_EQ(film["thumbnails"], Json::array({film["thumbnail"]}));
  EXPECT_EQ(film["subtitles"].size(), 2u);
  EXPECT_EQ(film["subtitles"][1]["code"], "1");
  Json song = get_local_file_info(samples_->flac.string());  // the cover, though the seek passes it
  EXPECT_TRUE(song["thumbnail"].get<std::string>().starts_with("data:image/jpeg;base64,"));
  ThumbnailOptions no_ffmpeg;
  no_ffmpeg.ffmpeg = "/nonexistent/ffmpeg";
  // Only ffmpeg is missing here, so the card loses its picture: an empty text and an empty list,
  // not a list holding an empty text.
  Json bare = get_local_file_info(samples_->mkv.string(), {}, no_ffmpeg);
  EXPECT_EQ(bare["thumbnail"], "");
  EXPECT_EQ(bare["thumbnails"], Json::array());
}

TEST_F(LocalProbingE2E, OutputSpecsOfAFileAndOfAFolder) {
  Json r = get_output_specs(samples_->mkv.string(), nullptr);
  ASSERT_EQ(r["ok"], true) << r.dump();
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  // The keys are compared in order, so adding, dropping or moving one fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "specs", "container", "duration", "size", "filename", "resolvedPath",
                                            "detail"}));
  EXPECT_EQ(r["specs"][0], "H.264");
  EXPECT_EQ(r["specs"][1], "240p");
  EXPECT_EQ(r["specs"][2], "25fps");
  EXPECT_EQ(r["container"], "mkv");
  EXPECT_EQ(r["filename"], "film");
  EXPECT_EQ(r["detail"]["audio"]["channels"], 6);

  Json photo = get_output_specs(samples_->photo.string(), nullptr);
  EXPECT_EQ(photo["specs"][0], "JPEG");
  EXPECT_EQ(photo["specs"][1], "640×480");
  EXPECT_EQ(photo["duration"], 0.0);

  // Given a folder, the second argument says which file to look for, and resolvedPath tells the
  // page which one was taken.
  Json found = get_output_specs(samples_->mkv.parent_path().string(), "anim.webm");
  ASSERT_EQ(found["ok"], true) << found.dump();
  EXPECT_EQ(found["resolvedPath"], samples_->gif.string());
  test::TempDir old;
  EXPECT_EQ(get_output_specs(old.path().string(), "Other"),
            (Json{{"ok", false}, {"specs", Json::array()}, {"error", "No matching file found in directory"}}));
  EXPECT_EQ(get_output_specs((old / "missing.mp4").string(), nullptr)["error"], "File not found");

  EXPECT_EQ(output_size_text(1023), "1023B");
  EXPECT_EQ(output_size_text(1024), "1.0KB");
  // The unit is chosen before rounding: 1048575 is one byte short of a megabyte, so it stays in KB
  // and its 1023.999 is printed as 1024.0.
  EXPECT_EQ(output_size_text(1048575), "1024.0KB");
  EXPECT_EQ(output_size_text(1048576), "1.0MB");
  EXPECT_EQ(output_size_text(5LL * 1073741824), "5.00GB");
}

// A path from the page keeps its "..": through a link to a folder it names
// the linked folder's parent, which folding "link/.." away would not.
TEST_F(LocalProbingE2E, APathThroughALinkKeepsItsDotDot) {
  test::TempDir place;
  fs::create_directories(place / "real" / "sub");
  fs::copy_file(samples_->mkv, place / "real" / "film.mkv");
  fs::create_directory_symlink(place / "real" / "sub", place / "link");
  // The system follows link to real/sub, ".." leads to real, and film.mkv is there. Folding the
  // text first would give film.mkv directly under place, which does not exist.
  std::string given = (place / "link").string() + "//./../film.mkv";
  Json specs = get_output_specs(given, nullptr);
  ASSERT_EQ(specs["ok"], true) << specs.dump();
  EXPECT_EQ(specs["resolvedPath"], (place / "link" / ".." / "film.mkv").string());
  EXPECT_EQ(specs["container"], "mkv");
  EXPECT_EQ(get_media_details(given)["ok"], true);

  struct Case {
    const char* text;
    const char* normal;
  };
  // Doubled slashes, "." parts and a closing slash go, ".." stays, and an empty path becomes ".".
  for (const Case& c :
       {Case{"a//b/./c/", "a/b/c"}, Case{"/x/../y", "/x/../y"}, Case{"./a", "a"}, Case{"", "."}, Case{".", "."}})
    EXPECT_EQ(path_as_given(c.text).string(), c.normal) << c.text;
}

}  // namespace
}  // namespace vesk
