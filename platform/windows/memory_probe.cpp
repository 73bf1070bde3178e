/*
 * Checks an address range by asking the kernel rather than touching it directly. Windows walks the
 * region descriptions and compares protections; elsewhere the bytes are copied in small pieces
 * through a system call. The answer describes the moment of the call, so the mapping must not
 * change before it is used.
 */
#include "platform/windows/memory_probe.h"

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/uio.h>
#include <unistd.h>
#endif

namespace vesk::windows {

#if defined(_WIN32)
namespace {

constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                            PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
constexpr DWORD kExecutable = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

// Every region from `address` to `address + size` is committed with one of
// `wanted` protections and no guard page.
bool region_has(const void* address, std::size_t size, DWORD wanted) {
  auto at = reinterpret_cast<std::uintptr_t>(address);
  const std::uintptr_t end = at + size;
  // Rejects null and ranges that wrap past the top of the address space; a size of 0 at any other
  // address passes.
  if (at == 0 || end < at) return false;
  while (at < end) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(reinterpret_cast<const void*>(at), &info, sizeof info) != sizeof info) return false;
    if (info.State != MEM_COMMIT || (info.Protect & PAGE_GUARD) != 0 || (info.Protect & wanted) == 0) return false;
    // Continues from the region's base, not from `at`: with at 0x1800, base 0x1000 and size
    // 0x2000, the next query starts at 0x3000.
    at = reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
  }
  return true;
}

}  // namespace

bool readable(const void* address, std::size_t size) { return region_has(address, size, kReadable); }
bool executable(const void* address) { return region_has(address, 1, kExecutable); }

#else

bool readable(const void* address, std::size_t size) {
  if (address == nullptr) return false;
  // Reading our own memory through the kernel answers EFAULT instead of faulting.
  char buffer[64];
  auto at = reinterpret_cast<std::uintptr_t>(address);
  while (size > 0) {
    std::size_t chunk = size < sizeof buffer ? size : sizeof buffer;
    iovec local{buffer, chunk};
    iovec remote{reinterpret_cast<void*>(at), chunk};  // NOLINT(performance-no-int-to-ptr)
    // A short count fails too, as it means part of the chunk was unreadable. 150 bytes go as 64,
    // 64 and 22.
    if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(chunk)) return false;
    at += chunk;
    size -= chunk;
  }
  return true;
}
bool executable(const void* address) { return readable(address, 1); }

#endif

}  // namespace vesk::windows
