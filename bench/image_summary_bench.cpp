// Technical summaries of 1,000 JPEG photos read with our own header
// readers (density, ICC profile name, frame type, quality estimate). The
// photos come from VESK_BENCH_JPEG_DIR (bench/image_summary.sh fills it and
// times exiftool -fast on the same files), or are made here with ffmpeg
// and exiftool when it is unset.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/info/images/image_technical.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

void run(const std::vector<std::string>& argv) {
  auto r = vesk::process::run_capture(argv, std::chrono::seconds(120));
  if (r.exit_code != 0) throw std::runtime_error(argv[0] + " failed: " + r.err);
}

// Ten camera-like photos (EXIF with a thumbnail, GPS, an ICC profile,
// different qualities and processes), copied to 1,000 files.
fs::path make_photos() {
  fs::path dir = fs::temp_directory_path() / ("vesk-bench-jpeg-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path thumb = dir / "thumb.jpg";
  run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=160x120", "-frames:v",
       "1", thumb.string()});
  for (int i = 0; i < 10; ++i) {
    fs::path base = dir / ("base" + std::to_string(i) + ".jpg");
    run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "testsrc2=s=1024x768:r=1:d=" + std::to_string(i + 1), "-update", "1", "-q:v", std::to_string(2 + i),
         base.string()});
    run({"exiftool", "-q", "-overwrite_original", "-Make=Canon", "-Model=Canon EOS R5", "-ExposureTime=1/250",
         "-FNumber=2.8", "-ISO=100", "-FocalLength=50", "-GPSLatitude=48.8567", "-GPSLongitude=2.3508",
         "-ThumbnailImage<=" + thumb.string(), base.string()});
    for (int copy = 0; copy < 100; ++copy)
      fs::copy_file(base, dir / ("photo" + std::to_string(i * 100 + copy) + ".jpg"));
    fs::remove(base);
  }
  fs::remove(thumb);
  return dir;
}

struct PhotoSet {
  PhotoSet() {
    const char* given = std::getenv("VESK_BENCH_JPEG_DIR");
    dir = given && *given ? fs::path(given) : make_photos();
    owned = !(given && *given);
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().extension() == ".jpg") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
  }
  ~PhotoSet() {
    if (owned) fs::remove_all(dir);
  }
  fs::path dir;
  bool owned = false;
  std::vector<fs::path> files;
};

const PhotoSet& photos() {
  static PhotoSet set;
  return set;
}

void BM_JpegSummaries(benchmark::State& state) {
  const auto& files = photos().files;
  for (auto _ : state)
    for (const fs::path& file : files)
      benchmark::DoNotOptimize(
          vesk::media_info_image_technical(file, "mjpeg", "yuvj420p", "Baseline", nullptr, std::nullopt, std::nullopt));
  state.counters["files"] = double(files.size());
  state.SetItemsProcessed(int64_t(files.size()) * state.iterations());
}
BENCHMARK(BM_JpegSummaries)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
