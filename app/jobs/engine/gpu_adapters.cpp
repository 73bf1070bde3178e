/*
 * Reduces a raw adapter list to what the encoder features need: one entry per known vendor for the
 * page, and a fingerprint text that changes with the cards, their drivers or the size of the
 * ffmpeg program. Both reducers apply the same test for known hardware, so software adapters and
 * other vendors appear in neither. The page command turns a missing or failed listing into an
 * answer instead of letting the exception out.
 */
#include "app/jobs/engine/gpu_adapters.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <utility>

#include "app/core/logger.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/jobs/engine/ffmpeg_run.h"

namespace vesk::jobs {
namespace {

std::optional<std::string> vendor_of(std::uint32_t vendor_id) {
  switch (vendor_id) {
    case 0x10DE: return "NVIDIA";
    case 0x1002: return "AMD";
    case 0x8086: return "Intel";
    default: return std::nullopt;
  }
}

// The flag is tested as a bit, so an adapter with flags 3 counts as software too.
bool is_known_hardware(const RawAdapter& a) { return vendor_of(a.vendor_id) && !(a.flags & kAdapterFlagSoftware); }

std::uintmax_t file_size_or_zero(const std::string& path) {
  std::error_code ec;
  std::uintmax_t size = std::filesystem::file_size(path, ec);
  // On an error file_size returns the largest value of its type, which must not end up in the
  // fingerprint.
  return ec ? 0 : size;
}

}  // namespace

std::vector<RawAdapter> enumerate_gpu_adapters() { throw AdapterListingUnavailable(); }

std::string hardware_id_text(std::uint32_t id) {
  // A 32-bit id takes at most eight hexadecimal digits and the closing zero, so 16 characters are
  // enough.
  char text[16];
  std::snprintf(text, sizeof text, "%04X", id);
  return text;
}

Json gpu_adapters_by_vendor(const std::vector<RawAdapter>& raw) {
  Json out = Json::array();
  std::set<std::string> taken;
  for (const RawAdapter& a : raw) {
    std::optional<std::string> vendor = vendor_of(a.vendor_id);
    // The hardware test comes first because `vendor` is empty for an unknown id and must not be
    // dereferenced then. A skipped software adapter does not use up its vendor's place, so a real
    // card later in the list still gets in.
    if (!is_known_hardware(a) || taken.count(*vendor)) continue;
    taken.insert(*vendor);
    std::string name = trim_unicode(a.name);
    out.push_back(Json{{"vendor", *vendor},
                       {"name", name.empty() ? *vendor + " GPU" : name},
                       {"vendorId", hardware_id_text(a.vendor_id)}});
  }
  return out;
}

std::string gpu_hardware_fingerprint(const std::vector<RawAdapter>& raw, const std::string& ffmpeg_path) {
  // The set sorts and drops duplicates: two identical cards, or a listing in another order, give
  // the same fingerprint.
  std::set<std::string> cards;  // byte order of the UTF-8 texts
  for (const RawAdapter& a : raw)
    if (is_known_hardware(a))
      cards.insert(hardware_id_text(a.vendor_id) + ":" + hardware_id_text(a.device_id) + ":" + a.driver);
  std::string joined;
  for (const std::string& card : cards) joined += (joined.empty() ? "" : "|") + card;
  std::string program = ffmpeg_path.empty() ? ffmpeg_program() : ffmpeg_path;
  return joined + "#ffmpeg=" + std::to_string(file_size_or_zero(program));
}

std::optional<std::string> gpu_encoder_vendor(const std::optional<std::string>& name) {
  static const std::pair<const char*, const char*> suffixes[] = {
      {"_nvenc", "NVIDIA"}, {"_amf", "AMD"}, {"_qsv", "Intel"}};
  if (!name) return std::nullopt;
  // "h264_nvenc" gives "NVIDIA"; a software encoder such as "libx264" matches no ending and gives
  // nothing.
  for (const auto& [suffix, vendor] : suffixes)
    if (ends_with(*name, suffix)) return vendor;
  return std::nullopt;
}

Json list_gpu_adapters() {
  Json adapters;
  try {
    adapters = gpu_adapters_by_vendor(enumerate_gpu_adapters());
  } catch (const AdapterListingUnavailable&) {
    return Json{{"ok", false}, {"error", "unsupported"}};
  } catch (const std::exception& e) {
    app_log().warning(std::string("[GPU] adapter listing failed: ") + e.what());
    return Json{{"ok", false}, {"error", e.what()}};
  }
  std::string names;
  for (const Json& a : adapters)
    names += (names.empty() ? "" : ", ") + a["name"].get<std::string>() + " (" + a["vendorId"].get<std::string>() + ")";
  app_log().info("[GPU] adapters: " + (names.empty() ? std::string("none") : names));
  return Json{{"ok", true}, {"adapters", adapters}};
}

}  // namespace vesk::jobs
