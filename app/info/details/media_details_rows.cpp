// What the sections of the analysis share: rows and stream fields.
#include "app/core/json_values.h"
#include "app/info/details/media_details_sections.h"
#include "app/info/labels/media_labels_values.h"

namespace vesk::detail {

bool is_attached_picture(const Json& stream) {
  const Json* disposition = media_values::member(stream, "disposition");
  return disposition && media_values::is_set(media_values::member(*disposition, "attached_pic"));
}

std::string upper_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string codec_common_name(const Json& stream, const std::string& codec_name) {
  if (codec_name.empty()) return "Unknown";
  // The prober's long name up to its first gloss: "Cook / Cooker / Gecko
  // (RealAudio G2)" is Cook, "ADPCM IMA WAV" stays as it is.
  std::string name = media_values::text_of(media_values::member(stream, "codec_long_name"));
  for (const char* gloss : {" (", " / "}) name = name.substr(0, name.find(gloss));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  constexpr std::size_t kLongestName = 24;
  if (name.empty() || name.size() > kLongestName) return upper_ascii(codec_name);
  if (name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

void append_rows(Json& raw, const MediaInfoRows& rows) {
  for (const MediaInfoRow& row : rows) raw.push_back(row);
}

void append_row(Json& raw, const std::string& label, const std::optional<std::string>& value) {
  if (!value || value->empty()) return;
  append_rows(raw, {MediaInfoRow{label, *value}});
}

Json map_field(const Json& stream, const char* key) {
  const Json* value = media_values::member(stream, key);
  if (!value) return Json::object();
  if (!value->is_object()) throw std::invalid_argument(std::string("a stream's ") + key + " is not a map");
  return *value;
}

}  // namespace vesk::detail
