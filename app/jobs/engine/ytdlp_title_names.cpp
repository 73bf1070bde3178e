/*
 * Builds the yt-dlp arguments that strip invisible characters from the text fields a file name is
 * made of, and recognises the log notes this causes. Templates are picked out of the argument
 * list, their field names gathered without duplicates, and one replacement option is made for them
 * all. The options and the note filter take the pattern from the same function, so the filter
 * keeps matching what yt-dlp was given.
 */
#include "app/jobs/engine/ytdlp_title_names.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "app/core/invisible_characters.h"

namespace vesk::jobs {
namespace {

// The fields of text an output template may name that come from the site.
constexpr std::array<std::string_view, 16> kTextFields = {
    "title",   "fulltitle", "alt_title", "playlist_title", "playlist", "uploader", "uploader_id", "channel",
    "creator", "artist",    "album",     "track",          "series",   "season",   "episode",     "description"};

// The output templates of an argument list.
std::vector<std::string_view> output_templates(const std::vector<std::string>& args) {
  // The views point into `args`, which must outlive the result.
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    // What follows "--" is a link or file, even if it looks like an option.
    if (a == "--") break;
    // Taking the value with ++i keeps a template from being read as an option itself. A final "-o"
    // without a value is ignored.
    if ((a == "-o" || a == "--output") && i + 1 < args.size()) out.emplace_back(args[++i]);
    else if (a.starts_with("--output=")) out.push_back(a.substr(9));
    else if (a.size() > 2 && a.starts_with("-o") && a[2] != '-') out.push_back(a.substr(2));
  }
  return out;
}

bool is_field_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The names of the fields "%(...)" of a template: each alternative of
// "%(a,b).100s" up to its formatting ("." "+" "-" "*" ":" ">" "&" "|").
void add_fields(std::string_view tmpl, std::vector<std::string>& fields) {
  // For "%(title)s.%(ext)s" this adds "title" alone, since "ext" is not among the text fields. An
  // unclosed "%(" ends the scan.
  for (std::size_t at = tmpl.find("%("); at != std::string_view::npos; at = tmpl.find("%(", at + 2)) {
    std::size_t end = tmpl.find(')', at);
    if (end == std::string_view::npos) return;
    std::string_view inside = tmpl.substr(at + 2, end - at - 2);
    // The cut comes before the split at commas because a default may hold commas:
    // "%(title|a,channel)s" names "title", not "channel".
    inside = inside.substr(0, inside.find_first_of(">&|"));
    for (std::size_t start = 0; start <= inside.size();) {
      std::size_t comma = inside.find(',', start);
      std::string_view alternative =
          inside.substr(start, comma == std::string_view::npos ? inside.npos : comma - start);
      // Formatting or traversal after the name ends it, so "uploader.0" gives "uploader".
      std::size_t length = 0;
      while (length < alternative.size() && is_field_char(alternative[length])) ++length;
      std::string name(alternative.substr(0, length));
      if (std::find(kTextFields.begin(), kTextFields.end(), name) != kTextFields.end() &&
          std::find(fields.begin(), fields.end(), name) == fields.end())
        fields.push_back(name);
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
}

void append_escape(std::string& out, char32_t cp) {
  char buf[16];
  if (cp <= 0xFFFF) std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
  else std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
  out += buf;
}

}  // namespace

std::string invisible_characters_pattern() {
  std::string out = "[";
  for (const CodePointRange& r : invisible_format_characters()) {
    append_escape(out, r.first);
    if (r.last != r.first) {
      out += '-';
      append_escape(out, r.last);
    }
  }
  return out + "]+";
}

std::vector<std::string> invisible_character_options(const std::vector<std::string>& args) {
  std::vector<std::string> fields;
  for (std::string_view tmpl : output_templates(args)) add_fields(tmpl, fields);
  // Without this, yt-dlp would get a replacement option with an empty field list.
  if (fields.empty()) return {};
  std::string names;
  for (const std::string& f : fields) names += (names.empty() ? "" : ",") + f;
  return {"--replace-in-metadata", names, invisible_characters_pattern(), ""};
}

bool is_unneeded_replacement_note(std::string_view line) {
  // yt-dlp writes the pattern as Python's repr of it: each backslash doubled.
  static const std::string did_not_find = [] {
    std::string out = "[MetadataParser] Did not find '";
    for (char c : invisible_characters_pattern()) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out + "'";
  }();
  return line.starts_with(did_not_find) || line.starts_with("[MetadataParser] Video does not have a ");
}

}  // namespace vesk::jobs
