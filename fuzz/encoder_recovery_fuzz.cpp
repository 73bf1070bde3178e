// The stream-copy and GPU-encoder rebuilders on any argument list and any
// output: they never throw, never change their inputs, and a rebuilt list
// always differs from the failed one. Input: the argument tokens separated
// by blanks on the first line, then one output line per line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "app/jobs/recovery/encoder_recovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  vesk::jobs::ArgList cmd;
  vesk::jobs::ArgList lines;
  std::string first;
  std::getline(in, first);
  std::istringstream tokens(first);
  for (std::string t; tokens >> t;) cmd.push_back(t);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const vesk::jobs::ArgList cmd_before = cmd;
  const vesk::jobs::ArgList lines_before = lines;
  auto copy = vesk::jobs::stream_copy_reencode_args(cmd, lines);
  auto gpu = vesk::jobs::gpu_encoder_cpu_fallback_args(cmd, lines);
  if (cmd != cmd_before || lines != lines_before) std::abort();
  if (copy && *copy == cmd) std::abort();
  if (gpu && gpu->empty()) std::abort();
  return 0;
}
