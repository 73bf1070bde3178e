/*
 * Downloads the tools that differ from the installed set and swaps them in as a group.
 * install_bins picks the entries, then download() streams each one through OutputFile and
 * Sha256Stream into a temporary folder, adding to one byte counter shared by the whole run. The
 * replacement phase starts once all of them have passed their hash check: old stamp removed, files
 * renamed, new stamp written. File system errors travel as DiskFailure until download() or
 * install_bins turns them into the "disk" cause.
 */
#include "app/tools/tool_installer.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "app/core/folders.h"
#include "app/core/json_forms.h"
#include "app/core/json_values.h"
#include "app/core/private_temp.h"
#include "app/tools/tool_manifest.h"

namespace fs = std::filesystem;

namespace vesk {
namespace {

constexpr std::chrono::seconds kDownloadTimeout{30};
// A whole tool download: ffmpeg's static build is under 100 MB, so half an
// hour covers a slow line while a server that trickles for ever is cut off.
constexpr std::chrono::minutes kDownloadDeadline{30};
// The body cap when the manifest declares no size.
constexpr std::uint64_t kUndeclaredToolMaxBytes = 1ULL << 30;

// A write, create, rename or sync that the file system refused.
struct DiskFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads errno itself, so call it straight after the failing system call, before anything that
// could overwrite the value.
[[noreturn]] void disk_failure(const std::string& what, const fs::path& path) {
  throw DiskFailure(what + " " + path.string() + ": " + std::strerror(errno));
}

// Good for one digest: hex() finalises the context, so call it once, after the last update().
class Sha256Stream {
 public:
  Sha256Stream() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
      throw std::runtime_error("SHA-256 unavailable");
  }
  void update(std::string_view bytes) { EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &len);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
      // High half of the byte first: 0x3f gives "3" then "f". The digits are lower case because
      // the result is compared as text with the manifest's digest.
      out += digits[digest[i] >> 4];
      out += digits[digest[i] & 15];
    }
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

class OutputFile {
 public:
  // Only stores the path. The file comes into being in create(), or in finish() if nothing opened
  // it before, so an empty body still leaves an empty file to hash and rename.
  explicit OutputFile(fs::path path) : path_(std::move(path)) {}
  ~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void create() {
    // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link. Mode 0600
    // leaves the file non-executable until download() has matched its hash and sets 0755.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) disk_failure("cannot create", path_);
  }
  void write(std::string_view bytes) {
    // write() may accept less than it was given: if 40000 of 65536 bytes go through, the loop
    // comes round with the remaining 25536.
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        disk_failure("cannot write", path_);
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
  // Flushed to the disk before it can be renamed into place.
  void finish() {
    if (fd_ < 0) create();
    int fd = fd_;
    // Given up before the calls that can throw, so the destructor does not close the same
    // descriptor a second time.
    fd_ = -1;
    if (::fsync(fd) != 0) {
      int err = errno;
      ::close(fd);
      // close() may change errno, so the error of fsync() is put back for the message.
      errno = err;
      disk_failure("cannot write", path_);
    }
    if (::close(fd) != 0) disk_failure("cannot write", path_);
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

// A missing or null size counts as 0, which download() treats as undeclared; a fraction is cut
// off, so 12.9 gives 12.
std::int64_t declared_size(const Json& entry) {
  auto it = entry.find("size");
  if (it == entry.end() || it->is_null()) return 0;
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) return static_cast<std::int64_t>(it->get<std::uint64_t>());
  if (it->is_number_float() && std::isfinite(it->get<double>())) return static_cast<std::int64_t>(it->get<double>());
  throw std::runtime_error("the size of a tool manifest entry is not a number");
}

void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Best effort: the renames are already done by now, so a folder that cannot be opened or synced
  // does not fail the install.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Streams one entry into `dest`, hashing as it writes; throws the causes of
// the installer for network and disk failures.
void download(const Json& entry, const fs::path& dest, std::int64_t& done, std::int64_t total,
              const InstallProgress& progression) {
  const Json& url = json_member(entry, "url");
  if (!url.is_string()) throw std::runtime_error("a tool manifest entry has no url");
  std::int64_t declared = declared_size(entry);
  // A declared size doubles as the body cap, so a manifest that understates it makes the download
  // end as "corrupt".
  HttpBounds bounds{kDownloadDeadline, declared > 0 ? static_cast<std::uint64_t>(declared) : kUndeclaredToolMaxBytes};
  Sha256Stream hash;
  OutputFile out(dest);
  try {
    open_url(
        url.get<std::string>(), kDownloadTimeout, bounds, [&](const HttpResponse&) { out.create(); },
        [&](std::string_view chunk) {
          // Written before it is hashed and counted, so progress never includes bytes the disk
          // refused.
          out.write(chunk);
          hash.update(chunk);
          done += static_cast<std::int64_t>(chunk.size());
          if (progression) progression(done, total);
        });
    out.finish();
  } catch (const HttpError& e) {
    if (e.kind == HttpError::Kind::Refused) throw std::runtime_error(e.what());
    // More bytes than the manifest declares cannot be the file it names.
    if (e.kind == HttpError::Kind::TooLarge) throw ToolInstallError("corrupt");
    throw ToolInstallError(network_failure_cause(e));
  } catch (const DiskFailure&) {
    throw ToolInstallError("disk");
  }
  const Json& expected = json_member(entry, "sha256");
  if (!expected.is_string() || hash.hex() != expected.get<std::string>()) throw ToolInstallError("corrupt");
  if (::chmod(dest.c_str(), 0755) != 0)
    throw std::runtime_error("cannot set the mode of " + dest.string() + ": " + std::strerror(errno));
}

// Writes the stamp under a temporary name and renames it, so a reader of the target never sees
// half a stamp.
void write_stamp(const fs::path& staged, const fs::path& target, const Json& stamp) {
  OutputFile out(staged);
  out.create();
  out.write(to_page_json(stamp));
  out.finish();
  if (::rename(staged.c_str(), target.c_str()) != 0) disk_failure("cannot rename", staged);
}

}  // namespace

std::vector<std::string> install_bins(const Json& entries, const fs::path& bin_dir, const InstallProgress& progression,
                                      const std::vector<std::string>& keep) {
  fs::path folder = bin_dir.empty() ? app_folders().persistent_bin_dir : bin_dir;
  fs::create_directories(folder);

  Json to_do = bins_to_download(entries, folder, keep);
  // With no stamp every entry is chosen, so both can be empty only for an empty list; the run then
  // continues and writes an empty stamp.
  if (to_do.empty() && !installed_bins(folder).empty()) return {};

  std::int64_t total = 0;
  for (const Json& entry : to_do) total += declared_size(entry);
  std::int64_t done = 0;

  // Placed inside the tool folder so that the later renames stay on one file system; rename()
  // cannot cross to another.
  PrivateTempDir temporary(folder, ".dl-");  // removed however the install ends
  std::vector<std::string> names;
  for (const Json& entry : to_do) {
    const Json& name = json_member(entry, "name");
    // Checked before the name is joined to a path, since both the download and the final rename
    // use it.
    if (!name.is_string() || !is_plain_tool_name(name.get<std::string>()))
      throw std::runtime_error("refusing the tool name " + to_page_json(name) + " of the manifest");
    download(entry, temporary.path() / name.get<std::string>(), done, total, progression);
    names.push_back(name.get<std::string>());
  }

  // Must be read before the stamp is unlinked: afterwards the map would come back empty and the
  // new stamp would lose the tools that were not downloaded this time.
  Json base = installed_bins(folder);
  try {
    fs::path stamp = folder / kLinuxBinStamp;
    // From here until the new stamp is in place, an interruption leaves no stamp, so the next run
    // sees nothing as installed and fetches the full list. ENOENT is normal on a first install.
    if (::unlink(stamp.c_str()) != 0 && errno != ENOENT) disk_failure("cannot remove", stamp);
    for (size_t i = 0; i < names.size(); ++i) {
      fs::path from = temporary.path() / names[i];
      if (::rename(from.c_str(), (folder / names[i]).c_str()) != 0) disk_failure("cannot rename", from);
      // names and to_do share their indexes, because the download loop adds one name per entry or
      // throws.
      base[names[i]] = to_do[i]["sha256"];
    }
    // Drops names the manifest no longer lists: with a, b and c recorded and only a and b listed,
    // c leaves the stamp, though its file stays in the folder.
    Json kept = Json::object();
    for (const auto& item : base.items()) {
      bool listed = std::any_of(entries.begin(), entries.end(),
                                [&](const Json& e) { return e.value("name", Json()) == item.key(); });
      if (listed) kept[item.key()] = item.value();
    }
    write_stamp(temporary.path() / kLinuxBinStamp, stamp, kept);
    sync_folder(folder);
  } catch (const DiskFailure&) {
    throw ToolInstallError("disk");
  }
  return names;
}

}  // namespace vesk
