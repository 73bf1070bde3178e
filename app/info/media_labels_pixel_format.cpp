/*
 * Derives bit depth, chroma subsampling and the presence of alpha from an ffmpeg pixel format
 * name. Depth and chroma first lower the name and drop its byte-order suffix, then go through
 * tests from the special to the general, so the order of the tests is part of the result. For
 * depth, a usable figure from the decoder comes before anything the name says. The alpha test
 * looks only at how the name begins.
 */
#include "app/info/media_labels_pixel_format.h"

#include <initializer_list>

#include "app/core/text.h"
#include "app/info/media_labels_values.h"

namespace vesk {

using namespace media_values;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True for empty text as well; packed_rgb_digits relies on this to accept names without digits,
// such as "rgba".
bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

bool one_of(std::string_view s, std::initializer_list<std::string_view> names) {
  for (auto name : names)
    if (s == name) return true;
  return false;
}

// Four characters: `first` (one of the given letters), `second`, then two digits.
bool letter_digit_pair(std::string_view s, std::string_view first, std::string_view second) {
  // The length is tested first, which makes the four index reads valid.
  return s.size() == 4 && first.find(s[0]) != std::string_view::npos &&
         second.find(s[1]) != std::string_view::npos && is_digit(s[2]) && is_digit(s[3]);
}

// The lower-case name without its byte-order suffix.
std::string base_name(std::string_view pix_fmt) {
  std::string name = to_lower_ascii(pix_fmt);
  // Without this the digits would not be at the end: "yuv420p10le" becomes "yuv420p10".
  if (name.ends_with("le") || name.ends_with("be")) name.resize(name.size() - 2);
  return name;
}

// The digits after a packed RGB family name (rgba, 0bgr, x2rgb10, rgb565...),
// or nullopt when the name is not one. Candidates are tried in the order a
// backtracking match of "(x2)?([0x]?(rgb|bgr)[a0x]?|a?(rgb|bgr)a?)(\d*)" takes.
std::optional<std::string_view> packed_rgb_digits(std::string_view name) {
  struct Form {
    std::string_view prefixes;
    std::string_view suffixes;
  };
  static constexpr Form kForms[] = {{"0x", "a0x"}, {"a", "a"}};
  // Each optional part is tried as present, then as absent. "x2rgb10" drops "x2" and "rgb" and
  // gives "10"; "rgba64" drops "rgb" and the suffix "a" and gives "64".
  for (bool x2 : {true, false}) {
    if (x2 && !name.starts_with("x2")) continue;
    std::string_view rest = x2 ? name.substr(2) : name;
    for (const Form& form : kForms) {
      for (bool prefix : {true, false}) {
        if (prefix && (rest.empty() || form.prefixes.find(rest[0]) == std::string_view::npos)) continue;
        std::string_view core = rest.substr(prefix ? 1 : 0);
        if (!core.starts_with("rgb") && !core.starts_with("bgr")) continue;
        std::string_view after = core.substr(3);
        for (bool suffix : {true, false}) {
          if (suffix && (after.empty() || form.suffixes.find(after[0]) == std::string_view::npos)) continue;
          std::string_view digits = after.substr(suffix ? 1 : 0);
          // Whatever is left must be digits to the very end; otherwise the next candidate is
          // tried.
          if (all_digits(digits)) return digits;
        }
      }
    }
  }
  return std::nullopt;
}

int packed_rgb_depth(std::string_view digits) {
  // The digits do not mean the same thing in every name. 24 and 48 are bits of a whole pixel,
  // three channels of 8 or 16; 32 and 64 are four channels. 444, 555 and 565 list the bits per
  // channel, and 565 is given as 5 although its green has 6. 10 and 12 are depths already.
  static constexpr std::pair<std::string_view, int> kDepths[] = {
      {"", 8},    {"8", 3},    {"4", 1},   {"444", 4}, {"555", 5},  {"565", 5},
      {"24", 8},  {"32", 8},   {"48", 16}, {"64", 16}, {"10", 10},  {"12", 12}};
  for (auto [key, depth] : kDepths)
    if (key == digits) return depth;
  return 8;
}

// The value of the digits ending the name when it is at most 16.
std::optional<int> small_trailing_number(std::string_view name) {
  size_t start = name.size();
  while (start > 0 && is_digit(name[start - 1])) --start;
  std::string_view digits = name.substr(start);
  if (digits.empty()) return std::nullopt;
  while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
  // More than two digits cannot be 16 or less, and stopping here also keeps the sum below from
  // overflowing.
  if (digits.size() > 2) return std::nullopt;
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  // "yuv420p10" gives 10 and "gray16" gives 16; a larger number is not taken as a depth.
  return value <= 16 ? std::optional<int>(value) : std::nullopt;
}

// The "yuv" + optional "a" + optional "j" + "4[0-4][0-4]" prefix test: the
// three digits, or nullopt when the name does not start so.
std::optional<std::string_view> yuv_family_digits(std::string_view name) {
  if (!name.starts_with("yuv")) return std::nullopt;
  std::string_view rest = name.substr(3);
  // Both letters are optional: "yuvj420p" gives "420" and "yuva444p10" gives "444". Text after the
  // three digits is not looked at.
  for (bool alpha : {true, false}) {
    if (alpha && !rest.starts_with("a")) continue;
    std::string_view after_alpha = rest.substr(alpha ? 1 : 0);
    for (bool jpeg : {true, false}) {
      if (jpeg && !after_alpha.starts_with("j")) continue;
      std::string_view digits = after_alpha.substr(jpeg ? 1 : 0);
      if (digits.size() >= 3 && digits[0] == '4' && digits[1] >= '0' && digits[1] <= '4' &&
          digits[2] >= '0' && digits[2] <= '4')
        return digits.substr(0, 3);
    }
  }
  return std::nullopt;
}

std::optional<int> decoder_depth(const Json& bits) {
  if (!is_set(bits)) return std::nullopt;
  std::string text = strip_space(text_of(bits));
  // At most nine digits, so std::stoi cannot overflow an int.
  if (text.empty() || text.size() > 9 || !all_digits(text)) return std::nullopt;
  int n = std::stoi(text);
  // 0 stands for an unknown depth; it and anything above 32 leave the answer to the format name.
  if (n > 0 && n <= 32) return n;
  return std::nullopt;
}

}  // namespace

// Names whose digits are not a plain depth must be settled before the trailing number is read;
// otherwise "nv12" would come out as 12 bits.
std::optional<int> _media_info_bit_depth_from_pix_fmt(std::string_view pix_fmt, const Json& bits_per_raw_sample) {
  if (auto depth = decoder_depth(bits_per_raw_sample)) return depth;
  if (pix_fmt.empty()) return std::nullopt;
  std::string name = base_name(pix_fmt);
  if (name.ends_with("f16")) return 16;
  // The trailing-number rule stops at 16, so without this test a 32-bit float format would fall
  // through to 8.
  if (name.ends_with("f32")) return 32;
  if (one_of(name, {"monob", "monow"})) return 1;
  if (one_of(name, {"nv12", "nv21", "nv16", "nv24", "nv42"})) return 8;  // not depths
  if (name == "nv20") return 10;
  // The last two digits are the depth: "p010" gives 1 * 10 + 0 = 10, and "p016" gives 16.
  if (letter_digit_pair(name, "py", "01234")) return (name[2] - '0') * 10 + (name[3] - '0');
  if (name == "xv30") return 10;
  if (name == "xv36") return 12;
  // Comes before the trailing number because the two disagree: "rgb8" is 3 bits here, where its
  // last digit would say 8.
  if (auto digits = packed_rgb_digits(name)) return packed_rgb_depth(*digits);
  if (auto trailing = small_trailing_number(name)) return trailing;
  // A name without a usable number, such as "yuv420p", means 8 bits.
  return 8;
}

std::optional<std::string> _media_info_chroma_from_pix_fmt(std::string_view pix_fmt) {
  if (pix_fmt.empty()) return std::nullopt;
  std::string name = base_name(pix_fmt);
  // A name of this family is decided by the table alone; digits without a row give nullopt and the
  // tests below are not tried.
  if (auto digits = yuv_family_digits(name)) {
    std::string key = "yuv" + std::string(*digits);
    for (auto [prefix, chroma] : MEDIA_INFO_CHROMA_BY_PREFIX)
      if (prefix == key) return std::string(chroma);
    return std::nullopt;
  }
  // In names like "p010" the first digit tells the subsampling: 0 is 4:2:0, 2 as in "p210" is
  // 4:2:2, and 4 as in "p410" is 4:4:4.
  if (one_of(name, {"nv12", "nv21"}) || letter_digit_pair(name, "p", "0")) return "4:2:0";
  if (one_of(name, {"nv16", "nv20"}) || letter_digit_pair(name, "py", "2") || name.starts_with("yuyv422") ||
      name.starts_with("uyvy422") || name.starts_with("yvyu422"))
    return "4:2:2";
  if (one_of(name, {"nv24", "nv42", "vuya", "vuyx", "ayuv", "ayuv64"}) || letter_digit_pair(name, "p", "4") ||
      (name.size() == 4 && name.starts_with("xv") && is_digit(name[2]) && is_digit(name[3])))
    return "4:4:4";
  if (name.starts_with("uyyvyy411")) return "4:1:1";
  // Formats without subsampled colour, such as RGB and grey, end here with no label.
  return std::nullopt;
}

bool _media_info_pix_fmt_has_alpha(std::string_view pix_fmt) {
  if (pix_fmt.empty()) return false;
  std::string name = to_lower_ascii(pix_fmt);
  // Only the start of the name counts, so depth and byte order need no stripping. "gbrap" is
  // distinct from "gbrp", which has no alpha.
  for (std::string_view prefix : {"rgba", "bgra", "argb", "abgr", "yuva", "gbrap", "ayuv", "vuya", "rgbaf"})
    if (name.starts_with(prefix)) return true;
  // Grey with alpha is "ya" followed by its depth, as in "ya8" or "ya16le"; the digit is required
  // so that other names beginning with "ya" do not match.
  return name.size() >= 3 && name.starts_with("ya") && is_digit(name[2]);
}

}  // namespace vesk
