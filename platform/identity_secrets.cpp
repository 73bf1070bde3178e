// Secret protection: an encrypt-then-MAC blob built on HMAC-SHA256 alone,
// under one random key per user.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <stdexcept>

#include "app/core/folders.h"
#include "app/core/text.h"
#include "platform/identity.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace vesk::identity {
namespace {

// Fixed for good: every stored blob depends on them.
constexpr std::string_view kMacLabel = "mac";
// Both labels are hashed under the same user key; their different text keeps the derived tag key
// apart from the keystream blocks.
constexpr std::string_view kStreamLabel = "str";

// HMAC-SHA256 under one key for many messages: the key is set up once and
// each message starts from a copy of that state.
class KeyedHmac {
 public:
  explicit KeyedHmac(std::string_view key) {
    mac_ = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    base_ = mac_ ? EVP_MAC_CTX_new(mac_) : nullptr;
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
    if (!base_ || EVP_MAC_init(base_, reinterpret_cast<const unsigned char*>(key.data()), key.size(), params) != 1)
      throw std::runtime_error("HMAC-SHA256 is not available");
  }
  ~KeyedHmac() {
    EVP_MAC_CTX_free(base_);
    EVP_MAC_free(mac_);
  }
  KeyedHmac(const KeyedHmac&) = delete;
  KeyedHmac& operator=(const KeyedHmac&) = delete;

  // Appends the 32-byte tag of `message` to `out`.
  void append(std::string_view message, std::string& out) const {
    // Finishing a context uses it up, so the work is done on a copy and base_ stays ready for the
    // next message.
    std::unique_ptr<EVP_MAC_CTX, void (*)(EVP_MAC_CTX*)> ctx(EVP_MAC_CTX_dup(base_), EVP_MAC_CTX_free);
    unsigned char tag[EVP_MAX_MD_SIZE];
    size_t len = 0;
    if (!ctx ||
        EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        EVP_MAC_final(ctx.get(), tag, &len, sizeof tag) != 1)
      throw std::runtime_error("HMAC-SHA256 failed");
    out.append(reinterpret_cast<const char*>(tag), len);
  }

 private:
  EVP_MAC* mac_ = nullptr;
  EVP_MAC_CTX* base_ = nullptr;
};

std::string hmac_sha256(std::string_view key, std::string_view message) {
  std::string out;
  KeyedHmac(key).append(message, out);
  return out;
}

// Gives nothing when the generator fails, so that callers stop instead of going on with a key or
// nonce of zero bytes.
std::optional<std::string> random_bytes(std::size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) return std::nullopt;
  return out;
}

// `stream` must be at least as long as `data`. Applying the same stream twice restores the input,
// so this one function serves both directions.
std::string xor_bytes(std::string_view data, std::string_view stream) {
  std::string out(data);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ stream[i]);
  return out;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: a negative char would shift to a negative index. The byte 0xA7
  // becomes "a7".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0x0F];
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

// key_from_file treats the outcomes differently: a file of the wrong length is replaced, an
// unreadable one is kept.
enum class KeyFile { Key, WrongLength, Unreadable };

// Reads `file`, which holds a key when it is exactly kKeyBytes long.
KeyFile read_key_file(const fs::path& file, std::string& key) {
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return KeyFile::Unreadable;
  // One byte more than a key, so that a longer file shows up as 33 bytes instead of passing as a
  // key cut to 32.
  std::array<char, kKeyBytes + 1> buf{};
  std::size_t size = 0;
  ssize_t n = 0;
  // Short reads and interrupted calls go round again; the loop ends at the end of the file, at a
  // full buffer or on a real error, which leaves n negative for the check below.
  while (size < buf.size() && ((n = ::read(fd, buf.data() + size, buf.size() - size)) > 0 || (n < 0 && errno == EINTR)))
    if (n > 0) size += static_cast<std::size_t>(n);
  ::close(fd);
  if (n < 0) return KeyFile::Unreadable;
  if (size != kKeyBytes) return KeyFile::WrongLength;
  key.assign(buf.data(), kKeyBytes);
  return KeyFile::Key;
}

// Creates `file` afresh (0600, never through a link) holding `key`.
bool write_new_key_file(const fs::path& file, std::string_view key) {
  // O_EXCL makes this fail when the file already exists, so of two processes creating it at once
  // only one writes its key.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  // close comes first in the expression so that the descriptor is released even after a failed
  // write.
  ok = ::close(fd) == 0 && ok;
  return ok && ::chmod(file.c_str(), 0600) == 0;
}

}  // namespace

// Each block is the HMAC of the label, the nonce and a block counter. For n = 40, counters 0 and 1
// give 64 bytes, which are cut to 40; n = 0 gives an empty string.
std::string keystream(std::string_view key, std::string_view nonce, std::size_t n) {
  KeyedHmac hmac(key);
  std::string out;
  out.reserve(n + 32);
  std::string message(kStreamLabel);
  message.append(nonce);
  const std::size_t counter_at = message.size();
  message.resize(counter_at + 8);
  for (std::uint64_t i = 0; out.size() < n; ++i) {
    // The counter is written with its highest byte first: block 258 ends in the bytes 01 02 after
    // six zeros. Only these eight bytes change between blocks.
    for (int k = 0; k < 8; ++k) message[counter_at + k] = static_cast<char>((i >> (56 - 8 * k)) & 0xFF);
    hmac.append(message, out);
  }
  out.resize(n);
  return out;
}

SecretProtector::SecretProtector(KeyStoreOptions options) : options_(std::move(options)) {}

fs::path SecretProtector::key_folder() const { return data_root(options_.home) / "keys"; }

std::optional<std::string> SecretProtector::user_key() {
  // Held during the whole fetch, secret-tool runs included, so a second caller waits for the first
  // one's key instead of making another.
  std::lock_guard lock(mutex_);
  if (cached_key_) return cached_key_;
  std::optional<std::string> key = key_from_keyring();
  if (!key || key->empty()) key = key_from_file();
  if (key && !key->empty()) cached_key_ = key;
  return cached_key_;
}

std::optional<std::string> SecretProtector::key_from_keyring() {
  namespace proc = process;
  auto tool = proc::which(options_.secret_tool);
  if (!tool) return std::nullopt;
  std::vector<std::string> lookup{tool->string(), "lookup"};
  lookup.insert(lookup.end(), std::begin(kKeyringAttributes), std::end(kKeyringAttributes));
  try {
    proc::RunResult found = proc::run_capture(lookup, options_.keyring_timeout);
    if (found.timed_out) return std::nullopt;
    std::string value = trim(found.out);
    // A stored key is 64 hex digits. If one of them is not a hex digit, from_hex gives nothing and
    // user_key turns to the key file, with the keyring item left as it is.
    if (found.exit_code == 0 && value.size() == 2 * kKeyBytes) return from_hex(value);
    // secret-tool says "no such item" by exiting 1 without a word; anything
    // else is a keyring that cannot answer now, whose key must not be replaced.
    bool no_item = found.exit_code == 1 && found.out.empty() && trim(found.err).empty();
    if (found.exit_code != 0 && !no_item) return std::nullopt;

    auto key = random_bytes(kKeyBytes);
    if (!key) return std::nullopt;
    std::vector<std::string> store{tool->string(), "store", "--label=Vesk"};
    store.insert(store.end(), std::begin(kKeyringAttributes), std::end(kKeyringAttributes));
    // The key is handed over apart from the argument list, which other processes could read, and
    // as hex text, the form the lookup above expects.
    proc::RunResult stored = proc::run_capture(store, options_.keyring_timeout, to_hex(*key));
    // A key that was not stored must not be used: it would be lost with this process, and the
    // blobs made under it could not be opened again.
    if (stored.timed_out || stored.exit_code != 0) return std::nullopt;
    return key;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> SecretProtector::key_from_file() {
  fs::path folder = key_folder();
  fs::path file = folder / "session.key";
  std::error_code ec;
  fs::create_directories(folder, ec);
  // create_directories leaves the mode of an existing folder alone, so the mode is set each time.
  if (ec || ::chmod(folder.c_str(), 0700) != 0) return std::nullopt;
  std::string held;
  // symlink_status looks at the link itself. A link in the key's place therefore counts as
  // existing, and read_key_file, which does not follow it, reports it as unreadable.
  if (fs::exists(fs::symlink_status(file, ec))) {
    // An unreadable file is left alone; only one of the wrong length is replaced.
    switch (read_key_file(file, held)) {
      case KeyFile::Key: return held;
      case KeyFile::Unreadable: return std::nullopt;
      case KeyFile::WrongLength:
        // The old file has to go first, since write_new_key_file refuses an existing one.
        if (::unlink(file.c_str()) != 0) return std::nullopt;
    }
  }
  auto key = random_bytes(kKeyBytes);
  if (!key) return std::nullopt;
  if (write_new_key_file(file, *key)) return key;
  // Another process made the file in between: use its key.
  if (read_key_file(file, held) == KeyFile::Key) return held;
  return std::nullopt;
}

// Protecting a 5-byte secret gives 3 + 16 + 5 + 32 = 56 bytes. A fresh nonce is drawn on each
// call, so the same secret yields a different blob each time.
std::optional<std::string> SecretProtector::protect_secret(std::string_view data, bool protect) {
  std::optional<std::string> key = user_key();
  if (!key) return std::nullopt;
  std::string mac_key = hmac_sha256(*key, kMacLabel);
  if (protect) {
    auto nonce = random_bytes(kNonceBytes);
    if (!nonce) return std::nullopt;
    std::string body(kBlobHeader);
    body += *nonce;
    body += xor_bytes(data, keystream(*key, *nonce, data.size()));
    // The tag covers the header, the nonce and the ciphertext, so a change to any of them is
    // noticed when the blob is opened.
    return body + hmac_sha256(mac_key, body);
  }
  const std::size_t header = kBlobHeader.size() + kNonceBytes;
  // The shortest valid blob, that of an empty secret, has 51 bytes. The size check also keeps the
  // subtractions below from wrapping around.
  if (data.size() < header + kTagBytes || !data.starts_with(kBlobHeader)) return std::nullopt;
  std::string_view body = data.substr(0, data.size() - kTagBytes);
  std::string_view tag = data.substr(data.size() - kTagBytes);
  std::string expected = hmac_sha256(mac_key, body);
  // The tag is checked before anything is decrypted, and with a comparison whose duration does not
  // tell how many bytes matched.
  if (CRYPTO_memcmp(expected.data(), tag.data(), kTagBytes) != 0) return std::nullopt;
  std::string_view nonce = body.substr(kBlobHeader.size(), kNonceBytes);
  std::string_view ciphertext = body.substr(header);
  return xor_bytes(ciphertext, keystream(*key, nonce, ciphertext.size()));
}

std::optional<std::string> protect_secret(std::string_view data, bool protect) {
  // Never destroyed: detached threads may protect while the process exits.
  static auto* protector = new SecretProtector(KeyStoreOptions{home_dir()});
  return protector->protect_secret(data, protect);
}

}  // namespace vesk::identity
