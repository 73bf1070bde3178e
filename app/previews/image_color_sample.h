#pragma once
// The colour at a point of an image: the per-channel median of a small
// square around it, read back from ffmpeg as raw RGB.
#include <filesystem>
#include <optional>
#include <string>

namespace vesk {

// The -vf text of the sample (fractions with six decimals, "C" locale).
std::string image_color_sample_filter(double fx, double fy, int size = 5);

// "#RRGGBB" (upper-case), or nothing when ffmpeg fails.
std::optional<std::string> sample_image_color(const std::filesystem::path& image, double fx, double fy, int size = 5);

}  // namespace vesk
