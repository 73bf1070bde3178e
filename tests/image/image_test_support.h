#pragma once
// The image conversion on a real job engine and a recording page, with
// pictures made by the real ffmpeg and read back with ffprobe.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/image/image_conversion.h"
#include "platform/process.h"
#include "tests/jobs/job_test_support.h"
#include "tests/support/media.h"
#include "tests/support/scoped_env.h"

namespace vesk {

namespace fs = std::filesystem;

// What ffprobe says of a picture's first stream.
struct PictureFacts {
  std::string codec;
  long long width = 0, height = 0;
  std::string pix_fmt;
};

inline PictureFacts picture_facts(const fs::path& path) {
  process::RunResult r = process::run_capture({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                               "stream=codec_name,width,height,pix_fmt", "-of", "json", path.string()});
  Json j = Json::parse(r.out.empty() ? "{}" : r.out, nullptr, false);
  PictureFacts f;
  if (!j.is_object() || !j.contains("streams") || j["streams"].empty()) return f;
  const Json& s = j["streams"][0];
  f.codec = s.value("codec_name", "");
  f.width = s.value("width", 0LL);
  f.height = s.value("height", 0LL);
  f.pix_fmt = s.value("pix_fmt", "");
  return f;
}

// The mean grey level (0-255) of a picture's first frame.
inline int mean_grey(const fs::path& path) {
  process::RunResult r = process::run_capture({"ffmpeg", "-v", "error", "-i", path.string(), "-frames:v", "1", "-vf",
                                               "format=rgb24,scale=1:1:flags=area,format=gray", "-f", "rawvideo", "-"});
  return r.out.empty() ? -1 : static_cast<unsigned char>(r.out[0]);
}

// Pictures: opaque, and with alpha at a quarter (transparent for a GIF).
inline void make_picture(const fs::path& out, bool alpha, const std::string& size = "64x48") {
  std::string filter = "testsrc2=s=" + size + ":d=1";
  if (alpha) filter += ",format=rgba,colorchannelmixer=aa=0.25";
  test::ffmpeg_generate(out, {"-f", "lavfi", "-i", filter, "-frames:v", "1", "-update", "1"});
}

class ImageConversionTest : public jobs::JobEngineTest {
 protected:
  ImageConversionTest() {
    fs::create_directories(dir / "tmp");
    engine->neighbours.record_run_command = [this](const std::vector<std::string>& argv) {
      std::lock_guard lock(mutex);
      commands.push_back(argv);
    };
  }

  Json convert(const Json& params, std::pair<double, double> range = {0, 100}, bool job_begun = false) {
    ImageConversionRequest request;
    request.params = params;
    request.progress_range = range;
    request.job_begun = job_begun;
    return run_image_conversion(*engine, request, tools);
  }
  std::vector<Json> completions() const { return page.events("onComplete"); }
  std::vector<std::vector<std::string>> recorded() {
    std::lock_guard lock(mutex);
    return commands;
  }
  // Files left in `folder` whose names begin with `prefix`.
  static std::vector<fs::path> entries(const fs::path& folder, const std::string& prefix = "") {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
      if (e.path().filename().string().rfind(prefix, 0) == 0) found.push_back(e.path());
    return found;
  }

  ImageConversionTools tools;
  // The test's own temporary folder: what is left there is the test's.
  test::ScopedEnv tmpdir{"TMPDIR", (dir / "tmp").string()};
  std::mutex mutex;
  std::vector<std::vector<std::string>> commands;
};

}  // namespace vesk
