/*
 * Sorts an input into a media kind by two separate routes: the probed streams or the extension
 * alone. The stream route lets the first real video stream decide, using its codec and frame
 * count, and falls back to audio. The extension route and the dialog filters read the same tables,
 * except that subtitles have a kind but no filter.
 */
#include "app/info/labels/media_labels_kinds.h"

#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/info/labels/media_labels_values.h"

namespace vesk {

using namespace media_values;

namespace {

// Takes the list by value because it sorts it: the combined list arrives as three sorted runs and
// must come out as one. Extensions carry their own dot, so ".avi" and ".3gp" give "(*.3gp;*.avi)".
std::string filter(std::string_view description, std::vector<std::string_view> exts) {
  std::sort(exts.begin(), exts.end());
  std::string text = std::string(description) + " (";
  for (size_t i = 0; i < exts.size(); ++i) text += (i ? ";*" : "*") + std::string(exts[i]);
  return text + ")";
}

bool is_attached_picture(const Json& stream) {
  const Json* disposition = member(stream, "disposition");
  return disposition && is_set(member(*disposition, "attached_pic"));
}

bool has_type(const Json& stream, std::string_view type) {
  const Json* value = member(stream, "codec_type");
  return value && value->is_string() && value->get_ref<const std::string&>() == type;
}

}  // namespace

std::string classify_probed_streams(const Json& streams) {
  if (!streams.is_array()) return "unsupported";
  const Json* video = nullptr;
  bool audio = false;
  for (const Json& stream : streams) {
    // Cover art is passed over here, so a song with an embedded picture leaves video null and ends
    // as "audio".
    if (!video && has_type(stream, "video") && !is_attached_picture(stream)) video = &stream;
    if (has_type(stream, "audio")) audio = true;
  }
  if (video) {
    std::string codec = to_lower_unicode(text_of(member(*video, "codec_name")));
    // The frame count matters for image codecs only; mjpeg is one of them, so many frames of it
    // make an "animation".
    if (!media_name_in(kProbeImageCodecs, codec)) return "video";
    // An image of which no frame could be read cannot be converted.
    std::int64_t frames = whole_number_of(member(*video, "nb_read_frames")).value_or(0);
    // An unreadable count became 0 above and ends here too, even when the input also has an audio
    // stream.
    if (frames <= 0) return "unsupported";
    return frames > 1 ? "animation" : "image";
  }
  return audio ? "audio" : "unsupported";
}

std::optional<std::string> media_info_classify_ext(std::string_view ext) {
  std::string lower = to_lower_unicode(ext);
  if (media_name_in(kMediaInfoVideoExts, lower)) return "video";
  if (media_name_in(kMediaInfoAudioExts, lower)) return "audio";
  if (media_name_in(kMediaInfoImageExts, lower)) return "image";
  if (media_name_in(kMediaInfoSubtitleExts, lower)) return "subtitle";
  return std::nullopt;
}

std::vector<std::string> media_info_dialog_filters() {
  std::vector<std::string_view> all(kMediaInfoVideoExts.begin(), kMediaInfoVideoExts.end());
  all.insert(all.end(), kMediaInfoAudioExts.begin(), kMediaInfoAudioExts.end());
  all.insert(all.end(), kMediaInfoImageExts.begin(), kMediaInfoImageExts.end());
  return {filter("Media files", all), filter("Video", {kMediaInfoVideoExts.begin(), kMediaInfoVideoExts.end()}),
          filter("Audio", {kMediaInfoAudioExts.begin(), kMediaInfoAudioExts.end()}),
          filter("Images", {kMediaInfoImageExts.begin(), kMediaInfoImageExts.end()})};
}

}  // namespace vesk
