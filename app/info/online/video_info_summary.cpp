/*
 * Turns the metadata text that yt-dlp printed for a link into a success or failure record.
 * summarize picks one line, parses it, turns away live streams and media that are not the post's
 * own, and then lets summarize_playlist or summarize_single fill a VideoInfoSuccess. Subtitles and
 * platform are added afterwards for both kinds. The helpers read fields through json_member and
 * treat a missing field as null, while a malformed number throws. summarize_video_info_output
 * catches such exceptions and makes their message the error of a failure record, so a new helper
 * may throw a std::exception but should word it for the page.
 */
#include "app/info/online/video_info_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "app/core/json_values.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/info/labels/media_labels_frame_rate.h"
#include "app/info/labels/media_labels_values.h"
#include "app/info/online/video_info_record.h"
#include "app/sites/gallery_rules.h"
#include "app/sites/link_rules.h"
#include "app/sites/playlist_entries.h"
#include "app/sites/post_title.h"

namespace vesk {
namespace {

// An output line whose JSON is valid but is not an object.
struct NotAnObject : std::runtime_error {
  // This text reaches the page as the record's error, by way of the catch in
  // summarize_video_info_output.
  NotAnObject() : std::runtime_error("the metadata line is not a JSON object") {}
};

const Json& field(const Json& info, const char* key) { return json_member(info, key); }
bool truthy(const Json& info, const char* key) { return json_truthy(field(info, key)); }

// The first truthy value of the keys, else null.
const Json& first_truthy(const Json& info, std::initializer_list<const char*> keys) {
  // The result is a reference into info, so info must outlive it. The static null gives the case
  // without a match something lasting to refer to.
  for (const char* key : keys)
    if (truthy(info, key)) return field(info, key);
  static const Json none;
  return none;
}

std::optional<std::string> text_if_truthy(const Json& value) {
  if (!json_truthy(value)) return std::nullopt;
  return json_as_text(value);
}
std::string text_or_empty(const Json& value) { return text_if_truthy(value).value_or(""); }

// A real number the way yt-dlp's fields are read: numbers and text holding a
// number; anything else is a malformed record.
double to_float(const Json& value) {
  // Booleans are settled before number_of is asked, so true reads as 1 and false as 0.
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (auto number = media_values::number_of(&value)) return *number;
  throw std::invalid_argument("could not read " + json_as_text(value) + " as a number");
}

// A whole number: numbers are cut toward zero, text must hold a whole number.
long long to_int(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number()) {
    double number = value.get<double>();
    // Converting an infinity or NaN to an integer is undefined in C++, so these are refused before
    // the cast below.
    if (!std::isfinite(number))
      throw std::invalid_argument("cannot read " + json_as_text(value) + " as a whole number");
    // Integers are read directly because a double cannot hold every whole number above 2^53. A
    // fraction loses its decimals: 719.9 becomes 719.
    return value.is_number_integer() ? value.get<long long>() : static_cast<long long>(number);
  }
  if (auto whole = media_values::whole_number_of(&value); whole && value.is_string()) return *whole;
  throw std::invalid_argument("could not read " + json_as_text(value) + " as a whole number");
}

// A missing or null field gives 0 here, where to_int alone would throw and fail the whole record.
long long int_or_zero(const Json& value) { return json_truthy(value) ? to_int(value) : 0; }

bool is_positive_number(const Json& value) { return value.is_number() && value.get<double>() > 0; }

// "%g": at most six significant digits, no trailing zeros.
std::string shortest_general(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}

// Needles must be in upper case, since codec_badge compares them with upper-case text.
struct CodecRow {
  std::initializer_list<const char*> needles;
  const char* label;
};

// Works on the part before the first dot: "avc1.640028" becomes "AVC1", which contains the needle
// "AVC" and gives "H.264". Rows are tried in order and the first match wins. A codec that matches
// no row is shown by its own upper-case name, cut to cut characters, so "theora" gives "THEORA".
std::optional<std::string> codec_badge(const Json& codec, std::initializer_list<CodecRow> rows, size_t cut) {
  if (!json_truthy(codec)) return std::nullopt;
  std::string text = json_as_text(codec);
  if (text == "none") return std::nullopt;
  std::string clean = to_upper_unicode(text.substr(0, text.find('.')));
  if (clean.empty()) return std::nullopt;
  for (const CodecRow& row : rows)
    for (const char* needle : row.needles)
      if (clean.find(needle) != std::string::npos) return std::string(row.label);
  return utf8_prefix(clean, cut);
}

// The Unix time as local "YYYY-MM-DD HH-MM-SS", nothing when it cannot be converted.
std::string local_date_time(double timestamp) {
  // The range check comes before the cast because a double too large for time_t would make the
  // cast undefined. Rounding down with floor also holds for times before 1970: -0.5 belongs to
  // second -1.
  if (!std::isfinite(timestamp) || std::fabs(timestamp) > 1e15) return "";
  std::time_t seconds = static_cast<std::time_t>(std::floor(timestamp));
  std::tm local{};
  if (!localtime_r(&seconds, &local)) return "";
  char buffer[64];
  if (std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H-%M-%S", &local) == 0) return "";
  return buffer;
}

bool is_eight_digits(const std::string& text) {
  if (text.size() != 8) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The Instagram title rules: the caption when there is one (cut to 120
// characters), else for a "Video by ..." title the account and the post's
// date. Returns true when the title is final and must not be cleaned.
bool apply_instagram_title(const std::string& url, const Json& info, std::string& title) {
  std::string caption = trim_unicode(text_or_empty(field(info, "description")));
  if (!caption.empty()) {
    // A caption of 121 characters or more keeps its first 119, loses trailing blanks and gets the
    // ellipsis, so the result stays within 120.
    title = utf8_length(caption) <= 120 ? caption : trim_unicode_end(utf8_prefix(caption, 119)) + "\u2026";
    // False sends the caption on through clean_post_title in single_title.
    return false;
  }
  if (!to_lower_unicode(title).starts_with("video by ")) return false;
  std::string uploader = text_or_empty(first_truthy(info, {"uploader", "channel"}));
  std::string date;
  const Json& timestamp = field(info, "timestamp");
  if (timestamp.is_number()) date = local_date_time(timestamp.get<double>());
  // The upload date stands in when there is no usable timestamp, and it carries no time of day:
  // "20240131" becomes "2024-01-31". Text that is not exactly eight digits is ignored, which keeps
  // the substr calls in range.
  if (date.empty()) {
    std::string upload_date = text_or_empty(field(info, "upload_date"));
    if (is_eight_digits(upload_date))
      date = upload_date.substr(0, 4) + "-" + upload_date.substr(4, 2) + "-" + upload_date.substr(6, 2);
  }
  // With uploader "anna" and that date, a story link gives "anna - Story 2024-01-31" and another
  // link "anna - 2024-01-31". Without a date they become "anna Story" and "anna". Without an
  // uploader the old title stays, yet still counts as final.
  std::string label = to_lower_unicode(url).find("/stories/") != std::string::npos ? " Story" : "";
  if (!uploader.empty() && !date.empty()) title = uploader + " -" + label + " " + date;
  else if (!uploader.empty()) title = uploader + label;
  return true;
}

// The platform of a link whose host no site table knows, from the name of
// the extractor yt-dlp used.
std::string platform_from_extractor(const Json& info) {
  // Needles are searched for anywhere in the lower-case extractor name, so "youtube:tab" gives
  // "youtube". They must be in lower case, and an earlier row wins over a later one.
  static const std::vector<std::pair<std::vector<std::string>, std::string>> table{
      {{"youtube"}, "youtube"},         {{"tiktok"}, "tiktok"},
      {{"instagram"}, "instagram"},     {{"twitter", "x.com"}, "twitter"},
      {{"twitch"}, "twitch"},           {{"vimeo"}, "vimeo"},
      {{"soundcloud"}, "soundcloud"},   {{"facebook"}, "facebook"},
      {{"dailymotion"}, "dailymotion"}, {{"reddit"}, "reddit"}};
  std::string extractor = to_lower_unicode(text_or_empty(field(info, "extractor")));
  for (const auto& [needles, platform] : table)
    for (const std::string& needle : needles)
      if (extractor.find(needle) != std::string::npos) return platform;
  return std::string(kVideoInfoWebPlatform);
}

Json subtitles_of(const Json& info) {
  Json entries = Json::array();
  const Json& subtitles = field(info, "subtitles");
  if (!subtitles.is_object()) return entries;
  std::vector<std::string> codes;
  for (const auto& item : subtitles.items()) codes.push_back(item.key());
  // Sorting fixes the order of the list by code, whatever order the JSON object yields its keys
  // in.
  std::sort(codes.begin(), codes.end());
  for (const std::string& code : codes) entries.push_back(subtitle_entry(code));
  return entries;
}

bool starts_with_http(const std::string& text) { return text.starts_with("http"); }

// The durations of the items: the entries', else those of the lines of a
// flat listing that are JSON objects.
std::vector<Json> playlist_durations(const Json& entries, bool has_entries, const std::vector<std::string>& lines) {
  std::vector<Json> durations;
  if (has_entries) {
    // An entry without a duration still adds a null, which is how add_total_duration learns that
    // the total is incomplete.
    for (const Json& entry : entries) durations.push_back(json_member(entry, "duration"));
    return durations;
  }
  for (const std::string& line : lines) {
    if (trim_unicode(line).empty()) continue;
    Json object = Json::parse(line, nullptr, false);
    // A line that cannot be parsed adds nothing, so unlike an item without a duration it does not
    // make the total incomplete.
    if (object.is_discarded() || !object.is_object()) continue;
    durations.push_back(json_member(object, "duration"));
  }
  return durations;
}

// The sum of the known durations, complete when every item had one.
void add_total_duration(const std::vector<Json>& durations, VideoInfoSuccess& record) {
  size_t known = 0;
  for (const Json& duration : durations)
    if (is_positive_number(duration)) {
      record.total_duration += duration.get<double>();
      ++known;
    }
  // Durations of 60, null and 30 give a total of 90 that is not complete. Zero counts as unknown,
  // and an empty list is never complete.
  record.total_duration_complete = !durations.empty() && known == durations.size();
}

// A flat listing: one item per line that is not blank; for a playlist link,
// its entries and the thumbnails of the first three.
void summarize_flat_listing(const std::vector<std::string>& lines, const std::string& trimmed,
                            const SummaryOptions& options, VideoInfoSuccess& record) {
  record.count = 0;
  for (const std::string& line : lines)
    if (!trim_unicode(line).empty()) ++record.count;
  // A record can be a playlist by its "_type" alone, without the caller having run a flat listing;
  // it then gets just the line count.
  if (!options.is_playlist_url) return;
  record.entries = parse_flat_playlist_entries(trimmed).entries;
  for (size_t i = 0; i < record.entries.size() && i < 3; ++i) {
    std::string thumb = json_as_text(json_member(record.entries[i], "thumbnail"));
    if (starts_with_http(thumb)) record.thumbnails.push_back(thumb);
  }
}

// An entry's "thumbnail", else the address of the first of its "thumbnails".
std::string entry_thumbnail(const Json& entry) {
  if (truthy(entry, "thumbnail")) return json_as_text(field(entry, "thumbnail"));
  if (!truthy(entry, "thumbnails")) return "";
  const Json& list = field(entry, "thumbnails");
  // front() must not be called on an empty array, so this relies on the truthy test above to turn
  // one away. A value that is not an array is taken as the thumbnail itself.
  const Json& first = list.is_array() ? list.front() : list;
  return text_or_empty(json_member(first, "url"));
}

// A playlist record's entries: their count and the thumbnails of the first three.
void summarize_entries(const Json& entries, VideoInfoSuccess& record) {
  record.count = static_cast<long long>(entries.size());
  // The limit counts positions, not thumbnails found: if the first three entries have none, a
  // fourth is not tried. Null entries are skipped here but remain in the count.
  for (size_t i = 0; i < entries.size() && i < 3; ++i) {
    const Json& entry = entries[i];
    if (!json_truthy(entry)) continue;
    std::string thumb = entry_thumbnail(entry);
    if (starts_with_http(thumb)) record.thumbnails.push_back(thumb);
  }
}

// Declared early because summarize_playlist needs it before its definition below.
std::vector<long long> format_heights(const Json& info);

void summarize_playlist(const Json& info, const std::vector<std::string>& lines, const std::string& trimmed,
                        const SummaryOptions& options, VideoInfoSuccess& record) {
  // The two shapes keep the playlist's names in different fields. In a flat listing "title" and
  // "uploader" belong to the first entry, so they must not be used for the playlist.
  if (json_member(info, "_type") == "playlist") {
    record.title = text_or_empty(first_truthy(info, {"title", "playlist_title"}));
    record.uploader = text_or_empty(first_truthy(info, {"uploader", "channel"}));
  } else {  // a flat listing, whose first line is an entry
    record.title = text_or_empty(field(info, "playlist_title"));
    record.uploader = text_or_empty(first_truthy(info, {"playlist_uploader", "playlist_channel"}));
  }
  const Json& entries = field(info, "entries");
  bool has_entries = entries.is_array() && !entries.empty();
  add_total_duration(playlist_durations(entries, has_entries, lines), record);
  if (has_entries) {
    summarize_entries(entries, record);
    // The heights any entry's formats have (a flat listing gives none: only "Best").
    for (const Json& entry : entries)
      for (long long h : format_heights(entry))
        if (std::find(record.heights.begin(), record.heights.end(), h) == record.heights.end())
          record.heights.push_back(h);
    // Each entry's heights arrive sorted, but the merged list is not: 1080, 720 followed by 1440,
    // 720 gives 1080, 720, 1440. Sorting through reverse iterators puts the largest first.
    std::sort(record.heights.rbegin(), record.heights.rend());
  } else {
    summarize_flat_listing(lines, trimmed, options, record);
  }
  if (!record.thumbnails.empty()) record.thumbnail = record.thumbnails.front();
}

// The title of a single item: Instagram's rules first, then the cleaning of
// post titles unless those made it final. A title field that is present but
// null stays absent through cleaning.
std::string single_title(const std::string& url, const Json& info) {
  // Three states are kept apart: a missing key starts as empty text, a null becomes nullopt, and
  // anything else becomes its text. clean_post_title receives that difference.
  std::optional<std::string> title = "";
  if (info.contains("title"))
    title = info["title"].is_null() ? std::nullopt : std::optional(json_as_text(info["title"]));
  bool final_title = false;
  if (to_lower_unicode(url).find("instagram.com") != std::string::npos) {
    std::string text = title.value_or("");
    final_title = apply_instagram_title(url, info, text);
    // Written back only on a change; otherwise a null title would turn into empty text before the
    // cleaning.
    if (text != title.value_or("")) title = text;
  }
  if (!final_title)
    title = clean_post_title(title, text_if_truthy(first_truthy(info, {"uploader", "channel"})),
                             field(info, "timestamp"), field(info, "upload_date"), 80, true, platform_from_url(url));
  return title.value_or("");
}

// "thumbnail", else the address of the last of "thumbnails" that has one.
std::string single_thumbnail(const Json& info) {
  if (truthy(info, "thumbnail")) return json_as_text(field(info, "thumbnail"));
  const Json& list = field(info, "thumbnails");
  if (!list.is_array()) return "";
  // yt-dlp orders thumbnails from worst to best, so walking back from the end finds the best one
  // that has an address.
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (it->is_object() && truthy(*it, "url")) return json_as_text(field(*it, "url"));
  return "";
}

// The spec badges: video codec, resolution, frame rate, audio codec, audio
// bit rate and sample rate, each when known.
std::vector<std::string> spec_badges(const Json& info) {
  std::vector<std::string> specs;
  // The order of these steps is the order in which the badges appear in the record.
  if (auto badge = video_codec_badge(field(info, "vcodec"))) specs.push_back(*badge);
  if (auto badge = resolution_badge(field(info, "width"), field(info, "height"))) specs.push_back(*badge);
  // A frame rate given as text gets no badge, although summarize_single still reads it into
  // record.fps.
  if (const Json& fps = field(info, "fps"); json_truthy(fps) && is_positive_number(fps))
    specs.push_back(frame_rate_badge(fps.get<double>()));
  if (auto badge = audio_codec_badge(field(info, "acodec"))) specs.push_back(*badge);
  if (truthy(info, "abr"))
    specs.push_back(std::to_string(static_cast<long long>(to_float(field(info, "abr")))) + "kb/s");
  // Both steps cut decimals: 44100 Hz gives "44kHz", and a bit rate of 129.5 gives "129kb/s". Text
  // that holds no number throws in to_float and fails the whole record.
  if (truthy(info, "asr"))
    specs.push_back(std::to_string(static_cast<long long>(to_float(field(info, "asr"))) / 1000) + "kHz");
  return specs;
}

// The distinct heights of the formats that carry a picture, largest first.
std::vector<long long> format_heights(const Json& info) {
  std::vector<long long> heights;
  const Json& formats = field(info, "formats");
  if (!formats.is_array()) return heights;
  for (const Json& format : formats) {
    // A format is left out when its codec is the literal "none", as for sound alone. One that does
    // not name its codec still counts as a picture.
    if (!format.is_object() || json_member(format, "vcodec") == "none") continue;
    const Json& height = field(format, "height");
    // Checked before to_int, so a null or text height skips this format instead of throwing.
    if (!is_positive_number(height)) continue;
    long long h = to_int(height);
    if (std::find(heights.begin(), heights.end(), h) == heights.end()) heights.push_back(h);
  }
  std::sort(heights.rbegin(), heights.rend());
  return heights;
}

void summarize_single(const std::string& url, const Json& info, VideoInfoSuccess& record) {
  record.title = single_title(url, info);
  record.thumbnail = single_thumbnail(info);
  if (!record.thumbnail.empty()) record.thumbnails.push_back(record.thumbnail);
  // A missing, null or zero duration becomes 0.0, while unreadable text throws and the link gets a
  // failure record.
  record.duration = truthy(info, "duration") ? to_float(field(info, "duration")) : 0.0;
  record.specs = spec_badges(info);

  record.width = int_or_zero(field(info, "width"));
  record.height = int_or_zero(field(info, "height"));
  record.heights = format_heights(info);
  if (truthy(info, "fps")) record.fps = to_float(field(info, "fps"));

  std::string vc = to_lower_unicode(text_or_empty(field(info, "vcodec")));
  std::string ac = to_lower_unicode(text_or_empty(field(info, "acodec")));
  // An unnamed video codec counts as no video, but a real audio codec is required: an empty vcodec
  // with "mp4a.40.2" is audio only, and two empty codecs are not.
  record.audio_only = (vc.empty() || vc == "none") && !(ac.empty() || ac == "none");
  record.vcodec = vc == "none" ? "" : vc;
  record.acodec = ac == "none" ? "" : ac;
}

Json summarize(const std::string& url, const std::optional<std::string>& output, const SummaryOptions& options,
               const VideoInfoNeighbours& neighbours) {
  std::string trimmed = trim_unicode(output.value_or(""));
  if (trimmed.empty()) return video_info_failure("No output from yt-dlp");

  std::vector<std::string> lines = output_lines(trimmed);

  std::optional<long long> item = options.playlist_item_index;
  // An index from the caller wins over the one in an Instagram link.
  if (!item)
    if (auto carousel = instagram_carousel_index(url)) item = *carousel;
  size_t line_index = 0;
  // Item 3 of five lines reads index 2. An item below 1 or past the end falls back to the first
  // line rather than failing.
  if (item && *item >= 1 && static_cast<unsigned long long>(*item - 1) < lines.size())
    line_index = static_cast<size_t>(*item - 1);

  // With exceptions switched off, bad JSON comes back as a discarded value, which gets its own
  // error text below.
  Json info = Json::parse(lines[line_index], nullptr, false);
  if (info.is_discarded()) return video_info_failure("JSON parse error");
  if (!info.is_object()) throw NotAnObject();

  bool is_playlist = json_member(info, "_type") == "playlist" || options.is_playlist_url;
  // Either field is enough. The test stands before the gallery-dl probe, so a live stream is
  // refused without that extra work.
  if (truthy(info, "is_live") || json_member(info, "live_status") == "is_live")
    return video_info_failure(kVideoInfoLiveStreamError);

  Json amplify_preview = nullptr;
  // The ownership checks are for a link read as a single post. They are skipped for playlists and
  // for an item the caller chose by index, but not for one chosen by the carousel index in the
  // link.
  if (!options.playlist_item_index && !is_playlist) {
    if (is_amplify_video_only(info)) {
      auto [own, preview] = amplify_video_is_own_media(url, options.cookies_txt, neighbours);
      if (!own) {
        Json failure = video_info_failure(kVideoInfoBorrowedVideoError);
        failure["looksLikeImageGallery"] = true;
        failure["galleryPreview"] = preview;
        return failure;
      }
      // The preview is kept so that the success record can carry it too.
      amplify_preview = preview;
    }
    if (is_foreign_linked_media(url, info)) {
      Json failure = video_info_failure(kVideoInfoForeignMediaError);
      failure["looksLikeImageGallery"] = true;
      return failure;
    }
  }

  VideoInfoSuccess record;
  record.is_playlist = is_playlist;
  record.cookies_failed = options.cookies_failed;
  if (is_playlist) summarize_playlist(info, lines, trimmed, options, record);
  else summarize_single(url, info, record);
  record.subtitles = subtitles_of(info);
  record.platform = platform_from_url(url).value_or(std::string(kVideoInfoWebPlatform));
  // The link's own host decides first; the extractor name is consulted when that gives nothing
  // more exact than "web".
  if (record.platform == kVideoInfoWebPlatform) record.platform = platform_from_extractor(info);
  record.gallery_preview = amplify_preview;
  return record.to_json();
}

}  // namespace

std::optional<std::string> video_codec_badge(const Json& vcodec) {
  // The needles cover both the common names and the codec tags: "av01.0.05M.08" is cut to "AV01"
  // and gives "AV1".
  return codec_badge(
      vcodec, {{{"H264", "AVC"}, "H.264"}, {{"H265", "HEVC"}, "H.265"}, {{"VP9"}, "VP9"}, {{"AV1", "AV01"}, "AV1"}}, 8);
}

std::optional<std::string> audio_codec_badge(const Json& acodec) {
  return codec_badge(acodec, {{{"AAC", "MP4A"}, "AAC"}, {{"OPUS"}, "Opus"}, {{"VORBIS"}, "Vorbis"}}, 6);
}

// Rounding comes first and "%g" then drops trailing zeros, so 60.0 gives "60fps" and 23.976 stays
// "23.976fps".
std::string frame_rate_badge(double fps) { return shortest_general(media_values::round_half_even(fps, 3)) + "fps"; }

std::string log_value_text(const Json& object, const char* key) {
  const Json& value = json_member(object, key);
  return value.is_null() ? "None" : json_as_text(value);
}

std::pair<bool, Json> amplify_video_is_own_media(const std::string& url, const std::optional<std::string>& cookies_txt,
                                                 const VideoInfoNeighbours& neighbours) {
  Json preview = neighbours.preview(url, cookies_txt);
  const Json& video_count = json_member(preview, "videoCount");
  // The type test comes before get<double>, which would throw on text. A failed probe, a missing
  // count or a count of zero all mean that the video is not the post's own.
  bool own = json_truthy(json_member(preview, "ok")) && json_truthy(video_count) && video_count.is_number() &&
             video_count.get<double>() > 0;
  neighbours.log(
      "[Video Info] amplify_video only for " + url + ": gallery-dl probe ok=" + log_value_text(preview, "ok") +
      " videoCount=" + log_value_text(preview, "videoCount") + " -> " + (own ? "own video" : "borrowed video"));
  return {own, preview};
}

Json summarize_video_info_output(const std::string& url, const std::optional<std::string>& output,
                                 const SummaryOptions& options, const VideoInfoNeighbours& neighbours) {
  try {
    return summarize(url, output, options, neighbours);
  } catch (const std::exception& e) {
    std::cerr << "[Video Info] summary of " << url << " failed in _summarize_video_info_output: " << e.what()
              << std::endl;
    // One unreadable field therefore costs the whole record; no half-filled success record is
    // returned.
    return video_info_failure(e.what());
  }
}

}  // namespace vesk
