#include "platform/webview/script_form.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>

namespace vesk::webview {
namespace {

bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$'; }

// Keywords that begin a statement, never an expression.
constexpr std::array<std::string_view, 18> kStatementKeywords = {
    "var",   "let",    "const",    "if",    "for",   "while",    "do",     "switch", "try",
    "throw", "return", "function", "class", "break", "continue", "import", "export", "debugger"};

// The index just past a quoted string or template literal starting at `i`.
std::size_t skip_quoted(std::string_view s, std::size_t i) {
  char quote = s[i];
  int braces = 0;  // inside ${ } of a template literal
  for (++i; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\') {
      ++i;
    } else if (quote == '`' && c == '$' && i + 1 < s.size() && s[i + 1] == '{') {
      ++braces;
      ++i;
    } else if (quote == '`' && braces > 0 && c == '}') {
      --braces;
    } else if (c == quote && braces == 0) {
      return i + 1;
    }
  }
  return i;
}

// The index just past a regular expression literal starting at `i`.
std::size_t skip_regex(std::string_view s, std::size_t i) {
  bool in_class = false;
  for (++i; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\') ++i;
    else if (c == '[') in_class = true;
    else if (c == ']') in_class = false;
    else if (c == '/' && !in_class) return i + 1;
    else if (c == '\n') return i;
  }
  return i;
}

// Whether a "/" after `previous` (the last character that is not blank)
// begins a regular expression rather than a division.
bool regex_may_start_after(char previous) {
  return previous == 0 || std::string_view("(,=:[!&|?{};+-*%<>~^").find(previous) != std::string_view::npos;
}

bool begins_with_statement_keyword(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size() && is_blank(s[start])) ++start;
  std::size_t end = start;
  while (end < s.size() && is_word_char(s[end])) ++end;
  std::string_view word = s.substr(start, end - start);
  return std::find(kStatementKeywords.begin(), kStatementKeywords.end(), word) != kStatementKeywords.end();
}

// The index past the blank or the comment at `i`, or `i` when neither is there.
std::size_t after_blank_or_comment(std::string_view s, std::size_t i) {
  if (is_blank(s[i])) return i + 1;
  if (s[i] != '/' || i + 1 >= s.size()) return i;
  if (s[i + 1] == '/') {
    std::size_t end = s.find('\n', i);
    return end == std::string_view::npos ? s.size() : end;
  }
  if (s[i + 1] == '*') {
    std::size_t end = s.find("*/", i + 2);
    return end == std::string_view::npos ? s.size() : end + 2;
  }
  return i;
}

// The index past the string, template or regular expression literal at
// `i`, or `i` when none begins there.
std::size_t after_literal(std::string_view s, std::size_t i, char previous) {
  char c = s[i];
  if (c == '"' || c == '\'' || c == '`') return skip_quoted(s, i);
  if (c == '/' && regex_may_start_after(previous)) return skip_regex(s, i);
  return i;
}

}  // namespace

std::string_view without_trailing_semicolons(std::string_view script) {
  while (!script.empty() && (script.back() == ';' || is_blank(script.back()))) script.remove_suffix(1);
  return script;
}

bool is_one_expression(std::string_view script) {
  std::string_view s = without_trailing_semicolons(script);
  if (begins_with_statement_keyword(s)) return false;
  int depth = 0;
  char previous = 0;
  bool any = false;
  for (std::size_t i = 0; i < s.size();) {
    if (std::size_t next = after_blank_or_comment(s, i); next != i) {
      i = next;
      continue;
    }
    char c = s[i];
    if (!any && c == '{') return false;  // a block, not an object
    any = true;
    if (std::size_t next = after_literal(s, i, previous); next != i) {
      previous = c == '/' ? '/' : '"';
      i = next;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    else if (c == ')' || c == ']' || c == '}') --depth;
    else if (c == ';' && depth == 0) return false;
    previous = c;
    ++i;
  }
  return any;
}

}  // namespace vesk::webview
