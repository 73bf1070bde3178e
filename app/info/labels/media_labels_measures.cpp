/*
 * Turns the raw rate, time and level values of a probed stream into numbers or finished rows. The
 * functions share no state. The size rows take bitrate and duration as arguments instead of
 * reading the stream, so the caller chooses their source. For size, start time and level, an
 * unusable value gives an empty result, not a zero.
 */
#include "app/info/labels/media_labels_measures.h"

#include <cmath>

#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/info/images/exif_values.h"
#include "app/info/labels/media_labels_values.h"

namespace vesk {

using namespace media_values;

namespace {

// Zero and negative rates count as absent, which lets the caller go on to its next source.
std::optional<std::int64_t> positive_whole(const Json* value) {
  if (!is_set(value)) return std::nullopt;
  auto number = whole_number_of(value);
  if (number && *number > 0) return number;
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> media_info_stream_bitrate(const Json& stream) {
  if (auto own = positive_whole(member(stream, "bit_rate"))) return own;
  const Json* tags = member(stream, "tags");
  // Tag names are lowered first so that "BPS" matches the lower-case keys below; the plain key is
  // tried before "bps-eng".
  Json lowered = lower_keys(tags ? *tags : Json());
  for (const char* key : {"bps", "bps-eng"})
    if (auto tagged = positive_whole(member(lowered, key))) return tagged;
  return std::nullopt;
}

StreamDurationBitrate media_info_stream_duration_bitrate(const Json& stream, std::optional<double> container_duration) {
  // The container's duration stands unless the stream's own can be read. The bitrate has no such
  // fallback, and the statistics tags are not consulted here.
  StreamDurationBitrate result{container_duration, std::nullopt};
  if (const Json* duration = member(stream, "duration"); is_set(duration))
    if (auto seconds = number_of(duration)) result.duration = seconds;
  if (const Json* bit_rate = member(stream, "bit_rate"); is_set(bit_rate)) result.bitrate = whole_number_of(bit_rate);
  return result;
}

MediaInfoRows media_info_stream_size_fields(std::optional<double> bit_rate, std::optional<double> duration,
                                            double file_size) {
  MediaInfoRows rows;
  // Written as !(x > 0) so that NaN is rejected along with zero and negative values.
  if (!bit_rate || !duration || !(*bit_rate > 0) || !(*duration > 0)) return rows;
  // Bits per second times seconds, over 8, gives bytes: 128000 * 60 / 8 = 960000, shown as "938
  // KiB".
  double size = *bit_rate * *duration / 8;
  rows.push_back({"Stream size", media_info_fmt_bytes(size)});
  // A file size of 0 stands for unknown; skipping it also avoids a division by zero.
  if (file_size != 0) rows.push_back({"Stream size proportion", fixed_decimal(size / file_size * 100, 1) + "%"});
  return rows;
}

MediaInfoRows media_info_stream_start_time(const Json& stream) {
  auto start = number_of(member(stream, "start_time"));
  // The negated comparison drops NaN as well; negative starts of at least 0.1 s are kept with
  // their sign.
  if (!start || !(std::fabs(*start) >= 0.1)) return {};
  return {{"Start time", fixed_decimal(*start, 3) + " s"}};
}

std::optional<std::string> media_info_level_label(const Json& codec_name, const Json& level_value) {
  auto level = whole_number_of(level_value.is_null() ? nullptr : &level_value);
  if (!level || *level <= 0) return std::nullopt;  // -99: unknown; 0 counts as absent
  std::int64_t l = *level;
  std::string codec = to_lower_unicode(text_of(codec_name));
  auto dotted = [](std::int64_t major, std::int64_t minor) {
    return std::to_string(major) + "." + std::to_string(minor);
  };
  // The H.264 level is stored times ten: 41 splits into 4 and 1, "4.1".
  if (codec == "h264") return l == 9 ? std::string("1b") : dotted(l / 10, l % 10);
  // HEVC stores thirty times the level: 153 / 30 is 5, and the remainder 3 / 3 is 1, "5.1".
  if (codec == "hevc") return dotted(l / 30, (l % 30) / 3);
  // AV1 counts four minor steps per major level, starting at 2.0: 12 gives 2 + 3 and 0, "5.0".
  if (codec == "av1") return dotted(2 + l / 4, l % 4);
  // A code that is not in the table falls through to the plain number.
  if (codec == "mpeg2video") {
    for (auto [code, name] : kMediaInfoMpeg2Levels)
      if (code == l) return std::string(name);
  }
  return std::to_string(l);
}

}  // namespace vesk
