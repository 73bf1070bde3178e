#include "platform/windows/command_line.h"

namespace vesk::windows {

std::string windows_command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& arg : argv) {
    if (!line.empty()) line += ' ';
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
      line += arg;
      continue;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') {
        line.append(backslashes * 2 + 1, '\\');
      } else {
        line.append(backslashes, '\\');
      }
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return line;
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The argument being cut: its text, the backslashes that end it and
// whether a quoted stretch is open (1) or not (0).
struct Cut {
  std::string text;
  std::size_t backslashes = 0;
  int quotes = 0;
};

// A double quote at text[at - 1] and the quotes right after it, up to the
// next other character; returns where that character is.
std::size_t take_quotes(std::string_view text, std::size_t at, Cut& cut) {
  // Half of the backslashes before a quote stay; an odd one makes it literal.
  cut.text.resize(cut.text.size() - (cut.backslashes + 1) / 2);
  if (cut.backslashes % 2 == 1) {
    cut.text += '"';
  } else {
    ++cut.quotes;
  }
  cut.backslashes = 0;
  // In a run of quotes, the third is a literal quote.
  for (; at < text.size() && text[at] == '"'; ++at) {
    if (++cut.quotes == 3) {
      cut.text += '"';
      cut.quotes = 0;
    }
  }
  if (cut.quotes == 2) cut.quotes = 0;
  return at;
}

std::size_t skip_blanks(std::string_view text, std::size_t at) {
  while (at < text.size() && is_blank(text[at])) ++at;
  return at;
}

}  // namespace

std::vector<std::string> split_command_line(std::string_view text) {
  std::vector<std::string> args;
  std::size_t at = skip_blanks(text, 0);
  if (at == text.size()) return args;
  Cut cut;
  while (at < text.size()) {
    const char c = text[at++];
    if (is_blank(c) && cut.quotes == 0) {
      args.push_back(std::move(cut.text));
      cut = Cut{};
      at = skip_blanks(text, at);
      if (at == text.size()) return args;
    } else if (c == '"') {
      at = take_quotes(text, at, cut);
    } else {
      cut.text += c;
      cut.backslashes = c == '\\' ? cut.backslashes + 1 : 0;
    }
  }
  args.push_back(std::move(cut.text));
  return args;
}

}  // namespace vesk::windows
