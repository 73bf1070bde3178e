#pragma once
// The record of one image conversion (`image_params`) read with its
// defaults: the sources, where the outputs go, the container, the frame of a
// frame export and its crop. The container settings and base edits stay in
// the record; the container specification and the base chain read them.
#include <optional>
#include <string>
#include <vector>

#include "app/core/json.h"

namespace vesk {

struct ImageParams {
  std::vector<std::string> input_paths;    // a text is one path; null or "" none
  std::optional<std::string> output_path;  // the exact output of a one-source run
  std::string output_dir;                  // "" when absent
  std::string container = "jpeg";          // "" or "auto": each file keeps its own format
  std::optional<std::string> output_stem;  // one file-name component, or nullopt
  std::optional<double> frame_time;        // seconds; a finite number or the text of one
  Json crop;                               // the frame's crop zone, read only with a frame time
};

ImageParams read_image_params(const Json& params);

// `stem` as one file-name component: path separators and NUL become "_",
// and "", "." and ".." are no stem at all.
std::optional<std::string> single_name_component(const std::string& stem);

}  // namespace vesk
