/*
 * Builds the graphics part of a diagnostic report as one JSON object from two independent sources:
 * the adapter lister passed in, and this process's encoder probe answers. A lister that throws
 * leaves an error text in place of the adapters, and the probe answers are still added after it.
 */
#include "app/jobs/engine/gpu_diagnostics.h"

#include "app/core/threads.h"
#include "app/core/unicode_text.h"
#include "app/jobs/engine/encoder_probe.h"

namespace vesk::jobs {

Json gpu_diagnostic_snapshot(const std::function<std::vector<RawAdapter>()>& list_adapters) {
  Json out = Json::object();
  try {
    Json adapters = Json::array();
    for (const RawAdapter& a : list_adapters())
      adapters.push_back(Json{{"name", trim_unicode(a.name)},
                              {"vendorId", hardware_id_text(a.vendor_id)},
                              {"deviceId", hardware_id_text(a.device_id)},
                              {"driver", a.driver},
                              {"software", (a.flags & kAdapterFlagSoftware) != 0}});
    // Set only after the whole loop, so a listing that throws midway leaves the error text and no
    // partial list.
    out["adapters"] = adapters;
  } catch (const std::exception& e) {
    out["adapters_error"] = e.what();
  } catch (...) {
    out["adapters_error"] = current_exception_message();
  }
  Json probed = Json::object();
  Json answers = encoder_probe_answers();  // one copy, taken at once
  for (auto it = answers.begin(); it != answers.end(); ++it) {
    Json entry = it.value();
    // {"available": true, "cached": false} becomes {"available": true}; only a true "cached" comes
    // back under the new key.
    bool from_disk = entry.is_object() && entry.contains("cached") && entry["cached"] == true;
    if (entry.is_object()) entry.erase("cached");
    if (from_disk) entry["from_disk_cache"] = true;
    probed[it.key()] = entry;
  }
  out["probed_this_session"] = probed;
  return out;
}

}  // namespace vesk::jobs
