// The Media Info analysis of 20 varied local files (video, HDR, audio,
// photos, animations) against the two tools a user would reach for, on the
// same files in the same run: "mediainfo --Output=JSON <file>" and
// "exiftool -j <file>", one process per file. The analysis reads files
// in-process through the ffmpeg libraries; BM_GetMediaDetailsWithProber is
// the same analysis made to run the system's ffprobe (under another name)
// instead. Each benchmark's time is the whole set of 20; per file is that
// divided by 20.
#include <benchmark/benchmark.h>

#include "app/core/folders.h"
#include "app/info/details/media_details.h"
#include "platform/process.h"
#include "tests/support/media.h"
#include "tests/support/media_info_samples.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

struct Files {
  Files() {
    // The program's resource folder is the build folder, where the module
    // of in-process reading lies (lib/): the bench's own folder is below it.
    AppFolders folders = app_folders();
    folders.base_dir = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
    set_app_folders(folders);
    test::MediaInfoSamples s = test::make_media_info_samples(dir.path());
    paths = {s.mkv, s.hdr10, s.photo, s.webp, s.gif, s.flac};
    auto add = [&](const std::string& name, const std::vector<std::string>& args) {
      test::ffmpeg_generate(dir / name, args);
      paths.push_back(dir / name);
    };
    const std::vector<std::string> clip{"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=4",
                                        "-f", "lavfi", "-i", "sine=frequency=500:sample_rate=48000:duration=4"};
    auto with = [&](std::vector<std::string> tail) {
      std::vector<std::string> args = clip;
      args.insert(args.end(), tail.begin(), tail.end());
      return args;
    };
    const std::vector<std::string> tone{"-f", "lavfi", "-i", "sine=frequency=700:sample_rate=44100:duration=5"};
    auto audio = [&](std::vector<std::string> tail) {
      std::vector<std::string> args = tone;
      args.insert(args.end(), tail.begin(), tail.end());
      return args;
    };
    const std::vector<std::string> picture{"-f", "lavfi", "-i", "testsrc2=size=800x600", "-frames:v", "1"};
    auto still = [&](std::vector<std::string> tail) {
      std::vector<std::string> args = picture;
      args.insert(args.end(), tail.begin(), tail.end());
      return args;
    };
    add("clip.mp4", with({"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest"}));
    add("clip.webm", with({"-c:v", "libvpx-vp9", "-deadline", "realtime", "-c:a", "libopus", "-shortest"}));
    add("clip.mov", with({"-c:v", "mpeg4", "-c:a", "pcm_s16le", "-shortest"}));
    add("clip.avi", with({"-c:v", "mpeg4", "-c:a", "mp3", "-shortest"}));
    add("clip.ts", with({"-c:v", "mpeg2video", "-c:a", "mp2", "-shortest"}));
    add("song.mp3", audio({"-c:a", "libmp3lame", "-metadata", "title=Bench", "-metadata", "artist=Vesk"}));
    add("song.m4a", audio({"-c:a", "aac"}));
    add("song.ogg", audio({"-c:a", "libopus"}));
    add("song.wav", audio({"-c:a", "pcm_s24le"}));
    add("picture.png", still({}));
    add("picture.bmp", still({}));
    add("picture.tiff", still({}));
    add("picture.webp", still({"-c:v", "libwebp"}));
    add("portrait.jpg", still({"-q:v", "4"}));
  }
  test::TempDir dir;
  std::vector<fs::path> paths;
};

const Files& files() {
  static const Files* f = new Files();  // made once, kept for the run
  return *f;
}

void run_tool(std::vector<std::string> argv, const std::vector<fs::path>& inputs) {
  for (const fs::path& p : inputs) argv.push_back(p.string());
  auto r = process::run_capture(argv, std::chrono::seconds(60));
  if (r.exit_code != 0 || r.out.empty()) throw std::runtime_error(argv.front() + " failed on " + argv.back());
  benchmark::DoNotOptimize(r.out);
}

void BM_GetMediaDetails(benchmark::State& state) {
  const Files& f = files();
  for (auto _ : state) {
    for (const fs::path& p : f.paths) {
      Json d = get_media_details(p.string());
      if (d["ok"] != true) state.SkipWithError(("analysis failed: " + p.string()).c_str());
      benchmark::DoNotOptimize(d);
    }
  }
  state.counters["files"] = static_cast<double>(f.paths.size());
}
BENCHMARK(BM_GetMediaDetails)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_GetMediaDetailsWithProber(benchmark::State& state) {
  const Files& f = files();
  fs::path prober = f.dir / "ffprobe";
  if (!fs::exists(fs::symlink_status(prober))) fs::create_symlink(ffprobe_program(), prober);
  FfprobeOptions probe{prober.string(), {}};
  for (auto _ : state) {
    for (const fs::path& p : f.paths) {
      Json d = get_media_details(p.string(), probe);
      if (d["ok"] != true) state.SkipWithError(("analysis failed: " + p.string()).c_str());
      benchmark::DoNotOptimize(d);
    }
  }
  state.counters["files"] = static_cast<double>(f.paths.size());
}
BENCHMARK(BM_GetMediaDetailsWithProber)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// Each tool once per file (what a program that shells out per file pays), and
// once for all the files (the tool's own cost without its start-up: the fair anchor).
void run_per_file(benchmark::State& state, const std::vector<std::string>& argv) {
  const Files& f = files();
  for (auto _ : state)
    for (const fs::path& p : f.paths) run_tool(argv, {p});
  state.counters["files"] = static_cast<double>(f.paths.size());
}

void run_all_at_once(benchmark::State& state, const std::vector<std::string>& argv) {
  const Files& f = files();
  for (auto _ : state) run_tool(argv, f.paths);
  state.counters["files"] = static_cast<double>(f.paths.size());
}

void BM_MediainfoJson(benchmark::State& state) { run_per_file(state, {"mediainfo", "--Output=JSON"}); }
BENCHMARK(BM_MediainfoJson)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_MediainfoJsonOneProcess(benchmark::State& state) { run_all_at_once(state, {"mediainfo", "--Output=JSON"}); }
BENCHMARK(BM_MediainfoJsonOneProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_ExiftoolJson(benchmark::State& state) { run_per_file(state, {"exiftool", "-j"}); }
BENCHMARK(BM_ExiftoolJson)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_ExiftoolJsonOneProcess(benchmark::State& state) { run_all_at_once(state, {"exiftool", "-j"}); }
BENCHMARK(BM_ExiftoolJsonOneProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace
}  // namespace vesk
