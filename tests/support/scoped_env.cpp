#include "tests/support/scoped_env.h"

#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace vesk::test {

namespace {
std::atomic<bool> g_frozen{false};
}  // namespace

void freeze_environment() { g_frozen = true; }

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (g_frozen) throw std::logic_error("ScopedEnv(" + name_ + ") while other threads run: set it before they start");
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) ::setenv(name_.c_str(), value->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (previous_) ::setenv(name_.c_str(), previous_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

PrivateUserEnv::PrivateUserEnv(const std::filesystem::path& root)
    : home_("HOME", (root / "home").string()),
      xdg_config_("XDG_CONFIG_HOME", std::nullopt),
      tmpdir_("TMPDIR", (root / "tmp").string()),
      no_keyring_("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent") {
  std::filesystem::create_directories(root / "home");
  std::filesystem::create_directories(root / "tmp");
}

}  // namespace vesk::test
