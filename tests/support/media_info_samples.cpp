/*
 * Builds six small media files by running ffmpeg and exiftool, so that what they contain is known
 * in advance. make_media_info_samples creates the folders, runs the makers and the two plain
 * ffmpeg commands one after the other, and returns the paths. The makers that need ingredients
 * (subtitles, chapters, a colour profile, a cover) write them to a separate folder first and then
 * combine them. A tool that fails throws, so paths come back only after every command has
 * succeeded.
 */
#include "tests/support/media_info_samples.h"

#include <stdexcept>

#include "platform/process.h"
#include "tests/support/image_builders.h"
#include "tests/support/media.h"
#include "tests/support/temp_dir.h"

namespace vesk::test {

namespace fs = std::filesystem;

namespace {

// The -map options count the inputs in the order of their -i options: 0 picture, 1 tone, 2 and 3
// subtitles, 4 chapter file. An input added in between shifts these numbers. The sine source is
// mono; -ac 6 spreads it over six channels.
void make_mkv(const fs::path& dir, const fs::path& out) {
  write_file(dir / "eng.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n2\n00:00:01,500 --> 00:00:02,500\nAgain\n");
  write_file(dir / "fre.srt", "1\n00:00:00,000 --> 00:00:01,000\nBonjour\n");
  // A time base of 1/1000 makes START and END milliseconds: the chapters cover 0-1 s, 1-2 s and
  // 2-3 s, which together fill the 3 s of picture.
  write_file(dir / "chapters.txt",
             ";FFMETADATA1\ntitle=Sample film\n"
             "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=Opening\n"
             "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Middle\n"
             "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2000\nEND=3000\ntitle=End\n");
  // clang-format off
  ffmpeg_generate(out, {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3",
                        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=3",
                        "-i", (dir / "eng.srt").string(), "-i", (dir / "fre.srt").string(),
                        "-i", (dir / "chapters.txt").string(),
                        "-map", "0:v", "-map", "1:a", "-map", "2:s", "-map", "3:s",
                        "-map_metadata", "4", "-map_chapters", "4",
                        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                        "-c:a", "aac", "-ac", "6", "-c:s", "srt",
                        "-metadata:s:s:0", "language=eng", "-metadata:s:s:1", "language=fre",
                        "-metadata:s:s:1", "title=Français", "-disposition:s:0", "default",
                        "-disposition:s:1", "0"});
  // clang-format on
}

// master-display counts chromaticity in steps of 0.00002 and luminance in steps of 0.0001 cd/m²:
// G(13250,34500) is x 0.265, y 0.690, and L(10000000,50) is 1000 down to 0.005 cd/m².
void make_hdr10(const fs::path& out) {
  // clang-format off
  ffmpeg_generate(out, {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=24:duration=0.5",
                        "-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le",
                        "-x265-params",
                        "log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:"
                        "master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,50):"
                        "max-cll=1000,400:hdr10=1:repeat-headers=1",
                        "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc",
                        "-tag:v", "hvc1"});
  // clang-format on
}

// ffmpeg must write the JPEG first, as exiftool then edits that file in place; without
// -overwrite_original it would leave a backup copy beside it.
void make_photo(const fs::path& dir, const fs::path& out) {
  ffmpeg_generate(out, {"-f", "lavfi", "-i", "testsrc2=size=640x480", "-frames:v", "1", "-q:v", "3"});
  fs::path icc = dir / "profile.icc";
  write_file(icc, icc_profile({{"desc", icc_desc("Vesk Test RGB")}}));
  // Hemisphere and altitude reference are tags of their own, so the coordinates are given without
  // a sign. "<=" makes exiftool read the value from a file, which is why the profile is written
  // before this call.
  run_exiftool({"-q", "-overwrite_original", "-Make=Canon", "-Model=Canon EOS R5", "-LensModel=RF 24-105mm",
                "-DateTimeOriginal=2024:05:14 10:20:30", "-ExposureTime=1/250", "-FNumber=2.8", "-ISO=100",
                "-FocalLength=50", "-GPSLatitude=48.858370", "-GPSLatitudeRef=N", "-GPSLongitude=2.294481",
                "-GPSLongitudeRef=E", "-GPSAltitude=35", "-GPSAltitudeRef=0", "-ICC_Profile<=" + icc.string(),
                out.string()});
}

void make_flac(const fs::path& dir, const fs::path& out) {
  fs::path cover = dir / "cover.jpg";
  // The cover is a single JPEG frame, which the next command copies unchanged and marks as an
  // attached picture, so that it is not an ordinary video track.
  ffmpeg_generate(cover, {"-f", "lavfi", "-i", "testsrc2=size=200x200", "-frames:v", "1"});
  // clang-format off
  ffmpeg_generate(out, {"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=44100:duration=2", "-i", cover.string(),
                        "-map", "0:a", "-map", "1:v", "-c:a", "flac", "-c:v", "copy",
                        "-disposition:v", "attached_pic", "-metadata", "title=Sample song",
                        "-metadata", "artist=Vesk Band", "-metadata", "album=Tests"});
  // clang-format on
}

}  // namespace

void run_exiftool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"exiftool"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = process::run_capture(argv, std::chrono::seconds(60));
  if (r.exit_code != 0) throw std::runtime_error("exiftool failed: " + r.err + r.out);
}

MediaInfoSamples make_media_info_samples(const fs::path& dir) {
  fs::create_directories(dir);
  fs::path work = dir / "sources";
  fs::create_directories(work);
  // The values go to the fields by position, so their order must follow the declaration of the
  // struct.
  MediaInfoSamples s{dir / "film.mkv",  dir / "hdr10.mp4", dir / "photo.jpg",
                     dir / "anim.webp", dir / "anim.gif",  dir / "song.flac"};
  make_mkv(work, s.mkv);
  make_hdr10(s.hdr10);
  make_photo(work, s.photo);
  // 0.96 s at 25 frames a second gives 24 frames of 40 ms.
  ffmpeg_generate(s.webp, {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=0.96", "-c:v", "libwebp",
                           "-loop", "0", "-lossless", "0"});
  ffmpeg_generate(s.gif, {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=1"});
  make_flac(work, s.flac);
  return s;
}

}  // namespace vesk::test
