#pragma once
// Platform identity: where the user's data lives on this system, and the
// protection of stored secrets under a per-user key.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/json.h"

namespace vesk::identity {

inline constexpr bool kIsWindows = false;

// "$XDG_DATA_HOME/Vesk" when XDG_DATA_HOME is set and not empty (used as
// given, not expanded), else "<home>/.local/share/Vesk". Not created here.
std::filesystem::path data_root(const std::filesystem::path& home);

// The shell's Desktop folder where the system names one; never on Linux.
std::optional<std::filesystem::path> desktop_dir();
// {"release", "build"} where the system reports them; {} on Linux.
Json os_version();
// A registry value; there is no registry on Linux.
std::optional<std::string> reg_value(std::string_view root, std::string_view key, std::string_view name);

// ---- secret protection ----
// A protected blob is "VK1", a 16-byte nonce, the secret XOR an HMAC-SHA256
// keystream, and an HMAC-SHA256 tag over all of that (51 + n bytes). The key
// is 32 random bytes per user, kept in the desktop keyring (through
// secret-tool) or, when the keyring cannot be used, in
// <data root>/keys/session.key (0600, folder 0700).

inline constexpr std::string_view kBlobHeader = "VK1";
inline constexpr std::size_t kNonceBytes = 16;
inline constexpr std::size_t kTagBytes = 32;
inline constexpr std::size_t kKeyBytes = 32;
// Attributes of the keyring item, in the order secret-tool takes them.
inline constexpr std::string_view kKeyringAttributes[] = {"application", "vesk", "usage", "session-key"};

// The first n bytes of HMAC-SHA256(key, label | nonce | counter) blocks.
std::string keystream(std::string_view key, std::string_view nonce, std::size_t n);

struct KeyStoreOptions {
  std::filesystem::path home;                         // the key folder derives from it
  std::string secret_tool = "secret-tool";            // looked up on PATH
  std::chrono::milliseconds keyring_timeout{15'000};  // per secret-tool run
};

// The key of one process, fetched once (keyring first, then the key file)
// under a lock so that every caller uses the same key.
class SecretProtector {
 public:
  explicit SecretProtector(KeyStoreOptions options);

  // protect: the blob of `data`. Unprotect: the secret of the blob, or
  // nothing when it is malformed or altered. Nothing in both directions
  // when no key can be obtained (the next call tries again).
  std::optional<std::string> protect_secret(std::string_view data, bool protect);

  // The key in use: fetched on the first call, the same afterwards. Public
  // for the tests, which check where it comes from.
  std::optional<std::string> user_key();

 private:
  // The keyring's key. A new key is made and stored only when the lookup ran
  // cleanly and found no item; any other failure (locked keyring, no Secret
  // Service, time-out) gives nothing and leaves the keyring alone.
  std::optional<std::string> key_from_keyring();
  // The key file's key, made (or replaced when its length is wrong) as needed.
  std::optional<std::string> key_from_file();
  std::filesystem::path key_folder() const;

  KeyStoreOptions options_;
  std::mutex mutex_;
  std::optional<std::string> cached_key_;
};

// The process's protector, for the user's home folder.
std::optional<std::string> protect_secret(std::string_view data, bool protect);

}  // namespace vesk::identity
