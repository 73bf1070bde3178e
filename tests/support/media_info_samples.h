#pragma once
// The sample files of the Media Info tests, made at test time with the real
// ffmpeg and exiftool: a Matroska film with 5.1 sound, two subtitle tracks
// and chapters, an HDR10 clip, a camera photo with EXIF, GPS and an ICC
// profile, an animated WebP, a GIF and a FLAC song with cover art.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vesk::test {

struct MediaInfoSamples {
  std::filesystem::path mkv;    // H.264 320x240 25 fps, AAC 5.1 48 kHz, SRT eng + fre, 3 chapters, 3 s
  std::filesystem::path hdr10;  // HEVC Main 10 PQ/BT.2020, mastered on a Display P3 screen, MaxCLL 1000
  std::filesystem::path photo;  // JPEG 640x480: Canon EOS R5, GPS 48.858370 N 2.294481 E, ICC "Vesk Test RGB"
  std::filesystem::path webp;   // 24 frames of 40 ms, 160x120
  std::filesystem::path gif;    // 10 frames of 100 ms, 160x120
  std::filesystem::path flac;   // 2 s tone at 44.1 kHz with a JPEG cover and title/artist tags
};

inline constexpr double kSamplePhotoLatitude = 48.858370;
inline constexpr double kSamplePhotoLongitude = 2.294481;

// Writes the six files into `dir` (created when missing).
MediaInfoSamples make_media_info_samples(const std::filesystem::path& dir);

// A test suite whose tests share one set of samples, made once for the
// suite in a temporary folder (dir_) that goes with it.
class MediaInfoSamplesSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    samples_ = std::make_unique<MediaInfoSamples>(make_media_info_samples(dir_->path() / "samples"));
  }
  static void TearDownTestSuite() {
    samples_.reset();
    dir_.reset();
  }
  static inline std::unique_ptr<TempDir> dir_;
  static inline std::unique_ptr<MediaInfoSamples> samples_;
};

// Runs exiftool with `args`; throws with its message when it fails.
void run_exiftool(const std::vector<std::string>& args);

}  // namespace vesk::test
