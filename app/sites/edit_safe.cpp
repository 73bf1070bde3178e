/*
 * Turns stream copies inside an ffmpeg command text into re-encodes, working on plain text and
 * fixed codec tables. split_edit_safe_marker cuts the marker off and yields the bare command, a
 * flag and perhaps an encoder. That encoder is a key of the hardware table, which
 * edit_safe_ffmpeg_args looks up again when it picks the replacement for a video copy.
 */
#include "app/sites/edit_safe.h"

#include "app/core/text.h"
#include "app/core/unicode_text.h"

namespace vesk {

namespace {

std::string replace_every(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that itself contains `from` is
  // not replaced again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

const std::set<std::string, std::less<>>& edit_safe_video() {
  static const std::set<std::string, std::less<>> codecs = {"h264", "hevc", "prores", "dnxhd", "mpeg2video"};
  return codecs;
}

const std::set<std::string, std::less<>>& edit_safe_audio() {
  static const std::set<std::string, std::less<>> codecs = {"aac", "mp3", "pcm", "alac", "ac3"};
  return codecs;
}

const std::map<std::string, std::string, std::less<>>& edit_safe_gpu_args() {
  static const std::map<std::string, std::string, std::less<>> args = {
      {"h264_nvenc", "-c:v h264_nvenc -preset p3 -rc vbr -cq 25 -b:v 0 -pix_fmt yuv420p"},
      {"h264_amf", "-c:v h264_amf -quality quality -rc cqp -qp_i 18 -qp_p 18 -pix_fmt yuv420p"},
      {"h264_qsv", "-c:v h264_qsv -global_quality 20 -pix_fmt nv12"},
  };
  return args;
}

EditSafeSplit split_edit_safe_marker(std::string_view command) {
  size_t at = command.rfind(kEditSafeMarker);
  if (at == std::string_view::npos) return {std::string(command), false, std::nullopt};
  std::string encoder = trim_unicode(command.substr(at + kEditSafeMarker.size()));
  // No name after the marker is valid and leaves the encoder unset; an unlisted name returns the
  // text with its marker still in it.
  if (!encoder.empty() && !edit_safe_gpu_args().contains(encoder)) {
    return {std::string(command), false, std::nullopt};
  }
  EditSafeSplit out{trim_unicode(command.substr(0, at)), true, std::nullopt};
  if (!encoder.empty()) out.encoder = std::move(encoder);
  return out;
}

std::string edit_safe_ffmpeg_args(std::string_view args, std::string_view vcodec, std::string_view acodec,
                                  const std::optional<std::string>& encoder) {
  std::string video = to_lower_ascii(trim_unicode(vcodec));
  std::string audio = to_lower_ascii(trim_unicode(acodec));
  // Raw audio is named by sample format, so "pcm_s16le" is cut to the "pcm" entry of the set.
  if (starts_with(audio, "pcm_")) audio = "pcm";
  std::string out(args);
  if (!video.empty() && !edit_safe_video().contains(video)) {
    std::string_view replacement = kEditSafeCpuArgs;
    if (encoder) {
      auto gpu = edit_safe_gpu_args().find(*encoder);
      // A name missing from the table keeps the CPU options chosen above.
      if (gpu != edit_safe_gpu_args().end()) replacement = gpu->second;
    }
    out = replace_every(std::move(out), "-c:v copy", replacement);
  }
  if (!audio.empty() && !edit_safe_audio().contains(audio)) {
    out = replace_every(std::move(out), "-c:a copy", kEditSafeAudioArgs);
  }
  return out;
}

}  // namespace vesk
