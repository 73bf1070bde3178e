/*
 * Works out how a picture is shown: its size after rotation, its display aspect and the labels for
 * both. media_info_geometry reads the stored sides, the sample aspect and the rotation, forms the
 * display aspect as an exact fraction, and turns it together with the sides. Both aspect labels
 * end in ratio_label, which looks for a familiar name before it falls back to decimals. Ratios are
 * kept exact until that fallback, because the name lookup needs equal reduced terms. The table of
 * names is the only shared state and is not changed once built.
 */
#include "app/info/labels/media_labels_geometry.h"

#include <cmath>
#include <limits>
#include <numeric>

#include "app/info/images/exif_values.h"
#include "app/info/labels/media_labels_values.h"

namespace vesk {

using namespace media_values;

namespace {

using UInt128 = unsigned __int128;

// std::gcd does not take __int128 in strict C++ mode.
UInt128 gcd128(UInt128 a, UInt128 b) {
  while (b) {
    UInt128 t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// A positive exact fraction with 128-bit terms.
struct BigFraction {
  UInt128 num = 0;
  UInt128 den = 1;
};

constexpr UInt128 kMaxDenominator = 1000000;
// Beyond these sizes a number is treated as unusable for an aspect ratio.
constexpr int kMaxBits = 100;

// The closest fraction with a denominator of at most 1,000,000 (continued
// fractions; of two equally close candidates the smaller denominator).
BigFraction limit_denominator(BigFraction x) {
  if (x.den <= kMaxDenominator) return x;
  // p1/q1 is the latest convergent and p0/q0 the one before. The input must be in lowest terms:
  // then the denominator limit is passed before the remainder d reaches zero, which the next
  // division could not take.
  UInt128 p0 = 0, q0 = 1, p1 = 1, q1 = 0;
  UInt128 n = x.num, d = x.den;
  while (true) {
    UInt128 a = n / d;
    UInt128 q2 = q0 + a * q1;
    if (q2 > kMaxDenominator) break;
    UInt128 p2 = p0 + a * p1;
    p0 = p1, q0 = q1, p1 = p2, q1 = q2;
    UInt128 r = n - a * d;
    n = d, d = r;
  }
  // k is the largest step that keeps the denominator within the limit. The test below weighs that
  // candidate against the last convergent in whole numbers. The double nearest to 16/9 stops at
  // 16/9 with k = 111110, and the convergent wins.
  UInt128 k = (kMaxDenominator - q0) / q1;
  if (2 * d * (q0 + k * q1) <= x.den) return {p1, q1};
  return {p0 + k * p1, q0 + k * q1};
}

// A positive number as an exact fraction; nullopt for zero, negatives,
// text and numbers out of range.
std::optional<BigFraction> positive_fraction(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer: {
      auto v = value.get<std::int64_t>();
      if (v <= 0) return std::nullopt;
      return BigFraction{static_cast<UInt128>(v), 1};
    }
    case Json::value_t::number_unsigned: {
      auto v = value.get<std::uint64_t>();
      if (v == 0) return std::nullopt;
      return BigFraction{static_cast<UInt128>(v), 1};
    }
    case Json::value_t::number_float: {
      double v = value.get<double>();
      if (!std::isfinite(v) || v <= 0) return std::nullopt;
      int exponent;
      double mantissa = std::frexp(v, &exponent);  // v = mantissa * 2^exponent, 0.5 <= mantissa < 1
      auto m = static_cast<UInt128>(std::ldexp(mantissa, 53));
      // For 1.5 the mantissa is 0.75 and the exponent 1, so m is 3 * 2^51 and shift is -52.
      // Halving m until it is odd leaves 3 and -1, that is 3/2 in lowest terms.
      int shift = exponent - 53;  // v = m * 2^shift exactly
      while (shift < 0 && (m & 1) == 0) m >>= 1, ++shift;
      if (shift >= 0) {
        if (exponent > kMaxBits) return std::nullopt;
        return BigFraction{m << shift, 1};
      }
      // Below 2^-47 no fraction with a denominator of at most 1,000,000
      // comes closer than 0, which is no ratio.
      if (-shift > kMaxBits) return std::nullopt;
      return limit_denominator({m, UInt128(1) << -shift});
    }
    default: return std::nullopt;
  }
}

// The label of a positive ratio num/den.
std::string ratio_label(UInt128 num, UInt128 den) {
  // The names are stored under reduced terms, so 1920/1080 has to become 16/9 to be found. Both
  // terms must be above zero.
  UInt128 g = gcd128(num, den);
  num /= g, den /= g;
  constexpr UInt128 kMax = std::numeric_limits<std::int64_t>::max();
  if (num <= kMax && den <= kMax) {
    auto named = kMediaInfoNamedRatios.find({static_cast<std::int64_t>(num), static_cast<std::int64_t>(den)});
    if (named != kMediaInfoNamedRatios.end()) return named->second;
  }
  double v = static_cast<double>(num) / static_cast<double>(den);
  // Ratios below one are inverted to keep the decimals readable: 2560x1080 gives "2.37:1" and
  // 1080x2560 gives "1:2.37".
  if (v >= 1) return fixed_decimal(v, 2) + ":1";
  return "1:" + fixed_decimal(1 / v, 2);
}

std::map<std::pair<std::int64_t, std::int64_t>, std::string> build_named_ratios() {
  static constexpr std::pair<std::int64_t, std::int64_t> kBase[] = {{1, 1}, {4, 3}, {3, 2}, {16, 9}, {16, 10},
                                                                    {5, 4}, {2, 1}, {5, 3}, {4, 5}};
  std::map<std::pair<std::int64_t, std::int64_t>, std::string> named;
  for (auto [w, h] : kBase) {
    std::int64_t g = std::gcd(w, h);
    // The key is reduced but the label is not: 16:10 is stored under {8, 5} and still reads
    // "16:10".
    named[{w / g, h / g}] = std::to_string(w) + ":" + std::to_string(h);
    named[{h / g, w / g}] = std::to_string(h) + ":" + std::to_string(w);
  }
  return named;
}

// Width or height: missing, empty or zero count as 0; nullopt when unreadable.
std::optional<std::int64_t> picture_side(const Json& stream, std::string_view key) {
  const Json* value = member(stream, key);
  if (!is_set(value)) return 0;
  return whole_number_of(value);
}

Fraction sample_aspect_of(const Json& stream) {
  std::string text = text_of(member(stream, "sample_aspect_ratio"));
  size_t colon = text.find(':');
  if (colon == std::string::npos) return {1, 1};
  auto num = parse_whole_number_text(std::string_view(text).substr(0, colon));
  auto den = parse_whole_number_text(std::string_view(text).substr(colon + 1));
  // An unknown aspect such as "0:1" counts as square pixels. Past this check both terms are
  // positive 64-bit values, so the fraction below always exists.
  if (!num || !den || *num <= 0 || *den <= 0) return {1, 1};
  return *Fraction::of(*num, *den);
}

// Collects pointers, not copies, so the source must outlive the list.
void add_side_data_rotations(const Json& source, std::vector<const Json*>& candidates) {
  const Json* list = member(source, "side_data_list");
  if (!list || !list->is_array()) return;
  for (const Json& entry : *list)
    if (entry.is_object() && entry.contains("rotation")) candidates.push_back(&entry["rotation"]);
}

}  // namespace

std::optional<Fraction> Fraction::of(__int128 num, __int128 den) {
  if (den == 0) return std::nullopt;
  // The sign moves to the numerator, so 6/-4 becomes -3/2. The range check comes after the
  // reduction, which lets large products through when their reduced terms fit.
  if (den < 0) num = -num, den = -den;
  UInt128 magnitude = num < 0 ? static_cast<UInt128>(-num) : static_cast<UInt128>(num);
  UInt128 g = gcd128(magnitude, static_cast<UInt128>(den));
  if (g > 1) num /= static_cast<__int128>(g), den /= static_cast<__int128>(g);
  constexpr __int128 kMax = std::numeric_limits<std::int64_t>::max();
  if (num > kMax || num < -kMax || den > kMax) return std::nullopt;
  return Fraction{static_cast<std::int64_t>(num), static_cast<std::int64_t>(den)};
}

// Built during static initialization, so initializers in other source files must not rely on it.
const std::map<std::pair<std::int64_t, std::int64_t>, std::string> kMediaInfoNamedRatios = build_named_ratios();

int media_info_rotation(const Json& stream, const Json& frame) {
  std::vector<const Json*> candidates;
  add_side_data_rotations(stream, candidates);
  add_side_data_rotations(frame, candidates);
  if (const Json* tags = member(stream, "tags")) candidates.push_back(member(*tags, "rotate"));
  // The first readable value wins, even when it is 0: the stream's side data, then the frame's,
  // then the "rotate" tag.
  for (const Json* candidate : candidates) {
    auto degrees = number_of(candidate);
    if (!degrees || !std::isfinite(*degrees)) continue;
    // Nearest whole degree, then the nearest quarter turn; ties go to even.
    double whole = std::fmod(std::nearbyint(*degrees), 360.0);
    // -90 becomes 270 here. The second fmod below brings 359, which rounds up to 360, back to 0.
    if (whole < 0) whole += 360.0;
    double turned = std::fmod(std::nearbyint(whole / 90.0) * 90.0, 360.0);
    return static_cast<int>(turned);
  }
  return 0;
}

MediaGeometry media_info_geometry(const Json& stream, const Json& frame) {
  MediaGeometry geometry;
  auto w = picture_side(stream, "width");
  auto h = picture_side(stream, "height");
  std::int64_t width = w && h ? *w : 0;
  std::int64_t height = w && h ? *h : 0;
  geometry.sample_aspect = sample_aspect_of(stream);
  geometry.rotation = media_info_rotation(stream, frame);
  // With one side missing there is no aspect and no swap; the known side is reported as stored. A
  // side that cannot be read clears both.
  if (width == 0 || height == 0) {
    if (width) geometry.width = width;
    if (height) geometry.height = height;
    return geometry;
  }
  // 720x576 with a sample aspect of 64:45 gives 46080:25920, which is 16:9. The products are
  // formed in 128 bits because two 64-bit factors can overflow 64.
  geometry.display_aspect = Fraction::of(static_cast<__int128>(width) * geometry.sample_aspect.num,
                                         static_cast<__int128>(height) * geometry.sample_aspect.den);
  // A quarter turn swaps the sides and inverts the display aspect, 16:9 to 9:16; sample_aspect
  // stays as stored.
  if (geometry.rotation == 90 || geometry.rotation == 270) {
    std::swap(width, height);
    if (geometry.display_aspect)
      geometry.display_aspect = Fraction::of(geometry.display_aspect->den, geometry.display_aspect->num);
  }
  geometry.width = width;
  geometry.height = height;
  return geometry;
}

std::optional<std::string> media_info_rotation_label(double degrees) {
  if (degrees == 90) return "90\u00B0 counter-clockwise";
  if (degrees == 180) return "180\u00B0";
  if (degrees == 270) return "90\u00B0 clockwise";
  return std::nullopt;
}

std::optional<std::string> media_info_aspect_label(const Json& width, const Json& height) {
  auto w = positive_fraction(width);
  auto h = positive_fraction(height);
  // A tiny positive number can round to 0/1 in limit_denominator, and a zero height would become a
  // zero denominator in ratio_label.
  if (!w || !h || w->num == 0 || h->num == 0) return std::nullopt;
  // Numerators stay below 2^100 and denominators at or below 1,000,000, so neither product
  // overflows 128 bits.
  return ratio_label(w->num * h->den, w->den * h->num);
}

std::optional<std::string> media_info_aspect_label(const Fraction& aspect) {
  if (aspect.num <= 0 || aspect.den <= 0) return std::nullopt;
  return ratio_label(static_cast<UInt128>(aspect.num), static_cast<UInt128>(aspect.den));
}

}  // namespace vesk
