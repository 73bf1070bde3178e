/*
 * Turns a map of photo tags into two lists of labelled rows: a curated camera list and a raw list
 * of what is left. The tags are first trimmed and brought to one naming scheme. The curated steps
 * then fetch their tags through a shared collector that remembers each key it handed out, and the
 * final pass skips those keys along with the tags that describe the file's layout. The curated
 * steps must therefore all run before that pass, or a tag would show up twice.
 */
#include "app/info/images/photo_metadata.h"

#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/info/images/exif_gps.h"
#include "app/info/images/exif_tag_names.h"
#include "app/info/images/exif_values.h"

namespace vesk {
namespace {

// Tags that describe the file's layout rather than the photo.
// clang-format off
const std::set<std::string_view> kMediaInfoExifStructural = {
    "BitsPerSample", "ComponentsConfiguration", "Compression", "ExifVersion", "ExtraSamples",
    "FillOrder", "FlashpixVersion", "GPSVersionID", "ImageLength", "ImageWidth",
    "InteroperabilityIndex", "InteroperabilityVersion", "JPEGInterchangeFormat",
    "JPEGInterchangeFormatLength", "MakerNote", "NewSubfileType", "Orientation",
    "PhotometricInterpretation", "PixelXDimension", "PixelYDimension", "PlanarConfiguration",
    "Predictor", "PrintImageMatching", "ResolutionUnit", "RowsPerStrip", "SampleFormat",
    "SamplesPerPixel", "StripByteCounts", "StripOffsets", "SubIFDs", "TileByteCounts",
    "TileLength", "TileOffsets", "TileWidth", "XResolution", "YCbCrPositioning",
    "YCbCrSubSampling", "YResolution"};
// clang-format on

// Tags the prober names by their id only.
// clang-format off
const std::map<std::string_view, std::string_view> kMediaInfoExifHexNames = {
    {"0xA430", "Camera owner"},       {"0xA431", "Body serial number"},
    {"0xA432", "Lens specification"}, {"0xA433", "Lens make"},
    {"0xA434", "Lens model"},         {"0xA435", "Lens serial number"},
    {"0x9010", "Offset time"},        {"0x9011", "Offset time original"},
    {"0x9012", "Offset time digitized"}, {"0x8830", "Sensitivity type"},
    {"0x8832", "Recommended exposure index"}, {"0xA420", "Image unique ID"},
    {"0x9290", "Subsec time"},        {"0x9291", "Subsec time original"},
    {"0x9292", "Subsec time digitized"}};
// clang-format on

const std::map<std::string_view, std::string_view> kMediaInfoExifLabels = {
    {"ColorSpace", "EXIF color space"}, {"DateTime", "Date modified"}, {"DateTimeDigitized", "Date digitized"}};

// clang-format off
const std::map<std::string_view, std::map<long long, std::string_view>> kMediaInfoExifValueNames = {
    {"ExposureProgram",
     {{0, "Not defined"}, {1, "Manual"}, {2, "Normal program"}, {3, "Aperture priority"},
      {4, "Shutter priority"}, {5, "Creative"}, {6, "Action"}, {7, "Portrait"}, {8, "Landscape"}}},
    {"MeteringMode",
     {{0, "Unknown"}, {1, "Average"}, {2, "Center-weighted average"}, {3, "Spot"},
      {4, "Multi-spot"}, {5, "Pattern"}, {6, "Partial"}, {255, "Other"}}},
    {"WhiteBalance", {{0, "Auto"}, {1, "Manual"}}},
    {"ExposureMode", {{0, "Auto"}, {1, "Manual"}, {2, "Auto bracket"}}},
    {"ColorSpace", {{1, "sRGB"}, {2, "Adobe RGB"}, {65535, "Uncalibrated"}}},
    {"SceneCaptureType", {{0, "Standard"}, {1, "Landscape"}, {2, "Portrait"}, {3, "Night"}}},
    {"SensingMethod",
     {{1, "Not defined"}, {2, "One-chip color area"}, {3, "Two-chip color area"},
      {4, "Three-chip color area"}, {5, "Color sequential area"}, {7, "Trilinear"},
      {8, "Color sequential linear"}}},
    {"Orientation", {{1, "Normal"}, {3, "180\u00B0"}, {6, "90\u00B0 clockwise"}, {8, "90\u00B0 counter-clockwise"}}}};
// clang-format on

struct TextRow {
  const char* label;
  std::vector<const char*> keys;
};
// Within a row the first key present wins and the others stay unused. With both "ImageDescription"
// and "Title", the first becomes the description and "Title" appears among the raw rows.
const std::vector<TextRow> kTextRows = {{"Software", {"Software"}},
                                        {"Author", {"Artist", "Author"}},
                                        {"Copyright", {"Copyright"}},
                                        {"Description", {"ImageDescription", "Description", "Title", "Comment"}}};

const char* const kDot = " \u00B7 ";

Json row(std::string_view label, std::string_view value) {
  Json r = Json::object();
  r["label"] = std::string(label);
  r["value"] = std::string(value);
  return r;
}

// `from` must not be empty, since an empty match is found at every position and the loop would not
// end. Stepping over the inserted text lets `to` contain `from`, as in "GPS" -> "GPS ".
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
  return text;
}

bool ascii_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// "ExposureBiasValue" -> "Exposure bias value", "GPSImgDirectionRef" ->
// "GPS img direction ref"; a name in capitals ("ISO") stays as it is.
std::string derived_label(const std::string& name) {
  std::string spaced = replace_all(name, "GPS", "GPS ");
  std::string split;
  for (size_t i = 0; i < spaced.size(); ++i) {
    // A space goes in only where a capital follows a small letter or a digit, so a run of capitals
    // is not split. The space after "GPS" was therefore added beforehand.
    if (i > 0 && ascii_lower_or_digit(spaced[i - 1]) && ascii_upper(spaced[i])) split += ' ';
    split += spaced[i];
  }
  std::string text = trim_unicode(collapse_unicode_space(split));
  bool has_upper = false, has_lower = false;
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    size_t len = decode_utf8(text, i, cp);
    // Nothing was decoded here; without this one-byte step the loop would stay on the same
    // position.
    if (len == 0) {
      ++i;
      continue;
    }
    has_upper |= is_upper_unicode(cp);
    has_lower |= is_lower_unicode(cp);
    i += len;
  }
  // Lowering the rest also turns "GPS" into "Gps", which the return statement puts right: "GPS Img
  // Direction Ref" -> "Gps img direction ref" -> "GPS img direction ref".
  if (!(has_upper && !has_lower)) {
    std::string first = first_code_point(text);
    text = to_upper_unicode(first) + to_lower_unicode(std::string_view(text).substr(first.size()));
  }
  return replace_all(text, "Gps", "GPS");
}

// The label of a "0x..." id, or nullopt when it has none.
std::optional<std::string> hex_label(const std::string& name) {
  // The table's keys have capital digits but a small x: "0xa430" becomes "0XA430", then "0xA430".
  std::string id = replace_all(to_upper_unicode(name), "0X", "0x");
  auto it = kMediaInfoExifHexNames.find(id);
  if (it == kMediaInfoExifHexNames.end()) return std::nullopt;
  return std::string(it->second);
}

// A value that is one rational, spaces aside: "72:1", "-1:3".
bool is_single_ratio(const std::string& value) {
  std::string compact = replace_all(value, " ", "");
  std::string_view v = compact;
  if (v.starts_with('-')) v.remove_prefix(1);
  size_t colon = v.find(':');
  // Both sides must be digits to the end, so a list such as "1:2,3:4" fails on its second part and
  // keeps its text form.
  return colon != std::string_view::npos && ascii_digits(v.substr(0, colon)) && ascii_digits(v.substr(colon + 1));
}

// Gives a raw row's value its readable form; the first rule that fits the bare tag name decides,
// and the ratio test is the last resort. What cannot be interpreted is returned as it came, so no
// value is lost.
std::string advanced_value(const std::string& name, const std::string& value) {
  if (name == "Flash") {
    std::optional<std::string> label = media_info_flash_label(value);
    return label && !label->empty() ? *label : value;
  }
  // The prefix covers "DateTime" itself as well as "DateTimeOriginal" and "DateTimeDigitized".
  if (name.starts_with("DateTime")) return exif_date_text(value);
  auto names = kMediaInfoExifValueNames.find(name);
  if (names != kMediaInfoExifValueNames.end()) {
    std::optional<long long> code = parse_whole_number_text(value);
    if (code) {
      auto it = names->second.find(*code);
      if (it != names->second.end()) return std::string(it->second);
    }
    // A code without a name, or text that is no whole number, is shown unchanged.
    return value;
  }
  if (is_single_ratio(value)) {
    std::optional<double> number = media_info_exif_number(value);
    return number ? media_info_short_number(*number, 4) : value;
  }
  return value;
}

// Tags with non-blank text values, in order, under their prefixed names.
Json clean_tags(const Json& tags) {
  // Input that is not an object, null included, yields an empty map and so a result without rows.
  Json cleaned = Json::object();
  if (!tags.is_object()) return cleaned;
  for (auto it = tags.begin(); it != tags.end(); ++it) {
    std::optional<std::string> text = tag_value_text(it.value());
    if (!text) continue;
    std::string trimmed = trim_unicode(*text);
    if (!trimmed.empty()) cleaned[it.key()] = trimmed;
  }
  return with_exif_group_names(cleaned);
}

// Hands out tags by key, records which were used and collects the finished rows. It keeps a
// reference to the tag map, which must outlive it and hold text values, as clean_tags stores them.
class CameraRows {
 public:
  explicit CameraRows(const Json& tags) : tags_(tags) {}

  // The value of the first key present; only that key counts as used.
  std::optional<std::string> take(std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
      auto it = tags_.find(key);
      if (it != tags_.end()) {
        // The key counts as used even if the caller then shows nothing, for example for a zero
        // exposure bias; such a tag does not come back among the raw rows.
        used_.insert(key);
        return it->get<std::string>();
      }
    }
    return std::nullopt;
  }
  std::optional<double> take_number(const char* key) {
    std::optional<std::string> text = take({key});
    return text ? media_info_exif_number(*text) : std::nullopt;
  }
  void use(const std::string& key) { used_.insert(key); }
  bool used(const std::string& key) const { return used_.count(key) != 0; }
  void add(std::string_view label, std::string_view value) { rows_.push_back(row(label, value)); }
  Json& rows() { return rows_; }

 private:
  const Json& tags_;
  std::set<std::string> used_;
  Json rows_ = Json::array();
};

// NaN compares unequal to zero and passes, so callers that format or round the number deal with it
// themselves.
bool non_zero(const std::optional<double>& n) { return n && *n != 0; }

void add_camera(CameraRows& rows) {
  std::optional<std::string> make = rows.take({"Make"});
  std::optional<std::string> model = rows.take({"Model"});
  if (!make && !model) return;
  // Many models already begin with the make. Ignoring case, "ACME" and "Acme X1" give "Acme X1",
  // not "ACME Acme X1"; if they differ, both are joined.
  if (make && model && to_lower_unicode(*model).starts_with(to_lower_unicode(*make))) rows.add("Camera", *model);
  else if (make && model) rows.add("Camera", *make + " " + *model);
  else rows.add("Camera", make ? *make : *model);
}

void add_date_taken(CameraRows& rows) {
  std::optional<std::string> taken = rows.take({"ExifIFD/DateTimeOriginal"});
  if (!taken) return;
  std::string value = exif_date_text(*taken);
  // The offset is taken only once a date exists. Without one it stays unused and appears as
  // "Offset time original" in the raw rows.
  if (std::optional<std::string> offset = rows.take({"ExifIFD/0x9011"})) value += " " + *offset;
  rows.add("Date taken", value);
}

// Joins shutter time, aperture, sensitivity and bias in that order and leaves out those that are
// missing or zero, as in "f/2.8 · ISO 100 · +0.3 EV". With no part at all there is no row.
void add_exposure(CameraRows& rows) {
  std::vector<std::string> parts;
  std::optional<std::string> time_text = rows.take({"ExifIFD/ExposureTime"});
  if (std::optional<std::string> time = media_info_exposure_time(time_text.value_or("")); time && !time->empty())
    parts.push_back(*time);
  std::optional<double> fnum = rows.take_number("ExifIFD/FNumber");
  if (non_zero(fnum)) parts.push_back("f/" + media_info_short_number(*fnum));
  // The sensitivity may be a list; the text before the first comma is used, so "100, 200" gives
  // "ISO 100". Without a comma the whole text is kept.
  if (std::optional<std::string> iso = rows.take({"ExifIFD/ISOSpeedRatings", "ExifIFD/PhotographicSensitivity"}))
    parts.push_back("ISO " + trim_unicode(iso->substr(0, iso->find(','))));
  std::optional<double> bias = rows.take_number("ExifIFD/ExposureBiasValue");
  if (non_zero(bias)) {
    std::string text = std::isnan(*bias) ? "nan" : fixed_decimal(*bias, 1);
    // A negative number brings its own sign, a positive one needs the plus: 0.33 becomes "+0.3
    // EV".
    parts.push_back((text.starts_with('-') ? "" : "+") + text + " EV");
  }
  if (parts.empty()) return;
  std::string value = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) value += kDot + parts[i];
  rows.add("Exposure", value);
}

void add_focal_length(CameraRows& rows) {
  std::optional<double> focal = rows.take_number("ExifIFD/FocalLength");
  if (!non_zero(focal)) return;
  std::string text = media_info_short_number(*focal) + " mm";
  // Read after the zero check on purpose of order: without a usable focal length this tag is not
  // marked as used and stays available for the raw rows.
  std::optional<double> eq = rows.take_number("ExifIFD/FocalLengthIn35mmFilm");
  // A non-finite length has no nearest integer: no equivalent is shown then.
  if (non_zero(eq) && std::isfinite(*eq) && std::isfinite(*focal)) {
    double eq_mm = round_half_even(*eq);
    // Whole millimetres are compared, so 50.2 with an equivalent of 50 gets no suffix, while 50
    // with 75 gives "50 mm (75 mm equiv.)".
    if (eq_mm != round_half_even(*focal)) text += " (" + fixed_decimal(eq_mm, 0) + " mm equiv.)";
  }
  rows.add("Focal length", text);
}

// Adds the position row and reports whether there is one. Only then are the latitude, longitude
// and altitude tags, with their reference tags, marked as used; without a label they remain for
// the raw rows. Other GPS tags, such as the image direction, stay there in either case.
bool add_gps(CameraRows& rows, const Json& tags) {
  std::optional<std::string> gps = media_info_gps_label(tags);
  if (!gps || gps->empty()) return false;
  for (auto it = tags.begin(); it != tags.end(); ++it)
    if (it.key().starts_with("GPSInfo/GPSL") || it.key().starts_with("GPSInfo/GPSAltitude")) rows.use(it.key());
  rows.add("GPS location", *gps);
  return true;
}

}  // namespace

std::string exif_date_text(const std::string& text) {
  auto digits = [&](size_t from, size_t n) {
    // The length test comes first, so a short text fails the check instead of being read past its
    // end.
    return text.size() >= from + n && ascii_digits(std::string_view(text).substr(from, n));
  };
  // Only the shape is tested, not the ranges: "0000:00:00" becomes "0000-00-00". A date already
  // written with hyphens fails at index 4 and is returned unchanged.
  if (!(digits(0, 4) && text.size() > 4 && text[4] == ':' && digits(5, 2) && text.size() > 7 && text[7] == ':' &&
        digits(8, 2)))
    return text;
  std::string rest = text.substr(10);
  rest = rest.substr(0, rest.find('\n'));
  return text.substr(0, 4) + "-" + text.substr(5, 2) + "-" + text.substr(8, 2) + rest;
}

PhotoMetadata media_info_image_metadata(const Json& tags) {
  // `rows` refers to this map and the loop below reads it again, so it has to stay alive and
  // unmodified throughout.
  Json cleaned = clean_tags(tags);
  CameraRows rows(cleaned);
  PhotoMetadata result;

  add_camera(rows);
  if (std::optional<std::string> lens = rows.take({"ExifIFD/0xA434", "ExifIFD/LensModel"})) rows.add("Lens", *lens);
  add_date_taken(rows);
  add_exposure(rows);
  add_focal_length(rows);
  for (const TextRow& text_row : kTextRows) {
    std::optional<std::string> value;
    for (const char* key : text_row.keys)
      if ((value = rows.take({key}))) break;
    if (value) rows.add(text_row.label, *value);
  }
  result.has_gps = add_gps(rows, cleaned);
  // Moves the collected rows out, so nothing may be added after this point; the record of used
  // keys is untouched and still needed below.
  result.camera = std::move(rows.rows());

  for (auto it = cleaned.begin(); it != cleaned.end(); ++it) {
    const std::string& key = it.key();
    if (rows.used(key)) continue;
    // Drops the group prefix, since the tables use bare names: "ExifIFD/ColorSpace" ->
    // "ColorSpace". The used check above needs the full key.
    std::string name = key.substr(key.rfind('/') == std::string::npos ? 0 : key.rfind('/') + 1);
    if (kMediaInfoExifStructural.count(name)) continue;
    std::string label;
    if (name.starts_with("0x")) {
      std::optional<std::string> hex = hex_label(name);
      // An id without a known name is left out rather than shown as a bare number.
      if (!hex) continue;
      label = *hex;
    } else {
      label = derived_label(name);
    }
    // A fixed label replaces the derived one: "ColorSpace" would read "Color space" but is shown
    // as "EXIF color space".
    if (auto fixed = kMediaInfoExifLabels.find(name); fixed != kMediaInfoExifLabels.end()) label = fixed->second;
    result.raw.push_back(row(label, advanced_value(name, it.value().get<std::string>())));
  }
  return result;
}

}  // namespace vesk
