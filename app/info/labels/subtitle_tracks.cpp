/*
 * Describes subtitle streams and gathers their languages. subtitle_tracks_of_streams turns ffprobe
 * streams into tracks and throws on a malformed list. For a selection of several files,
 * selection_subtitle_languages splits the text into entries, has a few threads call the given
 * lister for them, and merges the listings once the threads have ended. The merge reads the
 * listings as JSON, using the "tracks", "language" and "text" keys that to_json writes for a
 * track.
 */
#include "app/info/labels/subtitle_tracks.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "app/core/text.h"
#include "app/core/threads.h"
#include "app/core/unicode_text.h"
#include "app/info/labels/media_labels_primitives.h"
#include "app/info/labels/media_labels_values.h"

namespace vesk {

using namespace media_values;

namespace {

// An upper limit: a selection with fewer entries starts one thread per entry.
constexpr size_t kLanguageWorkers = 4;

// A map value, or an empty map when absent or empty; anything else is no
// stream of ffprobe's.
const Json& map_or_empty(const Json& stream, std::string_view key) {
  // Static because a reference to it is returned; a local object would be gone by the time the
  // caller reads it.
  static const Json kEmpty = Json::object();
  const Json* value = member(stream, key);
  // An unset value of another type also counts as empty; only a set value that is not a map
  // throws.
  if (!is_set(value)) return kEmpty;
  if (!value->is_object()) throw std::runtime_error(std::string(key) + " is not a map");
  return *value;
}

bool is_text_codec(std::string_view codec) {
  return std::find(kSubtitleTextCodecs.begin(), kSubtitleTextCodecs.end(), codec) != kSubtitleTextCodecs.end();
}

}  // namespace

void to_json(Json& j, const SubtitleTrack& track) {
  // The "text" and "language" keys are read back by subtitle_language_union, so renaming them here
  // means changing them there too.
  j = Json{{"index", track.index}, {"label", track.label},        {"language", track.language}, {"codec", track.codec},
           {"text", track.text},   {"default", track.is_default}, {"forced", track.forced}};
}

std::string media_info_subtitle_format(const Json& codec) {
  // Lower-cased first because the table's names are lower case: "SUBRIP" finds "SRT", while an
  // unlisted "xsub" comes back as "XSUB".
  std::string name = to_lower_unicode(text_of(codec));
  if (name.empty()) return "Unknown";
  for (auto [known, format] : kMediaInfoSubtitleNames)
    if (known == name) return std::string(format);
  return to_upper_unicode(name);
}

std::vector<SubtitleTrack> subtitle_tracks_of_streams(const Json& streams) {
  if (!streams.is_array()) throw std::runtime_error("streams is not a list");
  std::vector<SubtitleTrack> tracks;
  for (const Json& stream : streams) {
    if (!stream.is_object()) throw std::runtime_error("a stream is not a map");
    SubtitleTrack track;
    // Each stream either adds one track or throws, so the count so far equals the stream's place
    // in the input. Skipping a stream instead would shift the later indexes away from 0:s:N.
    track.index = static_cast<std::int64_t>(tracks.size());
    track.codec = to_lower_unicode(text_of(member(stream, "codec_name")));
    const Json& tags = map_or_empty(stream, "tags");
    const Json& disposition = map_or_empty(stream, "disposition");
    track.language = text_of(member(tags, "language"));
    // Relies on the codec having been lower-cased above, since the comparison with the table is
    // exact.
    track.text = is_text_codec(track.codec);
    track.is_default = is_set(member(disposition, "default"));
    track.forced = is_set(member(disposition, "forced"));

    // Label parts in the order language, title, forced. A part that is missing or cleaned away
    // leaves no stray separator.
    std::vector<std::string> parts;
    if (const Json* language = member(tags, "language"))
      if (auto name = media_info_language_name(*language); name && !name->empty()) parts.push_back(*name);
    if (const Json* title = member(tags, "title"))
      if (auto cleaned = media_info_clean(*title)) parts.push_back(*cleaned);
    if (track.forced) parts.emplace_back("Forced");
    for (size_t i = 0; i < parts.size(); ++i) track.label += (i ? " \u00B7 " : "") + parts[i];
    // Used only when no part was found: index 0 reads "Track 1". A forced track without language
    // or title is labelled "Forced" instead.
    if (parts.empty()) track.label = "Track " + std::to_string(track.index + 1);
    tracks.push_back(std::move(track));
  }
  return tracks;
}

std::vector<std::string> selection_entries(const Json& selection) {
  std::string text = text_of(selection);
  std::vector<std::string> entries;
  size_t start = 0;
  // The piece after the last separator is handled before the loop ends. "a|MULTI||MULTI|b" splits
  // into "a", "" and "b", and the empty one is dropped.
  while (true) {
    size_t end = text.find(kSelectionSeparator, start);
    std::string entry = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Trimming serves only the blank test; the entry keeps its outer spaces, which may belong to a
    // file name.
    if (!trim_unicode(entry).empty()) entries.push_back(std::move(entry));
    if (end == std::string::npos) break;
    start = end + kSelectionSeparator.size();
  }
  return entries;
}

Json subtitle_language_union(const std::vector<Json>& listings) {
  Json codes = Json::array();
  for (const Json& listing : listings) {
    const Json* tracks = member(listing, "tracks");
    if (!tracks || !tracks->is_array()) continue;
    for (const Json& track : *tracks) {
      std::string code = to_lower_unicode(trim_unicode(text_of(member(track, "language"))));
      if (!is_set(member(track, "text")) || code.empty()) continue;
      // A linear search keeps the order of first appearance: "EN " followed by "en" gives a single
      // "en".
      if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
    }
  }
  return codes;
}

// The lister is called from several threads at once, so it must allow concurrent calls. An empty
// selection returns before any thread starts.
Json selection_subtitle_languages(const Json& selection, const SubtitleLister& list_tracks) {
  try {
    std::vector<std::string> entries = selection_entries(selection);
    if (entries.empty()) return Json::array();
    // Sized before the threads start and not resized afterwards. Each worker writes only the slots
    // whose index it drew, so no lock is needed, and the results stand in selection order
    // whichever file finishes first.
    std::vector<Json> listings(entries.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
      // The atomic increment hands each index to one worker. Each worker stops at its first index
      // past the end, so the counter finishes above the entry count.
      for (size_t i = next++; i < entries.size(); i = next++) {
        try {
          listings[i] = list_tracks(Json(entries[i]));
        } catch (const std::exception&) {
          listings[i] = Json::object();  // a failed file adds nothing
        }
      }
    };
    {
      // The inner scope matters: the jthread destructors join here, so the listings are complete
      // before the union reads them, and the variables captured by reference outlive the threads.
      std::vector<std::jthread> pool;
      for (size_t w = 0; w < std::min(kLanguageWorkers, entries.size()); ++w)
        pool.emplace_back([&] { run_guarded("subtitle languages", work); });
    }  // the pool joins here
    return subtitle_language_union(listings);
  } catch (const std::exception&) {
    return Json::array();
  }
}

}  // namespace vesk
