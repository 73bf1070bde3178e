#include "app/core/run_commands.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "app/core/ignore_error.h"
#include "app/core/secret_mask.h"

namespace vesk {
namespace {

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Length of the header name `word` followed by optional white space, ":" and
// optional white space at text[i] (letter case ignored), or 0 when the text
// there is not such a header.
std::size_t header_prefix_length(std::string_view text, std::size_t i, std::string_view word) {
  if (text.size() - i < word.size()) return 0;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(text[i + k])) != word[k]) return 0;
  std::size_t j = i + word.size();
  while (j < text.size() && is_space(text[j])) ++j;
  if (j >= text.size() || text[j] != ':') return 0;
  ++j;
  while (j < text.size() && is_space(text[j])) ++j;
  return j - i;
}

// Removes the value of every Cookie or Authorization header in `token`: the
// characters after "Name:" up to the next quote or the end of the token.
std::string scrub_header_values(std::string_view token) {
  static constexpr std::string_view kHeaders[] = {"cookie", "authorization"};
  std::string out;
  std::size_t i = 0;
  while (i < token.size()) {
    std::size_t prefix = 0;
    for (std::string_view word : kHeaders)
      if ((prefix = header_prefix_length(token, i, word)) != 0) break;
    if (prefix == 0) {
      out += token[i++];
      continue;
    }
    out.append(token.substr(i, prefix));
    i += prefix;
    while (i < token.size() && token[i] != '"' && token[i] != '\'') ++i;
  }
  return out;
}

// yt-dlp, gallery-dl and their module forms, by the program's file name.
bool is_download_tool(std::string_view program) {
  std::string_view name = program.substr(program.find_last_of('/') + 1);
  return name.find("yt-dlp") != std::string_view::npos || name.find("yt_dlp") != std::string_view::npos ||
         name.find("youtube-dl") != std::string_view::npos || name.find("gallery-dl") != std::string_view::npos ||
         name.find("gallery_dl") != std::string_view::npos;
}

// The last argument of a secret that begins in argv[i] with `value`: the
// runner cuts at blanks, but a value opened by a single quote goes on, as a
// shell reads it, to the argument that closes it (when one does).
std::size_t secret_end(const std::vector<std::string>& argv, std::size_t i, std::string_view value) {
  if (!value.starts_with('\'') || (value.size() > 1 && value.ends_with('\''))) return i;
  for (std::size_t k = i + 1; k < argv.size(); ++k)
    if (argv[k].ends_with('\'')) return k;
  return i;
}

bool needs_quotes(std::string_view token) {
  return token.empty() || token.find(' ') != std::string_view::npos || token.find('"') != std::string_view::npos;
}

}  // namespace

bool is_run_command_secret_option(std::string_view option) {
  return std::find(kCommandScrubFlags.begin(), kCommandScrubFlags.end(), option) != kCommandScrubFlags.end() ||
         credential_token(option, false) == CredentialToken::NextWord;
}

std::string format_run_argv(const std::vector<std::string>& argv) {
  std::string line;
  bool first = true;
  // Short options with attached values ("-pSECRET") are the download tools'.
  bool download_tool = !argv.empty() && is_download_tool(argv.front());
  bool setting_next = false;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& token = argv[i];
    bool is_setting = std::exchange(setting_next, is_setting_option(token));
    if (is_run_command_secret_option(token)) {
      // Its value goes with it, whatever it looks like.
      if (++i < argv.size()) i = secret_end(argv, i, argv[i]);
      continue;
    }
    auto eq = token.find('=');
    if (eq != std::string::npos && is_run_command_secret_option(std::string_view(token).substr(0, eq))) {
      i = secret_end(argv, i, std::string_view(token).substr(eq + 1));
      continue;
    }
    if (credential_token(token, download_tool) == CredentialToken::Inline) {
      i = secret_end(argv, i, std::string_view(token).substr(credential_option_length(token)));
      continue;
    }
    std::string masked_setting = is_setting ? mask_secret_setting(token) : token;
    if (masked_setting != token && token.starts_with('\'')) i = secret_end(argv, i, token);
    std::string shown = mask_link_credentials(scrub_header_values(masked_setting));
    if (!first) line += ' ';
    first = false;
    if (needs_quotes(shown)) line += '"' + shown + '"';
    else line += shown;
  }
  return line;
}

std::string run_line_program(std::string_view line) {
  if (line.starts_with('"')) {
    for (std::size_t k = 1; k < line.size(); ++k) {
      if (line[k] == '"' && (k + 1 == line.size() || line[k + 1] == ' ')) return std::string(line.substr(1, k - 1));
    }
    return std::string(line.substr(1));
  }
  return std::string(line.substr(0, line.find(' ')));
}

std::vector<std::string> collapse_retry_commands(const std::vector<std::string>& commands) {
  std::vector<std::string> out;
  for (const std::string& line : commands) {
    if (line.empty()) continue;
    std::string program = run_line_program(line);
    if (!out.empty() && !program.empty() && program == run_line_program(out.back())) out.back() = line;
    else out.push_back(line);
  }
  return out;
}

void RunCommands::record(const std::vector<std::string>& argv) noexcept {
  try {
    std::lock_guard lock(mutex_);
    if (sealed_) {
      lines_.clear();
      sealed_ = false;
    }
    std::string line = format_run_argv(argv);
    if (line.empty()) return;
    lines_.push_back(std::move(line));
    if (lines_.size() > kRunCommandsMax)
      lines_.erase(lines_.begin(), lines_.end() - static_cast<std::ptrdiff_t>(kRunCommandsMax));
  } catch (...) {
    ignore_error("recording must never disturb the process start it follows");
  }
}

Json RunCommands::read() {
  std::vector<std::string> copy;
  {
    std::lock_guard lock(mutex_);
    sealed_ = true;
    copy = lines_;
  }
  return Json{{"ok", true}, {"commands", collapse_retry_commands(copy)}};
}

std::vector<std::string> RunCommands::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

}  // namespace vesk
