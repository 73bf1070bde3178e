#pragma once
// The ffmpeg argument list of each output container: its extension and a
// builder of "-y -i <source> <encoder and options> <destination>" with the
// options read once from the validated parameters; the merge of the base
// edits into a list under one "-vf"; and the JPEG 2000 level count an image
// size allows.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/json.h"

namespace vesk {

using ImageArgs = std::vector<std::string>;

struct ContainerSpec {
  std::string ext;  // with its dot: ".jpg", ".jp2", ...
  // A new list that begins "-y", "-i", source and ends with the destination.
  std::function<ImageArgs(const std::string& source, const std::string& destination)> build_args;
};

// The specification of one of the nine containers, options taken from
// validated_image_params(container, params); nullopt for any other name.
std::optional<ContainerSpec> container_spec(std::string_view container, const Json& params);

// `args` with the base edit chain merged in: an absent or empty chain leaves
// the list as it is; an existing "-vf" gets the chain in front of its value
// (joined through the pad "veskbase" when the chain is a labelled graph);
// otherwise "-vf" and the chain go just before the destination. Never two "-vf".
ImageArgs merge_image_filters(const ImageArgs& args, const std::optional<std::string>& base);

inline constexpr int kJpeg2000MaxResolutions = 6;

// The wavelet levels the JPEG 2000 encoder accepts for that size: the bit
// length of the shorter side, from 1 to kJpeg2000MaxResolutions.
int jpeg2000_numresolution(long long width, long long height);

// Inserts `items` just before the last element (the destination).
void insert_before_output(ImageArgs& args, const ImageArgs& items);

}  // namespace vesk
