#pragma once
// The media facts kept with a history entry: a MediaDetails record reshaped
// into {general, video, audio} with the Media Info tab's labels and texts.
#include <cstdint>
#include <optional>
#include <string>

#include "app/core/json.h"

namespace vesk {

// Facts of the produced file that the caller worked out.
struct HistoryFileFacts {
  std::string container;
  std::int64_t file_size = 0;
  double duration = 0;
  std::optional<std::int64_t> overall_bitrate;
  std::string complete_name;
  Json fmt_tags = Json::object();  // the container's tags, keys in lower case
  std::optional<std::string> last_modified;
};

// The MediaDetails stand-in after a failed analysis.
Json empty_media_details();

// Pure reshaping; throws (nlohmann type errors) on a record not shaped as
// the analysis makes it.
Json history_detail_from_media(const Json& md, const HistoryFileFacts& facts);

}  // namespace vesk
