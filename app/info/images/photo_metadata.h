#pragma once
// A photo's tags (EXIF of a JPEG, TIFF or HEIC frame, PNG text chunks, or
// the tags of the RAW TIFF reader) as the Media Info tab shows them.
#include <string>

#include "app/core/json.h"

namespace vesk {

struct PhotoMetadata {
  // Rows {"label": ..., "value": ...}: camera, lens, date taken, exposure,
  // focal length, software, author, copyright, description, GPS location.
  Json camera = Json::array();
  // One row per remaining tag, under a readable label, in the tags' order.
  Json raw = Json::array();
  // True when the tags give a GPS position.
  bool has_gps = false;
};

// `tags`: null or a map from tag name to text, integer or null. Both tag
// namings are accepted ("ExifIFD/FNumber" and the bare "FNumber").
PhotoMetadata media_info_image_metadata(const Json& tags);

// "2023:05:14 10:20:30" -> "2023-05-14 10:20:30"; the rest of the first
// line is kept, anything from a line feed on dropped; other texts unchanged.
std::string exif_date_text(const std::string& text);

}  // namespace vesk
