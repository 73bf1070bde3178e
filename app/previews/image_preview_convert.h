#pragma once
// Sizes and renditions of preview images: the largest stored edge (from the
// header for PNG and JPEG, from ffprobe otherwise) and the first frame as
// PNG or JPEG bytes fitted in 4096 x 4096, made by ffmpeg through pipes.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vesk {

inline constexpr int kImageViewerMaxEdge = 4096;
inline constexpr std::chrono::seconds kImageViewerConvertTimeout{60};
inline constexpr std::uintmax_t kImageViewerProbeMinBytes = 2097152;

// A file, or the complete bytes of an image held in memory.
using ImageSource = std::variant<std::filesystem::path, std::string>;

// The larger of the stored width and height; 0 when it cannot be learnt.
int image_viewer_max_edge(const std::filesystem::path& file);

// What a conversion adds for its source: decoder options to put before the
// input, and a filter ahead of the fitting scale (a turn).
struct ImageViewerSourceOptions {
  std::vector<std::string> decoder_options;
  std::string filter;
};

// The ffmpeg arguments after the program of one conversion ("jpeg" or any
// other text for PNG).
std::vector<std::string> image_viewer_convert_args(const ImageSource& source, const std::string& format,
                                                   const ImageViewerSourceOptions& options = {});

// The bytes of one PNG or JPEG image, or nothing (failed, timed out, or an
// output without the format's signature).
std::optional<std::string> image_viewer_convert(const ImageSource& source, const std::string& format = "png",
                                                const ImageViewerSourceOptions& options = {});

}  // namespace vesk
