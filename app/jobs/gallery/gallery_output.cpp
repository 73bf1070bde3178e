/*
 * Turns what gallery-dl printed into the records and verdicts the callers need. For a preview, the
 * dump's messages pass in order through a builder, which sorts links into photos and videos and
 * keeps the first caption and extensions it meets; its record is then taken once. Separate
 * functions look for a login wall in the dump, count the lines of a plain simulation and judge its
 * error text. Field types are tested before values are read, because a mismatched JSON read would
 * throw.
 */
#include "app/jobs/gallery/gallery_output.h"

#include <algorithm>

#include "app/core/json_values.h"
#include "app/core/regex.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/sites/post_title.h"
#include "app/sites/ytdlp_errors.h"

namespace vesk::jobs {

namespace {

// Order is priority: a map with both "content" and "title" gives its "content".
constexpr const char* kCaptionFields[] = {"content", "description", "caption", "tweet_text", "title"};
constexpr const char* kVideoExtensions[] = {"mp4", "mov", "webm", "mkv", "m4v"};
constexpr size_t kMediaUrlsShown = 4;

bool has_content(const Json& value) { return value.is_string() && !trim_unicode(value.get<std::string>()).empty(); }

// Throws on anything but a string, so callers check with has_content or is_string first.
std::string trimmed(const Json& value) { return trim_unicode(value.get<std::string>()); }

// A positive integer, else null.
Json positive_integer(const Json& value) {
  // Zero, negative numbers and fractions such as 640.0 become null, so an unknown size is not
  // shown as a real one.
  return value.is_number_integer() && value.get<long long>() > 0 ? value : Json(nullptr);
}

bool is_video_extension(const Json& extension) {
  if (!extension.is_string()) return false;
  // The list is in lower case, so "MP4" must be lowered to match.
  std::string ext = to_lower_unicode(extension.get<std::string>());
  return std::any_of(std::begin(kVideoExtensions), std::end(kVideoExtensions), [&](const char* v) { return ext == v; });
}

Json first_of(const Json& list, size_t n) {
  Json out = Json::array();
  for (size_t i = 0; i < list.size() && i < n; ++i) out.push_back(list[i]);
  return out;
}

// The first caption field of a map that holds text, trimmed; "" when none does.
std::string first_caption(const Json& map) {
  for (const char* field : kCaptionFields) {
    const Json& value = json_member(map, field);
    if (has_content(value)) return trimmed(value);
  }
  return "";
}

// The preview record that the messages of a dump add up to, in their order.
class PreviewBuilder {
 public:
  void add(const Json& message) {
    // Element 1 is read without a bounds check further on, so shorter messages must stop here.
    if (!message.is_array() || message.size() < 2) return;
    // The kind is settled before the maps are read, because read_map needs it to tell a photo's
    // extension from a video's.
    bool is_video = add_media(message);
    for (const Json& element : message)
      if (element.is_object()) read_map(element, is_video);
  }

  Json record() && {
    // The sizes are taken before the lists are moved into the record. The builder is spent
    // afterwards, which is why this can be called only on an rvalue.
    size_t image_count = image_urls_.size(), video_count = video_urls_.size();
    Json record;
    record["ok"] = true;
    record["count"] = media_urls_.size();
    record["caption"] = clean_post_title(caption_, std::nullopt, nullptr, nullptr, 80, false).value_or("");
    // Photos are preferred: two videos and one photo show just the photo, while two videos alone
    // show both. This must read the lists before the moves below.
    record["mediaUrls"] = first_of(image_count ? image_urls_ : media_urls_, kMediaUrlsShown);
    // A post with an MP4 first and a JPG later reports "JPG"; the first extension of any kind
    // serves when no photo extension was found.
    record["container"] = photo_container_.empty() ? container_ : photo_container_;
    record["imageUrls"] = std::move(image_urls_);
    record["videoUrls"] = std::move(video_urls_);
    record["videoNums"] = std::move(video_nums_);
    record["imageNums"] = std::move(image_nums_);
    record["imageCount"] = image_count;
    record["imageSpecs"] = std::move(image_specs_);
    record["videoCount"] = video_count;
    record["isMixed"] = image_count > 0 && video_count > 0;
    return record;
  }

 private:
  // A media message ("http..." or "ytdl:..." at element 1, its metadata at
  // element 2) adds its link as a video's or a photo's. True for a video.
  bool add_media(const Json& message) {
    const Json& target = message[1];
    if (!target.is_string()) return false;
    const std::string& text = target.get_ref<const std::string&>();
    // The "ytdl:" prefix marks a link that gallery-dl leaves to yt-dlp. It is cut off (five
    // characters), and the item counts as a video whatever its metadata says.
    bool delegated = starts_with(text, "ytdl:");
    if (!delegated && !starts_with(text, "http")) return false;
    std::string url = delegated ? text.substr(5) : text;
    media_urls_.push_back(url);
    // Static, so that the reference below stays valid when the message has no metadata map.
    static const Json kEmptyMap = Json::object();
    const Json& meta = message.size() > 2 && message[2].is_object() ? message[2] : kEmptyMap;
    const Json& type = json_member(meta, "type");
    // An explicit type outranks the extension: "photo" with "mp4" stays a photo. With no type or
    // another one, the extension decides.
    bool is_video = delegated || type == "video" ||
                    (type != "photo" && type != "image" && is_video_extension(json_member(meta, "extension")));
    const Json& num = json_member(meta, "num");
    if (is_video) {
      video_urls_.push_back(url);
      // Items without an integer "num" add no number, so this list can be shorter than the links
      // and must not be paired with them by index.
      if (num.is_number_integer()) video_nums_.push_back(num);
    } else {
      add_image(target, meta);
      if (num.is_number_integer()) image_nums_.push_back(num);
    }
    return is_video;
  }

  void add_image(const Json& target, const Json& meta) {
    image_urls_.push_back(target);
    const Json& ext = json_member(meta, "extension");
    // One entry per photo, even with nothing known, keeps the specs in step with image_urls_ by
    // index.
    image_specs_.push_back(Json{{"ext", ext.is_string() ? to_upper_unicode(trimmed(ext)) : std::string()},
                                {"width", positive_integer(json_member(meta, "width"))},
                                {"height", positive_integer(json_member(meta, "height"))}});
  }

  // A map of a message: the first caption of the dump, the first extension
  // (of any message, and of one that is not a video).
  void read_map(const Json& map, bool is_video) {
    // Once a caption is found, later messages cannot replace it.
    if (caption_.empty()) caption_ = first_caption(map);
    const Json& extension = json_member(map, "extension");
    if (!has_content(extension)) return;
    std::string ext = to_upper_unicode(trimmed(extension));
    if (container_.empty()) container_ = ext;
    // For a dump whose extensions are "mp4" (video), "jpg", "png", container_ is "MP4" and
    // photo_container_ "JPG".
    if (photo_container_.empty() && !is_video) photo_container_ = ext;
  }

  Json media_urls_ = Json::array(), image_urls_ = Json::array(), video_urls_ = Json::array();
  Json video_nums_ = Json::array(), image_nums_ = Json::array(), image_specs_ = Json::array();
  std::string caption_, container_, photo_container_;
};

// The text of a field of a dump record for the login-wall test. Only text
// reads as a wall; a record whose field holds anything else is not one.
std::string field_text(const Json& record, const char* key) {
  const Json& value = json_member(record, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

Json gallery_preview_failure_record() {
  // clang-format off
  return Json{{"ok", false},           {"count", 0},           {"caption", ""},        {"mediaUrls", Json::array()},
              {"container", ""},       {"imageUrls", Json::array()}, {"videoUrls", Json::array()},
              {"videoNums", Json::array()}, {"imageNums", Json::array()}, {"imageCount", 0},
              {"videoCount", 0},       {"isMixed", false}};
  // clang-format on
}

std::optional<std::string> gallery_dump_login_wall(const Json& dump) {
  if (!dump.is_array()) return std::nullopt;
  for (const Json& message : dump) {
    // Media messages have a link, not a map, at element 1 and are passed over here.
    if (!message.is_array() || message.size() < 2 || !message[1].is_object()) continue;
    std::string error = field_text(message[1], "error");
    std::string text = field_text(message[1], "message");
    // Either field can prove the wall, but the message is what gets returned when it has text,
    // even if "error" was the one that matched.
    if (is_login_wall_text(error) || is_login_wall_text(text)) return text.empty() ? error : text;
  }
  return std::nullopt;
}

Json gallery_preview_from_dump(const Json& dump) {
  PreviewBuilder preview;
  // A dump that is not an array still gives a success record, with a count of 0.
  if (dump.is_array())
    for (const Json& message : dump) preview.add(message);
  return std::move(preview).record();
}

int gallery_item_count(const std::string& out) {
  int count = 0;
  // The test for white space comes first, so front() is not called on an empty line. "a.jpg", an
  // empty line and "[twitter][info] x" count as 1.
  for (const std::string& line : split_lines_unicode(out))
    if (!trim_unicode(line).empty() && line.front() != '[') ++count;
  return count;
}

bool is_gallery_sign_in_error(const std::string& err) {
  // The optional space covers "login" and "log in"; the word boundaries keep 403 from matching
  // inside a longer number such as 14035.
  static const Regex sign_in(R"(log ?in|sign ?in|authenticat|cookies|blocked|unauthori[sz]ed|\b(?:401|403)\b)",
                             Regex::kIgnoreCase);
  return sign_in.contains(err);
}

}  // namespace vesk::jobs
