/*
 * Makes one source image, converts it to each requested container and writes the same camera tags
 * into the results. Most kinds are collected and tagged together in one exiftool run at the end.
 * HEIC differs: its tags go into an intermediate JPEG before encoding.
 */
#include "tests/support/tagged_photos.h"

#include <stdexcept>

#include "platform/process.h"
#include "tests/support/media.h"
#include "tests/support/media_info_samples.h"

namespace vesk::test {

namespace fs = std::filesystem;

namespace {

// "-overwrite_original" stops exiftool from leaving backup copies. Coordinates are positive, with
// the hemisphere in the Ref tags, and the "#" writes orientation 6 as a raw number instead of a
// description.
const std::vector<std::string> kCameraTags = {"-q",
                                              "-overwrite_original",
                                              "-Make=Canon",
                                              "-Model=Canon EOS R5",
                                              "-ExposureTime=1/250",
                                              "-FNumber=2.8",
                                              "-ISO=400",
                                              "-FocalLength=35",
                                              "-DateTimeOriginal=2024:05:14 10:20:30",
                                              "-GPSLatitude=48.85837",
                                              "-GPSLatitudeRef=N",
                                              "-GPSLongitude=2.294481",
                                              "-GPSLongitudeRef=E",
                                              "-Orientation#=6"};

}  // namespace

std::map<std::string, fs::path> make_tagged_photos(const fs::path& dir, const std::vector<std::string>& kinds) {
  fs::create_directories(dir);
  fs::path source = dir / "source.png";
  ffmpeg_generate(source, {"-f", "lavfi", "-i", "testsrc2=size=320x240", "-frames:v", "1"});
  std::map<std::string, fs::path> out;
  // Starts as the shared options; the loop appends a file name for each photo still to be tagged.
  std::vector<std::string> tag = kCameraTags;
  for (const std::string& kind : kinds) {
    // Only the file name is shortened: kind "tiff" is stored in photo.tif but keeps "tiff" as its
    // key in the map.
    fs::path file = dir / ("photo." + (kind == "tiff" ? std::string("tif") : kind));
    if (kind == "png") {
      fs::copy_file(source, file, fs::copy_options::overwrite_existing);
    } else if (kind == "webp" || kind == "tiff") {
      ffmpeg_generate(file, {"-i", source.string()});
    } else if (kind == "dng") {
      fs::path tiff = dir / "dng_source.tif";
      ffmpeg_generate(tiff, {"-i", source.string()});
      // The version tag goes in while the file is still named .tif, and the rename follows. The
      // camera tags come with the final run.
      run_exiftool({"-q", "-overwrite_original", "-DNGVersion=1.4.0.0", tiff.string()});
      fs::rename(tiff, file);
    } else if (kind == "jp2") {
      ffmpeg_generate(file, {"-i", source.string(), "-c:v", "libopenjpeg"});
    } else if (kind == "avif") {
      ffmpeg_generate(file, {"-i", source.string(), "-c:v", "libaom-av1", "-cpu-used", "8", "-still-picture", "1"});
    } else if (kind == "heic") {
      // heif-enc carries the EXIF of a JPEG it encodes.
      fs::path jpeg = dir / "heic_source.jpg";
      ffmpeg_generate(jpeg, {"-i", source.string(), "-q:v", "2"});
      run_exiftool([&] {
        // Copies kCameraTags rather than `tag`, which may already list the files of earlier kinds.
        std::vector<std::string> args = kCameraTags;
        args.push_back(jpeg.string());
        return args;
      }());
      auto run = process::run_capture({"heif-enc", "-q", "60", "-t", "96", jpeg.string(), "-o", file.string()},
                                      std::chrono::seconds(60));
      if (run.exit_code != 0) throw std::runtime_error("heif-enc failed: " + run.err + run.out);
      out[kind] = file;
      // Skips the append below, since this photo already carries its tags from the JPEG.
      continue;
    } else {
      // An unknown kind ends the call before the final run, so photos made earlier in the loop
      // stay on disk without their camera tags.
      throw std::invalid_argument("no tagged photo of kind " + kind);
    }
    tag.push_back(file.string());
    out[kind] = file;
  }
  // A longer list means at least one file was added. With no kinds, or only "heic", exiftool would
  // have no file to work on.
  if (tag.size() > kCameraTags.size()) run_exiftool(tag);
  return out;
}

}  // namespace vesk::test
