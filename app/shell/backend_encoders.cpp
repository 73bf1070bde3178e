// The hardware-encoder commands: which video encoders work here, and the
// graphics adapters (a listing Linux does not have).
#include "app/jobs/engine/encoder_probe.h"
#include "app/jobs/engine/gpu_adapters.h"
#include "app/shell/backend.h"
#include "app/shell/page_commands.h"

namespace vesk {

void add_encoder_commands(CommandRegistry& registry) {
  using enum ParamType;
  // Any: a names value that is not a list is answered in the command's own form.
  registry.add({"probe_video_encoders", {{"names", Any}}, [](Backend& b, const CommandArgs& a) {
                  jobs::EncoderProbeOptions o;
                  o.job_log = [&b](const std::string& line) { b.jobs.js_append_log(line); };
                  return jobs::probe_video_encoders(a.any("names"), o);
                }});
  registry.add({"list_gpu_adapters", {}, [](Backend&, const CommandArgs&) { return jobs::list_gpu_adapters(); }});
}

}  // namespace vesk
