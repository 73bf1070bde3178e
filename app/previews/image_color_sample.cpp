/*
 * Has ffmpeg cut a small square out of the image as raw RGB bytes and takes the median of each
 * channel; the filter text does the placing, so the C++ side never needs the image's size.
 */
#include "app/previews/image_color_sample.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "app/core/number_text.h"
#include "app/info/probing/stream_probe.h"
#include "app/tools/binaries.h"
#include "platform/process.h"

namespace vesk {

// With size 5 and fx 0.5 on a 100-pixel width, x is 50 - 2 = 48; fx 1 gives 98, held to 95 so the
// square stays inside. The pad first enlarges images smaller than the square, and the backslashes
// keep commas inside an expression from ending the filter.
std::string image_color_sample_filter(double fx, double fy, int size) {
  const std::string s = std::to_string(size);
  const std::string h = std::to_string(size / 2);
  std::string x = "min(max(" + fixed_decimal(fx, 6) + "*iw-" + h + "\\,0)\\,iw-" + s + ")";
  std::string y = "min(max(" + fixed_decimal(fy, 6) + "*ih-" + h + "\\,0)\\,ih-" + s + ")";
  return "pad=max(iw\\," + s + "):max(ih\\," + s + "),crop=" + s + ":" + s + ":" + x + ":" + y + ",format=rgb24";
}

std::optional<std::string> sample_image_color(const std::filesystem::path& image, double fx, double fy, int size) {
  process::RunResult r;
  try {
    r = process::run_capture({resolved_binary_path("ffmpeg"), "-v", "error", "-i", media_input_arg(image), "-vf",
                              image_color_sample_filter(fx, fy, size), "-frames:v", "1", "-f", "rawvideo", "pipe:1"},
                             std::chrono::seconds(15));
  } catch (const process::SpawnError&) {
    return std::nullopt;
  }
  if (r.timed_out || r.exit_code != 0 || r.out.size() < 3) return std::nullopt;
  const std::size_t n = r.out.size() / 3;
  std::string color = "#";
  for (std::size_t c = 0; c < 3; ++c) {
    std::vector<unsigned char> channel;
    for (std::size_t i = 0; i < n; ++i) channel.push_back(static_cast<unsigned char>(r.out[i * 3 + c]));
    std::sort(channel.begin(), channel.end());
    static constexpr char kHex[] = "0123456789ABCDEF";
    // For 25 pixels this is the 13th sorted value; a median of 163 prints as A3.
    unsigned char median = channel[n / 2];
    color += kHex[median >> 4];
    color += kHex[median & 0xF];
  }
  return color;
}

}  // namespace vesk
