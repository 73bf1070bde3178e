/*
 * Turns what gallery-dl printed into plain values: a parsed JSON dump becomes a preview record,
 * normal output becomes an item count, and error text a yes or no about signing in. A dump is read
 * as an array of messages, each itself an array with a link or an object in second place and, for
 * a link, metadata in third place. Messages of another shape are passed over, not reported as
 * errors. The functions share no state and do not call one another, so they can be called in any
 * order.
 */
#include "app/jobs/gallery_output.h"

#include <algorithm>

#include "app/core/json_values.h"
#include "app/core/regex.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/sites/post_title.h"
#include "app/sites/ytdlp_errors.h"

namespace vesk::jobs {

namespace {

// Tried in this order within one object, so "title" serves when none of the other four has text.
constexpr const char* kCaptionFields[] = {"content", "description", "caption", "tweet_text", "title"};
constexpr const char* kVideoExtensions[] = {"mp4", "mov", "webm", "mkv", "m4v"};
// Limits "mediaUrls" alone; "imageUrls" and "videoUrls" carry the full lists.
constexpr size_t kMediaUrlsShown = 4;

// Must hold before trimmed() is called on a value, since trimmed() reads it as text without a
// check.
bool has_content(const Json& value) { return value.is_string() && !trim_unicode(value.get<std::string>()).empty(); }

std::string trimmed(const Json& value) { return trim_unicode(value.get<std::string>()); }

// A positive integer, else null.
Json positive_integer(const Json& value) {
  // 0, -5 and the floating-point 1080.0 all give null, so a size is either a usable integer or
  // absent.
  return value.is_number_integer() && value.get<long long>() > 0 ? value : Json(nullptr);
}

// "MP4" matches because the comparison is in lower case; ".mp4" does not, as the list has no dots.
bool is_video_extension(const Json& extension) {
  if (!extension.is_string()) return false;
  std::string ext = to_lower_unicode(extension.get<std::string>());
  return std::any_of(std::begin(kVideoExtensions), std::end(kVideoExtensions),
                     [&](const char* v) { return ext == v; });
}

Json first_of(const Json& list, size_t n) {
  Json out = Json::array();
  for (size_t i = 0; i < list.size() && i < n; ++i) out.push_back(list[i]);
  return out;
}

// The text of a field of a dump record for the login-wall test. Only text
// reads as a wall; a record whose field holds anything else is not one.
std::string field_text(const Json& record, const char* key) {
  const Json& value = json_member(record, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

// Uses the key names of a successful record with empty values, so a reader can take the same path
// for both.
Json gallery_preview_failure_record() {
  return Json{{"ok", false},           {"count", 0},           {"caption", ""},        {"mediaUrls", Json::array()},
              {"container", ""},       {"imageUrls", Json::array()}, {"videoUrls", Json::array()},
              {"videoNums", Json::array()}, {"imageNums", Json::array()}, {"imageCount", 0},
              {"videoCount", 0},       {"isMixed", false}};
}

// Returns the text to show for the first message that reads as a login wall. Either field can
// trigger it, but "message" is preferred for display: if "error" matches and "message" holds other
// text, that other text is returned.
std::optional<std::string> gallery_dump_login_wall(const Json& dump) {
  if (!dump.is_array()) return std::nullopt;
  for (const Json& message : dump) {
    if (!message.is_array() || message.size() < 2 || !message[1].is_object()) continue;
    std::string error = field_text(message[1], "error");
    std::string text = field_text(message[1], "message");
    if (is_login_wall_text(error) || is_login_wall_text(text)) return text.empty() ? error : text;
  }
  return std::nullopt;
}

// Makes one pass over the messages, sorting links into images and videos and picking up the first
// caption and extension on the way. A dump that is not an array gives a record with "ok" true and
// a count of 0.
Json gallery_preview_from_dump(const Json& dump) {
  Json media_urls = Json::array(), image_urls = Json::array(), video_urls = Json::array();
  Json video_nums = Json::array(), image_nums = Json::array(), image_specs = Json::array();
  std::string caption, container, photo_container;

  // Named empty values let the conditionals below bind a reference to either side without copying
  // the dump or the metadata.
  static const Json kEmptyMap = Json::object();
  const Json empty_dump = Json::array();
  for (const Json& message : dump.is_array() ? dump : empty_dump) {
    if (!message.is_array() || message.size() < 2) continue;
    const Json& target = message[1];
    bool delegated = target.is_string() && starts_with(target.get_ref<const std::string&>(), "ytdl:");
    bool is_media = delegated || (target.is_string() && starts_with(target.get_ref<const std::string&>(), "http"));
    bool is_video = false;
    if (is_media) {
      // Drops the five characters of "ytdl:", which leaves the bare link.
      std::string url = delegated ? target.get<std::string>().substr(5) : target.get<std::string>();
      media_urls.push_back(url);
      const Json& meta = message.size() > 2 && message[2].is_object() ? message[2] : kEmptyMap;
      const Json& type = json_member(meta, "type");
      // A delegated link counts as a video whatever its metadata says. Otherwise a stated type
      // wins over the extension: type "photo" with extension "mp4" is an image, while a missing
      // type with "mp4" is a video.
      is_video = delegated || type == "video" ||
                 (type != "photo" && type != "image" && is_video_extension(json_member(meta, "extension")));
      const Json& num = json_member(meta, "num");
      if (is_video) {
        video_urls.push_back(url);
        // A missing number is skipped, so this list can be shorter than "videoUrls" and the two
        // must not be matched by position.
        if (num.is_number_integer()) video_nums.push_back(num);
      } else {
        image_urls.push_back(target);
        const Json& ext = json_member(meta, "extension");
        // One entry is added per image even when its details are missing, which keeps "imageSpecs"
        // in step with "imageUrls".
        image_specs.push_back(Json{{"ext", ext.is_string() ? to_upper_unicode(trimmed(ext)) : std::string()},
                                   {"width", positive_integer(json_member(meta, "width"))},
                                   {"height", positive_integer(json_member(meta, "height"))}});
        if (num.is_number_integer()) image_nums.push_back(num);
      }
    }
    // Runs for messages without a link too, since the caption may stand in an object that comes
    // before the media.
    for (const Json& element : message) {
      if (!element.is_object()) continue;
      if (caption.empty()) {
        for (const char* field : kCaptionFields) {
          const Json& value = json_member(element, field);
          if (has_content(value)) {
            caption = trimmed(value);
            break;
          }
        }
      }
      const Json& extension = json_member(element, "extension");
      if (has_content(extension)) {
        std::string ext = to_upper_unicode(trimmed(extension));
        if (container.empty()) container = ext;
        // Takes the first extension outside a video message. With "mp4" first and "jpg" second,
        // container is "MP4" and photo_container "JPG", and the record shows "JPG".
        if (photo_container.empty() && !is_video) photo_container = ext;
      }
    }
  }

  // Counted before the lists are moved into the record below; afterwards their sizes would no
  // longer be reliable.
  size_t image_count = image_urls.size(), video_count = video_urls.size();
  Json record;
  record["ok"] = true;
  record["count"] = media_urls.size();
  record["caption"] = clean_post_title(caption, std::nullopt, nullptr, nullptr, 80, false).value_or("");
  // Images are preferred, so video links appear here when the post has no image. It copies from
  // the lists and must therefore stay above the moves.
  record["mediaUrls"] = first_of(image_count ? image_urls : media_urls, kMediaUrlsShown);
  record["container"] = photo_container.empty() ? container : photo_container;
  record["imageUrls"] = std::move(image_urls);
  record["videoUrls"] = std::move(video_urls);
  record["videoNums"] = std::move(video_nums);
  record["imageNums"] = std::move(image_nums);
  record["imageCount"] = image_count;
  record["imageSpecs"] = std::move(image_specs);
  record["videoCount"] = video_count;
  record["isMixed"] = image_count > 0 && video_count > 0;
  return record;
}

// Counts lines that have text and do not begin with "[": the four lines "a", "", "[x]" and "b"
// give 2.
int gallery_item_count(const std::string& out) {
  int count = 0;
  for (const std::string& line : split_lines_unicode(out))
    if (!trim_unicode(line).empty() && line.front() != '[') ++count;
  return count;
}

bool is_gallery_sign_in_error(const std::string& err) {
  // The word boundaries keep 401 and 403 from matching inside a longer number such as 14031.
  static const Regex sign_in(R"(log ?in|sign ?in|authenticat|cookies|blocked|unauthori[sz]ed|\b(?:401|403)\b)",
                             Regex::kIgnoreCase);
  return sign_in.contains(err);
}

}  // namespace vesk::jobs
