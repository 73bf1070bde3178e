// The module that reads local media through the ffmpeg libraries: its entry
// and the two readings the program asks of it.
#include <algorithm>
#include <string_view>

#include "app/info/probing/libav_probe.h"
#include "app/libav/libav_document.h"
#include "app/libav/libav_input.h"
#include "app/libav/libav_side_data.h"

namespace vesk::libav {

namespace fs = std::filesystem;

namespace {

// The frames of the file's first packet; nullopt when one of them cannot be
// written here.
std::optional<Json> first_frames(MediaInput& input, int only_stream) {
  std::vector<DecodedFrame> decoded;
  if (!input.decode_first_packet(only_stream, decoded)) return std::nullopt;
  Json frames = Json::array();
  for (const DecodedFrame& d : decoded) {
    auto frame = frame_json(input, d);
    if (!frame) return std::nullopt;
    frames.push_back(std::move(*frame));
  }
  return frames;
}

// A container may keep its duration in a header field of its own
// (Matroska's segment, FLV's metadata, ASF's header), which a header written
// for a longer recording or a file cut short leaves wrong, and which the
// prober prints as it is. The packets from just before the declared end tell
// where the file really ends: where that is before half the declared
// duration, the packets' end is the duration and the overall rate follows.
// Other containers time their packets from the same tables as their
// duration, or estimate it from the packets or the rate: nothing to check.
constexpr std::string_view kDeclaringFormats[] = {"matroska,webm", "flv", "asf"};
constexpr double kEndWindow = 1.0;
constexpr std::int64_t kEndBytes = std::int64_t{16} << 20;
constexpr std::chrono::seconds kEndLimit{2};

void mend_declared_duration(MediaInput& input, Json& format) {
  const AVFormatContext& fmt = *input.format();
  if (fmt.duration <= 0 || fmt.duration_estimation_method != AVFMT_DURATION_FROM_STREAM) return;
  if (std::find(std::begin(kDeclaringFormats), std::end(kDeclaringFormats), fmt.iformat->name) ==
      std::end(kDeclaringFormats))
    return;
  double start = fmt.start_time != AV_NOPTS_VALUE ? static_cast<double>(fmt.start_time) / AV_TIME_BASE : 0.0;
  double declared = static_cast<double>(fmt.duration) / AV_TIME_BASE;
  std::optional<double> end = input.packets_end(start + std::max(0.0, declared - kEndWindow), kEndBytes, kEndLimit);
  if (!end || *end - start <= 0 || *end - start >= declared / 2) return;
  double duration = *end - start;
  format["duration"] = seconds_text(duration);
  std::int64_t size = fmt.pb ? avio_size(fmt.pb) : -1;
  if (size > 0)
    format["bit_rate"] = std::to_string(static_cast<std::int64_t>(static_cast<double>(size) * 8 / duration));
}

LibavProbeResult probe_document(const fs::path& path, bool with_first_frame, std::int64_t max_pixels,
                                std::chrono::milliseconds limit) {
  LibavProbeResult result;
  MediaInput input(path, limit, max_pixels);
  if (!input.ok()) {
    result.timed_out = input.error() == OpenError::kTimedOut;
    return result;
  }
  Json doc = Json::object();
  if (with_first_frame) {
    auto frames = first_frames(input, -1);
    if (!frames) {
      result.timed_out = input.timed_out();
      return result;
    }
    doc["frames"] = std::move(*frames);
  }
  const AVFormatContext& fmt = *input.format();
  Json streams = Json::array();
  for (unsigned i = 0; i < fmt.nb_streams; ++i) streams.push_back(stream_json(input, i));
  doc["streams"] = std::move(streams);
  Json chapters = Json::array();
  for (unsigned i = 0; i < fmt.nb_chapters; ++i) chapters.push_back(chapter_json(*fmt.chapters[i]));
  doc["chapters"] = std::move(chapters);
  doc["format"] = format_json(input, path);
  mend_declared_duration(input, doc["format"]);
  result.document = std::move(doc);
  return result;
}

std::optional<Json> first_frame(const fs::path& path, std::int64_t stream_index, std::chrono::milliseconds limit) {
  MediaInput input(path, limit);
  if (!input.ok() || stream_index < 0 || stream_index >= static_cast<std::int64_t>(input.format()->nb_streams)) {
    return std::nullopt;
  }
  auto frames = first_frames(input, static_cast<int>(stream_index));
  if (!frames) return std::nullopt;
  if (frames->empty()) return Json::object();
  return std::move(frames->front());
}

std::optional<PacketTally> stream_packets(const fs::path& path, std::int64_t stream_index, std::int64_t max_bytes,
                                          std::chrono::milliseconds limit) {
  MediaInput input(path, limit);
  if (!input.ok() || stream_index < 0 || stream_index >= static_cast<std::int64_t>(input.format()->nb_streams)) {
    return std::nullopt;
  }
  return input.count_packets(static_cast<int>(stream_index), max_bytes);
}

}  // namespace
}  // namespace vesk::libav

// The one symbol the module shows; the program finds the rest through it.
extern "C" __attribute__((visibility("default"))) const vesk::LibavModule* vesk_libav_module() {
  static const vesk::LibavModule table{vesk::kLibavModuleVersion, &vesk::libav::probe_document,
                                       &vesk::libav::first_frame, &vesk::libav::stream_packets};
  return &table;
}
