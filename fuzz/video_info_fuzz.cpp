// The link information record built from arbitrary yt-dlp output: the
// summary never throws, a success record has exactly its keys in order, a
// failure record keeps its base keys; the batch's error matching and the
// Cookie header of a thumbnail take any text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/info/online/video_info_batch.h"
#include "app/info/online/video_info_record.h"
#include "app/info/online/video_info_summary.h"
#include "app/info/online/video_info_thumbnail.h"

namespace {

std::vector<std::string> keys_of(const vesk::Json& record) {
  std::vector<std::string> keys;
  for (const auto& item : record.items()) keys.push_back(item.key());
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t cut = text.find('\n');
  std::string url = cut == std::string::npos ? text : text.substr(0, cut);
  std::string output = cut == std::string::npos ? "" : text.substr(cut + 1);

  vesk::VideoInfoNeighbours neighbours;
  neighbours.gallery_post_preview = [&](const std::string&, const std::optional<std::string>&) {
    vesk::Json preview = vesk::Json::parse(url, nullptr, false);
    return preview.is_discarded() ? vesk::Json(nullptr) : preview;
  };
  vesk::SummaryOptions options;
  options.is_playlist_url = data[0] & 1;
  options.cookies_failed = data[0] & 2;
  if (data[0] & 4) options.playlist_item_index = (data[0] >> 3) - 2;
  vesk::Json record = vesk::summarize_video_info_output(url, output, options, neighbours);
  if (!record.is_object() || !record["ok"].is_boolean()) std::abort();
  if (record["ok"] == true && keys_of(record) != vesk::video_info_success_keys()) std::abort();
  if (record["ok"] == false) {
    auto keys = keys_of(record);
    if (keys.size() < 9 || std::vector<std::string>(keys.begin(), keys.begin() + 9) != vesk::video_info_failure_keys())
      std::abort();
  }

  if (vesk::batch_target_error(vesk::output_lines(output), url).empty()) std::abort();
  (void)vesk::cookie_header_for(output, std::string_view(url));
  return 0;
}
