// The download command's text on arbitrary bytes: its form, pairs and
// parameter maps, the option allowlist and the links moved after "--", the
// argument lists written back as text, and flat playlist listings. No crash,
// and the results keep their invariants.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/jobs/pipelines/pipeline_commands.h"
#include "app/jobs/pipelines/ytdlp_options.h"
#include "app/sites/command_tokenizers.h"
#include "app/sites/playlist_entries.h"
#include "app/sites/web_links.h"

using namespace vesk;
using namespace vesk::jobs;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  (void)command_form(text);
  Json pairs = read_pipeline_pairs(piece_after_marker(text, kGifLinkMarker));
  Json all_pairs = read_pipeline_pairs(text);
  for (const auto& [key, value] : all_pairs.items())
    if (key.find('|') != std::string::npos || value.get<std::string>().find('|') != std::string::npos) std::abort();
  if (gif_params_from_pairs(pairs, true).size() != 17) std::abort();
  (void)image_params_from_pairs(pairs);
  if (auto out = quoted_output_path(text)) {
    if (out->empty() || out->find('"') != std::string::npos) std::abort();
    (void)folder_part(*out);
  }
  if (gif_title_stem(text).find_first_of("<>:\"/\\|?*") != std::string::npos) std::abort();
  (void)is_plain_web_link(text);

  try {
    std::vector<std::string> args = parse_args_posix(text);
    (void)find_unlisted_ytdlp_option(args);
    std::vector<std::string> moved = with_links_after_double_dash(args);
    if (moved.size() > args.size() + 1) std::abort();
    // The same arguments, in another order, with at most one "--" added.
    std::vector<std::string> a = args, b = moved;
    a.erase(std::remove(a.begin(), a.end(), "--"), a.end());
    b.erase(std::remove(b.begin(), b.end(), "--"), b.end());
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (a != b) std::abort();
    if (parse_args_posix(join_command_args(moved)) != moved) std::abort();
  } catch (const CommandParseError&) {
  }

  try {
    FlatPlaylist listing = parse_flat_playlist_entries(text);
    if (listing.urls.size() != listing.entries.size()) std::abort();
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
