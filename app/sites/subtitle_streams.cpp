/*
 * Runs ffprobe on a local file and turns its csv output into subtitle stream entries or language
 * tags, then rewrites ffmpeg arguments to fit those tags. Both probe functions share one helper
 * and differ in the entries they ask for and the parser they hand the text to. The parsers and the
 * argument rewrite start no process, so they work on text from anywhere. A caller fetches the tags
 * first and passes them to the rewrite.
 */
#include "app/sites/subtitle_streams.h"

#include <algorithm>

#include "app/core/folders.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/tools/binaries.h"
#include "platform/process.h"

namespace vesk {

namespace {

// Standard output of the subtitle probe, whatever its exit status; empty on any failure.
std::string probe_subtitles(const std::string& input_path, const char* entries) {
  if (input_path.empty()) return {};
  try {
    process::SpawnOptions options;
    const auto& base_dir = app_folders().base_dir;
    if (!base_dir.empty()) options.cwd = base_dir;
    // The exit status is not looked at, so streams listed before ffprobe gave up still count.
    auto result = process::run_capture({get_binary_path("ffprobe"), "-v", "error", "-select_streams", "s",
                                        "-show_entries", entries, "-of", "csv=p=0", input_path},
                                       kSubtitleProbeTimeout, std::nullopt, options);
    return utf8_with_replacement(result.out);
  } catch (const std::exception&) {
    return {};
  }
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<SubtitleStreamEntry> parse_subtitle_stream_lines(std::string_view out) {
  std::vector<SubtitleStreamEntry> entries;
  for (const std::string& line : split_lines_unicode(out)) {
    std::vector<std::string> fields;
    size_t at = 0;
    for (;;) {
      size_t comma = line.find(',', at);
      // On the last field `comma` is npos; the huge length is then cut to the rest of the line.
      fields.push_back(trim_unicode(std::string_view(line).substr(at, comma - at)));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    // Nine digits at most keep std::stoi inside the range of int, so it cannot throw here.
    if (fields.size() < 2 || !all_digits(fields[0]) || fields[0].size() > 9) continue;
    // "2,SubRip,ENG" gives {2, "subrip", "eng"}; "2,subrip" gives an empty language.
    entries.push_back({std::stoi(fields[0]), to_lower_ascii(fields[1]),
                       fields.size() > 2 ? to_lower_ascii(fields[2]) : std::string()});
  }
  return entries;
}

std::vector<std::string> parse_subtitle_language_lines(std::string_view out) {
  std::vector<std::string> languages;
  for (const std::string& line : split_lines_unicode(out)) {
    std::string tag = trim_unicode(line);
    if (!tag.empty()) languages.push_back(std::move(tag));
  }
  return languages;
}

std::vector<SubtitleStreamEntry> subtitle_streams(const std::string& input_path) {
  return parse_subtitle_stream_lines(probe_subtitles(input_path, "stream=index,codec_name:stream_tags=language"));
}

std::vector<std::string> subtitle_stream_languages(const std::string& input_path) {
  return parse_subtitle_language_lines(probe_subtitles(input_path, "stream_tags=language"));
}

std::vector<std::string> resolve_subtitle_language_maps(const std::vector<std::string>& args,
                                                        const std::vector<std::string>& input_languages) {
  auto is_language_map = [&](size_t i) {
    return i + 1 < args.size() && args[i] == "-map" && starts_with(args[i + 1], kSubtitleLanguageMapPrefix);
  };
  std::vector<std::string> requested;
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (!is_language_map(i)) continue;
    std::string language = args[i + 1].substr(kSubtitleLanguageMapPrefix.size());
    // "eng?" becomes "eng". For a value of only "?" the search gives npos, and npos + 1 is 0, so
    // the whole text is erased.
    language.erase(language.find_last_not_of('?') + 1);
    requested.push_back(std::move(language));
  }
  if (requested.empty()) return args;

  // ffmpeg compares the language tag case-sensitively, so a kept language is
  // written the way the input spells it (each distinct spelling once).
  std::vector<std::string> present;
  for (const auto& tag : input_languages) {
    std::string spelled = trim_unicode(tag);
    if (std::find(present.begin(), present.end(), spelled) == present.end()) present.push_back(std::move(spelled));
  }
  std::vector<std::string> kept;
  for (const auto& language : requested) {
    const std::string wanted = to_lower_ascii(language);
    for (const auto& spelled : present) {
      // One request can keep several spellings: "eng" with "eng" and "ENG" present yields two
      // maps. The order follows the requests, not the input.
      if (to_lower_ascii(spelled) == wanted) kept.push_back(spelled);
    }
  }

  std::vector<std::string> out;
  bool placed = false;
  for (size_t i = 0; i < args.size();) {
    if (!is_language_map(i)) {
      out.push_back(args[i++]);
      continue;
    }
    if (!placed) {
      for (const auto& language : kept) {
        out.emplace_back("-map");
        out.push_back(std::string(kSubtitleLanguageMapPrefix) + language);
      }
      // The "?" lets ffmpeg carry on when the input has no subtitle stream.
      if (kept.empty()) {
        out.emplace_back("-map");
        out.emplace_back("0:s?");
      }
      placed = true;
    }
    // Skips the flag and its value together, also for later language maps, whose languages were
    // already written at the first one.
    i += 2;
  }
  return out;
}

}  // namespace vesk
