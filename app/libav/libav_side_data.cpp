/*
 * Writes side data, the typed blocks libav attaches to streams and frames, as JSON lists, and
 * gives the text forms of seconds and ratios used across the document. Each entry starts with its
 * type's name; a switch on the type then reads the bytes as the matching struct and adds its
 * fields. Stream and frame entries share the add_ helpers where both carry the same struct. They
 * part ways on what cannot be written: a stream entry is left with its name alone, while certain
 * frame types make the whole frame list nullopt.
 */
#include "app/libav/libav_side_data.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/dovi_meta.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/spherical.h>
#include <libavutil/stereo3d.h>
}

namespace vesk::libav {

namespace {

// 36 bytes. Both switches compare a block's size with this before reading a matrix, so a shorter
// block gets its name but no matrix or rotation.
constexpr std::size_t kMatrixBytes = 9 * sizeof(std::int32_t);

// The nine 32-bit numbers as the prober lays them out: three per row, each
// row led by its number.
std::string matrix_text(const std::uint8_t* data) {
  // The text opens with a line break and ends each row with one; readers that split it into lines
  // meet an empty first line.
  std::string text = "\n";
  char cell[32];
  for (int row = 0; row < 3; ++row) {
    std::snprintf(cell, sizeof cell, "%08x: ", row);
    text += cell;
    for (int col = 0; col < 3; ++col) {
      std::int32_t value = 0;
      // Copied because a byte pointer promises no alignment for 32-bit reads. Row 1, column 2 is
      // number 5, at byte 20.
      std::memcpy(&value, data + sizeof value * static_cast<std::size_t>(row * 3 + col), sizeof value);
      std::snprintf(cell, sizeof cell, " %11d", value);
      text += cell;
    }
    text += "\n";
  }
  return text;
}

// av_display_rotation_get's angle, truncated as the prober's integer field does.
std::int64_t rotation_of(const std::uint8_t* data) {
  std::int32_t matrix[9];
  std::memcpy(matrix, data, sizeof matrix);
  double angle = av_display_rotation_get(matrix);
  // A matrix with no usable scale gives NaN, and converting that to an integer is undefined, so it
  // becomes 0. The cast cuts toward zero: -89.9 gives -89.
  return std::isfinite(angle) ? static_cast<std::int64_t>(angle) : 0;
}

void add_display_matrix(Json& entry, const std::uint8_t* data) {
  entry["displaymatrix"] = matrix_text(data);
  entry["rotation"] = rotation_of(data);
}

// Primaries and luminance have separate flags, so either group can be missing. Values stay
// fractions as stored, for instance "34000/50000", without rounding.
void add_mastering(Json& entry, const AVMasteringDisplayMetadata& m) {
  if (m.has_primaries) {
    static constexpr const char* kNames[3][2] = {{"red_x", "red_y"}, {"green_x", "green_y"}, {"blue_x", "blue_y"}};
    for (int c = 0; c < 3; ++c)
      for (int a = 0; a < 2; ++a) entry[kNames[c][a]] = ratio_text(m.display_primaries[c][a], '/');
    entry["white_point_x"] = ratio_text(m.white_point[0], '/');
    entry["white_point_y"] = ratio_text(m.white_point[1], '/');
  }
  if (m.has_luminance) {
    entry["min_luminance"] = ratio_text(m.min_luminance, '/');
    entry["max_luminance"] = ratio_text(m.max_luminance, '/');
  }
}

void add_light_level(Json& entry, const AVContentLightMetadata& m) {
  entry["max_content"] = m.MaxCLL;
  entry["max_average"] = m.MaxFALL;
}

void add_spherical(Json& entry, const AVCodecParameters& par, const AVSphericalMapping& s) {
  entry["projection"] = av_spherical_projection_name(s.projection);
  if (s.projection == AV_SPHERICAL_CUBEMAP) {
    entry["padding"] = s.padding;
  } else if (s.projection == AV_SPHERICAL_EQUIRECTANGULAR_TILE) {
    std::size_t l = 0, t = 0, r = 0, b = 0;
    // The tile's edges are stored as fixed-point fractions of the full picture; this call turns
    // them into pixels using the stream's own size, hence the `par` argument.
    av_spherical_tile_bounds(&s, static_cast<std::size_t>(par.width), static_cast<std::size_t>(par.height), &l, &t, &r,
                             &b);
    entry["bound_left"] = l;
    entry["bound_top"] = t;
    entry["bound_right"] = r;
    entry["bound_bottom"] = b;
  }
  // Angles are 16.16 fixed-point degrees: 2949120 / 65536 gives 45. The fraction is cut off, so
  // -0.5 becomes 0.
  entry["yaw"] = static_cast<std::int64_t>(static_cast<double>(s.yaw) / (1 << 16));
  entry["pitch"] = static_cast<std::int64_t>(static_cast<double>(s.pitch) / (1 << 16));
  entry["roll"] = static_cast<std::int64_t>(static_cast<double>(s.roll) / (1 << 16));
}

void add_dovi(Json& entry, const AVDOVIDecoderConfigurationRecord& d) {
  entry["dv_version_major"] = d.dv_version_major;
  entry["dv_version_minor"] = d.dv_version_minor;
  entry["dv_profile"] = d.dv_profile;
  entry["dv_level"] = d.dv_level;
  entry["rpu_present_flag"] = d.rpu_present_flag;
  entry["el_present_flag"] = d.el_present_flag;
  entry["bl_present_flag"] = d.bl_present_flag;
  entry["dv_bl_signal_compatibility_id"] = d.dv_bl_signal_compatibility_id;
}

// Assembled byte by byte, so the result does not depend on the machine's byte order or on
// alignment: 40 08 00 00 in hex gives 2112. Each byte is widened before its shift so that the top
// one cannot overflow a signed int.
std::uint32_t read_le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Takes the codec parameters only for the spherical case. A type the switch does not handle still
// yields an entry with its name, so the list keeps one entry per block.
Json stream_entry(const AVCodecParameters& par, const AVPacketSideData& sd) {
  const char* name = av_packet_side_data_name(sd.type);
  Json entry = Json::object();
  entry["side_data_type"] = name ? name : "unknown";
  switch (sd.type) {
    case AV_PKT_DATA_DISPLAYMATRIX:
      if (sd.size >= kMatrixBytes) add_display_matrix(entry, sd.data);
      break;
    case AV_PKT_DATA_STEREO3D: {
      // For this type libav stores the struct itself in the block, so the bytes are read through a
      // cast, as in the similar cases below.
      const auto* stereo = reinterpret_cast<const AVStereo3D*>(sd.data);
      entry["type"] = av_stereo3d_type_name(static_cast<unsigned>(stereo->type));
      entry["inverted"] = (stereo->flags & AV_STEREO3D_FLAG_INVERT) ? 1 : 0;
      break;
    }
    case AV_PKT_DATA_SPHERICAL: add_spherical(entry, par, *reinterpret_cast<const AVSphericalMapping*>(sd.data)); break;
    case AV_PKT_DATA_SKIP_SAMPLES:
      // The block is a packed layout and not a struct: two little-endian 32-bit counts, then two
      // single-byte reasons, 10 bytes in all. Any other size leaves the name alone.
      if (sd.size == 10) {
        entry["skip_samples"] = read_le32(sd.data);
        entry["discard_padding"] = read_le32(sd.data + 4);
        entry["skip_reason"] = sd.data[8];
        entry["discard_reason"] = sd.data[9];
      }
      break;
    case AV_PKT_DATA_MASTERING_DISPLAY_METADATA:
      add_mastering(entry, *reinterpret_cast<const AVMasteringDisplayMetadata*>(sd.data));
      break;
    case AV_PKT_DATA_CONTENT_LIGHT_LEVEL:
      add_light_level(entry, *reinterpret_cast<const AVContentLightMetadata*>(sd.data));
      break;
    case AV_PKT_DATA_DOVI_CONF:
      add_dovi(entry, *reinterpret_cast<const AVDOVIDecoderConfigurationRecord*>(sd.data));
      break;
    case AV_PKT_DATA_AUDIO_SERVICE_TYPE:
      entry["service_type"] = static_cast<int>(*reinterpret_cast<const AVAudioServiceType*>(sd.data));
      break;
    case AV_PKT_DATA_MPEGTS_STREAM_ID: entry["id"] = *sd.data; break;
    case AV_PKT_DATA_CPB_PROPERTIES: {
      const auto* cpb = reinterpret_cast<const AVCPBProperties*>(sd.data);
      entry["max_bitrate"] = cpb->max_bitrate;
      entry["min_bitrate"] = cpb->min_bitrate;
      entry["avg_bitrate"] = cpb->avg_bitrate;
      entry["buffer_size"] = cpb->buffer_size;
      entry["vbv_delay"] = cpb->vbv_delay;
      break;
    }
    default: break;
  }
  return entry;
}

}  // namespace

// Fixed notation with six decimals and a point whatever the locale: 1.5 gives "1.500000". A 64-bit
// tick count times any finite time base has at most 29 digits before the point, so the buffer has
// room for it.
std::string seconds_text(double seconds) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 6);
  if (ec != std::errc()) return std::isnan(seconds) ? "nan" : seconds < 0 ? "-inf" : "inf";
  return std::string(buffer, end);
}

// Neither reduces nor divides, so a zero denominator is harmless: 0/0 is printed as it stands.
std::string ratio_text(AVRational q, char separator) {
  return std::to_string(q.num) + separator + std::to_string(q.den);
}

// Keeps the order of the blocks; a count of zero gives an empty array, though stream_json does not
// call it then.
Json stream_side_data_json(const AVCodecParameters& par, const AVPacketSideData* entries, int count) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) list.push_back(stream_entry(par, entries[i]));
  return list;
}

std::optional<Json> frame_side_data_json(const AVFrame& frame) {
  Json list = Json::array();
  for (int i = 0; i < frame.nb_side_data; ++i) {
    // Frames hold an array of pointers to their blocks, whereas streams hold the structs side by
    // side.
    const AVFrameSideData& sd = *frame.side_data[i];
    const char* name = av_frame_side_data_name(sd.type);
    Json entry = Json::object();
    entry["side_data_type"] = name ? name : "unknown";
    switch (sd.type) {
      case AV_FRAME_DATA_DISPLAYMATRIX:
        if (sd.size >= kMatrixBytes) add_display_matrix(entry, sd.data);
        break;
      case AV_FRAME_DATA_MASTERING_DISPLAY_METADATA:
        add_mastering(entry, *reinterpret_cast<const AVMasteringDisplayMetadata*>(sd.data));
        break;
      case AV_FRAME_DATA_CONTENT_LIGHT_LEVEL:
        add_light_level(entry, *reinterpret_cast<const AVContentLightMetadata*>(sd.data));
        break;
      case AV_FRAME_DATA_ICC_PROFILE:
        // The profile's name travels as metadata on the block and may be missing. Of the profile
        // itself only the size is written, not its bytes.
        if (const AVDictionaryEntry* tag = av_dict_get(sd.metadata, "name", nullptr, AV_DICT_MATCH_CASE))
          entry[tag->key] = tag->value;
        entry["size"] = sd.size;
        break;
      case AV_FRAME_DATA_GOP_TIMECODE:
      case AV_FRAME_DATA_S12M_TIMECODE:
      case AV_FRAME_DATA_DYNAMIC_HDR_PLUS:
      case AV_FRAME_DATA_DOVI_METADATA:
      // These types carry details this switch does not write. Refusing the whole list, entries
      // already built included, keeps a caller from taking a bare name for the full record.
      case AV_FRAME_DATA_DYNAMIC_HDR_VIVID: return std::nullopt;
      // Other types carry on with the name alone, as in stream_entry.
      default: break;
    }
    list.push_back(std::move(entry));
  }
  return list;
}

}  // namespace vesk::libav
