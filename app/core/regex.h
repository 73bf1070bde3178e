#pragma once
// Regular expressions over UTF-8 text: a thin RAII wrapper over PCRE2.
//
// Patterns use the Perl/Python syntax (look-around, lazy quantifiers, inline
// flags such as "(?i)", \x{1F300} for a code point). Matching is Unicode-aware:
// \w, \d, \s and \b follow Unicode properties, letter case is folded for all
// scripts under kIgnoreCase, and "." matches one code point. A line ends at
// LF for "^", "$" and ".". A subject may hold invalid UTF-8: such bytes never
// match anything but never make a call fail either.
//
// A Regex is compiled once (and JIT-compiled where the CPU allows) and is
// immutable afterwards: one object may be used by any number of threads at
// once. Offsets are byte offsets into the subject.
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

struct RegexError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One match: the whole match is group 0.
class RegexMatch {
 public:
  static constexpr size_t npos = std::string_view::npos;

  RegexMatch(std::string_view subject, std::vector<std::pair<size_t, size_t>> spans)
      : subject_(subject), spans_(std::move(spans)) {}

  size_t group_count() const { return spans_.size() - 1; }
  // Whether the group took part in the match.
  bool matched(size_t group) const { return group < spans_.size() && spans_[group].first != npos; }
  // Byte offsets of a group; npos for a group that did not take part.
  size_t start(size_t group = 0) const { return group < spans_.size() ? spans_[group].first : npos; }
  size_t end(size_t group = 0) const { return group < spans_.size() ? spans_[group].second : npos; }
  // The text of a group; empty for a group that did not take part.
  std::string_view view(size_t group = 0) const;
  std::string str(size_t group = 0) const { return std::string(view(group)); }

 private:
  std::string_view subject_;
  std::vector<std::pair<size_t, size_t>> spans_;
};

class Regex {
 public:
  enum Flags : unsigned {
    kNone = 0,
    kIgnoreCase = 1u << 0,
    kMultiline = 1u << 1,  // "^" and "$" also at every line start and end
    kDotAll = 1u << 2,     // "." also matches LF
  };

  // Throws RegexError with PCRE2's message and offset when the pattern is invalid.
  explicit Regex(std::string_view pattern, unsigned flags = kNone);
  ~Regex();
  Regex(Regex&& other) noexcept;
  Regex& operator=(Regex&& other) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  const std::string& pattern() const { return pattern_; }
  size_t group_count() const { return groups_; }

  // The first match that starts at or after `start` (a search anywhere).
  std::optional<RegexMatch> search(std::string_view subject, size_t start = 0) const;
  // A match that begins exactly at `start`.
  std::optional<RegexMatch> match_at(std::string_view subject, size_t start = 0) const;
  // A match that covers the whole subject.
  std::optional<RegexMatch> full_match(std::string_view subject) const;
  bool contains(std::string_view subject) const { return search(subject).has_value(); }

  // Every match, left to right, without overlap. An empty match is followed
  // by a search one code point further on.
  std::vector<RegexMatch> find_all(std::string_view subject) const;

  // Replaces matches by `replacement`, in which "$1" or "${1}" stands for a
  // group (empty when it did not take part) and "$$" for a dollar sign.
  // `max_count` 0 replaces every match. Throws RegexError for a replacement
  // that names a group the pattern lacks.
  std::string replace(std::string_view subject, std::string_view replacement, size_t max_count = 0) const;
  // Replaces each match by what `fn` returns for it.
  std::string replace(std::string_view subject, const std::function<std::string(const RegexMatch&)>& fn,
                      size_t max_count = 0) const;

 private:
  std::optional<RegexMatch> run(std::string_view subject, size_t start, unsigned options) const;

  std::string pattern_;
  void* code_ = nullptr;  // pcre2_code_8*
  size_t groups_ = 0;
};

// The characters that is_unicode_space (app/core/unicode_text.h) accepts,
// for use inside a character class (PCRE2's \s leaves out U+001C..U+001F
// and U+0085), and the classes of one white-space character and of one
// other character.
inline constexpr std::string_view kRegexSpaceChars = "\\s\\x{1c}-\\x{1f}\\x{85}";
inline constexpr std::string_view kRegexSpace = "[\\s\\x{1c}-\\x{1f}\\x{85}]";
inline constexpr std::string_view kRegexNonSpace = "[^\\s\\x{1c}-\\x{1f}\\x{85}]";

// `text` with every character that has a meaning in a pattern escaped.
std::string regex_escape(std::string_view text);

}  // namespace vesk
