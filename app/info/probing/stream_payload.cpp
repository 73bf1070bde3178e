/*
 * Measures a stream's payload in bytes by arithmetic on the file or by adding up packet sizes. For
 * the codec name "flac" the file size minus its metadata is tried first, which needs no packet
 * list. Any other codec, or a FLAC stream whose file does not start with the FLAC marker, goes on
 * to the packet tally. Failures travel as nullopt, so a caller never receives a partial sum as if
 * it were the whole.
 */
#include "app/info/probing/stream_payload.h"

#include "app/core/number_text.h"
#include "app/core/text.h"
#include "app/info/images/image_bytes.h"
#include "app/info/probing/libav_probe.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxFlacBlocks = 1024;

}  // namespace

std::optional<std::int64_t> flac_frame_bytes(const fs::path& path) {
  return read_image_prefix(path, ImagePrefix::kWholeFile, std::optional<std::int64_t>(),
                           [](ImagePrefix& data) -> std::optional<std::int64_t> {
                             if (data.bytes(0, 4) != "fLaC") return std::nullopt;
                             uint64_t pos = 4;
                             for (int n = 0; n < kMaxFlacBlocks; ++n) {
                               if (!data.holds(pos, 4)) return std::nullopt;
                               bool last = (data.at(pos) & 0x80) != 0;
                               // The length is the three big-endian bytes after the type byte and
                               // leaves out the 4-byte header. With one block of length 34, pos
                               // goes from 4 to 42.
                               pos += 4 + data.be(pos + 1, 3);
                               if (last) break;
                             }
                             uint64_t end = data.file_size();
                             // An ID3v1 tag is exactly the last 128 bytes. The size test comes
                             // first because end is unsigned and would wrap on a shorter file.
                             if (end >= 128 && data.bytes(end - 128, 3) == "TAG") end -= 128;
                             // Block lengths can claim more than the file holds, and the unsigned
                             // subtraction below would then wrap to a huge count.
                             if (pos > end) return std::nullopt;
                             return static_cast<std::int64_t>(end - pos);
                           });
}

std::optional<PacketTally> stream_packet_tally(const fs::path& path, std::int64_t stream_index, std::int64_t max_bytes,
                                               const FfprobeOptions& probe, std::chrono::milliseconds limit) {
  // The default program is replaced by the libraries in this process; only a different program is
  // started as a child.
  if (probe.program == ffprobe_program())
    return libav_stream_packets(media_input_arg(path), stream_index, max_bytes, limit);
  try {
    FfprobeOutput run = run_ffprobe({probe.program, "-v", "error", "-select_streams", std::to_string(stream_index),
                                     "-show_entries", "packet=size", "-of", "csv=p=0", media_input_arg(path)},
                                    limit);
    // Output cut off by the time limit would give too small a sum, so it is dropped.
    if (run.timed_out) return std::nullopt;
    PacketTally tally;
    tally.whole = true;
    std::size_t start = 0;
    while (start < run.out.size()) {
      std::size_t end = run.out.find('\n', start);
      // The last line may lack a newline; start then lands past the end and the loop stops.
      if (end == std::string::npos) end = run.out.size();
      std::string line = trim(run.out.substr(start, end - start));
      start = end + 1;
      if (line.empty()) continue;
      // "300," where the packet carries side data.
      std::optional<long long> size = parse_whole_number_text(line.substr(0, line.find(',')));
      // One unreadable size voids the whole tally, since skipping it would understate the payload.
      if (!size) return std::nullopt;
      ++tally.packets;
      tally.bytes += *size;
    }
    return tally;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::int64_t> audio_stream_payload_bytes(const fs::path& path, std::int64_t stream_index,
                                                       const std::string& codec_name, const FfprobeOptions& probe,
                                                       std::chrono::milliseconds limit) {
  if (codec_name == "flac") {
    if (std::optional<std::int64_t> frames = flac_frame_bytes(path)) return frames;
  }
  std::optional<PacketTally> tally = stream_packet_tally(path, stream_index, 0, probe, limit);
  // A tally that stopped early is refused, as its bytes would be too few for a bit rate.
  if (!tally || !tally->whole) return std::nullopt;
  return tally->bytes;
}

}  // namespace vesk
