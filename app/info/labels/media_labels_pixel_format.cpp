/*
 * Reads properties out of pixel-format names by matching them against patterns, each built once as
 * a static local. Depth and chroma work on the name without its byte order, so one pattern serves
 * both variants; the alpha test looks at how the name begins and needs no such step. In the depth
 * function the order of tests matters: families whose digits are not a plain depth must be settled
 * before the general rule for a trailing number.
 */
#include "app/info/labels/media_labels_pixel_format.h"

#include "app/core/json_values.h"
#include "app/core/regex.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/info/images/exif_values.h"
#include "app/info/labels/media_labels_values.h"

namespace vesk {

using namespace media_values;

namespace {

// The lower-case name without its byte-order suffix.
std::string base_name(std::string_view pix_fmt) {
  // "yuv420p10le" becomes "yuv420p10", which puts the depth at the end where the patterns expect
  // it.
  static const Regex kByteOrder("(le|be)$");
  return kByteOrder.replace(to_lower_unicode(pix_fmt), "");
}

int digits_value(std::string_view digits) { return static_cast<int>(parse_whole_number_text(digits).value_or(0)); }

// Maps the digits after rgb or bgr to bits per component. They may be bits per pixel (48 over
// three components is 16), a list per component (565 reports 5, the smaller figure) or already a
// depth (10). No digits, as in "rgba", means 8.
int packed_rgb_depth(std::string_view digits) {
  static constexpr std::pair<std::string_view, int> kDepths[] = {{"", 8},    {"8", 3},   {"4", 1},   {"444", 4},
                                                                 {"555", 5}, {"565", 5}, {"24", 8},  {"32", 8},
                                                                 {"48", 16}, {"64", 16}, {"10", 10}, {"12", 12}};
  for (auto [key, depth] : kDepths)
    if (key == digits) return depth;
  return 8;
}

// The decoder's bits_per_raw_sample when it is a whole number from 1 to 32.
std::optional<int> decoder_depth(const Json& bits) {
  if (!json_truthy(bits)) return std::nullopt;
  // At most nine digits, so the value always fits an int.
  static const Regex kDigits("[0-9]{1,9}");
  std::string text = trim_unicode(text_of(bits));
  if (!kDigits.full_match(text)) return std::nullopt;
  int n = digits_value(text);
  if (n > 0 && n <= 32) return n;
  return std::nullopt;
}

}  // namespace

std::optional<int> media_info_bit_depth_from_pix_fmt(std::string_view pix_fmt, const Json& bits_per_raw_sample) {
  // The decoder's figure wins over the name and is used even when the name is empty.
  if (auto depth = decoder_depth(bits_per_raw_sample)) return depth;
  if (pix_fmt.empty()) return std::nullopt;
  static const Regex kFloat("f(16|32)$");
  static const Regex kSemiPlanar8("nv(12|21|16|24|42)");  // the number is no depth
  static const Regex kSemiPlanarHigh("[py][0-4]([0-9][0-9])");
  static const Regex kPackedYuv444("xv(30|36)");
  static const Regex kPackedRgb("(?:x2)?(?:[0x]?(?:rgb|bgr)[a0x]?|a?(?:rgb|bgr)a?)([0-9]*)");
  static const Regex kTrailingNumber("([0-9]+)$");
  std::string name = base_name(pix_fmt);
  // Float formats end in their width: "gbrpf32" gives 32.
  if (auto m = kFloat.search(name)) return digits_value(m->view(1));
  if (name == "monob" || name == "monow") return 1;
  if (kSemiPlanar8.full_match(name)) return 8;
  if (name == "nv20") return 10;
  // The first digit is the chroma layout and the last two are the depth: "p010" gives 10, "p416"
  // gives 16.
  if (auto m = kSemiPlanarHigh.full_match(name)) return digits_value(m->view(1));
  if (auto m = kPackedYuv444.full_match(name)) return m->view(1) == "30" ? 10 : 12;
  // Must precede the trailing-number rule, which would read "rgb8" as 8 bits per component instead
  // of 3.
  if (auto m = kPackedRgb.full_match(name)) return packed_rgb_depth(m->view(1));
  if (auto m = kTrailingNumber.search(name)) {
    auto value = parse_whole_number_text(m->view(1));
    // "yuv420p10" gives 10, but the 422 of "yuyv422" is a chroma layout; numbers above 16 are
    // therefore ignored and the default of 8 applies.
    if (value && *value <= 16) return static_cast<int>(*value);
  }
  return 8;
}

std::optional<std::string> media_info_chroma_from_pix_fmt(std::string_view pix_fmt) {
  if (pix_fmt.empty()) return std::nullopt;
  static const Regex kYuvFamily("yuva?j?(4[0-4][0-4])");
  static const Regex k420("nv(12|21)|p0[0-9][0-9]");
  static const Regex k422("nv(16|20)|[py]2[0-9][0-9]");
  static const Regex k422Packed("(yuyv|uyvy|yvyu)422");
  static const Regex k444("nv(24|42)|p4[0-9][0-9]|xv[0-9][0-9]|vuy[ax]|ayuv(64)?");
  std::string name = base_name(pix_fmt);
  if (auto m = kYuvFamily.match_at(name)) {
    // The optional a and j are dropped to form the table key: "yuvj422p" and "yuva422p" both look
    // up "yuv422". Digits that match the pattern but are not in the table, such as 443, give
    // nullopt.
    std::string key = "yuv" + m->str(1);
    for (auto [prefix, chroma] : kMediaInfoChromaByPrefix)
      if (prefix == key) return std::string(chroma);
    return std::nullopt;
  }
  // In the p and y names the first digit tells the layout: 0 is 4:2:0, 2 is 4:2:2 and 4 is 4:4:4.
  if (k420.full_match(name)) return "4:2:0";
  if (k422.full_match(name) || k422Packed.match_at(name)) return "4:2:2";
  if (k444.full_match(name)) return "4:4:4";
  if (name.starts_with("uyyvyy411")) return "4:1:1";
  return std::nullopt;
}

bool media_info_pix_fmt_has_alpha(std::string_view pix_fmt) {
  static const Regex kAlpha("(rgba|bgra|argb|abgr|yuva|ya[0-9]|gbrap|ayuv|vuya|rgbaf)");
  return !pix_fmt.empty() && kAlpha.match_at(to_lower_unicode(pix_fmt)).has_value();
}

}  // namespace vesk
