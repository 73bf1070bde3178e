/*
 * Rewrites an ffmpeg argument list so that it exports one video frame. The word after the first
 * "-i" is taken as the video; locating the frame in it gives a seek and a select filter, and
 * failing that, the frame rate gives a slightly earlier start time. The select filter and the
 * frame's own filters are then joined into one chain, placed ahead of the filters already in the
 * list.
 */
#include "app/image/frame_export.h"

#include <algorithm>
#include <chrono>

#include "app/core/ignore_error.h"
#include "app/core/number_text.h"
#include "app/core/text.h"
#include "app/info/local/frame_seek.h"

namespace vesk {

namespace {

// Applies when the probe options carry no positive time-out.
constexpr std::chrono::seconds kProbeLimit{20};

// A rate "num/den" (or "num"); nullopt when a part is no number or den is 0.
std::optional<double> rate_of(const std::string& piece) {
  // Without a slash, npos makes substr take the whole piece: "25" reads as 25/1, while
  // "30000/1001" gives about 29.97.
  size_t slash = piece.find('/');
  std::optional<double> num = parse_number_text(piece.substr(0, slash));
  std::string den_text = slash == std::string::npos ? "" : piece.substr(slash + 1);
  std::optional<double> den = den_text.empty() ? std::optional<double>(1.0) : parse_number_text(den_text);
  if (!num || !den || *den == 0) return std::nullopt;
  return *num / *den;
}

}  // namespace

double frame_seek_start(const std::filesystem::path& video, double frame_time, const FfprobeOptions& probe) {
  double unchanged = std::max(0.0, frame_time);
  try {
    std::chrono::milliseconds limit = probe.timeout.count() > 0 ? probe.timeout : kProbeLimit;
    FfprobeOutput run = run_ffprobe({probe.program, "-v", "quiet", "-select_streams", "v:0", "-show_entries",
                                     "stream=avg_frame_rate,r_frame_rate", "-of", "csv=p=0", media_input_arg(video)},
                                    limit);
    if (run.timed_out) return unchanged;
    std::string out = trim(run.out);
    size_t start = 0;
    while (true) {
      size_t comma = out.find(',', start);
      // A piece that does not read ends the search (a first rate of 0/0 included).
      std::optional<double> rate = rate_of(out.substr(start, comma == std::string::npos ? comma : comma - start));
      if (!rate) return unchanged;
      // ffmpeg drops decoded frames that lie before the seek point, so a start rounded past the
      // frame's own time would lose it. At 25 frames per second, a time of 2.0 s seeks to 1.98 s.
      if (*rate > 0) return std::max(0.0, frame_time - 0.5 / *rate);
      if (comma == std::string::npos) return unchanged;
      start = comma + 1;
    }
  } catch (...) {
    ignore_error("no readable frame rate: the seek starts at the time itself");
    return unchanged;
  }
}

ImageArgs with_frame(const ImageArgs& args, const FrameExport& frame, const FfprobeOptions& probe) {
  if (!frame.frame_time) return args;
  ImageArgs out = args;
  auto input = std::find(out.begin(), out.end(), "-i");
  std::optional<std::string> select;
  if (input != out.end() && input + 1 != out.end()) {
    // The frame shown at the time, found among the stream's packets and
    // picked by its place after its key frame; without them, the seek half
    // a frame early.
    if (std::optional<FrameSeek> seek = locate_frame(*(input + 1), *frame.frame_time, probe)) {
      out = with_frame_seek(out, *seek);
      select = frame_select_filter(*seek);
    } else {
      double seek_start = frame_seek_start(*(input + 1), *frame.frame_time, probe);
      // Placed before "-i", the option seeks in the input instead of decoding everything up to the
      // time.
      out.insert(input, {"-ss", fixed_decimal(seek_start, 3)});
    }
  }
  std::string chain;
  // Filters run in this order: select comes first, so the others work on the picked frame only,
  // and the crop comes after the pixel fix.
  const std::optional<std::string>* parts[] = {&select, &frame.hdr_chain, &frame.pixel_fix, &frame.crop};
  for (const auto* part : parts)
    if (*part && !(*part)->empty()) chain += (chain.empty() ? "" : ",") + **part;
  if (chain.empty()) return out;
  auto vf = std::find(out.begin(), out.end(), "-vf");
  // Merged into the existing value, because ffmpeg uses only the last "-vf" given for an output
  // stream.
  if (vf != out.end() && vf + 1 != out.end()) *(vf + 1) = chain + "," + *(vf + 1);
  else insert_before_output(out, {"-vf", chain});
  return out;
}

bool render_frame_like_player(const std::filesystem::path&, double, const std::filesystem::path&, double) {
  return false;
}

}  // namespace vesk
