/*
 * Builds label rows from a stream's dispositions and tags, and records from the container's
 * chapters. Rows come out in the order of the label tables, whatever the order in the input, and a
 * tag without a table entry is not shown. Tag values pass through a per-key choice of cleaning
 * before they become rows, and values that clean to nothing leave no row.
 */
#include "app/info/labels/media_labels_rows.h"

#include "app/info/labels/media_labels_primitives.h"
#include "app/info/labels/media_labels_values.h"

namespace vesk {

using namespace media_values;

void to_json(Json& j, const MediaInfoChapter& chapter) {
  // A missing value is written as null, so all four keys are present in each object.
  auto or_null = [](const auto& value) { return value ? Json(*value) : Json(nullptr); };
  j = Json{{"index", chapter.index},
           {"start", or_null(chapter.start)},
           {"end", or_null(chapter.end)},
           {"title", or_null(chapter.title)}};
}

MediaInfoRows media_info_disposition_fields(const Json& disposition, bool several) {
  MediaInfoRows rows;
  if (!disposition.is_object() || disposition.empty()) return rows;
  auto flag = [&](std::string_view name) { return is_set(member(disposition, name)); };
  // These two are the only flags that can read "No"; the table below adds a row only for a flag
  // that is set.
  if (several) {
    rows.push_back({"Default", flag("default") ? "Yes" : "No"});
    rows.push_back({"Forced", flag("forced") ? "Yes" : "No"});
  }
  for (const auto& [name, label] : kMediaInfoDispositionLabels)
    if (flag(name)) rows.push_back({std::string(label), "Yes"});
  return rows;
}

namespace {

// An MP4's brands come as one run of four-character codes
// ("isomiso2avc1mp41"); each reads on its own.
std::optional<std::string> brand_list(const Json& value) {
  if (!value.is_string()) return media_info_clean(value);
  const std::string& run = value.get_ref<const std::string&>();
  // Only an unseparated run of two or more whole codes is split. The length is taken before
  // trimming, because padding spaces belong to the codes.
  if (run.size() <= 4 || run.size() % 4 != 0 || run.find_first_of(",/;") != std::string::npos)
    return media_info_clean(value);
  std::string out;
  for (size_t at = 0; at < run.size(); at += 4) {
    // Short brands are padded with spaces, so each piece is cleaned: "M4V isommp42" reads "M4V,
    // isom, mp42". A blank piece is skipped without leaving a stray comma.
    std::optional<std::string> brand = media_info_clean(Json(run.substr(at, 4)));
    if (!brand) continue;
    if (!out.empty()) out += ", ";
    out += *brand;
  }
  return out.empty() ? std::nullopt : std::optional<std::string>(out);
}

// A tag's value as its row shows it. A vendor id of zero bytes is ffprobe's
// "[0][0][0][0]": no vendor at all.
std::optional<std::string> tag_text(std::string_view key, const Json& value) {
  if (key == "compatible_brands") return brand_list(value);
  if (key == "vendor_id") return media_info_clean_codec_tag(value);
  return media_info_clean(value);
}

}  // namespace

MediaInfoRows media_info_extra_tag_fields(const Json& tags, MediaInfoLabelTable label_map) {
  MediaInfoRows rows;
  // Tag names are lowered once for all lookups, so the keys in label_map must be lower case to
  // match.
  Json lowered = lower_keys(tags);
  for (const auto& [key, label] : label_map) {
    const Json* value = member(lowered, key);
    if (!value) continue;
    // A tag that is present but blank, or a placeholder vendor id, ends here without a row.
    if (auto text = tag_text(key, *value)) rows.push_back({std::string(label), *text});
  }
  return rows;
}

std::vector<MediaInfoChapter> media_info_chapters(const Json& data) {
  std::vector<MediaInfoChapter> chapters;
  const Json* list = member(data, "chapters");
  if (!list || !list->is_array()) return chapters;
  std::int64_t index = 0;
  for (const Json& chapter : *list) {
    MediaInfoChapter record;
    // Numbering starts at 1 and follows the list. A chapter without times or title still gets a
    // record with those fields empty, so the numbers keep matching the positions.
    record.index = ++index;
    record.start = number_of(member(chapter, "start_time"));
    record.end = number_of(member(chapter, "end_time"));
    const Json* tags = member(chapter, "tags");
    if (const Json* title = tags ? member(*tags, "title") : nullptr) record.title = media_info_clean(*title);
    chapters.push_back(std::move(record));
  }
  return chapters;
}

}  // namespace vesk
