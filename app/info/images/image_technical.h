#pragma once
// The technical fields of the Media Info tab for one still or animated
// image: colour mode, compression (with the JPEG process and an estimated
// quality), DPI, colour profile and, for an animation, loop count and
// frame delay. Combines what the media prober reported with the answers of
// the JPEG, PNG, BMP and ICC readers and the GIF and WebP records.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/json.h"
#include "app/info/images/image_gif.h"
#include "app/info/images/image_webp.h"

namespace vesk {

// "Indexed (palette)", "Grayscale", "YCbCr", "RGB", "CMYK" or nullopt.
std::optional<std::string> media_info_color_mode(std::string_view pix_fmt, std::string_view codec_name);

// path: the image file. codec_name: the image stream's codec in lower case
// ("mjpeg", "png", "webp", "gif", "tiff", "bmp", ...), pix_fmt and profile:
// that stream's values (profile text or null). frame: the prober's record
// of the stream's first frame or null (its "tags" and "side_data_list" are
// read). webp / gif: the records read by the caller for those codecs.
// Returns {"colorMode", "compression", "dpi", "colorProfile"[, "loop",
// "frameDelay"]}, each a text or null.
Json media_info_image_technical(const std::filesystem::path& path, const std::string& codec_name,
                                const std::string& pix_fmt, const Json& profile, const Json& frame,
                                const std::optional<WebpInfo>& webp, const std::optional<GifInfo>& gif);

}  // namespace vesk
