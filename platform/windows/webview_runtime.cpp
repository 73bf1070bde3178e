/*
 * Looks up the web-view runtime's version in the registry and, when there is none, asks the user
 * whether to open the download page. The lookup goes through a reader function, and the question
 * and the page through two more, each replaceable by the caller. On Windows an empty function
 * falls back to the system call; elsewhere an empty reader or message box ends the matter with "do
 * not quit". Only a yes makes the application quit.
 */
#include "platform/windows/webview_runtime.h"

#include <array>

#if defined(_WIN32)
#include <windows.h>

#include "platform/windows/com_call.h"
#include "platform/windows/system_library.h"
#include "platform/windows/utf16.h"
#endif

namespace vesk::windows {
namespace {

struct RuntimeKey {
  std::string_view root;
  std::string_view base;
};
// Tried in this order, and the first usable version wins, so a machine-wide install hides a
// per-user one.
constexpr std::array<RuntimeKey, 3> kRuntimeKeys{{
    {"HKEY_LOCAL_MACHINE", "SOFTWARE\\WOW6432Node"},
    {"HKEY_LOCAL_MACHINE", "SOFTWARE"},
    {"HKEY_CURRENT_USER", "Software"},
}};

// Trims both ends: " 1.2 \n" becomes "1.2", and text made only of white space becomes empty, which
// the version check then rejects.
std::string strip(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(kSpace);
  return std::string(text.substr(first, last - first + 1));
}

#if defined(_WIN32)
int system_message_box(std::uintptr_t owner, const std::string& text, const std::string& title, unsigned type) {
  using Box = int(WINAPI*)(HWND, const wchar_t*, const wchar_t*, UINT);
  static const auto box = system_function<Box>("user32", "MessageBoxW");
  return box(reinterpret_cast<HWND>(owner), to_wide(text).c_str(), to_wide(title).c_str(), type);
}

void system_open_url(const std::string& url) {
  using Execute = HINSTANCE(WINAPI*)(HWND, const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*, INT);
  static const auto execute = system_function<Execute>("shell32", "ShellExecuteW");
  auto result =
      reinterpret_cast<std::intptr_t>(execute(nullptr, L"open", to_wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success as a value above 32; the HINSTANCE it returns is not a real
  // handle.
  if (result <= 32) throw OsError("cannot open " + url);
}
#endif

}  // namespace

#if defined(_WIN32)
std::optional<std::string> system_registry_value(std::string_view root, std::string_view key, std::string_view name) {
  HKEY hive = root == "HKEY_LOCAL_MACHINE"  ? HKEY_LOCAL_MACHINE
              : root == "HKEY_CURRENT_USER" ? HKEY_CURRENT_USER
                                            : nullptr;
  // Any other root name reads as an absent value.
  if (hive == nullptr) return std::nullopt;
  std::wstring wide_key = to_wide(key);
  std::wstring wide_name = to_wide(name);
  constexpr DWORD kTypes = RRF_RT_REG_SZ | RRF_RT_REG_DWORD;
  DWORD type = 0;
  DWORD bytes = 0;
  // With no data buffer this call only reports the type and size. The type filter makes it fail
  // for anything but text and 32-bit numbers.
  if (RegGetValueW(hive, wide_key.c_str(), wide_name.c_str(), kTypes, &type, nullptr, &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  if (type == REG_DWORD) {
    DWORD number = 0;
    bytes = sizeof number;
    if (RegGetValueW(hive, wide_key.c_str(), wide_name.c_str(), RRF_RT_REG_DWORD, nullptr, &number, &bytes) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    return std::to_string(number);
  }
  // Sized in characters with one to spare: "1.2" stored with its terminator is 8 bytes, giving 5
  // characters and a 10-byte buffer. If the value has outgrown that by the second read, the call
  // fails and the value counts as absent.
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegGetValueW(hive, wide_key.c_str(), wide_name.c_str(), RRF_RT_REG_SZ, nullptr, value.data(), &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return from_wide(value.c_str(), value.size());
}
#else
std::optional<std::string> system_registry_value(std::string_view, std::string_view, std::string_view) {
  return std::nullopt;
}
#endif

std::optional<std::string> webview2_version(const RegistryReader& read) {
#if defined(_WIN32)
  // The conditional yields a temporary function object in either case, and binding it to this
  // reference keeps it alive until the function returns.
  const RegistryReader& reader = read ? read : RegistryReader(system_registry_value);
#else
  if (!read) return std::nullopt;
  const RegistryReader& reader = read;
#endif
  for (const RuntimeKey& place : kRuntimeKeys) {
    // The base has no trailing backslash because the appended constant starts with one.
    std::optional<std::string> value = reader(place.root, std::string(place.base) + std::string(kWebview2Guid), "pv");
    if (!value) continue;
    std::string version = strip(*value);
    if (!version.empty() && version != "0.0.0.0") return version;
  }
  return std::nullopt;
}

bool warn_if_webview2_missing(const RegistryReader& read, const MessageBoxFn& message_box, const UrlOpener& open_url,
                              std::string_view download_url) {
#if !defined(_WIN32)
  if (!read) return false;
#endif
  if (webview2_version(read)) return false;
#if defined(_WIN32)
  const MessageBoxFn& box = message_box ? message_box : MessageBoxFn(system_message_box);
#else
  if (!message_box) return false;  // no native message box here
  const MessageBoxFn& box = message_box;
#endif
  // The owner is 0, meaning no parent window. Any answer but yes, including the 0 MessageBoxW
  // returns when it fails, lets the start continue.
  if (box(0, std::string(kMissingText), std::string(kMissingTitle), kMbYesNoWarning) != kIdYes) return false;
  try {
#if defined(_WIN32)
    const UrlOpener& opener = open_url ? open_url : UrlOpener(system_open_url);
#else
    const UrlOpener& opener = open_url;
#endif
    // Off Windows the opener may be empty; the page is then skipped but the answer is still to
    // quit.
    if (opener) opener(std::string(download_url));
  } catch (...) {
    // The user asked to leave: quit even when the page cannot be shown.
  }
  return true;
}

}  // namespace vesk::windows
