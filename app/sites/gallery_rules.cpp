/*
 * Sorts links and yt-dlp results between video and image handling, and carries a title from a
 * yt-dlp output value over to a gallery-dl file name. The link and error tests search lower-cased
 * or case-insensitive text for fixed lists, while is_foreign_linked_media compares what site_of
 * returns for the post and for the page the record came from. For naming,
 * gallery_title_from_output recovers the literal title and gallery_dl_filename makes a template of
 * it. No state is shared beyond constant tables and patterns.
 */
#include "app/sites/gallery_rules.h"

#include "app/core/invisible_characters.h"
#include "app/core/json_values.h"
#include "app/core/regex.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/sites/link_rules.h"
#include "app/sites/url_split.h"

namespace vesk {

namespace {

bool contains_any(const std::string& lowered, const std::vector<std::string>& needles) {
  for (const auto& needle : needles)
    if (lowered.find(needle) != std::string::npos) return true;
  return false;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // Stepping over the inserted text is what ends the loop when "{" becomes "{{"; searching from
  // the same place would find the new brace again without end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string strip_trailing_dots_and_spaces(std::string text) {
  // Text made up of dots and spaces alone has no last character to keep and becomes empty.
  size_t end = text.find_last_not_of(". ");
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

}  // namespace

const std::vector<std::string>& gallery_dl_capable_domains() {
  static const std::vector<std::string> domains = {
      "instagram.com", "twitter.com", "x.com", "tiktok.com", "facebook.com", "reddit.com", "redd.it",
  };
  return domains;
}

bool is_gallery_dl_capable_domain(const std::optional<std::string>& url) {
  if (!url || url->empty()) return false;
  return contains_any(to_lower_ascii(*url), gallery_dl_capable_domains());
}

bool is_image_only_post_error(const std::optional<std::string>& text, const std::optional<std::string>& url) {
  static const Regex image_only(
      "no video formats found|no formats found|is not a video|no video could be found|"
      "only images are available for download",
      Regex::kIgnoreCase);
  static const Regex unsupported("unsupported url", Regex::kIgnoreCase);
  const std::string_view subject = text ? std::string_view(*text) : std::string_view();
  // These messages are enough by themselves, so the link is not looked at and may be absent.
  if (image_only.contains(subject)) return true;
  if (url && !url->empty() && unsupported.contains(subject))
    return contains_any(to_lower_ascii(*url), supported_download_domains());
  return false;
}

bool is_amplify_video_only(const Json& info_dict) {
  const Json& formats = json_member(info_dict, "formats");
  // An empty list has to be refused here, since the loop below would fall through to true without
  // having seen a format.
  if (!formats.is_array() || formats.empty()) return false;
  for (const Json& format : formats) {
    const Json& url = json_member(format, "url");
    if (!url.is_string() || url.get_ref<const std::string&>().find("amplify_video") == std::string::npos) return false;
  }
  return true;
}

std::optional<std::string> site_of(const std::optional<std::string>& url) {
  const std::string link = url.value_or("");
  // A service name wins over the host, so different hosts of one service compare as the same site.
  if (auto service = service_from_url(link); service && !service->empty()) return service;
  auto parts = split_url(link);
  if (!parts) return std::nullopt;
  std::string host = url_hostname(*parts).value_or("");
  if (starts_with(host, "www.")) host.erase(0, 4);
  if (host.empty()) return std::nullopt;
  return host;
}

bool is_foreign_linked_media(const std::optional<std::string>& url, const Json& info_dict) {
  if (!is_gallery_dl_capable_domain(url)) return false;
  const Json& page = json_member(info_dict, "webpage_url");
  if (!page.is_string() || page.get_ref<const std::string&>().empty()) return false;
  auto post_site = site_of(url);
  auto page_site = site_of(page.get<std::string>());
  // Both sites must be known: a link that cannot be split, or has no host, does not count as
  // foreign.
  return post_site && page_site && *post_site != *page_site;
}

std::optional<std::string> gallery_title_from_output(const std::optional<std::string>& output_path) {
  if (!output_path || output_path->empty()) return std::nullopt;
  const std::string& value = *output_path;
  size_t slash = value.find_last_of("/\\");
  std::string name = slash == std::string::npos ? value : value.substr(slash + 1);

  constexpr std::string_view kExtField = ".%(ext)s";
  if (ends_with(name, kExtField)) {
    name.erase(name.size() - kExtField.size());
  } else if (size_t dot = name.rfind('.'); dot != std::string::npos) {
    name.erase(dot);
  }
  // This numbering prefix has to go before the check for "%(" below, which would otherwise reject
  // a literal title as a template.
  replace_all(name, "%(playlist_index&{} - |)s", "");

  if (trim_unicode(name).empty() || name.find("%(") != std::string::npos || starts_with(name, "__temp_"))
    return std::nullopt;
  // Undoes yt-dlp's escape for a percent sign: "dir/50%% off.%(ext)s" ends up as "50% off".
  replace_all(name, "%%", "%");
  return name;
}

// The title "a/b {x}." passes through as "a_b {x}" and, when not numbered, gives "a_b
// {{x}}.{extension}".
std::optional<std::string> gallery_dl_filename(const std::optional<std::string>& title, bool numbered) {
  static const Regex forbidden(R"([<>:"/\\|?*])");
  static const Regex blanks(std::string(kRegexSpace).append("+"));
  std::string text = forbidden.replace(without_invisible_format_characters(title.value_or("")), "_");
  text = trim_unicode(blanks.replace(text, " "));
  text = strip_trailing_dots_and_spaces(std::move(text));
  // The cut can leave a dot or space at the new end, hence the second strip. It comes before the
  // braces are doubled, so it cannot split an escaped pair.
  text = strip_trailing_dots_and_spaces(utf8_prefix(text, 100));
  if (text.empty()) return std::nullopt;
  // Single braces would open a field in gallery-dl's template; doubled ones stand for themselves.
  replace_all(text, "{", "{{");
  replace_all(text, "}", "}}");
  text.append(numbered ? "{num:? #//}.{extension}" : ".{extension}");
  return text;
}

}  // namespace vesk
