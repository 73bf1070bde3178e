#include "app/core/command_words.h"

namespace vesk {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One character at a time. Every special character is ASCII, and no byte of
// a multi-byte UTF-8 sequence is, so working on bytes cuts the text as code
// points would.
class Splitter {
 public:
  Splitter(std::string_view text, CommandQuotes quotes)
      : text_(text), single_(quotes == CommandQuotes::DoubleAndSingle) {}

  CommandWords run() && {
    for (i_ = 0; i_ < text_.size(); ++i_) feed(text_[i_]);
    if (state_ == State::Escape) out_.error = CommandTextError::NoEscapedCharacter;
    else if (state_ == State::Quoted || state_ == State::SingleQuoted)
      out_.error = CommandTextError::NoClosingQuotation;
    if (state_ != State::Gap) emit(text_.size());
    return std::move(out_);
  }

 private:
  enum class State { Gap, Word, Quoted, SingleQuoted, Escape };

  void feed(char c) {
    switch (state_) {
      case State::Gap:
        if (!is_blank(c)) {
          word_.begin = i_;
          unquoted(c);
        }
        break;
      case State::Word:
        if (is_blank(c)) {
          emit(i_);
          state_ = State::Gap;
        } else {
          unquoted(c);
        }
        break;
      case State::Quoted: quoted(c); break;
      case State::SingleQuoted:
        if (c == '\'') state_ = State::Word;
        else add(c, i_);
        break;
      case State::Escape: escaped(c); break;
    }
  }

  void add(char c, std::size_t at) {
    word_.value += c;
    word_.from.push_back(at);
  }

  // A character of a word outside quotes (the word begins with it when none
  // has begun).
  void unquoted(char c) {
    state_ = State::Word;
    if (c == '"') {
      quoted_ = true;
      state_ = State::Quoted;
    } else if (c == '\'' && single_) {
      quoted_ = true;
      state_ = State::SingleQuoted;
    } else if (c == '\\') {
      resume_ = State::Word;
      state_ = State::Escape;
    } else {
      add(c, i_);
    }
  }

  void quoted(char c) {
    if (c == '"') {
      state_ = State::Word;
    } else if (c == '\\') {
      resume_ = State::Quoted;
      state_ = State::Escape;
    } else {
      add(c, i_);
    }
  }

  // Inside double quotes a backslash escapes only '"' and itself.
  void escaped(char c) {
    if (resume_ == State::Quoted && c != '"' && c != '\\') add('\\', i_ - 1);
    add(c, i_);
    state_ = resume_;
  }

  void emit(std::size_t end) {
    if (!word_.value.empty() || quoted_) {
      word_.end = end;
      out_.words.push_back(std::move(word_));
    }
    word_ = {};
    quoted_ = false;
  }

  std::string_view text_;
  bool single_;
  std::size_t i_ = 0;
  CommandWords out_;
  CommandWord word_;
  bool quoted_ = false;  // the current word had quotes: "" is a word
  State state_ = State::Gap;
  State resume_ = State::Word;  // the state an escaped character returns to
};

}  // namespace

CommandWords split_command_words(std::string_view text, CommandQuotes quotes) { return Splitter(text, quotes).run(); }

}  // namespace vesk
