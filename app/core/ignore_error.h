#pragma once
// A failure caught and deliberately dropped says so, and why, in one call:
//   } catch (const std::exception&) {
//     ignore_error("best effort: the marker may already be gone");
//   }
// Where the failure is worth knowing about, log it instead
// (app_log().warning(...) with what was being done). Where even this cannot
// be called (signal handlers, the crash guard, the logger itself), a comment
// says why the block is silent.
#include <string_view>

namespace vesk {

// Does nothing: the call is the record that dropping the failure is safe, and
// `why` says what makes it so.
constexpr void ignore_error(std::string_view why) noexcept { static_cast<void>(why); }

}  // namespace vesk
