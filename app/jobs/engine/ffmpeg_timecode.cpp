/*
 * Prepares ffmpeg argument text before a run: one function makes the output's folder, the other
 * asks ffprobe for the source's timecode and inserts it as an option. Both find paths by pattern
 * in the unsplit text, and both treat a failure as nothing to do.
 */
#include "app/jobs/engine/ffmpeg_timecode.h"

#include <filesystem>
#include <vector>

#include "app/core/regex.h"
#include "app/core/unicode_text.h"

namespace vesk::jobs {

namespace fs = std::filesystem;

bool is_timecode(std::string_view text) {
  // "01:00:00:00" and "01:00:00.040" match, "1:00:00:00" does not.
  static const Regex pattern(R"(^\d{2}:\d{2}:\d{2}[:;.]\d{2,3}$)");
  return pattern.search(text).has_value();
}

std::optional<std::string> create_missing_output_folder(std::string_view args) {
  static const Regex output(
      R"re(["']?((?:[A-Za-z]:[\\/]|/)[^"']+\.(?:png|jpg|jpeg|tiff|mov|mp4|mkv|webm|mp3|flac|wav|m4a|gif))["']?\s*$)re",
      Regex::kIgnoreCase);
  try {
    auto m = output.search(args);
    if (!m) return std::nullopt;
    fs::path folder = fs::path(m->str(1)).parent_path();
    std::error_code ec;
    // A drive-letter path names no folder on this system.
    if (!folder.is_absolute() || fs::exists(folder, ec) || ec) return std::nullopt;
    // create_directories returns false when it made nothing, so a folder is reported only if this
    // call created it.
    if (!fs::create_directories(folder, ec) || ec) return std::nullopt;
    return folder.string();
  } catch (const std::exception&) {
    return std::nullopt;  // a refused folder only means the run reports it
  }
}

std::string with_source_timecode(std::string_view args, const TimecodeProbe& probe) {
  static const Regex input(R"re(-i\s+"([^"]+)")re");
  static const Regex mov_output(R"re("([^"]+\.(?:mov|mp4))"\s*$)re", Regex::kIgnoreCase);
  std::string unchanged(args);
  try {
    // A timecode already given is kept. With "-ss " the output may start later than the source,
    // whose start timecode would then be wrong.
    if (args.find("-timecode") != std::string_view::npos || args.find("-ss ") != std::string_view::npos)
      return unchanged;
    std::vector<RegexMatch> inputs = input.find_all(args);
    auto out = mov_output.search(args);
    // Two inputs would leave open whose timecode to carry over.
    if (inputs.size() != 1 || !out) return unchanged;
    std::string source = inputs[0].str(1);
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) return unchanged;

    // These output options print bare values, one per line, so each line can be tested as it
    // stands.
    FfprobeOutput run =
        run_ffprobe({probe.program, "-v", "error", "-show_entries", "format_tags=timecode:stream_tags=timecode", "-of",
                     "default=nw=1:nk=1", media_input_arg(source)},
                    probe.timeout);
    if (run.timed_out) return unchanged;
    for (const std::string& line : split_lines_unicode(run.out)) {
      std::string tc = trim_unicode(line);
      if (!is_timecode(tc)) continue;
      // This is the output's opening quote, so the option lands right before it: -i "a.mov"
      // "b.mov" becomes -i "a.mov" -timecode 01:00:00:00 "b.mov".
      size_t at = out->start(0);
      return unchanged.substr(0, at) + "-timecode " + tc + " " + unchanged.substr(at);
    }
    return unchanged;
  } catch (const std::exception&) {
    return unchanged;
  }
}

}  // namespace vesk::jobs
