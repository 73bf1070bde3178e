#pragma once
// The current user's registry hive (HKEY_CURRENT_USER) as the desktop layer
// uses it: key paths below the hive, text and number values. An interface so
// the decisions above it run against a fake on Linux.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::windows {

class UserRegistry {
 public:
  virtual ~UserRegistry() = default;
  // Creates the key (and its missing parents) when needed; throws OsError.
  virtual void create_key(std::string_view key) = 0;
  // Writes a REG_SZ value, the key created when missing; throws OsError.
  virtual void set_text(std::string_view key, std::string_view name, std::string_view value) = 0;
  // Removes one value: false when the key or the value is missing; throws
  // OsError when the system refuses.
  virtual bool delete_value(std::string_view key, std::string_view name) = 0;
  // A REG_SZ value; nothing when the key or value is missing or of another type.
  virtual std::optional<std::string> read_text(std::string_view key, std::string_view name) const = 0;
  // A REG_DWORD value; nothing when missing, unreadable or of another type.
  virtual std::optional<std::uint32_t> read_number(std::string_view key, std::string_view name) const = 0;
  // Whether the key can be opened.
  virtual bool key_exists(std::string_view key) const = 0;
  // The name of the key's subkey at `index`; nothing once the enumeration fails.
  virtual std::optional<std::string> subkey(std::string_view key, std::uint32_t index) const = 0;
  // Deletes a key that has no subkeys; false when the system refuses.
  virtual bool delete_key(std::string_view key) = 0;
};

// The real hive (Windows); throws OsError off Windows.
std::unique_ptr<UserRegistry> system_user_registry();

}  // namespace vesk::windows
