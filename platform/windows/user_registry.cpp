/*
 * Reads and writes values and keys below HKEY_CURRENT_USER through advapi32 functions looked up by
 * name. Methods take UTF-8 text, turn it into wide strings for the call and close the handles they
 * open before they return, so the object holds no state between calls. Writing goes through
 * created_key, which makes a missing key first; reading never creates one. Refused writes throw
 * OsError with the key and the status, while failed reads come back as nothing or false.
 */
#include "platform/windows/user_registry.h"

#include <string>

#include "platform/windows/com_call.h"

#if defined(_WIN32)
#include <windows.h>

#include "platform/windows/system_library.h"
#include "platform/windows/utf16.h"
#include "platform/windows/webview_runtime.h"
#endif

namespace vesk::windows {

#if defined(_WIN32)
namespace {

using CreateKeyFn = LSTATUS(WINAPI*)(HKEY, const wchar_t*, DWORD, wchar_t*, DWORD, REGSAM, SECURITY_ATTRIBUTES*, HKEY*,
                                     DWORD*);
using OpenKeyFn = LSTATUS(WINAPI*)(HKEY, const wchar_t*, DWORD, REGSAM, HKEY*);
using CloseKeyFn = LSTATUS(WINAPI*)(HKEY);
using SetValueFn = LSTATUS(WINAPI*)(HKEY, const wchar_t*, DWORD, DWORD, const BYTE*, DWORD);
using DeleteKeyValueFn = LSTATUS(WINAPI*)(HKEY, const wchar_t*, const wchar_t*);
using GetValueFn = LSTATUS(WINAPI*)(HKEY, const wchar_t*, const wchar_t*, DWORD, DWORD*, void*, DWORD*);
using EnumKeyFn = LSTATUS(WINAPI*)(HKEY, DWORD, wchar_t*, DWORD*, DWORD*, wchar_t*, DWORD*, FILETIME*);
using DeleteKeyFn = LSTATUS(WINAPI*)(HKEY, const wchar_t*);

// Callers keep the result in a local static, so the name is looked up once per function; a lookup
// that throws is tried again at the next call.
template <typename Function>
Function advapi(const char* name) {
  return system_function<Function>("advapi32", name);
}

// Registry functions return their error code directly, so the status is passed in instead of being
// read from GetLastError. A status of 5 ends the text with ": error 5".
OsError registry_error(std::string_view what, std::string_view key, LSTATUS status) {
  return OsError(std::string(what) + " HKEY_CURRENT_USER\\" + std::string(key) + ": error " + std::to_string(status));
}

// An open key, closed when it goes.
class OpenKey {
 public:
  // Takes over the handle. Copying is forbidden because two owners would close the same handle
  // twice.
  explicit OpenKey(HKEY key) : key_(key) {}
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  ~OpenKey() {
    static const auto close = advapi<CloseKeyFn>("RegCloseKey");
    if (key_ != nullptr) close(key_);
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_;
};

// The key, created with its missing parents when needed; throws OsError.
OpenKey created_key(std::string_view key, REGSAM access) {
  static const auto create = advapi<CreateKeyFn>("RegCreateKeyExW");
  HKEY made = nullptr;
  // An existing key is opened and its contents are left alone. The caller names the access it
  // needs, and a key that refuses that access fails here, before anything is written.
  LSTATUS status = create(HKEY_CURRENT_USER, to_wide(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                          &made, nullptr);
  if (status != ERROR_SUCCESS) throw registry_error("cannot create", key, status);
  return OpenKey{made};
}

class SystemUserRegistry : public UserRegistry {
 public:
  // The returned handle is not kept, so it is closed at the end of this statement.
  void create_key(std::string_view key) override { created_key(key, KEY_WRITE); }

  void set_text(std::string_view key, std::string_view name, std::string_view value) override {
    static const auto set = advapi<SetValueFn>("RegSetValueExW");
    OpenKey open = created_key(key, KEY_SET_VALUE);
    std::wstring text = to_wide(value);
    // The size is in bytes and includes the closing NUL, as REG_SZ data should: "abc" gives (3 +
    // 1) * 2 = 8.
    auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    LSTATUS status =
        set(open.get(), to_wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), bytes);
    if (status != ERROR_SUCCESS) throw registry_error("cannot write " + std::string(name) + " in", key, status);
  }

  bool delete_value(std::string_view key, std::string_view name) override {
    static const auto remove = advapi<DeleteKeyValueFn>("RegDeleteKeyValueW");
    LSTATUS status = remove(HKEY_CURRENT_USER, to_wide(key).c_str(), to_wide(name).c_str());
    // A missing key and a missing value give different codes in the system; both mean there was
    // nothing to remove.
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) return false;
    if (status != ERROR_SUCCESS) throw registry_error("cannot delete " + std::string(name) + " in", key, status);
    return true;
  }

  std::optional<std::string> read_text(std::string_view key, std::string_view name) const override {
    return system_registry_value("HKEY_CURRENT_USER", key, name);
  }

  std::optional<std::uint32_t> read_number(std::string_view key, std::string_view name) const override {
    static const auto get = advapi<GetValueFn>("RegGetValueW");
    DWORD value = 0;
    DWORD bytes = sizeof value;
    // RRF_RT_REG_DWORD makes the system refuse values of another type, so a text value is never
    // read as a number. `bytes` tells it the room in `value`.
    if (get(HKEY_CURRENT_USER, to_wide(key).c_str(), to_wide(name).c_str(), RRF_RT_REG_DWORD, nullptr, &value,
            &bytes) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    return value;
  }

  bool key_exists(std::string_view key) const override {
    static const auto open = advapi<OpenKeyFn>("RegOpenKeyExW");
    HKEY opened = nullptr;
    // A key that exists but refuses read access also counts as absent.
    if (open(HKEY_CURRENT_USER, to_wide(key).c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    OpenKey close_at_end{opened};
    return true;
  }

  // Indexes start at 0, and the end of the list looks the same as any failure. Deleting a subkey
  // while counting up moves the others, so a caller that deletes should not simply go on to the
  // next index.
  std::optional<std::string> subkey(std::string_view key, std::uint32_t index) const override {
    static const auto open = advapi<OpenKeyFn>("RegOpenKeyExW");
    static const auto enumerate = advapi<EnumKeyFn>("RegEnumKeyExW");
    HKEY opened = nullptr;
    if (open(HKEY_CURRENT_USER, to_wide(key).c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &opened) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    OpenKey guard{opened};
    wchar_t name[256];  // the system's limit for a key name, NUL included
    // Counted in characters and used both ways: it goes in as the room, 256 with the NUL, and
    // comes back as the length without it, 5 for "Shell".
    DWORD length = sizeof name / sizeof name[0];
    if (enumerate(guard.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    return from_wide(name, length);
  }

  bool delete_key(std::string_view key) override {
    static const auto remove = advapi<DeleteKeyFn>("RegDeleteKeyW");
    // A missing key gives false as well, so the result does not tell it apart from a key that
    // still has subkeys.
    return remove(HKEY_CURRENT_USER, to_wide(key).c_str()) == ERROR_SUCCESS;
  }
};

}  // namespace

std::unique_ptr<UserRegistry> system_user_registry() { return std::make_unique<SystemUserRegistry>(); }

#else

std::unique_ptr<UserRegistry> system_user_registry() { throw OsError("the user's registry exists only on Windows"); }

#endif

}  // namespace vesk::windows
