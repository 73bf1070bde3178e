#pragma once
// The machine's display adapters through DXGI: a factory from
// CreateDXGIFactory1, then each adapter's IDXGIAdapter1 description and the
// user-mode driver's version from CheckInterfaceSupport. The hardware-encoder
// features reduce this listing (vendor ids, names, driver versions).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/com_call.h"

namespace vesk::windows {

inline constexpr std::string_view kIidDxgiFactory1 = "770AAE78-F26F-4DBA-A829-253C83D1B387";
inline constexpr std::string_view kIidDxgiDevice = "54EC77FA-1377-44E6-8C32-88FD5F44C84C";
inline constexpr HResult kDxgiErrorNotFound = static_cast<HResult>(0x887A0002);

namespace slot {
inline constexpr std::size_t kAdapterCheckInterfaceSupport = 9;
inline constexpr std::size_t kAdapter1GetDesc1 = 10;
inline constexpr std::size_t kFactory1EnumAdapters1 = 12;
}  // namespace slot

// Laid out like DXGI_ADAPTER_DESC1 (64-bit: SIZE_T is 8 bytes).
struct DxgiAdapterDesc1 {
  char16_t description[128];
  std::uint32_t vendor_id;
  std::uint32_t device_id;
  std::uint32_t sub_sys_id;
  std::uint32_t revision;
  std::uint64_t dedicated_video_memory;
  std::uint64_t dedicated_system_memory;
  std::uint64_t shared_system_memory;
  std::uint32_t adapter_luid_low;
  std::int32_t adapter_luid_high;
  std::uint32_t flags;
};
static_assert(offsetof(DxgiAdapterDesc1, dedicated_video_memory) == 272);
static_assert(offsetof(DxgiAdapterDesc1, flags) == 304);
static_assert(sizeof(DxgiAdapterDesc1) == 312);

// One adapter as the system lists it.
struct DxgiAdapter {
  std::string name;  // the description, blanks kept
  std::uint32_t vendor_id = 0;
  std::uint32_t flags = 0;  // bit 2: software adapter
  std::uint32_t device_id = 0;
  std::string driver;  // "a.b.c.d", empty when the adapter refuses the query
};

// CreateDXGIFactory1 of dxgi.
using CreateDxgiFactory1 = HResult(VESK_COMCALL*)(const Guid* iid, void** factory);

// "a.b.c.d" from the four 16-bit words of a user-mode driver version, the
// highest first.
std::string driver_version_text(std::int64_t version);

// Every adapter in the system's order. `create` stands for the system's
// CreateDXGIFactory1 (null: dxgi's, loaded by name). Throws OsError
// "CreateDXGIFactory1 : 0x…" (or "EnumAdapters1 : 0x…", "GetDesc1 : 0x…")
// when the system refuses; every object taken is released.
std::vector<DxgiAdapter> list_dxgi_adapters(CreateDxgiFactory1 create = nullptr);

}  // namespace vesk::windows
