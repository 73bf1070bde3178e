/*
 * Walks DXGI's adapters by index through raw COM slots and turns each into a name, ids, flags and
 * a driver version. A refusal to create the factory, fetch an adapter or describe it ends the
 * whole listing with an OsError, while a refused driver query only leaves that adapter's driver
 * text empty.
 */
#include "platform/windows/dxgi_adapters.h"

#include <cstdio>

#include "platform/windows/com_reference.h"
#include "platform/windows/system_library.h"
#include "platform/windows/utf16.h"

namespace vesk::windows {
namespace {

OsError refused(std::string_view call, HResult code) { return OsError(std::string(call) + " : " + hresult_text(code)); }

std::string driver_of(void* adapter) {
  static const Guid kDevice = parse_guid(kIidDxgiDevice);
  std::int64_t version = 0;
  HResult hr =
      com_call<HResult, const Guid*, std::int64_t*>(adapter, slot::kAdapterCheckInterfaceSupport, &kDevice, &version);
  return hr == 0 ? driver_version_text(version) : std::string();
}

}  // namespace

std::string driver_version_text(std::int64_t version) {
  // Unsigned, so the shifts bring in zeros: 0x001F0000000A0001 reads 31.0.10.1.
  auto bits = static_cast<std::uint64_t>(version);
  // Four words of at most 65535 take 20 digits, plus three dots and the terminator: 24 at most.
  char text[24];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", static_cast<unsigned>(bits >> 48 & 0xFFFF),
                static_cast<unsigned>(bits >> 32 & 0xFFFF), static_cast<unsigned>(bits >> 16 & 0xFFFF),
                static_cast<unsigned>(bits & 0xFFFF));
  return text;
}

std::vector<DxgiAdapter> list_dxgi_adapters(CreateDxgiFactory1 create) {
  if (create == nullptr) create = system_function<CreateDxgiFactory1>("dxgi", "CreateDXGIFactory1");
  static const Guid kFactory1 = parse_guid(kIidDxgiFactory1);
  ComReference factory;
  HResult hr = create(&kFactory1, factory.out());
  if (hr != 0 || factory.get() == nullptr) throw refused("CreateDXGIFactory1", hr);
  std::vector<DxgiAdapter> adapters;
  // A machine has a handful of adapters; the bound only stops a factory
  // that never reports the end.
  for (std::uint32_t index = 0; index < 64; ++index) {
    // Declared inside the loop, so each adapter is released before the next is asked for.
    ComReference adapter;
    hr = com_call<HResult, std::uint32_t, void**>(factory.get(), slot::kFactory1EnumAdapters1, index, adapter.out());
    // The normal end of the list; at index 0 it means no adapters and gives an empty result, not
    // an error.
    if (hr == kDxgiErrorNotFound) break;
    if (hr != 0 || adapter.get() == nullptr) throw refused("EnumAdapters1", hr);
    DxgiAdapterDesc1 desc{};
    hr = com_call<HResult, DxgiAdapterDesc1*>(adapter.get(), slot::kAdapter1GetDesc1, &desc);
    if (hr != 0) throw refused("GetDesc1", hr);
    adapters.push_back({from_utf16(desc.description, std::size(desc.description)), desc.vendor_id, desc.flags,
                        desc.device_id, driver_of(adapter.get())});
  }
  return adapters;
}

}  // namespace vesk::windows
