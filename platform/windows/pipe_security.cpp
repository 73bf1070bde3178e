/*
 * Builds the access list that decides who may open a named pipe. extension_pipe_security reads the
 * SID of the process's user, has owner_only_pipe_sddl write it into an SDDL string and from_sddl
 * turn that into security attributes. Off Windows there is no SID, so the result is null.
 */
#include "platform/windows/pipe_security.h"

#if defined(_WIN32)
#include <windows.h>
// sddl.h needs windows.h first.
#include <sddl.h>

#include <vector>

#include "platform/windows/com_call.h"
#include "platform/windows/system_library.h"
#include "platform/windows/utf16.h"
#endif

namespace vesk::windows {

// The protected list (P) takes no inherited entries and grants full access (GA) to the local
// system, the administrators and the given user; an account that matches no entry is refused.
std::string owner_only_pipe_sddl(std::string_view user_sid) {
  return "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;" + std::string(user_sid) + ")";
}

#if defined(_WIN32)

// The attributes point at the descriptor, so both live and go together; LocalFree accepts null
// when the conversion failed.
struct PipeSecurity::Record {
  SECURITY_ATTRIBUTES attributes{};
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  Record() = default;
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  ~Record() { LocalFree(descriptor); }
};

std::optional<std::string> current_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  DWORD needed = 0;
  // Expected to fail: it only reports the size needed.
  GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  std::vector<unsigned char> buffer(needed);
  bool read = needed > 0 && GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed);
  CloseHandle(token);
  if (!read) return std::nullopt;
  wchar_t* text = nullptr;
  // The SID lies inside buffer, which must live until this conversion is done.
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return std::nullopt;
  std::string sid = from_wide(text, wcslen(text));
  LocalFree(text);
  return sid;
}

std::optional<PipeSecurity> PipeSecurity::from_sddl(std::string_view sddl) {
  auto record = std::make_shared<Record>();
  std::wstring wide = to_wide(sddl);
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(wide.c_str(), SDDL_REVISION_1, &record->descriptor,
                                                            nullptr)) {
    return std::nullopt;
  }
  record->attributes.nLength = sizeof record->attributes;
  record->attributes.lpSecurityDescriptor = record->descriptor;
  record->attributes.bInheritHandle = FALSE;
  return PipeSecurity(std::move(record));
}

void* PipeSecurity::attributes() const { return &record_->attributes; }

#else

struct PipeSecurity::Record {};

std::optional<std::string> current_user_sid() { return std::nullopt; }
std::optional<PipeSecurity> PipeSecurity::from_sddl(std::string_view) { return std::nullopt; }
void* PipeSecurity::attributes() const { return nullptr; }

#endif

const PipeSecurity* extension_pipe_security() {
  // Worked out once per process, a failure included, so the returned pointer stays good between
  // calls.
  static const std::optional<PipeSecurity> security = []() -> std::optional<PipeSecurity> {
    std::optional<std::string> sid = current_user_sid();
    if (!sid) return std::nullopt;
    return PipeSecurity::from_sddl(owner_only_pipe_sddl(*sid));
  }();
  return security ? &*security : nullptr;
}

}  // namespace vesk::windows
