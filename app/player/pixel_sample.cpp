#include "app/player/pixel_sample.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace vesk::player {
namespace {

bool accepted_layout(const std::string& format) {
  return format == "bgr0" || format == "bgra" || format == "rgba" || format == "rgb0";
}

// The map's entries that the sampler reads; other formats count as absent.
RawPicture read_node(const mpv_node& node) {
  RawPicture picture;
  std::optional<int64_t> w, h, stride;
  const mpv_node_list* list = node.u.list;
  for (int i = 0; list && i < list->num; ++i) {
    std::string key = list->keys[i] ? list->keys[i] : "";
    const mpv_node& value = list->values[i];
    if (value.format == MPV_FORMAT_INT64) {
      if (key == "w") w = value.u.int64;
      if (key == "h") h = value.u.int64;
      if (key == "stride") stride = value.u.int64;
    } else if (value.format == MPV_FORMAT_STRING && key == "format" && value.u.string) {
      picture.format = value.u.string;
    } else if (value.format == MPV_FORMAT_BYTE_ARRAY && key == "data" && value.u.ba) {
      picture.data = static_cast<const uint8_t*>(value.u.ba->data);
      picture.size = value.u.ba->size;
    }
  }
  picture.width = w.value_or(0);
  picture.height = h.value_or(0);
  picture.stride = stride.value_or(0);
  return picture;
}

}  // namespace

std::optional<std::vector<Rgb>> sample_raw_picture(const RawPicture& picture, double fx, double fy, int size) {
  const int64_t w = picture.width, h = picture.height;
  if (w == 0 || h == 0 || picture.stride == 0 || !picture.data || !accepted_layout(picture.format)) return std::nullopt;
  std::vector<Rgb> pixels;
  if (size <= 0) return pixels;
  const int64_t half = size / 2;
  const auto cx = static_cast<int64_t>(std::nearbyint(fx * static_cast<double>(w - 1)));
  const auto cy = static_cast<int64_t>(std::nearbyint(fy * static_cast<double>(h - 1)));
  const int64_t x0 = std::min(std::max<int64_t>(cx - half, 0), std::max<int64_t>(w - size, 0));
  const int64_t y0 = std::min(std::max<int64_t>(cy - half, 0), std::max<int64_t>(h - size, 0));
  const int64_t width = std::min<int64_t>(size, w);
  const int64_t y_end = std::min<int64_t>(y0 + size, h);
  if (x0 < 0 || y0 < 0 || picture.stride < 0) return std::nullopt;
  // libmpv gives h rows of stride bytes; a shorter buffer is refused rather than overrun.
  const auto last_byte = static_cast<uint64_t>((y_end - 1) * picture.stride + (x0 + width) * 4);
  if (last_byte > picture.size) return std::nullopt;
  const bool bgr = picture.format.rfind("bgr", 0) == 0;
  std::vector<uint8_t> row(static_cast<size_t>(width) * 4);
  for (int64_t y = y0; y < y_end; ++y) {
    std::memcpy(row.data(), picture.data + y * picture.stride + x0 * 4, row.size());
    for (int64_t i = 0; i < width; ++i) {
      const uint8_t* p = row.data() + i * 4;
      pixels.push_back(bgr ? Rgb{p[2], p[1], p[0]} : Rgb{p[0], p[1], p[2]});
    }
  }
  return pixels;
}

std::optional<std::vector<Rgb>> VideoEngine::sample_pixels(double fx, double fy, int size) {
  std::optional<std::vector<Rgb>> result;
  with_handle([&](const MpvLibrary& lib, mpv_handle* ctx) {
    if (!lib.command_ret || !lib.free_node_contents) return;
    mpv_node node{};
    const char* args[] = {"screenshot-raw", "video", nullptr};
    if (lib.command_ret(ctx, args, &node) < 0) return;
    struct NodeRelease {
      const MpvLibrary& lib;
      mpv_node& node;
      ~NodeRelease() { lib.free_node_contents(&node); }
    } release{lib, node};
    if (node.format != MPV_FORMAT_NODE_MAP) return;
    result = sample_raw_picture(read_node(node), fx, fy, size);
  });
  return result;
}

std::optional<std::string> median_hex(const std::vector<Rgb>& pixels) {
  if (pixels.empty()) return std::nullopt;
  const size_t m = pixels.size() / 2;
  auto median = [&](int Rgb::*channel) {
    std::vector<int> values;
    values.reserve(pixels.size());
    for (const auto& p : pixels) values.push_back(p.*channel);
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(m), values.end());
    return values[m];
  };
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", median(&Rgb::r), median(&Rgb::g), median(&Rgb::b));
  return std::string(text);
}

}  // namespace vesk::player
