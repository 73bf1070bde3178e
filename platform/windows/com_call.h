#pragma once
// COM methods reached by their slot in the object's method table, so the layer
// needs none of the SDK's interface headers, and the same code builds on Linux
// for the tests (fake objects with fake method tables).
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#if defined(_WIN32)
#define VESK_COMCALL __stdcall
#else
#define VESK_COMCALL
#endif

namespace vesk::windows {

using HResult = std::int32_t;
using ComBool = std::int32_t;

// Plain records laid out like GUID, D2D_MATRIX_3X2_F and D2D_RECT_F.
struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::uint8_t data4[8] = {};
};
struct D2dMatrix3x2F {
  float m11, m12, m21, m22, dx, dy;
};
struct D2dRectF {
  float left, top, right, bottom;
};
static_assert(sizeof(Guid) == 16);
static_assert(sizeof(D2dMatrix3x2F) == 24);
static_assert(sizeof(D2dRectF) == 16);

inline constexpr std::string_view kIidDcompDesktop = "5F4633FE-1E08-4CB8-8C75-CE24333F5602";
inline constexpr std::string_view kIidDxgiSwapChain = "310D36A0-D2E7-4C0A-AA04-6A9D23B8886A";

// Slot numbers: IUnknown first, then each interface's methods in the SDK's
// order, one slot per overload.
namespace slot {
inline constexpr std::size_t kQueryInterface = 0;
inline constexpr std::size_t kRelease = 2;
inline constexpr std::size_t kDcompCommit = 3;
inline constexpr std::size_t kDcompCreateVisual = 6;
inline constexpr std::size_t kDcompCreateTarget = 24;
inline constexpr std::size_t kTargetSetRoot = 3;
inline constexpr std::size_t kVisualSetOffsetX = 4;
inline constexpr std::size_t kVisualSetOffsetY = 6;
inline constexpr std::size_t kVisualSetTransformMatrix = 8;
inline constexpr std::size_t kVisualSetClipRect = 14;
inline constexpr std::size_t kVisualSetContent = 15;
inline constexpr std::size_t kVisualAdd = 16;
inline constexpr std::size_t kSwapChainGetLastPresentCount = 17;
}  // namespace slot

// A failure of a system call, its text as the caller shows it.
class OsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A method looked up on a null object (a creation that failed left it null).
class NullComObject : public std::runtime_error {
 public:
  NullComObject() : std::runtime_error("COM method called on a null object") {}
};

// An address that arrives as a number (a window handle, the engine's swap
// chain) as the pointer the system calls take.
inline void* as_pointer(std::uintptr_t address) {
  return reinterpret_cast<void*>(address);  // NOLINT(performance-no-int-to-ptr): handles come as numbers
}

template <typename Result, typename... Args>
using ComMethod = Result(VESK_COMCALL*)(void*, Args...);

// The method in slot `index` of `object`, typed as the caller declares it; the
// caller passes `object` again as its first argument. Throws NullComObject for
// a null object before anything is read.
template <typename Result, typename... Args>
ComMethod<Result, Args...> com_method(void* object, std::size_t index) {
  if (object == nullptr) throw NullComObject();
  void* const* table = *static_cast<void* const* const*>(object);
  return reinterpret_cast<ComMethod<Result, Args...>>(table[index]);
}

// Calls slot `index` of `object` with `args`.
template <typename Result, typename... Args>
Result com_call(void* object, std::size_t index, Args... args) {
  return com_method<Result, Args...>(object, index)(object, args...);
}

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (no braces) as a record; throws
// std::invalid_argument for any other text.
Guid parse_guid(std::string_view text);

// "0x" and the code's 32 bits in eight upper-case hexadecimal digits.
std::string hresult_text(HResult code);

// True when `address` is a live COM object that answers QueryInterface for
// IDXGISwapChain; the reference that answer added is released at once. Never
// throws. The object's first word and its method table are checked readable
// (and the methods executable, on Windows) before any call, so a stray number
// answers false instead of crashing.
bool swapchain_is_valid(std::uintptr_t address);

}  // namespace vesk::windows
