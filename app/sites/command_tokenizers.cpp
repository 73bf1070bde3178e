/*
 * Cuts command texts into arguments under two sets of rules, takes a leading program name off a
 * command, and tells media files from side files by extension. The functions share no mutable
 * state; the one table is built at its first use and is constant afterwards.
 */
#include "app/sites/command_tokenizers.h"

#include "app/core/command_words.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"

namespace vesk {

std::vector<std::string> parse_args_posix(std::string_view command) {
  CommandWords split = split_command_words(command);
  if (split.error == CommandTextError::NoEscapedCharacter) throw CommandParseError("No escaped character");
  if (split.error == CommandTextError::NoClosingQuotation) throw CommandParseError("No closing quotation");
  std::vector<std::string> args;
  args.reserve(split.words.size());
  for (CommandWord& word : split.words) args.push_back(std::move(word.value));
  return args;
}

// Only a closing quote or a blank outside quotes ends an argument; an opening quote does not. So
// a"b c"d gives "ab c" and "d". A quote left open takes the rest of the text as one argument,
// blanks included.
std::vector<std::string> parse_args_windows(std::string_view command) {
  std::vector<std::string> args;
  std::string current;
  bool in_quotes = false;
  for (char c : command) {
    if (c == '"') {
      if (in_quotes) {
        if (!current.empty()) args.push_back(std::move(current));
        current.clear();
      }
      in_quotes = !in_quotes;
    } else if (c == ' ' && !in_quotes) {
      if (!current.empty()) args.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) args.push_back(std::move(current));
  return args;
}

std::string strip_leading_binary_token(std::string_view command, std::string_view token) {
  std::string trimmed = trim_unicode(command);
  if (trimmed == token) return "";
  // The size test comes first so that the index after the token is valid. With token "yt-dlp",
  // "yt-dlp -F x" becomes "-F x", while "yt-dlpx -F" is returned whole.
  if (trimmed.size() > token.size() && starts_with(trimmed, token) && trimmed[token.size()] == ' ') {
    return trim_unicode(std::string_view(trimmed).substr(token.size() + 1));
  }
  return trimmed;
}

const std::set<std::string, std::less<>>& ytdlp_side_file_extensions() {
  static const std::set<std::string, std::less<>> extensions = {
      "vtt",  "srt",         "ass", "ssa",  "ttml", "srv1", "srv2", "srv3", "json3", "lrc",  // subtitles
      "jpg",  "jpeg",        "png", "webp",                                                  // thumbnails
      "json", "description",                                                                 // metadata
  };
  return extensions;
}

// Surrounding quotes are dropped before the last dot is sought, so "a.fr.vtt" in quotes yields
// vtt, a side file. Without a dot the whole text is looked up, and an unlisted extension counts as
// media.
bool is_ytdlp_media_destination(std::string_view path) {
  std::string text = trim_unicode(path);
  size_t begin = text.find_first_not_of('"');
  size_t end = text.find_last_not_of('"');
  std::string_view bare =
      begin == std::string::npos ? std::string_view() : std::string_view(text).substr(begin, end - begin + 1);
  size_t dot = bare.rfind('.');
  std::string extension = to_lower_ascii(dot == std::string_view::npos ? bare : bare.substr(dot + 1));
  return !ytdlp_side_file_extensions().contains(extension);
}

}  // namespace vesk
