/*
 * Keeps short-lived files in folders that only their owner can enter, and clears away those left
 * by dead processes. A PrivateTempDir owns one folder from mkdtemp until its destructor removes
 * it; the process id placed in the folder's name is what the stale sweep later reads back and
 * tests.
 */
#include "app/core/private_temp.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "app/core/file_bytes.h"
#include "app/core/regex.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_errno(const std::string& what, const fs::path& path, int err) {
  throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

}  // namespace

std::string random_hex_digits(std::size_t digits) {
  // Two digits come from each byte, rounded up: 5 digits take 3 bytes, giving 6 characters that
  // the resize cuts to 5.
  std::vector<unsigned char> raw((digits + 1) / 2);
  if (!raw.empty() && RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
    throw std::runtime_error("The random generator failed");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  out.resize(digits);
  return out;
}

int remove_stale_run_folders(const fs::path& temp_dir) {
  // Nine digits at most keep the number within pid_t. A name such as "vesk_abc_1234-a1B2c3" yields
  // 1234.
  static const Regex run_folder("^vesk_(?:[a-z]+_)*([0-9]{1,9})-[A-Za-z0-9]{6}$");
  int removed = 0;
  std::error_code ec;
  fs::directory_iterator it(temp_dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    std::string name = path.filename().string();
    auto m = run_folder.full_match(name);
    if (!m) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    pid_t pid = static_cast<pid_t>(std::stol(m->str(1)));
    // Signal 0 only probes. Just ESRCH proves the process gone; EPERM means it exists under
    // another user.
    if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to judge
    std::error_code remove_ec;
    // On failure remove_all returns the largest count, so the error code must be checked as well.
    if (fs::remove_all(path, remove_ec) > 0 && !remove_ec) ++removed;
  }
  return removed;
}

PrivateTempDir::PrivateTempDir(std::string_view prefix)
    : PrivateTempDir(fs::temp_directory_path(), std::string(prefix) + std::to_string(::getpid()) + "-") {}

PrivateTempDir::PrivateTempDir(const fs::path& parent, std::string_view prefix) {
  // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string.
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw_errno("Cannot create a private temporary folder", pattern, errno);
  path_ = pattern;
}

PrivateTempDir::~PrivateTempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// The source is emptied so that its destructor returns early and leaves the folder to the new
// owner.
PrivateTempDir::PrivateTempDir(PrivateTempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

PrivateTempDir& PrivateTempDir::operator=(PrivateTempDir&& other) noexcept {
  if (this != &other) {
    this->~PrivateTempDir();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

fs::path PrivateTempDir::write_file(std::string_view name, std::string_view bytes) const {
  fs::path file = path_ / std::string(name);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw_errno("Cannot create a private file", file, errno);
  int err = 0;
  if (!write_all(fd, bytes)) err = errno;
  // close can report a delayed write error, so it counts as a failure too; the first error is the
  // one kept.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(file.c_str());
    throw_errno("Cannot write a private file", file, err);
  }
  return file;
}

}  // namespace vesk
