/*
 * Container settings become ffmpeg arguments in two stages. container_spec() validates the
 * parameters and fixes the encoder options at once; the build_args it returns later wraps them
 * around a source and a destination, as often as it is called. The list functions below then edit
 * the result and rely on the destination being its last element. Nothing here runs ffmpeg or keeps
 * state between calls.
 */
#include "app/image/image_containers.h"

#include <algorithm>
#include <utility>

#include "app/image/image_options.h"

namespace vesk {

namespace {

// An option of the validated copy as text, or its default.
std::string option(const Json& params, const char* key, const char* fallback) {
  auto it = params.find(key);
  return it == params.end() ? std::string(fallback) : image_param_text(*it);
}

// A whole-number option (validation leaves it an integer or removes it).
long long number_option(const Json& params, const char* key, long long fallback) {
  auto it = params.find(key);
  return it != params.end() && it->is_number_integer() ? it->get<long long>() : fallback;
}

// Exact-match lookup: a value the table lacks gives the fallback, so a table may leave out the
// default on purpose, as the bmp one does with "32bit".
std::string pick(const std::string& value, std::initializer_list<std::pair<const char*, const char*>> table,
                 const char* fallback) {
  for (const auto& [from, to] : table)
    if (value == from) return to;
  return fallback;
}

ContainerSpec spec_with(std::string ext, ImageArgs middle) {
  // The options are captured by value, so the spec can be copied and can outlive the parameters it
  // was read from. Each call fills a fresh list, which the caller may edit freely.
  return {std::move(ext), [middle = std::move(middle)](const std::string& source, const std::string& destination) {
            ImageArgs args = {"-y", "-i", source};
            args.insert(args.end(), middle.begin(), middle.end());
            args.push_back(destination);
            return args;
          }};
}

// The palette graph of a single-frame GIF, transparency kept.
std::string gif_graph(long long colors, const std::string& dither) {
  // palettegen sets one entry aside for transparency by default, so a request for 2 colours is
  // raised to 3 to leave two visible ones.
  std::string palettegen = "palettegen=max_colors=" + std::to_string(colors >= 3 ? colors : 3);
  // The picture is split because it is needed twice: [a] is used up to compute the palette [p],
  // and [b] is then drawn with it.
  return "split[a][b];[a]" + palettegen + "[p];[b][p]paletteuse=dither=" + dither + ":alpha_threshold=128";
}

std::optional<ContainerSpec> spec_of(std::string_view c, const Json& p) {
  if (c == "jpeg") {
    std::string pix = pick(option(p, "chroma_subsampling", "420"),
                           {{"420", "yuvj420p"}, {"422", "yuvj422p"}, {"444", "yuvj444p"}}, "yuvj420p");
    return spec_with(".jpg", {"-c:v", "mjpeg", "-q:v", std::to_string(number_option(p, "quality", 5)), "-huffman",
                              "optimal", "-pix_fmt", pix});
  }
  if (c == "png")
    return spec_with(".png", {"-c:v", "png", "-compression_level", option(p, "compression", "6"), "-pred",
                              option(p, "predictor", "mixed")});
  if (c == "webp")
    return spec_with(".webp", {"-c:v", "libwebp", "-lossless", option(p, "lossless", "0"), "-quality",
                               std::to_string(number_option(p, "quality", 80)), "-compression_level", "6", "-preset",
                               option(p, "preset", "none")});
  if (c == "exr")
    return spec_with(".exr", {"-c:v", "exr", "-compression", option(p, "compression", "zip16"), "-format",
                              option(p, "color_depth", "float")});
  if (c == "tiff") {
    ImageArgs middle = {"-c:v", "tiff", "-compression_algo", option(p, "compression", "deflate")};
    // The 16-bit case sets the format through "-pix_fmt" and adds no filter. The 8-bit case uses a
    // "-vf" that lets ffmpeg keep either rgb24 or rgba, and merge_image_filters() later puts the
    // base edits ahead of it.
    if (option(p, "color_depth", "8bit") == "16bit") middle.insert(middle.end(), {"-pix_fmt", "rgba64le"});
    else middle.insert(middle.end(), {"-vf", "format=pix_fmts=rgb24|rgba"});
    return spec_with(".tiff", std::move(middle));
  }
  if (c == "bmp") {
    ImageArgs middle = {"-c:v", "bmp"};
    std::string pix =
        pick(option(p, "color_depth", "32bit"), {{"24bit", "bgr24"}, {"16bit", "rgb565le"}, {"8bit", "pal8"}}, "");
    // "32bit" or no value leaves pix empty, and the pixel format is then left to ffmpeg.
    if (!pix.empty()) middle.insert(middle.end(), {"-pix_fmt", pix});
    return spec_with(".bmp", std::move(middle));
  }
  if (c == "gif")
    return spec_with(".gif", {"-vf", gif_graph(number_option(p, "colors", 256), option(p, "dither", "sierra2_4a"))});
  if (c == "jpeg2000")
    return spec_with(".jp2",
                     {"-c:v", "libopenjpeg", "-compression_level", std::to_string(number_option(p, "compression", 50)),
                      "-irreversible", option(p, "transform", "reversible") == "irreversible" ? "1" : "0"});
  if (c == "avif") {
    std::string pix = pick(option(p, "color_depth", "8bit"),
                           {{"8bit", "yuv420p"}, {"10bit", "yuv420p10le"}, {"12bit", "yuv420p12le"}}, "yuv420p");
    return spec_with(".avif", {"-c:v", "libaom-av1", "-crf", std::to_string(number_option(p, "quality", 30)),
                               "-still-picture", "1", "-pix_fmt", pix});
  }
  return std::nullopt;
}

}  // namespace

std::optional<ContainerSpec> container_spec(std::string_view container, const Json& params) {
  // Validation comes first because spec_of() checks no ranges: a jpeg quality of 99 reaches it as
  // 31, and a rejected value is gone, so the default applies.
  return spec_of(container, validated_image_params(container, params));
}

void insert_before_output(ImageArgs& args, const ImageArgs& items) {
  // An empty list has no last element to step back to, so the items are simply appended.
  auto at = args.empty() ? args.end() : args.end() - 1;
  args.insert(at, items.begin(), items.end());
}

ImageArgs merge_image_filters(const ImageArgs& args, const std::optional<std::string>& base) {
  if (!base || base->empty()) return args;
  ImageArgs merged = args;
  auto vf = std::find(merged.begin(), merged.end(), "-vf");
  if (vf != merged.end() && vf + 1 != merged.end()) {
    // A comma can extend only a single linear chain. A base with ';' is a graph, so its open end
    // is labelled and fed by name into the first filter of the existing value.
    std::string joint = base->find(';') != std::string::npos ? "[veskbase];[veskbase]" : ",";
    *(vf + 1) = *base + joint + *(vf + 1);
    return merged;
  }
  insert_before_output(merged, {"-vf", *base});
  return merged;
}

int jpeg2000_numresolution(long long width, long long height) {
  // A negative size counts as 0 and ends as 1 level. A shorter side of 20 (binary 10100) gives 5,
  // and one of 100 has 7 bits and is capped at 6.
  long long side = std::max(0LL, std::min(width, height));
  int bits = 0;
  while (side > 0) ++bits, side >>= 1;
  return std::clamp(bits, 1, kJpeg2000MaxResolutions);
}

}  // namespace vesk
