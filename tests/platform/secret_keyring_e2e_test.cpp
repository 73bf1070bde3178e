// Secret protection against a real Secret Service: a private D-Bus session
// with gnome-keyring-daemon, and the real secret-tool.
#include <gtest/gtest.h>

#include "platform/process.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
namespace proc = process;
using test::read_file;
using test::TempDir;
using test::write_file;

// Runs `steps` (shell) inside a fresh D-Bus session whose Secret Service is
// an unlocked gnome-keyring-daemon, with HOME and the data root in `home`.
proc::RunResult in_keyring_session(const TempDir& home, const std::string& steps) {
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  write_file(home / "session.sh",
             "printf 'pw' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &\n"
             "daemon=$!\n"
             "trap 'kill $daemon' EXIT\n"
             "for i in $(seq 200); do\n"
             "  dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
             "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true && break\n"
             "  sleep 0.05\n"
             "done\n"
             "set -e\n" +
                 steps);
  proc::SpawnOptions o;
  o.cwd = home.path();
  o.env = {{"HOME", home.path().string()},
           {"XDG_DATA_HOME", (home / "share").string()},
           {"XDG_RUNTIME_DIR", (home / "run").string()},
           {"DISPLAY", std::nullopt},
           {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
           {"TOOL", SECRET_PROTECT_TOOL}};
  return proc::run_capture({"dbus-run-session", "--", "sh", (home / "session.sh").string()}, std::chrono::seconds(60),
                           std::nullopt, o);
}

TEST(SecretKeyringE2E, RoundTripThroughTheSecretService) {
  TempDir home;
  write_file(home / "secret.bin", std::string("cookie\0jar \xff", 12));
  // The tamper flips one bit of byte 20, so the blob differs whatever the byte was.
  const std::string steps = R"sh("$TOOL" protect secret.bin blob
"$TOOL" unprotect blob back
secret-tool lookup application vesk usage session-key > key.hex
b=$(od -An -tu1 -j20 -N1 blob | tr -d ' ')
printf "$(printf '\\%03o' $((b ^ 1)))" | dd of=blob bs=1 seek=20 conv=notrunc 2>/dev/null
"$TOOL" unprotect blob tampered || echo "tampered: $?"
)sh";
  auto r = in_keyring_session(home, steps);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(read_file(home / "back"), read_file(home / "secret.bin"));
  std::string hex = read_file(home / "key.hex");
  EXPECT_EQ(hex.size(), 64u) << hex;
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
  EXPECT_NE(r.out.find("tampered: 2"), std::string::npos) << r.out;
  // The keyring held the key: no key file was made.
  EXPECT_FALSE(fs::exists(home / "share/Vesk/keys"));
}

TEST(SecretKeyringE2E, NoSecretServiceFallsBackToTheKeyFile) {
  TempDir home;
  write_file(home / "secret.bin", "s");
  proc::SpawnOptions o;
  o.env = {{"HOME", home.path().string()},
           {"XDG_DATA_HOME", (home / "share").string()},
           {"DISPLAY", std::nullopt},
           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string()}};
  auto r = proc::run_capture({SECRET_PROTECT_TOOL, "protect", (home / "secret.bin").string(), (home / "blob").string()},
                             std::chrono::seconds(60), std::nullopt, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(fs::file_size(home / "share/Vesk/keys/session.key"), 32u);
  r = proc::run_capture({SECRET_PROTECT_TOOL, "unprotect", (home / "blob").string(), (home / "back").string()},
                        std::chrono::seconds(60), std::nullopt, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(home / "back"), "s");
}

}  // namespace
}  // namespace vesk
