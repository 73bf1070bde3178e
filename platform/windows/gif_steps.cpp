/*
 * Prepares GIF conversion steps with two independent string helpers: one cuts argument text, the
 * other converts path separators.
 */
#include "platform/windows/gif_steps.h"

#include <algorithm>

namespace vesk::windows {

std::vector<std::string> split_gif_step_args(std::string_view text) {
  std::vector<std::string> args;
  std::string current;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ' ' && !quoted) {
      // The explicit clear matters: a moved-from string has no guaranteed content. Text `-i "a b"
      // x` yields `-i`, `a b`, `x`.
      if (!current.empty()) args.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) args.push_back(std::move(current));
  return args;
}

std::string gif_destination_path(std::string_view output_path) {
  std::string path(output_path);
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

}  // namespace vesk::windows
