// Cost of labelling one stream, and the subtitle languages of a selection of
// Matroska files with the pool of four ffprobe runs against one run after
// another.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "app/info/labels/media_labels.h"
#include "platform/process.h"

namespace {

using vesk::Json;
namespace fs = std::filesystem;

// Parsed on the first call and returned by reference from a function-local static, so a caller
// that fetches it before its timing loop measures only the labelling, not the JSON parsing.
const Json& hdr_stream() {
  static const Json stream = Json::parse(R"json({
    "index": 0, "codec_name": "hevc", "profile": "Main 10", "codec_type": "video", "width": 3840, "height": 2160,
    "sample_aspect_ratio": "1:1", "pix_fmt": "yuv420p10le", "level": 153, "color_space": "bt2020nc",
    "color_transfer": "smpte2084", "color_primaries": "bt2020", "field_order": "progressive",
    "r_frame_rate": "24000/1001", "avg_frame_rate": "24000/1001", "start_time": "0.000000",
    "tags": {"BPS": "18000000", "ENCODER": "Lavc59.37.100 libx265", "HANDLER_NAME": "VideoHandler"},
    "disposition": {"default": 1, "forced": 0, "hearing_impaired": 0, "attached_pic": 0},
    "side_data_list": [
      {"side_data_type": "DOVI configuration record", "dv_profile": 8, "dv_level": 6, "rpu_present_flag": 1,
       "el_present_flag": 0, "bl_present_flag": 1, "dv_bl_signal_compatibility_id": 1},
      {"side_data_type": "Mastering display metadata", "red_x": "35400/50000", "red_y": "14600/50000",
       "green_x": "8500/50000", "green_y": "39850/50000", "blue_x": "6550/50000", "blue_y": "2300/50000",
       "min_luminance": "50/10000", "max_luminance": "10000000/10000"},
      {"side_data_type": "Content light level metadata", "max_content": 1000, "max_average": 400}]})json");
  return stream;
}

// Everything the Media Info analysis asks of one video stream.
void BM_LabelOneVideoStream(benchmark::State& state) {
  const Json& stream = hdr_stream();
  for (auto _ : state) {
    // Width, height and display aspect are dereferenced below with no check, so the sample stream
    // must keep dimensions from which all three can be worked out; here 3840x2160 with square
    // pixels.
    auto geometry = vesk::media_info_geometry(stream);
    // Nothing reads these labels, so each result goes through DoNotOptimize to keep the compiler
    // from dropping the work being timed.
    benchmark::DoNotOptimize(vesk::media_info_aspect_label(*geometry.display_aspect));
    benchmark::DoNotOptimize(vesk::resolution_badge(*geometry.width, *geometry.height));
    benchmark::DoNotOptimize(vesk::media_info_frame_rate(stream));
    benchmark::DoNotOptimize(vesk::media_info_bit_depth_from_pix_fmt("yuv420p10le", stream["bits_per_raw_sample"]));
    benchmark::DoNotOptimize(vesk::media_info_chroma_from_pix_fmt("yuv420p10le"));
    for (const char* kind : {"primaries", "transfer", "matrix"})
      benchmark::DoNotOptimize(vesk::media_info_color_label(kind, stream["color_primaries"]));
    benchmark::DoNotOptimize(vesk::media_info_hdr_label(stream));
    benchmark::DoNotOptimize(vesk::media_info_side_data_fields(stream));
    benchmark::DoNotOptimize(vesk::media_info_disposition_fields(stream["disposition"]));
    benchmark::DoNotOptimize(vesk::media_info_extra_tag_fields(stream["tags"], vesk::kMediaInfoStreamTagLabels));
    benchmark::DoNotOptimize(vesk::media_info_stream_bitrate(stream));
    benchmark::DoNotOptimize(vesk::media_info_level_label(stream["codec_name"], stream["level"]));
  }
}
BENCHMARK(BM_LabelOneVideoStream);

// Sixteen small Matroska files with two subtitle tracks each, made once and
// removed when the program ends.
class Clips {
 public:
  Clips() {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string;
    // it holds the real folder name only after the call succeeds.
    std::string pattern = (fs::temp_directory_path() / "vesk_bench_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    std::string srt = (dir_ / "cue.srt").string();
    // The doubled backslashes leave \n for the shell's printf to turn into line breaks. The single
    // cue ends at 500 ms, the length of the generated video.
    vesk::process::run_capture({"sh", "-c", "printf '1\\n00:00:00,000 --> 00:00:00,500\\nHi\\n' > " + srt});
    // The same cue file is given to ffmpeg twice, as inputs 1 and 2, and each is mapped to its own
    // track. The first track is always eng; the second is ger for even i and fre for odd, so clip0
    // has eng and ger, clip1 eng and fre.
    for (int i = 0; i < 16; ++i) {
      fs::path out = dir_ / ("clip" + std::to_string(i) + ".mkv");
      // clang-format off
      auto run = vesk::process::run_capture(
          {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x36:rate=10:duration=0.5", "-i", srt,
           "-i", srt, "-map", "0", "-map", "1", "-map", "2", "-c:v", "libx264", "-preset", "ultrafast", "-c:s", "srt",
           "-metadata:s:s:0", "language=eng", "-metadata:s:s:1", "language=" + std::string(i % 2 ? "fre" : "ger"),
           out.string()},
          std::chrono::seconds(60));
      // clang-format on
      if (run.exit_code != 0) throw std::runtime_error(run.err);
      // The separator goes before every path but the first, giving a|MULTI|b with none at either
      // end.
      selection_ += (i ? "|MULTI|" : "") + out.string();
    }
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor, which
  // would end the program.
  ~Clips() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const std::string& selection() const { return selection_; }

 private:
  fs::path dir_;
  std::string selection_;
};

// The clips are made on the first call, by whichever language benchmark runs first, and shared
// with the other. Both call this before their loops, so running ffmpeg is never timed. A static
// object rather than a leaked pointer lets the destructor run at normal exit.
const std::string& selection() {
  static const Clips clips;
  return clips.selection();
}

void BM_SelectionLanguagesPoolOfFour(benchmark::State& state) {
  const Json paths = selection();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        vesk::selection_subtitle_languages(paths, [](const Json& path) { return vesk::subtitle_track_listing(path); }));
}
BENCHMARK(BM_SelectionLanguagesPoolOfFour)->Unit(benchmark::kMillisecond);

// Does by hand what the pooled call is given as one job: split the selection, list each file's
// tracks, then merge the languages. All three steps are inside the timed loop.
void BM_SelectionLanguagesOneAfterAnother(benchmark::State& state) {
  const Json paths = selection();
  for (auto _ : state) {
    // Made anew each iteration; kept outside the loop it would grow by 16 listings a pass, and the
    // union would cost more each time.
    std::vector<Json> listings;
    for (const auto& path : vesk::selection_entries(paths))
      listings.push_back(vesk::subtitle_track_listing(Json(path)));
    benchmark::DoNotOptimize(vesk::subtitle_language_union(listings));
  }
}
BENCHMARK(BM_SelectionLanguagesOneAfterAnother)->Unit(benchmark::kMillisecond);

}  // namespace
