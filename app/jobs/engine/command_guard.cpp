/*
 * Splits command text into arguments and finds the first refused one in a yt-dlp argument list.
 * Each argument is trimmed, then tested against exact names, bundled short options and lower-cased
 * prefixes; the trimmed text is what gets returned.
 */
#include "app/jobs/engine/command_guard.h"

#include "app/core/regex.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/sites/command_tokenizers.h"

namespace vesk::jobs {

std::vector<std::string> split_command_args(std::string_view cmd_string) { return parse_args_posix(cmd_string); }

std::optional<std::string> find_dangerous_ytdlp_arg(const std::vector<std::string>& args_list) {
  // The run of letters (in the Unicode sense) right after the leading "-".
  static const Regex letters(R"(\A\p{L}*)");
  for (const auto& arg : args_list) {
    std::string a = trim_unicode(arg);
    std::string low = to_lower_ascii(a);
    // The exact test uses the text before lower-casing, because "-P" and "-p" are different
    // options.
    if (kDangerousYtdlpFlagsExact.count(a) || starts_with(low, "--paths=")) return a;
    // A group of short options: "-xa" holds "-a".
    if (utf8_length(a) > 2 && a[0] == '-' && a[1] != '-') {
      // The group ends at the first non-letter: "-xP" gives "xP" and is refused, "-f18" gives "f"
      // and passes this test.
      auto m = letters.search(std::string_view(a).substr(1));
      std::string_view group = m ? m->view() : std::string_view();
      if (group.find('a') != std::string_view::npos || group.find('P') != std::string_view::npos) return a;
    }
    for (std::string_view prefix : kDangerousYtdlpFlagPrefixes)
      if (starts_with(low, prefix)) return a;
  }
  return std::nullopt;
}

}  // namespace vesk::jobs
