#pragma once
// The picture as displayed: dimensions after the display rotation, the
// display aspect as an exact fraction, the pixel aspect, and their labels.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "app/core/json.h"

namespace vesk {

// An exact fraction in lowest terms with a positive denominator.
struct Fraction {
  std::int64_t num = 0;
  std::int64_t den = 1;
  bool operator==(const Fraction&) const = default;
  double value() const { return static_cast<double>(num) / static_cast<double>(den); }
  // The reduced fraction num/den; nullopt when den is 0 or the reduced
  // terms do not fit 64 bits.
  static std::optional<Fraction> of(__int128 num, __int128 den);
};

// Reduced width:height ratios with a name (the key (8, 5) reads "16:10").
extern const std::map<std::pair<std::int64_t, std::int64_t>, std::string> kMediaInfoNamedRatios;

struct MediaGeometry {
  std::optional<std::int64_t> width;  // as displayed; nullopt when unknown or zero
  std::optional<std::int64_t> height;
  std::optional<Fraction> display_aspect;
  int rotation = 0;  // 0, 90, 180 or 270, counter-clockwise
  Fraction sample_aspect{1, 1};
  bool operator==(const MediaGeometry&) const = default;
};

// The display rotation of a stream (and of a still image's first decoded
// frame): the first readable side-data rotation of the stream, then of the
// frame, then the stream's "rotate" tag; snapped to quarter turns.
int media_info_rotation(const Json& stream, const Json& frame = nullptr);

// Width and height exchanged for a quarter turn, display aspect including the
// pixel aspect; never throws.
MediaGeometry media_info_geometry(const Json& stream, const Json& frame = nullptr);

// "90° counter-clockwise", "180°", "90° clockwise"; nullopt otherwise.
std::optional<std::string> media_info_rotation_label(double degrees);

// "16:9", "10:16", "2.37:1", "1:2.17" for positive numbers (integers or
// floating values; a float is first brought to a fraction whose denominator
// is at most 1,000,000); nullopt for anything else.
std::optional<std::string> media_info_aspect_label(const Json& width, const Json& height);
std::optional<std::string> media_info_aspect_label(const Fraction& aspect);

}  // namespace vesk
