#pragma once
// Which video encoders work on this machine: one ffmpeg test encode of a
// single black 256x256 frame per encoder, and the answers kept for the life
// of the process (and on disk per hardware fingerprint where the adapters can
// be listed, which Linux cannot). Probes are not jobs: the job engine never
// sees their processes, and a cancel never reaches them.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/json.h"
#include "app/jobs/engine/gpu_adapters.h"

namespace vesk::jobs {

inline constexpr std::chrono::seconds kEncoderProbeTimeout{15};
inline constexpr size_t kEncoderProbeMaxNames = 16;

// Whether `name` is a name the probe may hand to ffmpeg: 1 to 32 of a-z, 0-9, "_".
bool is_probe_encoder_name(const std::string& name);

struct EncoderProbe {
  bool usable = false;
  std::string reason;  // "" when usable
};

// One test encode with `name` ("invalid encoder name" without running
// anything for a name the check refuses). The reason of a failure is ffmpeg's
// first non-blank error line (300 characters at most), "exit code N", "probe
// timed out after Ns" or the start failure's message. Never throws.
EncoderProbe probe_video_encoder(const std::string& name, const std::string& ffmpeg_path = "",
                                 std::chrono::milliseconds timeout = kEncoderProbeTimeout);

// The process-wide answers: name -> {"available", "reason"} (plus "cached":
// true for an answer taken from the disk cache). Each call is atomic.
Json encoder_probe_answers();
std::optional<Json> encoder_probe_answer(const std::string& name);
void store_encoder_probe_answer(const std::string& name, const Json& answer);
// Drops `name`, so the next request probes it again (its GPU failed in a job).
void forget_encoder_probe(const std::string& name);

struct EncoderProbeOptions {
  std::string ffmpeg_path;  // "": the start-up ffmpeg
  std::chrono::milliseconds timeout = kEncoderProbeTimeout;
  // How much longer than `timeout` the command waits for each probe thread.
  std::chrono::milliseconds wait_margin = std::chrono::seconds(5);
  std::function<std::vector<RawAdapter>()> list_adapters = enumerate_gpu_adapters;
  // Each "[GPU] <name>: ..." line for the page's job log.
  std::function<void(const std::string&)> job_log;
};

// The page command: {"ok": true, "encoders": {name: {"available", "reason"}}}
// for the first 16 distinct texts of `names`, probing in parallel only those
// this process has no answer for; {"ok": false, "error": "names must be a
// list"} when `names` is not a list.
Json probe_video_encoders(const Json& names, const EncoderProbeOptions& options = {});

}  // namespace vesk::jobs
