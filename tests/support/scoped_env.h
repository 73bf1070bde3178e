#pragma once
// Sets (or unsets) an environment variable for the life of the object and
// restores the previous value afterwards.
#include <filesystem>
#include <optional>
#include <string>

namespace vesk::test {

// Changing the environment while another thread reads it can crash that
// thread (glibc frees the old variable list when setenv adds a name), so a
// ScopedEnv only changes it while the process has a single thread: build it
// before starting servers or threads, and let it go after they end.
//
// Once frozen (by the GUI test programs, before Qt starts its threads), a
// ScopedEnv throws std::logic_error.
void freeze_environment();

class ScopedEnv {
 public:
  // Throws std::logic_error, naming the variable, when the environment is
  // frozen or another thread exists.
  ScopedEnv(std::string name, std::optional<std::string> value);
  // Restores the previous value; records a test failure first when another
  // thread exists then.
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// A user of the test's own under `root`: HOME is <root>/home and TMPDIR
// <root>/tmp (both created), XDG_CONFIG_HOME is unset and no keyring is
// reachable, so that nothing reads or writes the real user's browsers,
// settings or secrets.
class PrivateUserEnv {
 public:
  explicit PrivateUserEnv(const std::filesystem::path& root);

 private:
  ScopedEnv home_;
  ScopedEnv xdg_config_;
  ScopedEnv tmpdir_;
  ScopedEnv no_keyring_;
};

}  // namespace vesk::test
