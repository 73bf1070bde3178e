/*
 * Turns the loose JSON record of a conversion into typed fields. Each field is read by its own key
 * and has its own fallback. Most texts go through one helper that also renders values that are not
 * strings, while the stem and the frame time have stricter readers that answer nullopt.
 */
#include "app/image/image_params.h"

#include <cmath>

#include "app/core/json_values.h"
#include "app/core/number_text.h"

namespace vesk {

namespace {

std::string text_member(const Json& params, const char* key) {
  const Json& value = json_member(params, key);
  return value.is_string() ? value.get<std::string>() : json_as_text(value);
}

std::optional<double> frame_time_of(const Json& value) {
  std::optional<double> t;
  if (value.is_number()) t = value.get<double>();
  else if (value.is_string()) t = parse_number_text(value.get<std::string>());
  // Infinity and NaN count as no frame time, so a value that is set is finite.
  if (t && !std::isfinite(*t)) t.reset();
  return t;
}

}  // namespace

std::optional<std::string> single_name_component(const std::string& stem) {
  std::string name = stem;
  for (char& c : name)
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  // Checked after the replacement: "../a" has become ".._a" and passes, while a bare ".." is
  // refused.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

ImageParams read_image_params(const Json& params) {
  ImageParams p;
  const Json& inputs = json_member(params, "input_paths");
  if (inputs.is_string()) {
    if (!inputs.get<std::string>().empty()) p.input_paths.push_back(inputs.get<std::string>());
  } else if (inputs.is_array()) {
    for (const Json& item : inputs)
      if (!item.is_null()) p.input_paths.push_back(item.is_string() ? item.get<std::string>() : json_as_text(item));
  }
  std::string output_path = text_member(params, "output_path");
  if (!output_path.empty()) p.output_path = output_path;
  p.output_dir = text_member(params, "output_dir");
  // An absent key keeps the "jpeg" default, but a present "" replaces it, since empty text has a
  // meaning of its own here.
  if (params.is_object() && params.contains("container")) p.container = text_member(params, "container");
  if (const Json& stem = json_member(params, "output_stem"); stem.is_string())
    p.output_stem = single_name_component(stem.get<std::string>());
  p.frame_time = frame_time_of(json_member(params, "frame_time"));
  p.crop = json_member(params, "crop");
  return p;
}

}  // namespace vesk
