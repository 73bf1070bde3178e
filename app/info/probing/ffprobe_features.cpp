/*
 * Remembers which ffprobe programs have refused the stream-groups option, in one set that all
 * functions reach under the same mutex. A caller asks before a run and reports the error output of
 * a failed one.
 */
#include "app/info/probing/ffprobe_features.h"

#include <mutex>
#include <set>

namespace vesk {

namespace {

struct Refusals {
  std::mutex mutex;
  std::set<std::string> programs;
};

Refusals& refusals() {
  static auto* r = new Refusals();  // outlives every command thread that may still ask
  return *r;
}

}  // namespace

bool ffprobe_accepts_stream_groups(const std::string& program) {
  Refusals& r = refusals();
  std::lock_guard lock(r.mutex);
  return !r.programs.contains(program);
}

bool note_ffprobe_stream_groups_refusal(const std::string& program, std::string_view error_output) {
  // The option's name must appear as well, since another unknown option gives the same kind of
  // message.
  bool refused = error_output.find("show_stream_groups") != std::string_view::npos &&
                 (error_output.find("Unrecognized option") != std::string_view::npos ||
                  error_output.find("Option not found") != std::string_view::npos);
  if (!refused) return false;
  Refusals& r = refusals();
  std::lock_guard lock(r.mutex);
  r.programs.insert(program);
  return true;
}

void forget_ffprobe_features() {
  Refusals& r = refusals();
  std::lock_guard lock(r.mutex);
  r.programs.clear();
}

}  // namespace vesk
