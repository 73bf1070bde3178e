#include "app/sites/command_tokenizers.h"

#include "app/core/text.h"
#include "app/core/unicode_text.h"

namespace vesk {

namespace {

bool is_posix_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::vector<std::string> parse_args_posix(std::string_view command) {
  enum class State { Gap, Word, Quoted, Escape };
  // Every special character is ASCII, and no byte of a multi-byte UTF-8
  // sequence is, so working on bytes cuts the text as code points would.
  std::vector<std::string> args;
  std::string current;
  bool quoted = false;
  State state = State::Gap;
  State resume = State::Word;
  auto emit = [&] {
    if (!current.empty() || quoted) args.push_back(std::move(current));
    current.clear();
    quoted = false;
  };
  for (char c : command) {
    switch (state) {
      case State::Gap:
        if (is_posix_space(c)) break;
        if (c == '\\') {
          resume = State::Word;
          state = State::Escape;
        } else if (c == '"') {
          quoted = true;
          state = State::Quoted;
        } else {
          current += c;
          state = State::Word;
        }
        break;
      case State::Word:
        if (is_posix_space(c)) {
          emit();
          state = State::Gap;
        } else if (c == '"') {
          quoted = true;
          state = State::Quoted;
        } else if (c == '\\') {
          resume = State::Word;
          state = State::Escape;
        } else {
          current += c;
        }
        break;
      case State::Quoted:
        if (c == '"') {
          state = State::Word;
        } else if (c == '\\') {
          resume = State::Quoted;
          state = State::Escape;
        } else {
          current += c;
        }
        break;
      case State::Escape:
        if (resume == State::Quoted && c != '"' && c != '\\') current += '\\';
        current += c;
        state = resume;
        break;
    }
  }
  if (state == State::Escape) throw CommandParseError("No escaped character");
  if (state == State::Quoted) throw CommandParseError("No closing quotation");
  if (state == State::Word) emit();
  return args;
}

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
  if (trimmed.size() > token.size() && starts_with(trimmed, token) && trimmed[token.size()] == ' ') {
    return trim_unicode(std::string_view(trimmed).substr(token.size() + 1));
  }
  return trimmed;
}

const std::set<std::string, std::less<>>& ytdlp_side_file_extensions() {
  static const std::set<std::string, std::less<>> extensions = {
      "vtt", "srt", "ass", "ssa", "ttml", "srv1", "srv2", "srv3", "json3", "lrc",  // subtitles
      "jpg", "jpeg", "png", "webp",                                                // thumbnails
      "json", "description",                                                       // metadata
  };
  return extensions;
}

bool is_ytdlp_media_destination(std::string_view path) {
  std::string text = trim_unicode(path);
  size_t begin = text.find_first_not_of('"');
  size_t end = text.find_last_not_of('"');
  std::string_view bare = begin == std::string::npos ? std::string_view()
                                                     : std::string_view(text).substr(begin, end - begin + 1);
  size_t dot = bare.rfind('.');
  std::string extension = to_lower_ascii(dot == std::string_view::npos ? bare : bare.substr(dot + 1));
  return !ytdlp_side_file_extensions().contains(extension);
}

}  // namespace vesk
