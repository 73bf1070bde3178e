/*
 * Installs a zip as an extension folder by way of two sibling folders. install_extension_zip first
 * settles what an earlier run left behind, then extract_all lists and tests the entries in one
 * pass and writes them in a second, so a refused name or size stops it before an entry is written.
 * Once the fresh folder shows the wanted version, renames swap it in, and WorkFolders clears the
 * siblings on the way out. Errors from libzip surface as ExtensionZipError, those of the file
 * system as filesystem_error.
 */
#include "app/extension/extension_zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/extension/build_tracking.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

// zip_discard closes the archive without writing changes back, which is enough for one opened
// read-only.
struct ZipDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipDiscard>;

ZipHandle open_zip(const fs::path& path) {
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    std::string message = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw ExtensionZipError(message);
  }
  return ZipHandle(z);
}

// Removes a folder and its content, ignoring every error.
void remove_quietly(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Removes the work folders on every way out.
class WorkFolders {
 public:
  WorkFolders(fs::path fresh, fs::path old) : fresh_(std::move(fresh)), old_(std::move(old)) {}
  ~WorkFolders() {
    remove_quietly(fresh_);
    if (keep_old_) return;
    remove_quietly(old_);
  }
  WorkFolders(const WorkFolders&) = delete;
  WorkFolders& operator=(const WorkFolders&) = delete;
  // The previous folder could not be put back: its only copy stays.
  void keep_old() { keep_old_ = true; }

 private:
  fs::path fresh_, old_;
  bool keep_old_ = false;
};

// For entries made on Unix the upper 16 bits of the attributes hold the file mode. A symbolic link
// of mode 0120777 has the type bits 0120000 and is refused, while 0100644 is a regular file and
// passes. A mode without type bits passes too; an entry whose attributes can't be read is refused.
bool is_plain_entry(zip_t* z, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(z, index, 0, &opsys, &attributes) != 0) return false;
  if (opsys != ZIP_OPSYS_UNIX) return true;
  mode_t mode = static_cast<mode_t>(attributes >> 16);
  return (mode & S_IFMT) == 0 || S_ISREG(mode) || S_ISDIR(mode);
}

// The extraction target of `name` inside `root`, or nothing when it would
// leave it.
std::optional<fs::path> target_inside(const fs::path& root, const std::string& name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos) return std::nullopt;
  // Normalising resolves ".." by text alone, without looking at the disk. With the root
  // "/d/x.new", "a/../b.js" becomes "/d/x.new/b.js" and passes, while "../b.js" becomes "/d/b.js",
  // whose relative path starts with ".." and is refused.
  fs::path target = (root / name).lexically_normal();
  auto rel = target.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  return target;
}

// Writes the entry's bytes, never more than the `size` the directory gave it.
void write_entry(zip_t* z, zip_uint64_t index, const fs::path& target, std::uint64_t size) {
  fs::create_directories(target.parent_path());
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> in(zip_fopen_index(z, index, 0), zip_fclose);
  if (!in) throw ExtensionZipError(zip_strerror(z));
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. O_TRUNC lets
  // a later entry with the same target replace an earlier one.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) throw fs::filesystem_error("cannot create", target, std::error_code(errno, std::generic_category()));
  std::vector<char> buf(1 << 16);
  for (std::uint64_t written = 0;;) {
    zip_int64_t n = zip_fread(in.get(), buf.data(), buf.size());
    if (n < 0) {
      ::close(fd);
      throw ExtensionZipError(zip_file_strerror(in.get()));
    }
    if (n == 0) break;
    written += static_cast<std::uint64_t>(n);
    // Tested before the write, so the chunk that goes past the stated size doesn't reach the file,
    // and the total that extract_all added up also bounds what is written.
    if (written > size) {
      ::close(fd);
      throw ExtensionZipError("zip entry larger than it says");
    }
    // write may take less than it is offered: if 40000 of 65536 bytes go out, the next round
    // offers the other 25536 from offset 40000.
    for (zip_int64_t off = 0; off < n;) {
      ssize_t w = ::write(fd, buf.data() + off, static_cast<std::size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        // close can change errno, so the cause of the failed write is saved first.
        int err = errno;
        ::close(fd);
        throw fs::filesystem_error("cannot write", target, std::error_code(err, std::generic_category()));
      }
      off += w;
    }
  }
  // Some file systems report a failed write only at close, so its result counts as part of the
  // writing.
  if (::close(fd) != 0)
    throw fs::filesystem_error("cannot write", target, std::error_code(errno, std::generic_category()));
}

struct Entry {
  zip_uint64_t index;
  fs::path target;
  std::uint64_t size;  // as the central directory gives it
};

// The size the directory gives an entry.
std::uint64_t stated_size(zip_t* z, zip_uint64_t index) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, index, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0)
    throw ExtensionZipError(zip_strerror(z));
  return st.size;
}

void extract_all(const fs::path& zip_path, const fs::path& fresh) {
  ZipHandle zip = open_zip(zip_path);
  // The folder need not exist yet: weakly_canonical resolves the part that does and normalises the
  // rest, which gives target_inside a root it can compare by text.
  fs::path root = fs::weakly_canonical(fresh);
  zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  if (count < 0 || static_cast<std::uint64_t>(count) > kExtensionZipMaxEntries)
    throw ExtensionZipError("zip holds too many entries");
  std::vector<Entry> entries;
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(zip.get(), index, 0);
    auto target = name ? target_inside(root, name) : std::nullopt;
    if (!target || !is_plain_entry(zip.get(), index)) throw ExtensionZipError("zip entry outside the folder");
    std::uint64_t size = stated_size(zip.get(), index);
    // total stays at or below the limit, so the subtraction can't wrap, whereas total + size could
    // for a huge stated size. With 90 MiB counted, 10 MiB are left and an entry of 11 MiB is
    // refused.
    if (size > kExtensionZipMaxBytes - total) throw ExtensionZipError("zip too large once extracted");
    total += size;
    entries.push_back(Entry{index, *target, size});
  }
  fs::create_directories(root);
  for (const Entry& entry : entries) {
    std::string name = zip_get_name(zip.get(), entry.index, 0);
    // target_inside has refused empty names, so back() has a character to read. A trailing slash
    // marks a folder entry.
    if (name.back() == '/') fs::create_directories(entry.target);
    else write_entry(zip.get(), entry.index, entry.target, entry.size);
  }
}

}  // namespace

void install_extension_zip(const fs::path& zip_path, const fs::path& ext_dir, const std::string& version) {
  fs::path fresh = ext_dir.string() + ".new";
  fs::path old = ext_dir.string() + ".old";
  // An earlier swap whose rename back failed left the only copy in ".old":
  // it goes back in place before anything is removed (a failure stops here).
  std::error_code state;
  // symlink_status looks at the link itself, so even a dangling link at ext_dir counts as present
  // and keeps the old folder from being renamed over it.
  if (fs::is_directory(old, state) && !fs::exists(fs::symlink_status(ext_dir, state))) fs::rename(old, ext_dir);
  remove_quietly(fresh);
  remove_quietly(old);
  // Created before the extraction, so that a throw from a later step still clears both folders.
  // After a good swap, fresh no longer exists under its own name and only the previous folder is
  // left to delete.
  WorkFolders work(fresh, old);
  extract_all(zip_path, fresh);
  std::error_code ec;
  if (extension_dir_version(fresh) != version || !fs::is_regular_file(fresh / "build-id.json", ec)) {
    throw ExtensionZipError("zip doesn't hold the announced extension");
  }
  if (fs::exists(ext_dir, ec)) fs::rename(ext_dir, old);
  try {
    fs::rename(fresh, ext_dir);
  } catch (const fs::filesystem_error&) {
    std::error_code back;
    // The rename back reports into its own error code, so the failure that is rethrown below stays
    // the one of the swap itself.
    if (fs::exists(old, back) && !fs::exists(ext_dir, back)) {
      fs::rename(old, ext_dir, back);
      if (back) work.keep_old();
    }
    throw;
  }
}

}  // namespace vesk
