/*
 * Opens a local file under a deadline, reads its stream information, opens the decoders and then
 * serves reads on it. The constructor does all the setup and leaves the outcome in error_, so
 * callers must check ok() before using the rest. The reading methods share one demuxer position
 * and the streams' discard settings, so each goes on from where the last one stopped, and their
 * order matters. libavformat polls the deadline through a callback that holds this object's
 * address, so the object has to stay where it was built.
 */
#include "app/libav/libav_input.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace vesk::libav {

namespace {

// av_dict_free wants the pointer's address so that it can null it; clearing this local copy is
// enough.
struct DictFreer {
  void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

}  // namespace

MediaInput::MediaInput(const std::filesystem::path& path, std::chrono::milliseconds limit, std::int64_t max_pixels)
    : deadline_(std::chrono::steady_clock::now() + limit) {
  // The libraries' own messages would land on our standard error (the
  // prober's went to a pipe nobody read); a player that installs its own
  // log callback is not affected by this level.
  static std::once_flag quiet;
  // The log level is global to the process, so it is set once and not for each input.
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  AVFormatContext* raw = avformat_alloc_context();
  // error_ starts as kOther, so returning early already reports a failure.
  if (!raw) return;
  // Installed before the open so that the deadline bounds the opening itself as well as later
  // reads.
  raw->interrupt_callback = AVIOInterruptCB{&MediaInput::interrupted, this};
  AVDictionary* options = nullptr;
  // Only the local file itself (and files a playlist names) may be read; the
  // "file:" prefix keeps a name with a colon from choosing a protocol.
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set(&options, "scan_all_pmts", "1", 0);
  std::unique_ptr<AVDictionary, DictFreer> hold_options;
  std::string url = "file:" + path.string();
  int err = avformat_open_input(&raw, url.c_str(), nullptr, &options);  // frees `raw` on failure
  // The open may swap the dictionary for one holding the options nobody used, so ownership is
  // taken only after the call, yet before the error return, so that both paths free it.
  hold_options.reset(options);
  if (err < 0) {
    // The deadline is asked first because an interrupted read can surface as different error
    // codes.
    error_ = timed_out()                  ? OpenError::kTimedOut
             : err == AVERROR_INVALIDDATA ? OpenError::kInvalidData
                                          : OpenError::kOther;
    return;
  }
  format_.reset(raw);
  // Reading the stream information opens decoders of its own, which the limit set in open_decoders
  // does not reach, so it is passed here as one dictionary per stream. The array matches the
  // stream count before the call; the call itself may add streams.
  std::vector<AVDictionary*> stream_options(raw->nb_streams, nullptr);
  if (max_pixels > 0) {
    for (AVDictionary*& d : stream_options) av_dict_set_int(&d, "max_pixels", max_pixels, 0);
  }
  err = avformat_find_stream_info(raw, stream_options.empty() ? nullptr : stream_options.data());
  for (AVDictionary*& d : stream_options) av_dict_free(&d);
  if (err < 0) {
    error_ = timed_out()                  ? OpenError::kTimedOut
             : err == AVERROR_INVALIDDATA ? OpenError::kInvalidData
                                          : OpenError::kOther;
    return;
  }
  // A decoder that does not open makes the prober give up on the file: so
  // does this reading, and the prober's verdict stands.
  bool decoders_open = open_decoders(max_pixels);
  // Sized only now, since streams may have been added while the information was read.
  frames_read_.assign(raw->nb_streams, 0);
  error_ = timed_out() ? OpenError::kTimedOut : decoders_open ? OpenError::kNone : OpenError::kOther;
}

// A nonzero result makes libavformat abort the blocking operation.
int MediaInput::interrupted(void* self) { return static_cast<MediaInput*>(self)->timed_out() ? 1 : 0; }

bool MediaInput::timed_out() const { return std::chrono::steady_clock::now() >= deadline_; }

// Also null for an index past the table, such as a stream that turns up later while packets are
// read.
AVCodecContext* MediaInput::decoder(unsigned stream) const {
  return stream < decoders_.size() ? decoders_[stream].get() : nullptr;
}

bool MediaInput::open_decoders(std::int64_t max_pixels) {
  AVFormatContext* fmt = format_.get();
  decoders_.resize(fmt->nb_streams);
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    AVStream* stream = fmt->streams[i];
    if (stream->codecpar->codec_id == AV_CODEC_ID_PROBE) continue;
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    // Having no decoder is not a failure: the slot stays null and the stream is still described
    // from its parameters.
    if (!codec) continue;
    std::unique_ptr<AVCodecContext, CodecFreer> context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) continue;
    context->pkt_timebase = stream->time_base;
    if (max_pixels > 0) context->max_pixels = max_pixels;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
      // Drops the decoders opened so far too, so decoder() gives null for every stream after a
      // failure.
      decoders_.clear();
      return false;
    }
    decoders_[i] = std::move(context);
  }
  return true;
}

// Sends `packet` (an empty one drains) and takes every frame it gives, the
// way the prober loops: a full decoder keeps the packet for the next turn,
// a decoding error ends this packet quietly.
void MediaInput::drain(int stream, AVPacket* packet, std::vector<DecodedFrame>& out) {
  AVCodecContext* context = decoder(static_cast<unsigned>(stream));
  if (!context) return;
  AVMediaType type = context->codec_type;
  // Subtitles do not go through the send and receive calls used below.
  if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) return;
  bool pending = true;
  for (;;) {
    int ret = 0;
    if (pending) {
      ret = avcodec_send_packet(context, packet);
      // The decoder wants its output taken first: pending stays true, and the same packet is sent
      // again after a frame is received.
      if (ret == AVERROR(EAGAIN)) {
        ret = 0;
      } else if (ret >= 0 || ret == AVERROR_EOF) {
        ret = 0;
        pending = false;
      }
    }
    if (ret < 0) return;
    FramePtr frame(av_frame_alloc());
    if (!frame) return;
    ret = avcodec_receive_frame(context, frame.get());
    if (ret >= 0) {
      ++frames_read_[static_cast<std::size_t>(stream)];
      out.push_back({std::move(frame), stream});
      continue;
    }
    if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) return;
    // Nothing more to receive. With the packet accepted the work is done; otherwise the loop goes
    // round to send it again.
    if (!pending) return;
  }
}

bool MediaInput::decode_first_packet(int only_stream, std::vector<DecodedFrame>& out) {
  AVFormatContext* fmt = format_.get();
  if (only_stream >= 0) {
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
      if (static_cast<int>(i) != only_stream) fmt->streams[i]->discard = AVDISCARD_ALL;
  }
  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  if (!packet) return false;
  while (av_read_frame(fmt, packet.get()) >= 0) {
    if (only_stream < 0 || packet->stream_index == only_stream) {
      if (packet->stream_index < static_cast<int>(frames_read_.size())) drain(packet->stream_index, packet.get(), out);
      av_packet_unref(packet.get());
      break;
    }
    av_packet_unref(packet.get());
  }
  av_packet_unref(packet.get());
  // The unreferenced packet is empty, which tells a decoder to drain; without this, frames held
  // back for reordering would be lost. Flushing afterwards lets the decoder take packets again.
  for (unsigned i = 0; i < fmt->nb_streams && i < decoders_.size(); ++i) {
    packet->stream_index = static_cast<int>(i);
    drain(static_cast<int>(i), packet.get(), out);
    if (decoders_[i]) avcodec_flush_buffers(decoders_[i].get());
  }
  return !timed_out();
}

// Counts from the current position, so a full count needs a freshly opened input.
std::optional<PacketTally> MediaInput::count_packets(int stream, std::int64_t max_bytes) {
  AVFormatContext* fmt = format_.get();
  for (unsigned i = 0; i < fmt->nb_streams; ++i)
    if (static_cast<int>(i) != stream) fmt->streams[i]->discard = AVDISCARD_ALL;
  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  if (!packet) return std::nullopt;
  PacketTally tally;
  int err = 0;
  // The bound is tested before each read, so the last packet may pass it: with a bound of 1000 and
  // packets of 600 bytes, two are counted, 1200 bytes in all.
  while (!timed_out() && (max_bytes <= 0 || tally.bytes < max_bytes) && (err = av_read_frame(fmt, packet.get())) >= 0) {
    if (packet->stream_index == stream) {
      if (tally.packets == 0)
        tally.first_bytes.assign(reinterpret_cast<const char*>(packet->data),
                                 static_cast<std::size_t>(std::min(packet->size, 16)));
      ++tally.packets;
      tally.bytes += packet->size;
    }
    av_packet_unref(packet.get());
  }
  // Stopping at the bound or the deadline still returns the partial tally, with `whole` false;
  // only reaching the end of the file sets it.
  if (err < 0 && err != AVERROR_EOF && !timed_out()) return std::nullopt;
  tally.whole = err == AVERROR_EOF;
  return tally;
}

std::optional<double> MediaInput::packets_end(double from, std::int64_t max_bytes, std::chrono::milliseconds limit) {
  // The shorter deadline stays in force for this input after the call.
  deadline_ = std::min(deadline_, std::chrono::steady_clock::now() + limit);
  AVFormatContext* fmt = format_.get();
  // Undoes the discarding that the other reading methods may have left on the streams.
  for (unsigned i = 0; i < fmt->nb_streams; ++i) fmt->streams[i]->discard = AVDISCARD_DEFAULT;
  auto target = static_cast<std::int64_t>(from * AV_TIME_BASE);
  // Stream -1 means the target is in AV_TIME_BASE units. Using the target as the upper limit too
  // makes the seek land at or before it, so no packet after it is missed.
  if (avformat_seek_file(fmt, -1, INT64_MIN, target, target, 0) < 0) return std::nullopt;
  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  if (!packet) return std::nullopt;
  std::optional<double> end;
  std::int64_t bytes = 0;
  int err = 0;
  while (!timed_out() && bytes < max_bytes && (err = av_read_frame(fmt, packet.get())) >= 0) {
    bytes += packet->size;
    std::int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (at != AV_NOPTS_VALUE && packet->stream_index < static_cast<int>(fmt->nb_streams)) {
      // A packet ends at its time plus its duration: 90000 + 3600 ticks at 1/90000 is 1.04
      // seconds.
      double seconds = static_cast<double>(at + std::max<std::int64_t>(packet->duration, 0)) *
                       av_q2d(fmt->streams[packet->stream_index]->time_base);
      // Packets arrive in decoding order and from several streams, so the last one read need not
      // end last.
      end = std::max(end.value_or(seconds), seconds);
    }
    av_packet_unref(packet.get());
  }
  if (err != AVERROR_EOF || timed_out()) return std::nullopt;  // stopped short of the end: it says nothing
  return end;
}

}  // namespace vesk::libav
