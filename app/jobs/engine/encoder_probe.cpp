/*
 * Finds out which video encoders work by running a tiny ffmpeg encode per name, and keeps the
 * answers in one mutex-guarded map. probe_video_encoders drives it: names without an answer go
 * through the hardware check, which may settle them from the adapter list or the disk cache, and
 * the rest are probed on detached threads that store their own answers. The command reads the
 * results back from the map, so a thread that finishes late still serves a later request. Lasting
 * new answers go to disk only when a fingerprint was taken.
 */
#include "app/jobs/engine/encoder_probe.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "app/core/json_forms.h"
#include "app/core/logger.h"
#include "app/core/regex.h"
#include "app/core/text.h"
#include "app/core/threads.h"
#include "app/core/unicode_text.h"
#include "app/jobs/engine/encoder_probe_cache_file.h"
#include "app/jobs/engine/ffmpeg_run.h"
#include "app/tools/tool_run.h"
#include "platform/process.h"

namespace vesk::jobs {
namespace {

constexpr size_t kReasonChars = 300;

// The answers of this process, shared by every probe thread.
struct ProbeAnswers {
  std::mutex mutex;
  Json by_name = Json::object();
};

ProbeAnswers& answers() {
  static ProbeAnswers* shared = new ProbeAnswers;  // never freed: probe threads may outlive main
  return *shared;
}

// One probe thread's end, which the command waits for with a limit (a thread
// that overran is left to finish on its own and never waited for again).
struct ProbeDone {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

// The first non-blank line of a run's error output (its line ends are LF already).
std::string first_error_line(const std::string& err) {
  size_t start = 0;
  // A last line without LF ends at err.size(), which moves start one past the size and ends the
  // loop. Blank lines are skipped, so "\n  \nBad" gives "Bad".
  while (start <= err.size()) {
    size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    std::string trimmed = trim_unicode(std::string_view(err).substr(start, end - start));
    if (!trimmed.empty()) return trimmed;
    start = end + 1;
  }
  return "";
}

std::string seconds_text(std::chrono::milliseconds timeout) {
  // 15000 ms gives "15"; 1500 ms is not a whole number of seconds and is formatted from 1.5.
  if (timeout.count() % 1000 == 0) return std::to_string(timeout.count() / 1000);
  return format_double(static_cast<double>(timeout.count()) / 1000.0);
}

// The selection: the first 16 distinct texts, in order.
std::vector<std::string> selected_names(const Json& names) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const Json& n : names) {
    // Non-texts and repeats are skipped before the limit is checked, so they use up none of the 16
    // places.
    if (!n.is_string() || !seen.insert(n.get<std::string>()).second) continue;
    out.push_back(n.get<std::string>());
    if (out.size() == kEncoderProbeMaxNames) break;
  }
  return out;
}

// Where the adapters can be listed: answers known without a probe (a vendor
// without an adapter, the disk cache) go into memory; the fingerprint when one
// was taken.
std::optional<std::string> answer_from_hardware(const std::vector<std::string>& to_probe, const EncoderProbeOptions& o,
                                                Json& loaded, std::vector<std::string>& still_to_probe) {
  std::vector<RawAdapter> adapters;
  // Filled with every name first, so that both early returns below leave the whole list to be
  // probed; it is rebuilt once the adapters are known.
  still_to_probe = to_probe;
  try {
    adapters = o.list_adapters();
  } catch (const AdapterListingUnavailable&) {
    // Without a fingerprint the caller also skips saving, since the answers could not be tied to
    // any hardware.
    return std::nullopt;
  } catch (const std::exception& e) {
    app_log().warning(std::string("[GPU] adapter listing failed, probing every encoder: ") + e.what());
    return std::nullopt;
  }
  std::set<std::string> vendors;
  for (const Json& a : gpu_adapters_by_vendor(adapters)) vendors.insert(a["vendor"].get<std::string>());
  std::string fingerprint = gpu_hardware_fingerprint(adapters);
  loaded = load_cached_gpu_encoders(fingerprint);
  still_to_probe.clear();
  for (const std::string& name : to_probe) {
    std::optional<std::string> vendor = gpu_encoder_vendor(name);
    // The vendor test comes before the cache, so a missing adapter decides even if the file holds
    // the name. A name without a known vendor passes on to the cache or a probe.
    if (vendor && !vendors.count(*vendor)) {
      store_encoder_probe_answer(name, Json{{"available", false}, {"reason", "no " + *vendor + " GPU detected"}});
    } else if (loaded.contains(name)) {
      Json entry = loaded[name];
      // The flag serves the log line only; it is removed again from the result the command
      // returns.
      entry["cached"] = true;
      store_encoder_probe_answer(name, entry);
    } else {
      still_to_probe.push_back(name);
    }
  }
  return fingerprint;
}

// Starts one thread per name (all at once), then waits for each in turn.
void probe_in_parallel(const std::vector<std::string>& names, const EncoderProbeOptions& o) {
  std::vector<std::shared_ptr<ProbeDone>> ends;
  for (const std::string& name : names) {
    // The thread and this function share ownership, so a thread that overruns still has a live
    // mutex and condition variable to signal after the wait was given up.
    auto end = std::make_shared<ProbeDone>();
    ends.push_back(end);
    // Name, path and timeout are captured by value because the thread may outlive the caller's
    // list and options.
    start_detached("encoder probe " + name, [name, end, path = o.ffmpeg_path, timeout = o.timeout] {
      EncoderProbe p = probe_video_encoder(name, path, timeout);
      // Stored before `done` is set, so a waiter that sees `done` also finds the answer in the
      // map.
      store_encoder_probe_answer(name, Json{{"available", p.usable}, {"reason", p.reason}});
      std::lock_guard lock(end->mutex);
      end->done = true;
      end->cv.notify_all();
    });
  }
  for (const auto& end : ends) {
    std::unique_lock lock(end->mutex);
    // The predicate catches a thread that finished before the wait began. With the defaults each
    // wait lasts at most 15 + 5 = 20 seconds, counted from its own start.
    end->cv.wait_for(lock, o.timeout + o.wait_margin, [&] { return end->done; });
  }
}

Json without_cached_flag(Json entry) {
  if (entry.is_object()) entry.erase("cached");
  return entry;
}

}  // namespace

bool is_probe_encoder_name(const std::string& name) {
  static const Regex valid("^[a-z0-9_]{1,32}$");
  // The newline test refuses a name with a trailing line end even where "$" would match in front
  // of it.
  return valid.full_match(name).has_value() && name.find('\n') == std::string::npos;
}

EncoderProbe probe_video_encoder(const std::string& name, const std::string& ffmpeg_path,
                                 std::chrono::milliseconds timeout) {
  if (!is_probe_encoder_name(name)) return {false, "invalid encoder name"};
  const std::string program = ffmpeg_path.empty() ? ffmpeg_program() : ffmpeg_path;
  ToolRun run;
  try {
    // The null muxer with "-" writes no file, and the "error" log level keeps banners and progress
    // notes out of the output, so its first non-blank line can serve as the reason.
    run = run_tool(
        {program, "-hide_banner", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
         "color=c=black:s=256x256:d=0.1", "-frames:v", "1", "-pix_fmt", "yuv420p", "-c:v", name, "-f", "null", "-"},
        timeout);
  } catch (const ToolTimeout&) {
    return {false, "probe timed out after " + seconds_text(timeout) + "s"};
  } catch (const std::exception& e) {
    return {false, utf8_prefix(e.what(), kReasonChars)};
  }
  if (run.exit_code == 0) return {true, ""};
  std::string line = first_error_line(run.err);
  return {false, utf8_prefix(line.empty() ? "exit code " + std::to_string(run.exit_code) : line, kReasonChars)};
}

Json encoder_probe_answers() {
  std::lock_guard lock(answers().mutex);
  // The copy is made while the lock is held, so the caller can read it without locking.
  return answers().by_name;
}

std::optional<Json> encoder_probe_answer(const std::string& name) {
  std::lock_guard lock(answers().mutex);
  auto it = answers().by_name.find(name);
  if (it == answers().by_name.end()) return std::nullopt;
  return *it;
}

void store_encoder_probe_answer(const std::string& name, const Json& answer) {
  std::lock_guard lock(answers().mutex);
  answers().by_name[name] = answer;
}

void forget_encoder_probe(const std::string& name) {
  std::lock_guard lock(answers().mutex);
  answers().by_name.erase(name);
}

Json probe_video_encoders(const Json& names, const EncoderProbeOptions& o) {
  if (!names.is_array()) return Json{{"ok", false}, {"error", "names must be a list"}};
  const std::vector<std::string> selected = selected_names(names);
  std::vector<std::string> to_answer;
  // Only names without an answer in memory are checked, probed and later logged; a repeated
  // request for known names logs nothing.
  for (const std::string& name : selected)
    if (!encoder_probe_answer(name)) to_answer.push_back(name);

  Json loaded = Json::object();
  std::vector<std::string> to_probe;
  std::optional<std::string> fingerprint;
  // When everything is already answered, to_probe stays empty and the probe call below starts no
  // thread.
  if (!to_answer.empty()) fingerprint = answer_from_hardware(to_answer, o, loaded, to_probe);
  probe_in_parallel(to_probe, o);

  Json result = Json::object();
  for (const std::string& name : selected)
    result[name] = without_cached_flag(
        encoder_probe_answer(name).value_or(Json{{"available", false}, {"reason", "probe did not finish"}}));

  if (fingerprint) {
    // Saving replaces the whole file, so the new answers are added to the loaded ones; starting
    // from an empty map would drop the encoders cached earlier.
    Json lasting = loaded;
    bool any = false;
    for (const std::string& name : to_probe)
      if (gpu_probe_result_is_lasting(result[name])) {
        lasting[name] = result[name];
        any = true;
      }
    if (any) save_cached_gpu_encoders(fingerprint, lasting);
  }

  for (const std::string& name : to_answer) {
    // Read from the map again because the result has lost its "cached" flag, which gives lines
    // such as "[GPU] h264_nvenc: available [cached]".
    std::optional<Json> entry = encoder_probe_answer(name);
    Json shown = entry.value_or(result[name]);
    std::string line =
        "[GPU] " + name + ": " +
        (shown.value("available", false) ? std::string("available")
                                         : "unavailable (" + shown.value("reason", std::string()) + ")") +
        (shown.value("cached", false) ? " [cached]" : "");
    app_log().info(line);
    if (o.job_log) o.job_log(line);
  }
  return Json{{"ok", true}, {"encoders", result}};
}

}  // namespace vesk::jobs
