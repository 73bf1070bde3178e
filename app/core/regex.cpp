/*
 * Wraps PCRE2 compilation, matching and replacement. The constructor compiles the pattern once;
 * each kind of match then goes through run, which turns PCRE2's result into byte spans over the
 * caller's subject. find_all repeats that search, and both forms of replace are built on find_all.
 * Matches only view the subject, so its text must outlive them.
 */
#include "app/core/regex.h"

// Must be defined before pcre2.h is included: it selects the 8-bit functions, whose offsets count
// bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>

#include "app/core/text.h"

namespace vesk {

namespace {

pcre2_code* as_code(void* p) { return static_cast<pcre2_code*>(p); }

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  // A negative length means that no complete message was available, so the bare code is shown.
  return n < 0 ? "error " + std::to_string(code) : std::string(reinterpret_cast<char*>(buffer), n);
}

struct MatchDataDeleter {
  void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};

// Offset of the next code point after `at` (one byte for a stray byte).
size_t next_code_point(std::string_view s, size_t at) {
  if (at >= s.size()) return at + 1;
  char32_t cp;
  size_t len = decode_utf8(s, at, cp);
  // A zero length still advances one byte, otherwise find_all could stay at the same place.
  return at + (len ? len : 1);
}

// A replacement template cut into literal text and group references.
struct TemplatePiece {
  std::string literal;
  size_t group = RegexMatch::npos;  // npos: literal piece
};

// Turns "a$1b" into literal "a", group 1, literal "b". Digits are taken greedily, so "$12" means
// group 12 and "${1}2" is needed for group 1 followed by "2". At most six digits are read, which
// keeps the number from overflowing.
std::vector<TemplatePiece> parse_template(std::string_view text, size_t groups) {
  std::vector<TemplatePiece> pieces;
  std::string literal;
  auto flush = [&] {
    if (!literal.empty()) pieces.push_back({std::move(literal), RegexMatch::npos});
    literal.clear();
  };
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '$' || i + 1 >= text.size()) {
      literal += text[i];
      continue;
    }
    char next = text[i + 1];
    if (next == '$') {
      literal += '$';
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool braced = next == '{';
    if (braced) ++j;
    size_t digits_start = j;
    size_t number = 0;
    while (j < text.size() && is_digit(text[j]) && j - digits_start < 6) number = number * 10 + (text[j++] - '0');
    if (j == digits_start || (braced && (j >= text.size() || text[j] != '}'))) {
      // Only the dollar sign is consumed; the following characters are read again as ordinary
      // text, so "${x}" comes out unchanged.
      literal += '$';
      continue;
    }
    if (number > groups)
      throw RegexError("replacement names group " + std::to_string(number) + " of " + std::to_string(groups));
    flush();
    pieces.push_back({"", number});
    // Stops on the last character used, because the loop adds one: for "${1}" at 0, i becomes 3.
    i = braced ? j : j - 1;
  }
  flush();
  return pieces;
}

}  // namespace

std::string_view RegexMatch::view(size_t group) const {
  if (!matched(group)) return {};
  return subject_.substr(spans_[group].first, spans_[group].second - spans_[group].first);
}

Regex::Regex(std::string_view pattern, unsigned flags) : pattern_(pattern) {
  uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (flags & kIgnoreCase) options |= PCRE2_CASELESS;
  if (flags & kMultiline) options |= PCRE2_MULTILINE;
  if (flags & kDotAll) options |= PCRE2_DOTALL;
  std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> context(
      pcre2_compile_context_create(nullptr), &pcre2_compile_context_free);
  if (!context) throw RegexError("out of memory");
  // Overrides the newline convention chosen when the library was built, so line ends do not vary
  // between systems.
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(), options, &error,
                                   &offset, context.get());
  if (!code) {
    throw RegexError("invalid pattern at offset " + std::to_string(offset) + ": " + pcre2_message(error) + " in \"" +
                     pattern_ + "\"");
  }
  // JIT speeds up matching where the CPU supports it; the interpreter remains
  // the fallback, so a failure here is no error.
  (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  uint32_t count = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &count);
  groups_ = count;
  code_ = code;
}

Regex::~Regex() {
  if (code_) pcre2_code_free(as_code(code_));
}

Regex::Regex(Regex&& other) noexcept : pattern_(std::move(other.pattern_)), code_(other.code_), groups_(other.groups_) {
  // A null code marks the moved-from object: its destructor frees nothing and run throws.
  other.code_ = nullptr;
}

Regex& Regex::operator=(Regex&& other) noexcept {
  if (this != &other) {
    if (code_) pcre2_code_free(as_code(code_));
    pattern_ = std::move(other.pattern_);
    code_ = other.code_;
    groups_ = other.groups_;
    other.code_ = nullptr;
  }
  return *this;
}

std::optional<RegexMatch> Regex::run(std::string_view subject, size_t start, unsigned options) const {
  if (!code_) throw RegexError("use of a moved-from pattern");
  if (start > subject.size()) return std::nullopt;
  // Match data is allocated for each call, which lets threads share the one compiled pattern.
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
      pcre2_match_data_create_from_pattern(as_code(code_), nullptr));
  if (!data) throw RegexError("out of memory");
  // An empty view may carry a null pointer, which PCRE2 accepts only with a zero length.
  static const char empty = 0;
  const char* base = subject.data() ? subject.data() : &empty;
  int rc = pcre2_match(as_code(code_), reinterpret_cast<PCRE2_SPTR>(base), subject.size(), start, options, data.get(),
                       nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  // Other negative codes are real failures, such as a match limit being reached, and must not pass
  // for "no match".
  if (rc < 0) throw RegexError("match failed: " + pcre2_message(rc));
  PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  std::vector<std::pair<size_t, size_t>> spans(groups_ + 1, {RegexMatch::npos, RegexMatch::npos});
  // rc is one more than the highest group that matched, so later groups keep npos. With "(a)|(b)",
  // the subject "a" gives rc 2 and leaves group 2 unset; "b" gives rc 3 with group 1 marked
  // PCRE2_UNSET.
  for (size_t g = 0; g <= groups_ && g < static_cast<size_t>(rc); ++g) {
    if (ovector[2 * g] != PCRE2_UNSET) spans[g] = {ovector[2 * g], ovector[2 * g + 1]};
  }
  return RegexMatch(subject, std::move(spans));
}

std::optional<RegexMatch> Regex::search(std::string_view subject, size_t start) const { return run(subject, start, 0); }

std::optional<RegexMatch> Regex::match_at(std::string_view subject, size_t start) const {
  return run(subject, start, PCRE2_ANCHORED);
}

std::optional<RegexMatch> Regex::full_match(std::string_view subject) const {
  return run(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

// For "a*" on "baac" this yields an empty match at 0, "aa" at 1 to 3, then empty matches at 3 and
// 4. The loop condition includes the end of the subject so that the last one is found.
std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
  std::vector<RegexMatch> out;
  size_t at = 0;
  while (at <= subject.size()) {
    auto m = search(subject, at);
    if (!m) break;
    size_t end = m->end();
    bool empty = end == m->start();
    out.push_back(std::move(*m));
    if (!empty) {
      at = end;
      continue;
    }
    // After an empty match, first look for a non-empty one at the same place.
    auto again = run(subject, end, PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED);
    if (again) {
      at = again->end();
      out.push_back(std::move(*again));
    } else {
      // At the end of the subject this gives size + 1, which ends the loop.
      at = next_code_point(subject, end);
    }
  }
  return out;
}

std::string Regex::replace(std::string_view subject, const std::function<std::string(const RegexMatch&)>& fn,
                           size_t max_count) const {
  std::string out;
  size_t copied = 0;
  size_t count = 0;
  // All matches are collected before fn first runs, even when max_count stops the loop early. Text
  // between matches is copied unchanged, and the tail follows after the loop.
  for (const RegexMatch& m : find_all(subject)) {
    if (max_count && count == max_count) break;
    out.append(subject.substr(copied, m.start() - copied));
    out += fn(m);
    copied = m.end();
    ++count;
  }
  out.append(subject.substr(copied));
  return out;
}

std::string Regex::replace(std::string_view subject, std::string_view replacement, size_t max_count) const {
  // Parsed before any search, so a bad group number throws even when nothing matches.
  std::vector<TemplatePiece> pieces = parse_template(replacement, groups_);
  return replace(
      subject,
      [&](const RegexMatch& m) {
        std::string text;
        for (const auto& piece : pieces) {
          if (piece.group == RegexMatch::npos) text += piece.literal;
          else text += m.view(piece.group);
        }
        return text;
      },
      max_count);
}

std::string regex_escape(std::string_view text) {
  // "-" matters inside a character class, and "#" and white space matter in extended mode. Bytes
  // of multi-byte characters are not listed, so UTF-8 sequences stay whole; "a.b" becomes "a\.b".
  static constexpr std::string_view special = "\\^$.|?*+()[]{}-#/ \t\n\r\f\v";
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    if (c == '\0') {
      out += "\\x{0}";
      continue;
    }
    if (special.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace vesk
