#pragma once
// What the diagnostic report says about graphics: every listed adapter as the
// platform gave it (or the listing's error: "" on Linux) and the encoder
// probe answers of this process.
#include <functional>
#include <vector>

#include "app/core/json.h"
#include "app/jobs/engine/gpu_adapters.h"

namespace vesk::jobs {

// {"adapters": [{"name", "vendorId", "deviceId", "driver", "software"}] or
// "adapters_error": text, then "probed_this_session": {name: {"available",
// "reason"[, "from_disk_cache": true]}}. No side effect, never throws.
Json gpu_diagnostic_snapshot(const std::function<std::vector<RawAdapter>()>& list_adapters = enumerate_gpu_adapters);

}  // namespace vesk::jobs
