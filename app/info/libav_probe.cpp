/*
 * Builds a JSON description of a media file through libav, with frames, streams, chapters and
 * format in one document, or just the side data of one stream's first frame. Both entry points
 * open their own MediaInput under a time limit, check that it opened before using its format, and
 * share first_frames for decoding. They report failure by leaving the optional result empty.
 */
#include "app/info/libav_probe.h"

#include "app/info/libav_document.h"
#include "app/info/libav_input.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

// The frames of the file's first packet; nullopt when one of them cannot be
// written here.
std::optional<Json> first_frames(libav::MediaInput& input, int only_stream) {
  // An empty list and nullopt differ: decoding that succeeds without giving a frame returns an
  // empty array.
  std::vector<libav::DecodedFrame> decoded;
  if (!input.decode_first_packet(only_stream, decoded)) return std::nullopt;
  Json frames = Json::array();
  for (const libav::DecodedFrame& d : decoded) {
    auto frame = libav::frame_json(input, d);
    // One frame that cannot be written discards those already converted, so callers do not get a
    // partial list.
    if (!frame) return std::nullopt;
    frames.push_back(std::move(*frame));
  }
  return frames;
}

}  // namespace

// `document` is filled only at the very end, so an early return leaves it unset; `timed_out` then
// tells an expired limit from other failures.
LibavProbeResult libav_probe_document(const fs::path& path, bool with_first_frame, std::chrono::milliseconds limit) {
  LibavProbeResult result;
  libav::MediaInput input(path, limit);
  if (!input.ok()) {
    result.timed_out = input.error() == libav::OpenError::kTimedOut;
    return result;
  }
  Json doc = Json::object();
  if (with_first_frame) {
    // Requested frames are required: if they cannot be had, no document is returned, not even one
    // with streams and format.
    auto frames = first_frames(input, -1);
    if (!frames) {
      result.timed_out = input.timed_out();
      return result;
    }
    doc["frames"] = std::move(*frames);
  }
  const AVFormatContext& fmt = *input.format();
  Json streams = Json::array();
  // Streams are added in index order, so a place in the array is the stream's index in the file.
  for (unsigned i = 0; i < fmt.nb_streams; ++i) streams.push_back(libav::stream_json(input, i));
  doc["streams"] = std::move(streams);
  Json chapters = Json::array();
  for (unsigned i = 0; i < fmt.nb_chapters; ++i) chapters.push_back(libav::chapter_json(*fmt.chapters[i]));
  doc["chapters"] = std::move(chapters);
  doc["format"] = libav::format_json(input, path);
  result.document = std::move(doc);
  return result;
}

std::optional<Json> libav_first_frame_side_data(const fs::path& path, std::int64_t stream_index,
                                                std::chrono::milliseconds limit) {
  libav::MediaInput input(path, limit);
  // ok() is tested first because the format is dereferenced in the last condition. The index is
  // compared as 64-bit, before it is narrowed to int below, so a large value cannot wrap to a
  // valid stream.
  if (!input.ok() || stream_index < 0 || stream_index >= static_cast<std::int64_t>(input.format()->nb_streams)) {
    return std::nullopt;
  }
  auto frames = first_frames(input, static_cast<int>(stream_index));
  if (!frames) return std::nullopt;
  // No frame, or a frame without a side data list, gives an empty array; nullopt is kept for
  // failures and a bad index.
  if (frames->empty()) return Json::array();
  const Json& first = frames->front();
  auto side = first.find("side_data_list");
  return side != first.end() && side->is_array() ? *side : Json::array();
}

}  // namespace vesk
