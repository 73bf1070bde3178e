/*
 * Checks how a user's 32-byte key is found or made, and how that key turns a secret into a blob
 * and back. The tests build a SecretProtector over a temporary home. Given a secret-tool path that
 * does not exist, it falls back to a key file under that home; given the script from
 * fake_secret_tool, it talks to a pretend keyring whose logged calls the test then reads. A blob
 * is "VK1", a 16-byte nonce, the ciphertext and a 32-byte tag. A protector fetches its key once,
 * so a test that changes the stored key needs a second protector to see it.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>

#include <thread>

#include "platform/identity.h"
#include "tests/support/file_modes.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vesk::identity {
namespace {

namespace fs = std::filesystem;
using test::mode_of;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// 64 digits for 32 bytes. The "found" case writes the first half in upper case and expects the
// same bytes, so decoding must accept both cases.
const std::string kHexKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// A stand-in secret-tool: `lookup` runs the given shell text, `store` keeps
// its input in "stored" and exits with `store_rc`; every call is logged.
fs::path fake_secret_tool(const TempDir& dir, const std::string& lookup, int store_rc = 0,
                          const std::string& store_extra = "") {
  // The script finds its own folder through $0, so "calls" and "stored" land in bin, next to it.
  fs::path tool = dir / "bin" / "secret-tool";
  // The call is logged before the branch runs, so even a lookup that crashes or hangs leaves its
  // line. `store_extra` is pasted right before `cat` and must end with its own semicolon.
  write_file(tool,
             "#!/bin/sh\n"
             "d=$(dirname \"$0\")\n"
             "echo \"$*\" >> \"$d/calls\"\n"
             "case \"$1\" in\n"
             "  lookup) " +
                 lookup +
                 " ;;\n"
                 "  store) " +
                 store_extra + " cat > \"$d/stored\"; exit " + std::to_string(store_rc) +
                 " ;;\n"
                 "esac\n");
  fs::permissions(tool, fs::perms::owner_all);
  return tool;
}

// The 500 ms limit must stay well under the 5 s sleep of the "time-out" case and above the 0.2 s
// store of the thread test.
KeyStoreOptions options(const TempDir& home, const fs::path& tool) {
  return KeyStoreOptions{home.path(), tool.string(), std::chrono::milliseconds(500)};
}

class SecretProtection : public ::testing::Test {
 protected:
  // Without this, a value set in the developer's environment would move the key folder away from
  // key_file().
  ScopedEnv xdg{"XDG_DATA_HOME", std::nullopt};
  TempDir home;
  fs::path key_file() const { return home / ".local/share/Vesk/keys/session.key"; }
};

TEST_F(SecretProtection, BlobRoundTripsAndRefusesTampering) {
  SecretProtector p(options(home, "/nonexistent/secret-tool"));
  // The sizes sit around the 32-byte keystream block: nothing, one byte, exactly one block, one
  // byte into the second, and many blocks.
  for (std::size_t n : {0u, 1u, 32u, 33u, 1000u}) {
    std::string secret(n, '\0');
    for (std::size_t i = 0; i < n; ++i) secret[i] = static_cast<char>(i * 7 + 1);
    auto blob = p.protect_secret(secret, true);
    ASSERT_TRUE(blob);
    // 51 = 3 bytes of "VK1" + 16 of nonce + 32 of tag; the ciphertext is as long as the secret.
    EXPECT_EQ(blob->size(), 51 + n);
    EXPECT_TRUE(blob->starts_with("VK1"));
    auto back = p.protect_secret(*blob, false);
    ASSERT_TRUE(back) << n;  // an empty secret comes back empty, not as nothing
    EXPECT_EQ(*back, secret);
  }
  auto a = p.protect_secret("same", true), b = p.protect_secret("same", true);
  EXPECT_NE(*a, *b);  // a fresh nonce each time

  std::string blob = *p.protect_secret("hello", true);
  // "hello" gives 56 bytes, so 448 single-bit changes, which reach the prefix, the nonce, the
  // ciphertext and the tag alike.
  for (std::size_t bit = 0; bit < blob.size() * 8; ++bit) {
    std::string changed = blob;
    changed[bit / 8] = static_cast<char>(changed[bit / 8] ^ (1 << (bit % 8)));
    EXPECT_FALSE(p.protect_secret(changed, false)) << "bit " << bit;
  }
  EXPECT_FALSE(p.protect_secret(blob.substr(0, blob.size() - 1), false));
  // 50 bytes is one less than the blob of an empty secret, the shortest there is.
  EXPECT_FALSE(p.protect_secret(std::string(50, 'V'), false));
  EXPECT_FALSE(p.protect_secret("", false));
}

// Returns the 32 raw bytes, not hexadecimal, so that one result can serve as the key of the next
// call, as the tag needs.
std::string reference_hmac(std::string_view key, std::string_view message) {
  unsigned char out[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), out, &len);
  return std::string(reinterpret_cast<const char*>(out), len);
}

// The layout stored blobs depend on, checked against OpenSSL's one-shot HMAC:
// keystream block i = HMAC(K, "str" | nonce | i as 8 bytes big-endian), and
// tag = HMAC(HMAC(K, "mac"), "VK1" | nonce | ciphertext).
TEST_F(SecretProtection, FixedBlobLayout) {
  std::string key(32, '\x01'), nonce(16, '\x02');
  // The length is given because the literal starts with a NUL; without it the string would be
  // empty.
  std::string counter1("\0\0\0\0\0\0\0\x01", 8);
  EXPECT_EQ(keystream(key, nonce, 64).substr(32), reference_hmac(key, "str" + nonce + counter1));

  SecretProtector p(options(home, "/nonexistent/secret-tool"));
  std::string blob = *p.protect_secret("secret", true);
  // Read only after the first protection, when the key file is there to be read.
  std::string k = read_file(key_file());
  // All but the tag: 3 + 16 + 6 = 25 bytes of the 57.
  std::string body = blob.substr(0, blob.size() - 32);
  EXPECT_EQ(blob.substr(blob.size() - 32), reference_hmac(reference_hmac(k, "mac"), body));
  // Skips "VK1", takes the nonce, and uses counter 0 for the first block, which is enough for six
  // bytes.
  std::string stream = reference_hmac(k, "str" + blob.substr(3, 16) + std::string(8, '\0'));
  // The ciphertext starts at 3 + 16 = 19, and XOR with the keystream gives the secret back.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(static_cast<char>(blob[19 + i] ^ stream[i]), "secret"[i]);
}

TEST_F(SecretProtection, KeystreamBlocks) {
  std::string key(32, 'k'), nonce(16, 'n');
  EXPECT_EQ(keystream(key, nonce, 0), "");
  std::string two = keystream(key, nonce, 64);
  EXPECT_EQ(keystream(key, nonce, 32), two.substr(0, 32));
  EXPECT_EQ(keystream(key, nonce, 33), two.substr(0, 33));
  // Equal blocks would mean the counter is ignored, and long secrets would be masked with a
  // repeating pattern.
  EXPECT_NE(two.substr(0, 32), two.substr(32));
  EXPECT_NE(keystream(key, std::string(16, 'm'), 32), two.substr(0, 32));
}

TEST_F(SecretProtection, KeyFileWithoutKeyring) {
  ScopedEnv documents("VESK_DATA_DIR", (home / "elsewhere").string());  // moves nothing here
  std::string blob;
  {
    // The inner scope ends this protector before the second starts, so the key can only pass
    // between them through the disk.
    SecretProtector first(options(home, "/nonexistent/secret-tool"));
    blob = *first.protect_secret("cookie jar", true);
  }
  ASSERT_TRUE(fs::exists(key_file()));
  EXPECT_EQ(fs::file_size(key_file()), 32u);
  EXPECT_EQ(mode_of(key_file()), 0600u);
  EXPECT_EQ(mode_of(key_file().parent_path()), 0700u);
  // Another process finds the same key.
  SecretProtector second(options(home, "/nonexistent/secret-tool"));
  EXPECT_EQ(second.protect_secret(blob, false), "cookie jar");
}

TEST_F(SecretProtection, KeyFileOfWrongLengthIsReplaced) {
  // Empty, one byte short and one byte long: only exactly 32 bytes count as a key.
  for (std::size_t length : {0u, 31u, 33u}) {
    TempDir local;
    SecretProtector before(options(local, "/nonexistent/secret-tool"));
    std::string blob = *before.protect_secret("x", true);
    fs::path file = local / ".local/share/Vesk/keys/session.key";
    write_file(file, std::string(length, 'z'));
    // Opened to everyone, so the 0600 expected below shows that the replacement also tightens the
    // mode.
    fs::permissions(file, fs::perms::all);
    SecretProtector after(options(local, "/nonexistent/secret-tool"));
    // The blob was made under the replaced key, so its tag no longer matches.
    EXPECT_FALSE(after.protect_secret(blob, false)) << length;
    EXPECT_EQ(fs::file_size(file), 32u);
    EXPECT_EQ(mode_of(file), 0600u);
  }
}

TEST_F(SecretProtection, KeyFolderFollowsXdgDataHome) {
  ScopedEnv set("XDG_DATA_HOME", (home / "xdg").string());
  SecretProtector p(options(home, "/nonexistent/secret-tool"));
  ASSERT_TRUE(p.protect_secret("x", true));
  EXPECT_TRUE(fs::exists(home / "xdg/Vesk/keys/session.key"));
  EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(SecretProtection, KeyringAnswers) {
  struct Case {
    std::string name;
    std::string lookup;  // shell text run for "lookup"
    int store_rc;
    bool stores;       // a new key goes to the keyring
    bool keyring_key;  // the key in use comes from the keyring
  };
  // A silent "exit 1" means the item is missing, so a new key is offered to the keyring; the same
  // status with a message on stderr means the keyring cannot be used, and nothing is stored. A
  // value of the wrong length is replaced in the keyring, but 64 characters that are not
  // hexadecimal lead to the key file.
  const Case cases[] = {
      {"found", "printf '%s' " + std::string("00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff"), 0,
       false, true},
      {"found with a line end", "echo " + kHexKey, 0, false, true},
      {"no such item", "exit 1", 0, true, true},
      {"no such item, store fails", "exit 1", 1, true, false},
      {"stored value of another length", "printf abc", 0, true, true},
      {"64 characters that are not hexadecimal", "printf '%064d' 0 | tr 0 g", 0, false, false},
      {"no Secret Service", "echo 'secret-tool: Cannot autolaunch D-Bus without X11 $DISPLAY' >&2; exit 1", 0, false,
       false},
      {"locked keyring", "echo 'secret-tool: Cannot prompt' >&2; exit 1", 0, false, false},
      {"crashed client", "kill -SEGV $$", 0, false, false},
      {"time-out", "sleep 5", 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir local;
    fs::path tool = fake_secret_tool(local, c.lookup, c.store_rc);
    SecretProtector p(options(local, tool));
    auto key = p.user_key();
    ASSERT_TRUE(key);
    std::string calls = read_file(tool.parent_path() / "calls");
    EXPECT_TRUE(calls.starts_with("lookup application vesk usage session-key\n")) << calls;
    bool stored = calls.find("store --label=Vesk application vesk usage session-key") != std::string::npos;
    EXPECT_EQ(stored, c.stores) << calls;
    bool from_file = fs::exists(local / ".local/share/Vesk/keys/session.key");
    // The key file exists exactly when the keyring did not supply the key, so no second copy is
    // left on disk.
    EXPECT_EQ(from_file, !c.keyring_key);
    if (stored) {
      std::string hex = read_file(tool.parent_path() / "stored");
      EXPECT_EQ(hex.size(), 64u);
      EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    }
    // Picks cases by the start of their name; a renamed "found" case would silently lose this
    // check.
    if (c.name.starts_with("found")) {
      std::string expected;
      for (std::size_t i = 0; i < kHexKey.size(); i += 2)
        expected += static_cast<char>(std::stoi(kHexKey.substr(i, 2), nullptr, 16));
      EXPECT_EQ(*key, expected);
    }
    // The key is fetched once per process.
    p.user_key();
    EXPECT_EQ(read_file(tool.parent_path() / "calls"), calls);
  }
}

TEST_F(SecretProtection, FirstFetchOnEightThreadsMakesOneKey) {
  // The lookup finds nothing, and the slow store keeps the first fetch unfinished while the other
  // threads arrive.
  fs::path tool = fake_secret_tool(home, "exit 1", 0, "sleep 0.2;");
  SecretProtector p(options(home, tool));
  // Sized before the threads start: each writes its own element, so no lock is needed.
  std::vector<std::string> blobs(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { blobs[i] = p.protect_secret("s" + std::to_string(i), true).value_or(""); });
  for (auto& t : threads) t.join();
  std::string calls = read_file(tool.parent_path() / "calls");
  EXPECT_EQ(calls,
            "lookup application vesk usage session-key\n"
            "store --label=Vesk application vesk usage session-key\n");
  // A failed protection left an empty string, which is refused here, and a blob made under another
  // key would fail too.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p.protect_secret(blobs[i], false), "s" + std::to_string(i));
}

TEST(PlatformIdentity, LinuxAnswers) {
  EXPECT_FALSE(desktop_dir());
  EXPECT_EQ(os_version(), Json::object());
  EXPECT_FALSE(reg_value("HKLM", "Software", "x"));
}

}  // namespace
}  // namespace vesk::identity
