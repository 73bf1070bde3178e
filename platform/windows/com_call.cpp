/*
 * Converts identifier text to binary records, prints result codes, and tests whether a bare number
 * is a live swap chain. That test goes in stages, each guarding the next: a zero check, memory
 * probes of the object and its method table, and only then a real call through the table.
 */
#include "platform/windows/com_call.h"

#include <cstdio>

#include "platform/windows/memory_probe.h"

namespace vesk::windows {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of `count` hexadecimal digits at `pos`.
std::uint32_t hex_field(std::string_view text, std::size_t pos, std::size_t count) {
  // Eight digits fill the 32 bits, and no caller asks for more.
  std::uint32_t value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    int digit = hex_digit(text[i]);
    if (digit < 0) throw std::invalid_argument("not an interface identifier: " + std::string(text));
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return value;
}

// The first `slots` entries of the object's method table, when the object,
// its table and the methods can be reached without a fault.
bool reachable_methods(std::uintptr_t address, std::size_t slots) {
  const void* object = as_pointer(address);
  // The object's first word holds the table's address, so it is probed before being loaded.
  if (!readable(object, sizeof(void*))) return false;
  void* const* table = *static_cast<void* const* const*>(object);
  if (!readable(table, slots * sizeof(void*))) return false;
  for (std::size_t i = 0; i < slots; ++i) {
    if (!executable(table[i])) return false;
  }
  return true;
}

}  // namespace

Guid parse_guid(std::string_view text) {
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
    throw std::invalid_argument("not an interface identifier: " + std::string(text));
  }
  Guid guid;
  guid.data1 = hex_field(text, 0, 8);
  guid.data2 = static_cast<std::uint16_t>(hex_field(text, 9, 4));
  guid.data3 = static_cast<std::uint16_t>(hex_field(text, 14, 4));
  // The offsets step over the hyphen at 23: two bytes come from the fourth group, six from the
  // last.
  constexpr std::size_t kByteAt[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (std::size_t i = 0; i < 8; ++i) guid.data4[i] = static_cast<std::uint8_t>(hex_field(text, kByteAt[i], 2));
  return guid;
}

std::string hresult_text(HResult code) {
  // Room for "0x", eight digits and the terminator; a negative code such as -1 prints as
  // 0xFFFFFFFF.
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(code)));
  return text;
}

bool swapchain_is_valid(std::uintptr_t address) {
  if (address == 0) return false;
  try {
    // Slots 0 to 2 cover both calls made below.
    if (!reachable_methods(address, slot::kRelease + 1)) return false;
    void* object = as_pointer(address);
    static const Guid kSwapChain = parse_guid(kIidDxgiSwapChain);
    void* answer = nullptr;
    HResult hr = com_call<HResult, const Guid*, void**>(object, slot::kQueryInterface, &kSwapChain, &answer);
    // Stricter than a sign test: a positive success code is refused too.
    if (hr != 0 || answer == nullptr) return false;
    com_call<std::uint32_t>(answer, slot::kRelease);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace vesk::windows
