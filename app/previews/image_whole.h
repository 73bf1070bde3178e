#pragma once
// Whether the bytes of a picture reach its format's own end, so a transfer
// cut short (a server that closes early on a body of no stated length) is
// not shown as a picture: a PNG's IEND chunk, a JPEG's end-of-image marker
// after its last scan, a GIF's trailer, and the stated length of a WebP,
// BMP or AVIF file (every top-level box whole). Bytes of no kind
// image_sniff_mime knows are not judged (true).
#include <string_view>

namespace vesk {

bool image_is_whole(std::string_view data);

}  // namespace vesk
