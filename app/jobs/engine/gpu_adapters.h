#pragma once
// The machine's graphics adapters as the hardware-encoder features see them.
// Linux has no adapter listing: enumerate_gpu_adapters() always throws
// AdapterListingUnavailable, the page command answers "unsupported", and the
// encoder probes run without a hardware fingerprint. The reducers below do
// not depend on the platform.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/json.h"

namespace vesk::jobs {

inline constexpr std::uint32_t kAdapterFlagSoftware = 2;

// One adapter as a listing gives it.
struct RawAdapter {
  std::string name;  // may carry surrounding blanks
  std::uint32_t vendor_id = 0;
  std::uint32_t flags = 0;
  std::uint32_t device_id = 0;  // 0 when not given
  std::string driver;           // "" when not given
};

// The platform has no adapter listing; its message is empty. Callers take it
// as an expected absence and log nothing for it.
struct AdapterListingUnavailable : std::runtime_error {
  AdapterListingUnavailable() : std::runtime_error("") {}
};

// The adapters in the platform's order; on Linux always throws
// AdapterListingUnavailable.
std::vector<RawAdapter> enumerate_gpu_adapters();

// An id in upper-case hexadecimal, at least four digits ("10DE", "0000").
std::string hardware_id_text(std::uint32_t id);

// One {"vendor", "name", "vendorId"} per known vendor (NVIDIA, AMD, Intel)
// that has a hardware adapter, in the order of each vendor's first one.
Json gpu_adapters_by_vendor(const std::vector<RawAdapter>& raw);

// "VEND:DEV:driver|..." over the distinct known-vendor hardware adapters,
// sorted, then "#ffmpeg=" and the byte size of the ffmpeg program (0 when
// unreadable); `ffmpeg_path` empty: the start-up ffmpeg.
std::string gpu_hardware_fingerprint(const std::vector<RawAdapter>& raw, const std::string& ffmpeg_path = "");

// "NVIDIA", "AMD" or "Intel" from a hardware encoder's name ending.
std::optional<std::string> gpu_encoder_vendor(const std::optional<std::string>& name);

// The page command: {"ok": true, "adapters": [...]}, {"ok": false, "error":
// "unsupported"} without a listing (always on Linux), or the listing's error.
Json list_gpu_adapters();

}  // namespace vesk::jobs
