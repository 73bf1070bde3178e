// Command-text tokenisers and the link splitter on arbitrary bytes: no crash,
// no hang, and results that keep their own invariants.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/sites/command_tokenizers.h"
#include "app/sites/url_split.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    auto args = vesk::parse_args_posix(text);
    size_t total = 0;
    for (const auto& a : args) total += a.size();
    if (total > text.size()) std::abort();  // arguments only ever lose characters
  } catch (const vesk::CommandParseError&) {
  }
  for (const auto& a : vesk::parse_args_windows(text)) {
    if (a.empty()) std::abort();  // never an empty argument
  }
  (void)vesk::strip_leading_binary_token(text, "yt-dlp");
  (void)vesk::is_ytdlp_media_destination(text);
  if (auto parts = vesk::split_url(text)) {
    (void)vesk::url_hostname(*parts);
    (void)vesk::parse_query(parts->query);
  }
  (void)vesk::link_host(text);
  (void)vesk::percent_decode(text);
  return 0;
}
