#pragma once
// The last command lines run: every external process a job starts (yt-dlp,
// ffmpeg, gallery-dl, gifsicle) adds one readable line, with secret values
// removed, to a short list that the page reads once the job has ended and
// stores in the history entry. Reading seals the list: the next recorded
// start, which belongs to the next job, begins a new list.
//
// Thread-safe: the job's worker and the GIF pipeline's step threads record,
// the page's command thread reads.
#include <array>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/json.h"

namespace vesk {

inline constexpr std::size_t kRunCommandsMax = 20;

// Options whose value is a cookie source.
inline constexpr std::array<std::string_view, 2> kCommandScrubFlags = {"--cookies-from-browser", "--cookies"};

// True when `option` is a cookie source option above or a credential option
// (app/core/secret_mask.h), whose values never reach the list of lines run.
bool is_run_command_secret_option(std::string_view option);

// One argument list as one readable line: cookie sources and credentials are
// left out with their values (every spelling, attached short values too for
// the download tools), Cookie and Authorization headers and link passwords
// lose their values, and
// tokens that are empty or hold a space or a double quote are wrapped in
// double quotes. Empty when nothing is left.
std::string format_run_argv(const std::vector<std::string>& argv);

// The program of a readable line: its first token, unquoted.
std::string run_line_program(std::string_view line);

// Consecutive lines of the same program reduced to the last one (the later
// attempt of a retried step wins); empty lines dropped.
std::vector<std::string> collapse_retry_commands(const std::vector<std::string>& commands);

class RunCommands {
 public:
  // Called right after a child process started, with the exact argument list
  // it was given. Never throws and does no I/O.
  void record(const std::vector<std::string>& argv) noexcept;

  // Seals the list and returns {"ok": true, "commands": [collapsed lines]}.
  // Reading again before the next record gives the same result.
  Json read();

  // The held lines, oldest first, not collapsed; does not seal.
  std::vector<std::string> lines() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;  // at most kRunCommandsMax, oldest first
  bool sealed_ = true;              // the next record starts a new list
};

}  // namespace vesk
