/*
 * Measures the loudness of several frequency bands over time and packs it into one string. A
 * single ffmpeg run splits the sound into one filter chain per band, and each chain prints its
 * levels to its own text file in a temporary working directory. Those files are then read back,
 * each level is reduced to 0..35, and the bands are interleaved slice by slice. The file names in
 * the filter graph and those read back must stay the same.
 */
#include "app/previews/audio_spectrum.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "app/core/private_temp.h"
#include "app/core/result.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/info/probing/stream_probe.h"
#include "app/tools/binaries.h"
#include "platform/process.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

constexpr int kSampleRate = 44100;
constexpr std::string_view kLevelPrefix = "lavfi.astats.Overall.RMS_level=";
// One character per level: its position is the value, from '0' for 0 to 'z' for 35, so the length
// must match the range of spectrum_level.
constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";

std::vector<int> read_band(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::vector<int> levels;
  // The metadata filter prints other lines too, such as frame times; only those with the level key
  // count, one per slice.
  for (const std::string& line : split_lines_unicode(utf8_with_replacement(text.str())))
    if (line.starts_with(kLevelPrefix)) levels.push_back(spectrum_level(line.substr(line.find('=') + 1)));
  return levels;
}

}  // namespace

int spectrum_level(std::string_view db_text) {
  std::string text = trim(db_text);
  double db = 0;
  try {
    std::size_t used = 0;
    db = std::stod(text, &used);
    // Text with anything after the number is refused whole, not read up to that point.
    if (used != text.size()) return 0;
  } catch (const std::exception&) {
    return 0;
  }
  if (std::isnan(db) || db == -std::numeric_limits<double>::infinity()) return 0;
  // -50 dB or less gives 0 and -5 dB or more gives 35; -20 dB gives 23.33, so 23. Clamping comes
  // before the cast because an infinite double cannot be converted to int.
  double level = std::nearbyint((db + 50.0) / 45.0 * 35.0);  // the default rounding mode: half to even
  return static_cast<int>(std::clamp(level, 0.0, 35.0));
}

std::string spectrum_filter_graph() {
  const int n = static_cast<int>(kSpectrumBands.size());
  // 44100 / 20 makes slices of 2205 samples, and p=0 leaves the last one short instead of padding
  // it with silence. A new frame rate should divide 44100 exactly, or the slices drift from the
  // stated fps.
  std::string graph = "[0:a:0]aformat=sample_fmts=fltp:sample_rates=" + std::to_string(kSampleRate) +
                      ":channel_layouts=mono,asetnsamples=n=" + std::to_string(kSampleRate / kSpectrumFps) +
                      ":p=0,asplit=" + std::to_string(n);
  for (int i = 0; i < n; ++i) graph += "[a" + std::to_string(i) + "]";
  for (int i = 0; i < n; ++i) {
    const std::string b = std::to_string(i);
    graph += ";[a";
    graph += b;
    graph += "]bandpass=f=";
    graph += std::to_string(kSpectrumBands[static_cast<std::size_t>(i)]);
    // reset=1 restarts the statistics at every frame, so each printed level describes its own
    // slice and not the file so far. The output name is relative and lands in the process's
    // working directory.
    graph += ":width_type=o:w=1.2,astats=metadata=1:reset=1,ametadata=print:key=lavfi.astats.Overall.RMS_level:file=b";
    graph += b;
    graph += ".txt[o";
    graph += b;
    graph += "]";
  }
  return graph;
}

Json audio_spectrum(const std::string& path) {
  std::error_code ec;
  if (path.empty() || !fs::is_regular_file(path, ec)) return error_result("File not found");
  const std::size_t n = kSpectrumBands.size();
  std::vector<std::vector<int>> columns;
  try {
    PrivateTempDir work("vesk_spectre_");
    std::vector<std::string> argv = {
        resolved_binary_path("ffmpeg"), "-nostdin", "-v", "error", "-i", media_input_arg(path), "-filter_complex",
        spectrum_filter_graph()};
    // Each labelled output of the graph needs a destination; the null format discards the sound,
    // as only the printed levels matter.
    for (std::size_t i = 0; i < n; ++i)
      argv.insert(argv.end(), {"-map", "[o" + std::to_string(i) + "]", "-f", "null", "-"});
    process::SpawnOptions options;
    // This is what puts the b0.txt, b1.txt... files of the graph where read_band looks for them.
    options.cwd = work.path();
    process::RunResult r = process::run_capture(argv, kSpectrumTimeout, std::nullopt, options);
    if (r.timed_out) return error_result("ffmpeg did not finish within 300 s");
    if (r.exit_code != 0) return error_result(utf8_suffix(utf8_with_replacement(r.err), 300));
    for (std::size_t i = 0; i < n; ++i) columns.push_back(read_band(work.path() / ("b" + std::to_string(i) + ".txt")));
  } catch (const std::exception& e) {
    return error_result(e.what());
  }
  std::size_t slices = columns.empty() ? 0 : columns[0].size();
  // Cut to the shortest band, so that the packing loop never reads past a column's end; a band
  // without levels gives an empty string.
  for (const auto& column : columns) slices = std::min(slices, column.size());
  std::string levels;
  levels.reserve(slices * n);
  // The level of band b in slice t is at position t * n + b: with 7 bands, slice 2 starts at
  // character 14.
  for (std::size_t t = 0; t < slices; ++t)
    for (std::size_t b = 0; b < n; ++b) levels.push_back(kDigits[static_cast<std::size_t>(columns[b][t])]);
  return Json{{"ok", true}, {"fps", kSpectrumFps}, {"bands", n}, {"levels", levels}};
}

}  // namespace vesk
