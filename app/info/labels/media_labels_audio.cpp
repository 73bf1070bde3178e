/*
 * Turns the codec, profile and sample fields of an audio stream into a display label, a lossless
 * verdict and a bit depth. The three functions share no state and do not call each other. The bit
 * depth is looked up without asking whether the codec is lossless, so a caller that wants it for
 * lossless streams alone has to check that itself.
 */
#include "app/info/labels/media_labels_audio.h"

#include "app/core/regex.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/info/images/exif_values.h"
#include "app/info/labels/media_labels_values.h"

namespace vesk {

using namespace media_values;

std::string media_info_audio_label(const Json& codec_value, const Json& profile_value) {
  std::string codec = text_of(codec_value);
  if (codec.empty()) codec = "Unknown";
  std::string profile = trim_unicode(text_of(profile_value));
  if (profile.empty()) return codec;
  std::string lower_profile = to_lower_unicode(profile);
  // Atmos first: a profile such as "Dolby TrueHD + Dolby Atmos" also names the codec.
  if (lower_profile.find("atmos") != std::string::npos) return codec + " Atmos";
  if (profile == "HE-AACv2") return "HE-AAC v2";
  // A profile that already contains the codec's name, in whatever case, stands alone: "DTS" with
  // "DTS-HD MA" gives "DTS-HD MA", while "AAC" with "LC" gives "AAC LC".
  if (lower_profile.find(to_lower_unicode(codec)) != std::string::npos) return profile;
  return codec + " " + profile;
}

bool media_info_audio_lossless(const Json& codec_name, const Json& profile) {
  std::string name = to_lower_unicode(text_of(codec_name));
  for (auto lossless : kMediaInfoLosslessAudio)
    if (name == lossless) return true;
  if (name.starts_with("pcm_")) return true;
  return name == "dts" && text_of(profile).find("DTS-HD MA") != std::string::npos;
}

std::optional<std::int64_t> media_info_audio_bit_depth(const Json& stream) {
  for (const char* key : {"bits_per_raw_sample", "bits_per_sample"}) {
    const Json* value = member(stream, key);
    if (!is_set(value)) continue;
    // Zero counts as unknown, so the next key and then the codec name get their turn.
    if (auto bits = whole_number_of(value); bits && *bits > 0) return bits;
  }
  // pcm_s24le, pcm_f32be, pcm_u8: the digits after the sample type.
  static const Regex kPcm("pcm_[suf]([0-9]+)");
  std::string name = to_lower_unicode(text_of(member(stream, "codec_name")));
  auto m = kPcm.match_at(name);
  if (!m) return std::nullopt;
  return parse_whole_number_text(m->view(1));
}

}  // namespace vesk
