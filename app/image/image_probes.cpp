/*
 * Answers questions about a picture's size, pixel shape and alpha by reading ffprobe's
 * comma-separated output. Size and alpha try the file's header first and start a process only when
 * it gives no answer. The ffprobe questions share one runner that turns a failure into empty text,
 * which each caller's parsing then turns into its neutral answer.
 */
#include "app/image/image_probes.h"

#include <array>
#include <chrono>
#include <vector>

#include "app/core/ignore_error.h"
#include "app/core/number_text.h"
#include "app/core/text.h"
#include "app/image/image_header_size.h"

namespace vesk {

namespace {

constexpr std::chrono::seconds kProbeLimit{20};

constexpr std::array<std::string_view, 11> kAlphaPixelFormats = {"rgba", "bgra",  "argb", "abgr",   "yuva",  "ya8",
                                                                 "ya16", "gbrap", "pal8", "rgba64", "bgra64"};

// Empty fields are kept and the result has at least one part, even for empty text, so front() is
// valid on it.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at = text.find(sep); at != std::string::npos; at = text.find(sep, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

std::string first_field(const std::string& out) { return split(trim(out), ',').front(); }

}  // namespace

std::string probe_stream_entries(const std::filesystem::path& path, const std::string& entries,
                                 const FfprobeOptions& probe) {
  try {
    // A timeout of zero, or a negative one, means the caller set none.
    std::chrono::milliseconds limit = probe.timeout.count() > 0 ? probe.timeout : kProbeLimit;
    FfprobeOutput run = run_ffprobe({probe.program, "-v", "quiet", "-select_streams", "v:0", "-show_entries", entries,
                                     "-of", "csv=p=0", media_input_arg(path)},
                                    limit);
    // Output cut short by the time limit is dropped, so no caller parses half a value.
    return run.timed_out ? std::string() : run.out;
  } catch (...) {
    ignore_error("a probe that cannot run gives its neutral answer");
    return "";
  }
}

std::optional<ImageSize> image_source_size(const std::filesystem::path& path, const FfprobeOptions& probe) {
  if (auto header = image_header_size(path)) return header;
  std::vector<std::string> fields = split(trim(probe_stream_entries(path, "stream=width,height", probe)), ',');
  // "1920,1080" gives two fields; the empty text of a failed probe gives one and ends here.
  if (fields.size() < 2) return std::nullopt;
  std::optional<long long> w = parse_whole_number_text(fields[0]);
  std::optional<long long> h = parse_whole_number_text(fields[1]);
  if (!w || !h) return std::nullopt;
  return ImageSize{*w, *h};
}

std::optional<std::string> non_square_pixel_fix(const std::filesystem::path& path, const FfprobeOptions& probe) {
  std::vector<std::string> ratio =
      split(first_field(probe_stream_entries(path, "stream=sample_aspect_ratio", probe)), ':');
  if (ratio.size() != 2) return std::nullopt;
  std::optional<long long> num = parse_whole_number_text(ratio[0]);
  std::optional<long long> den = parse_whole_number_text(ratio[1]);
  // "64:45" asks for the fix; "1:1", "0:1" and a text without a colon do not.
  if (!num || !den || *num <= 0 || *den <= 0 || *num == *den) return std::nullopt;
  return std::string(kSquarePixelFix);
}

bool image_source_has_alpha(const std::filesystem::path& path, const FfprobeOptions& probe) {
  // A header that settles it saves a probe's process start per picture.
  if (std::optional<bool> header = image_header_alpha(path)) return *header;
  std::string format = first_field(probe_stream_entries(path, "stream=pix_fmt", probe));
  // Prefixes cover whole families: "yuva" matches "yuva420p" and "yuva444p10le" alike.
  for (std::string_view prefix : kAlphaPixelFormats)
    if (starts_with(format, prefix)) return true;
  return false;
}

}  // namespace vesk
