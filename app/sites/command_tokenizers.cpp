#include "app/sites/command_tokenizers.h"

#include "app/core/text.h"
#include "app/core/unicode_text.h"

namespace vesk {

namespace {

bool is_posix_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Splits a command as a POSIX shell would (quotes and backslashes, no
// expansion), one character at a time. Every special character is ASCII, and
// no byte of a multi-byte UTF-8 sequence is, so working on bytes cuts the text
// as code points would.
class PosixSplitter {
 public:
  void feed(char c) {
    switch (state_) {
      case State::Gap:
        if (!is_posix_space(c)) unquoted(c);
        break;
      case State::Word:
        if (is_posix_space(c)) {
          emit();
          state_ = State::Gap;
        } else {
          unquoted(c);
        }
        break;
      case State::Quoted: quoted(c); break;
      case State::Escape: escaped(c); break;
    }
  }

  std::vector<std::string> finish() && {
    if (state_ == State::Escape) throw CommandParseError("No escaped character");
    if (state_ == State::Quoted) throw CommandParseError("No closing quotation");
    if (state_ == State::Word) emit();
    return std::move(args_);
  }

 private:
  enum class State { Gap, Word, Quoted, Escape };

  // A character of a word outside double quotes (the word begins with it
  // when none has begun).
  void unquoted(char c) {
    state_ = State::Word;
    if (c == '"') {
      quoted_ = true;
      state_ = State::Quoted;
    } else if (c == '\\') {
      resume_ = State::Word;
      state_ = State::Escape;
    } else {
      current_ += c;
    }
  }

  void quoted(char c) {
    if (c == '"') {
      state_ = State::Word;
    } else if (c == '\\') {
      resume_ = State::Quoted;
      state_ = State::Escape;
    } else {
      current_ += c;
    }
  }

  // Inside double quotes a backslash escapes only '"' and itself.
  void escaped(char c) {
    if (resume_ == State::Quoted && c != '"' && c != '\\') current_ += '\\';
    current_ += c;
    state_ = resume_;
  }

  void emit() {
    if (!current_.empty() || quoted_) args_.push_back(std::move(current_));
    current_.clear();
    quoted_ = false;
  }

  std::vector<std::string> args_;
  std::string current_;
  bool quoted_ = false;  // the current word had quotes: "" is a word
  State state_ = State::Gap;
  State resume_ = State::Word;  // the state an escaped character returns to
};

}  // namespace

std::vector<std::string> parse_args_posix(std::string_view command) {
  PosixSplitter splitter;
  for (char c : command) splitter.feed(c);
  return std::move(splitter).finish();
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
      "vtt",  "srt",         "ass", "ssa",  "ttml", "srv1", "srv2", "srv3", "json3", "lrc",  // subtitles
      "jpg",  "jpeg",        "png", "webp",                                                  // thumbnails
      "json", "description",                                                                 // metadata
  };
  return extensions;
}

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
