#pragma once
// A GIF conversion on the job engine and a recording page, with the system
// temporary folder redirected into the test's own folder (so what a
// conversion leaves there can be listed), and readers of a GIF's facts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/regex.h"
#include "app/gif/gif_conversion.h"
#include "platform/process.h"
#include "tests/jobs/job_test_support.h"
#include "tests/support/scoped_env.h"

namespace vesk::gif {

class GifConversionTest : public jobs::JobEngineTest {
 protected:
  GifConversionTest() {
    std::filesystem::create_directories(dir / "tmp");
    engine->neighbours.record_run_command = [this](const std::vector<std::string>& argv) {
      std::lock_guard lock(runs_mutex);
      runs.push_back(argv);
    };
  }

  Json convert(Json params, ProgressScale range = {}, const GifServices& services = {}) {
    return run_gif_conversion(*engine, params, range, services);
  }
  // The files and folders left in the temporary folder.
  std::vector<std::string> temp_left() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir / "tmp")) out.push_back(e.path().filename().string());
    return out;
  }
  size_t run_count() {
    std::lock_guard lock(runs_mutex);
    return runs.size();
  }

  test::ScopedEnv tmpdir{"TMPDIR", (dir / "tmp").string()};
  std::mutex runs_mutex;
  std::vector<std::vector<std::string>> runs;
};

// What gifsicle --info and ffprobe say of a GIF.
struct GifFacts {
  int frames = 0;
  int width = 0;
  int height = 0;
  bool loops_forever = false;
  int local_color_tables = 0;
  std::string info;  // gifsicle's text
};
inline GifFacts gif_facts(const std::filesystem::path& gif) {
  GifFacts f;
  process::RunResult info = process::run_capture({"gifsicle", "--info", gif.string()});
  f.info = info.out;
  static const Regex images(R"((\d+) images)");
  if (auto m = images.search(info.out)) f.frames = std::stoi(m->str(1));
  else if (info.out.find("1 image") != std::string::npos) f.frames = 1;
  f.loops_forever = info.out.find("loop forever") != std::string::npos;
  for (size_t at = 0; (at = info.out.find("local color table", at)) != std::string::npos; ++at) ++f.local_color_tables;
  process::RunResult probe = process::run_capture({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                                   "stream=width,height", "-of", "csv=p=0", gif.string()});
  if (auto comma = probe.out.find(','); comma != std::string::npos) {
    f.width = std::stoi(probe.out.substr(0, comma));
    f.height = std::stoi(probe.out.substr(comma + 1));
  }
  return f;
}

// Each decoded frame shrunk to 16x16 grey pixels, in order: a likeness that
// does not depend on the palette a GIF was given.
inline std::vector<std::string> grey_thumbnails(const std::filesystem::path& gif) {
  process::RunResult r = process::run_capture({"ffmpeg", "-v", "error", "-i", gif.string(), "-vsync", "passthrough",
                                               "-vf", "scale=16:16", "-pix_fmt", "gray", "-f", "rawvideo", "-"});
  std::vector<std::string> out;
  for (size_t at = 0; at + 256 <= r.out.size(); at += 256) out.push_back(r.out.substr(at, 256));
  return out;
}
// The mean absolute difference of two grey thumbnails (0..255).
inline double grey_distance(const std::string& a, const std::string& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    sum += std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]));
  return a.empty() ? 255 : sum / static_cast<double>(a.size());
}

}  // namespace vesk::gif
