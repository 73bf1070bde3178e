// The encoder-settings rule: a bitrate outside the encoder's range becomes its
// maximum, an alpha pixel format an encoder build cannot encode loses its
// alpha, DNxHD parameters that fit no DNxHD profile become DNxHR HQ 4:2:2;
// then the colour-tag repair. Also the removal of the 0-byte output that a
// failed run leaves behind (ffmpeg creates the file before it opens the
// encoder, and a later step would take it for a finished output).
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "app/core/regex.h"
#include "app/jobs/recovery/color_tag_repair.h"
#include "app/jobs/recovery/encoder_recovery.h"

namespace vesk::jobs {
namespace {

struct EncoderPlace {
  char kind;
  size_t position;
};

std::string joined(const ArgList& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

// Encoder name -> its kind and place, for the four plain codec options (a
// name given twice: the later option decides).
std::map<std::string, EncoderPlace> named_encoders(const ArgList& cmd) {
  std::map<std::string, EncoderPlace> codecs;
  for (size_t i = 0; i + 1 < cmd.size(); ++i) {
    if (cmd[i] == "-c:v" || cmd[i] == "-vcodec") codecs[cmd[i + 1]] = {'v', i + 1};
    else if (cmd[i] == "-c:a" || cmd[i] == "-acodec") codecs[cmd[i + 1]] = {'a', i + 1};
  }
  return codecs;
}

// The position of the first `option` that has a value after it.
std::optional<size_t> option_at(const ArgList& list, std::string_view option) {
  for (size_t i = 0; i + 1 < list.size(); ++i)
    if (list[i] == option) return i;
  return std::nullopt;
}

void clamp_bitrate(const std::string& text, const std::map<std::string, EncoderPlace>& codecs, ArgList& out) {
  static const Regex range(
      R"(\[([a-z0-9_]+) @[^\]]*\] the bit rate \d+ bps is unsupported\. please choose a value between \d+ and (\d+))");
  std::optional<RegexMatch> m = range.search(text);
  if (!m) return;
  auto enc = codecs.find(m->str(1));
  if (enc == codecs.end()) return;
  if (auto at = option_at(out, std::string("-b:") + enc->second.kind)) out[*at + 1] = m->str(2);
}

void drop_alpha(const std::string& text, const std::map<std::string, EncoderPlace>& codecs, ArgList& out) {
  static const Regex refusal(R"(\[([a-z0-9_]+) @[^\]]*\] loaded [a-z0-9_]+ does not support alpha layer encoding)");
  std::optional<RegexMatch> m = refusal.search(text);
  if (!m) return;
  auto enc = codecs.find(m->str(1));
  if (enc == codecs.end()) return;
  if (auto at = option_at(out, "-pix_fmt")) {
    std::string& fmt = out[*at + 1];
    if (size_t yuva = fmt.find("yuva"); yuva != std::string::npos) fmt.replace(yuva, 4, "yuv");
    return;
  }
  const char* fmt = option_at(out, "-profile:v") ? "yuv420p" : "yuv444p";
  out.insert(out.begin() + static_cast<long>(enc->second.position) + 1, {"-pix_fmt", fmt});
}

void dnxhd_to_dnxhr(const std::string& text, const std::map<std::string, EncoderPlace>& codecs, ArgList& out) {
  if (text.find("video parameters incompatible with dnxhd") == std::string::npos || !codecs.count("dnxhd")) return;
  if (auto at = option_at(out, "-profile:v")) {
    out[*at + 1] = "dnxhr_hq";
  } else {
    // Where the encoder name stands now (the alpha rule may have moved it).
    size_t name = codecs.at("dnxhd").position;
    for (size_t i = 0; i + 1 < out.size(); ++i)
      if ((out[i] == "-c:v" || out[i] == "-vcodec") && out[i + 1] == "dnxhd") name = i + 1;
    out.insert(out.begin() + static_cast<long>(name) + 1, {"-profile:v", "dnxhr_hq"});
  }
  if (auto at = option_at(out, "-pix_fmt")) out[*at + 1] = "yuv422p";
  else out.insert(out.end() - 1, {"-pix_fmt", "yuv422p"});
  if (auto at = option_at(out, "-b:v"))
    out.erase(out.begin() + static_cast<long>(*at), out.begin() + static_cast<long>(*at) + 2);
}

}  // namespace

std::optional<ArgList> encoder_settings_fallback_args(const ArgList& cmd, const ArgList& lines_lower) {
  if (cmd.empty()) return std::nullopt;
  const std::string text = joined(lines_lower);
  const std::map<std::string, EncoderPlace> codecs = named_encoders(cmd);
  ArgList out = cmd;
  clamp_bitrate(text, codecs, out);
  drop_alpha(text, codecs, out);
  dnxhd_to_dnxhr(text, codecs, out);
  if (std::optional<ArgList> retagged = invalid_color_tags_fix_args(out, lines_lower); retagged && !retagged->empty())
    out = std::move(*retagged);
  if (out == cmd) return std::nullopt;
  return out;
}

std::optional<std::string> remove_empty_ffmpeg_output(const ArgList& cmd) {
  if (cmd.empty()) return std::nullopt;
  std::string out = cmd.back();
  size_t first = out.find_first_not_of('"');
  if (first == std::string::npos) return std::nullopt;
  out = out.substr(first, out.find_last_not_of('"') - first + 1);
  if (out == "-") return std::nullopt;
  struct stat st {};
  if (::stat(out.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) return std::nullopt;
  if (::unlink(out.c_str()) != 0) return std::nullopt;
  return out;
}

}  // namespace vesk::jobs
