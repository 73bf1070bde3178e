#pragma once
// Argument lists for the tests of the rebuilders of failed ffmpeg runs.
#include <optional>
#include <sstream>
#include <string>

#include "app/jobs/recovery/encoder_recovery.h"

namespace vesk::test {

// "ffmpeg" and the blank-separated tokens of `text`.
inline jobs::ArgList cmd(const std::string& text) {
  jobs::ArgList out = {"ffmpeg"};
  std::istringstream in(text);
  for (std::string t; in >> t;) out.push_back(t);
  return out;
}

// A rebuilt list without its program, blank-separated; "(none)" when the
// rule did not apply.
inline std::string shown(const std::optional<jobs::ArgList>& list) {
  if (!list) return "(none)";
  std::string out;
  for (size_t i = 1; i < list->size(); ++i) out += (i > 1 ? " " : "") + (*list)[i];
  return out;
}

// One row of a rebuild table: the failed run, the lines ffmpeg printed, and
// the rebuilt run as shown() gives it.
struct RebuildCase {
  std::string failed;
  jobs::ArgList lines;
  std::string rebuilt;
};

}  // namespace vesk::test
