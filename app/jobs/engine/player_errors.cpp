/*
 * Decides from the wording of a yt-dlp error whether a sign-in is required. The text is normalised
 * once, then searched for the markers that rule a login wall out, and only then for those that
 * prove one.
 */
#include "app/jobs/engine/player_errors.h"

#include <cctype>

namespace vesk {

std::optional<std::string> classify_ytdlp_player_error(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Lower case, with "you’ve" read as "you've".
  std::string low;
  low.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The typographic apostrophe is three bytes in UTF-8: two are skipped here and the third by
    // the loop's own step.
    if (text.compare(i, 3, "\xE2\x80\x99") == 0) {
      low += '\'';
      i += 2;
    } else {
      low += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    }
  }
  // These go first: a text holding both "rate limit" and "private video" must give no login
  // verdict.
  for (const char* marker : kYtdlpNotLoginWall)
    if (low.find(marker) != std::string::npos) return std::nullopt;
  for (const char* marker : kYtdlpLoginWall)
    if (low.find(marker) != std::string::npos) return "login_required";
  return std::nullopt;
}

}  // namespace vesk
