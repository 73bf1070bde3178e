/*
 * Holds the permitted option values of each container and cleans a parameter record against them.
 * validated_image_params() looks up the container's rules and leaves each listed option valid or
 * absent, so the code that builds arguments needs defaults but no checks of its own. The same
 * names serve the choice of a container from a file extension and the question whether
 * transparency survives.
 */
#include "app/image/image_options.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <utility>

#include "app/core/json_values.h"
#include "app/core/number_text.h"
#include "app/core/text.h"

namespace vesk {

namespace {

// One option's rule. An empty `allowed` selects the range, both ends included; with a set, low and
// high are not looked at and stand as 0 in the table.
struct OptionRule {
  const char* key;
  long long low = 0, high = 0;                 // a range rule when `allowed` is empty
  std::initializer_list<const char*> allowed;  // a set rule otherwise
};

struct ContainerRules {
  const char* container;
  std::initializer_list<OptionRule> options;
};

// clang-format off
const std::initializer_list<ContainerRules> kFormatValues = {
    {"jpeg", {{"quality", 2, 31, {}}, {"chroma_subsampling", 0, 0, {"420", "422", "444"}}}},
    {"png", {{"compression", 0, 9, {}}, {"predictor", 0, 0, {"none", "sub", "up", "avg", "paeth", "mixed"}}}},
    {"webp", {{"quality", 0, 100, {}}, {"lossless", 0, 0, {"0", "1"}},
              {"preset", 0, 0, {"none", "default", "picture", "photo", "drawing", "icon", "text"}}}},
    {"exr", {{"compression", 0, 0, {"none", "rle", "zip1", "zip16"}}, {"color_depth", 0, 0, {"half", "float"}}}},
    {"tiff", {{"compression", 0, 0, {"raw", "packbits", "lzw", "deflate"}}, {"color_depth", 0, 0, {"8bit", "16bit"}}}},
    {"bmp", {{"color_depth", 0, 0, {"32bit", "24bit", "16bit", "8bit"}}}},
    {"gif", {{"colors", 2, 256, {}},
             {"dither", 0, 0, {"bayer", "heckbert", "floyd_steinberg", "sierra2", "sierra2_4a", "sierra3", "none"}}}},
    {"jpeg2000", {{"compression", 0, 100, {}}, {"transform", 0, 0, {"reversible", "irreversible"}}}},
    {"avif", {{"quality", 0, 63, {}}, {"color_depth", 0, 0, {"8bit", "10bit", "12bit"}}}},
};

// Extensions are written in lower case with their dot, as auto_image_container() compares them.
// Each container named here must also have a spec in container_spec().
const std::initializer_list<std::pair<const char*, const char*>> kAutoContainers = {
    {".jpg", "jpeg"}, {".jpeg", "jpeg"}, {".jpe", "jpeg"}, {".png", "png"},       {".webp", "webp"},
    {".exr", "exr"},  {".tif", "tiff"},  {".tiff", "tiff"}, {".bmp", "bmp"},      {".gif", "gif"},
    {".jp2", "jpeg2000"}, {".j2k", "jpeg2000"}, {".avif", "avif"},
};
// clang-format on

// A whole number with an optional sign; one too large for 64 bits still
// lands on the bound of its side.
std::optional<long long> whole_number(const std::string& text, long long low, long long high) {
  // What the parser rejects is examined again, to tell a number that is too long from text that is
  // no number. For a jpeg quality, 99999999999999999999 gives 31 and the same with a minus gives
  // 2.
  if (auto n = parse_whole_number_text(text)) return n;
  std::string_view digits = text;
  bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return negative ? low : high;
}

}  // namespace

bool is_image_container(std::string_view container) {
  return std::find(kImageContainers.begin(), kImageContainers.end(), container) != kImageContainers.end();
}

std::string image_param_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // A number becomes its plain digits, so 420 given as a number matches the allowed text "420".
  if (value.is_number_integer()) return value.dump();
  if (value.is_null()) return "";
  return json_as_text(value);
}

Json validated_image_params(std::string_view container, const Json& params) {
  // The caller's record is left unchanged, and anything but an object counts as having no options.
  // Keys without a rule stay in the copy, and an unknown container leaves all of them as they
  // were.
  Json copy = params.is_object() ? params : Json::object();
  for (const ContainerRules& rules : kFormatValues) {
    if (container != rules.container) continue;
    for (const OptionRule& rule : rules.options) {
      auto it = copy.find(rule.key);
      if (it == copy.end()) continue;
      std::string text = trim(image_param_text(*it));
      if (rule.allowed.size() == 0) {
        std::optional<long long> n = whole_number(text, rule.low, rule.high);
        // The value is stored as an integer even when it came as text, because number_option()
        // accepts nothing else: a jpeg quality of "40" becomes 31.
        if (n) *it = std::clamp(*n, rule.low, rule.high);
        else copy.erase(rule.key);
      } else if (std::any_of(rule.allowed.begin(), rule.allowed.end(), [&](const char* a) { return text == a; })) {
        *it = text;
      } else {
        // Removed rather than replaced, so the default stays with the code that reads the option.
        copy.erase(rule.key);
      }
    }
  }
  return copy;
}

std::string auto_image_container(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  size_t dot = name.find_last_of('.');
  // A name whose only dots lead it (".webp") has no extension.
  if (dot == std::string::npos || name.find_first_not_of('.') > dot) return "png";
  // Includes the dot and ignores case: "Photo.JPG" gives ".jpg" and so "jpeg", while an extension
  // outside the table, such as ".heic", ends as "png".
  std::string ext = to_lower_ascii(name.substr(dot));
  for (const auto& [e, container] : kAutoContainers)
    if (ext == e) return container;
  return "png";
}

bool image_container_keeps_alpha(std::string_view container, const Json& params) {
  // Both are written in YUV pixel formats without an alpha channel.
  if (container == "jpeg" || container == "avif") return false;
  if (container == "bmp") {
    auto it = params.is_object() ? params.find("color_depth") : params.end();
    // A missing colour depth means 32 bits, in line with the default used when the bmp arguments
    // are built; the smaller depths drop the alpha.
    return it == params.end() || image_param_text(*it) == "32bit";
  }
  return true;
}

}  // namespace vesk
