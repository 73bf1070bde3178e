// The page's records of a playback: state, track lists, audio facts.
#include <cmath>

#include "app/core/number_text.h"
#include "app/info/labels/media_labels_primitives.h"
#include "app/player/video_engine.h"

namespace vesk::player {
namespace {

// A reading, or `fallback` when mpv cannot give it or gives exactly 0.
double or_default(std::optional<double> value, double fallback) { return value && *value != 0 ? *value : fallback; }
// Truncates toward zero, and a reading mpv cannot give becomes 0.
int64_t whole(std::optional<double> value) { return value ? static_cast<int64_t>(std::trunc(*value)) : 0; }
Json or_null(const std::optional<bool>& value) { return value ? Json(*value) : Json(nullptr); }
Json or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// mpv's track count; none when it is not a decimal integer.
std::optional<int64_t> track_count(VideoEngine& engine) {
  auto text = engine.text("track-list/count");
  // An absent or empty count means an empty list, unlike a count that does not parse, which gives
  // none.
  if (!text || text->empty()) return 0;
  return parse_whole_number_text(*text);
}

std::string non_null(const std::optional<std::string>& value) { return value.value_or(""); }

// Language name, title and, for sound, the channel count, joined by " · ";
// else the type and the track's place in the whole list.
std::string track_label(const std::string& type, int64_t n, const std::optional<std::string>& lang,
                        const std::optional<std::string>& title, const std::optional<std::string>& channels) {
  std::vector<std::string> parts;
  if (lang) {
    // A language without a known name adds nothing, so the label rests on the title and the
    // channels.
    if (auto name = media_info_language_name(std::string_view(*lang)); name && !name->empty()) parts.push_back(*name);
  }
  if (title && !title->empty()) parts.push_back(*title);
  if (type == "audio" && channels && !channels->empty()) parts.push_back(*channels + "ch");
  // `n` counts from 0 over tracks of every type: an unnamed audio track at index 2 reads "audio
  // 3". With the title "Commentary" and 6 channels it would read "Commentary · 6ch".
  if (parts.empty()) return type + " " + std::to_string(n + 1);
  std::string label = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) label += " \u00b7 " + parts[i];
  return label;
}

// An audio fact: the text as a number truncated toward zero; none for 0, for
// a text that is not a number and for an absent property.
Json whole_fact(const std::optional<std::string>& text) {
  if (!text || text->empty()) return nullptr;
  auto value = parse_number_text(*text);
  if (!value) return nullptr;
  auto truncated = static_cast<int64_t>(std::trunc(*value));
  // The zero test follows the truncation, so "0.5" also gives null.
  return truncated == 0 ? Json(nullptr) : Json(truncated);
}

}  // namespace

// Takes a snapshot property by property, so the values may stem from slightly different moments.
// Readings mpv cannot give do not fail the call: numbers fall back to 0 (speed to 1), while flags
// and texts become null.
Json VideoEngine::state() {
  int64_t dw = whole(number("dwidth"));
  int64_t dh = whole(number("dheight"));
  auto rotate = integer("video-out-params/rotate").value_or(0);
  // The double remainder also handles negative angles: -90 % 180 is -90, plus 180 is 90. So 90,
  // 270 and -90 swap the display sides, while 0 and 180 do not.
  if (((rotate % 180) + 180) % 180 == 90) std::swap(dw, dh);
  double fps = or_default(number("container-fps"), 0.0);
  // The rate the container declares comes first; the rate estimated from the frames stands in when
  // that is missing or 0.
  if (fps == 0.0) fps = or_default(number("estimated-vf-fps"), 0.0);
  Json s = Json::object();
  s["position"] = or_default(number("time-pos"), 0.0);
  s["duration"] = or_default(number("duration"), 0.0);
  s["paused"] = or_null(flag("pause"));
  s["volume"] = or_default(number("volume"), 0.0);
  s["muted"] = or_null(flag("mute"));
  s["speed"] = or_default(number("speed"), 1.0);
  s["fps"] = fps;
  // Unlike dw and dh, this pair is not swapped for rotation.
  s["width"] = whole(number("width"));
  s["height"] = whole(number("height"));
  s["dw"] = dw;
  s["dh"] = dh;
  s["buffered"] = or_default(number("demuxer-cache-time"), 0.0);
  s["seeking"] = or_null(flag("seeking"));
  s["idle"] = or_null(flag("idle-active"));
  s["audioId"] = or_null(text("current-tracks/audio/id"));
  s["subId"] = or_null(text("current-tracks/sub/id"));
  s["videoCodec"] = or_null(text("video-codec"));
  s["hwdec"] = or_null(text("hwdec-current"));
  s["eof"] = or_null(flag("eof-reached"));
  return s;
}

// Sorts mpv's flat track list into three arrays, which are all present even when empty or when the
// count cannot be read. `n` is the place in the list and serves the property paths and the
// fallback label; "id" is read from mpv separately.
Json VideoEngine::tracks() {
  Json out = {{"video", Json::array()}, {"audio", Json::array()}, {"sub", Json::array()}};
  auto count = track_count(*this);
  if (!count) return out;
  for (int64_t n = 0; n < *count; ++n) {
    std::string base = "track-list/" + std::to_string(n) + "/";
    auto type = text(base + "type");
    // Besides skipping tracks without a type, this keeps out[*type] below to the three keys made
    // above.
    if (!type || (*type != "video" && *type != "audio" && *type != "sub")) continue;
    auto lang = text(base + "lang");
    auto title = text(base + "title");
    auto channels = text(base + "demux-channel-count");
    Json entry = Json::object();
    entry["id"] = or_null(text(base + "id"));
    entry["label"] = track_label(*type, n, lang, title, channels);
    entry["lang"] = non_null(lang);
    entry["codec"] = non_null(text(base + "codec"));
    // An absent property compares unequal to "yes" and so gives false.
    entry["default"] = text(base + "default") == "yes";
    entry["selected"] = text(base + "selected") == "yes";
    out[*type].push_back(std::move(entry));
  }
  return out;
}

// True when there is at least one audio track and no video track other than album art. An empty
// list or an unreadable count gives false, so a file whose tracks are not known yet does not pass
// for sound.
bool VideoEngine::audio_only() {
  auto count = track_count(*this);
  if (!count) return false;
  bool audio = false;
  for (int64_t n = 0; n < *count; ++n) {
    std::string base = "track-list/" + std::to_string(n) + "/";
    auto type = text(base + "type");
    if (type == "audio") {
      audio = true;
    } else if (type == "video" && text(base + "albumart") != "yes") {
      return false;
    }
  }
  return audio;
}

// Describes the audio track now selected. Without one, its properties are absent and all four
// facts are null; the keys are there either way.
Json VideoEngine::audio_facts() {
  auto codec = text("current-tracks/audio/codec");
  Json facts = Json::object();
  facts["codec"] = codec && !codec->empty() ? Json(*codec) : Json(nullptr);
  facts["samplerate"] = whole_fact(text("current-tracks/audio/demux-samplerate"));
  facts["channels"] = whole_fact(text("current-tracks/audio/demux-channel-count"));
  facts["bitrate"] = whole_fact(text("current-tracks/audio/demux-bitrate"));
  return facts;
}

}  // namespace vesk::player
