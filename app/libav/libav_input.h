#pragma once
// A local media file opened in-process with libavformat, its stream
// information read and a decoder opened per stream, as the stand-alone
// prober does before it prints anything. Owns every libav object it makes.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "app/info/probing/libav_probe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace vesk::libav {

struct FormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;

// Why an open failed.
enum class OpenError { kNone, kInvalidData, kTimedOut, kOther };

// One decoded frame and the stream it belongs to.
struct DecodedFrame {
  FramePtr frame;
  int stream_index = 0;
};

class MediaInput {
 public:
  // `path` must be absolute; it is read through the file protocol alone.
  // The deadline bounds reading (an interrupted read fails with kTimedOut).
  // `max_pixels` above 0 bounds every picture a decoder may allocate, the
  // ones decoded while the stream information is read included.
  MediaInput(const std::filesystem::path& path, std::chrono::milliseconds limit, std::int64_t max_pixels = 0);
  MediaInput(const MediaInput&) = delete;
  MediaInput& operator=(const MediaInput&) = delete;

  bool ok() const { return error_ == OpenError::kNone; }
  OpenError error() const { return error_; }
  bool timed_out() const;
  AVFormatContext* format() const { return format_.get(); }
  // The stream's decoder, null when none could be found for its codec.
  AVCodecContext* decoder(unsigned stream) const;
  // Frames decoded per stream so far.
  std::uint64_t frames_read(unsigned stream) const { return frames_read_.at(stream); }

  // Decodes the first packet of the file (or of `only_stream` when >= 0, the
  // other streams then discarded), then drains every decoder, returning the
  // frames in the order they came out. False when a read or decode failed
  // in a way the prober would report as an error.
  bool decode_first_packet(int only_stream, std::vector<DecodedFrame>& out);

  // Reads on (the other streams discarded) and counts one stream's packets
  // until the end of the file, until they hold `max_bytes` (0: no bound) or
  // until the deadline; nullopt when a read fails.
  std::optional<PacketTally> count_packets(int stream, std::int64_t max_bytes);

  // Seeks to `from` (seconds, on the file's own clock) and reads the packets
  // of every stream from there to the end of the file, until they hold
  // `max_bytes` or until `limit` (the deadline never moves later): the
  // latest time a packet ends, in seconds; nullopt when the seek fails, the
  // reading stops before the end of the file or no packet has a time.
  std::optional<double> packets_end(double from, std::int64_t max_bytes, std::chrono::milliseconds limit);

 private:
  static int interrupted(void* self);
  // False when a stream's decoder exists but does not open.
  bool open_decoders(std::int64_t max_pixels);
  void drain(int stream, AVPacket* packet, std::vector<DecodedFrame>& out);

  std::chrono::steady_clock::time_point deadline_;
  std::unique_ptr<AVFormatContext, FormatCloser> format_;
  std::vector<std::unique_ptr<AVCodecContext, CodecFreer>> decoders_;
  std::vector<std::uint64_t> frames_read_;
  OpenError error_ = OpenError::kOther;
};

}  // namespace vesk::libav
