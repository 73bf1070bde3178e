/*
 * Downloads an offered release into the update folder and recognises it again at a later start
 * without network. The body streams from the opener into a ".part" file while the same bytes are
 * hashed, and only when size and SHA-256 equal the offer's is it renamed to its final name. A
 * finished file is not taken on its name alone: the download and the restore both hash it again
 * before handing out its path.
 */
#include "app/update/update_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include "app/core/file_bytes.h"
#include "app/core/json_forms.h"
#include "app/core/json_parse.h"
#include "app/core/private_folders.h"
#include "app/core/sha256.h"
#include "app/tools/https.h"
#include "app/update/update_settings.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Files are hashed in pieces of this size, so a release of hundreds of megabytes is never held in
// memory whole.
constexpr size_t kHashPiece = 1048576;

// Reads errno, so it has to be called straight after the failed system call, before anything else
// can change it.
[[noreturn]] void throw_errno(const std::string& what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

// The ".part" file: created exclusively and owner-only, so nothing another
// user planted (a link, a file of theirs) is ever written through.
class PartFile {
 public:
  explicit PartFile(const fs::path& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) throw_errno("cannot create the download file", path);
  }
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  void write(std::string_view bytes) {
    if (!write_all(fd_, bytes)) throw_errno("cannot write the download file", path_);
  }
  // The data is flushed before the caller renames the file, so the final name does not appear over
  // unwritten content. fd_ is cleared before the close, otherwise the destructor would close the
  // same descriptor again when the close fails.
  void finish() {
    if (::fsync(fd_) != 0) throw_errno("cannot flush the download file", path_);
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw_errno("cannot close the download file", path_);
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

// Matches on the prefix, so a ".part" file left by an interrupted run goes too; without that,
// PartFile's exclusive create would fail. Errors are ignored and offer.json stays.
void remove_old_downloads(const fs::path& dest_dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dest_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with("Vesk-Setup-")) continue;
    std::error_code remove_error;
    fs::remove(it->path(), remove_error);
  }
}

// A rename is durable only once its folder is flushed. Failure is ignored because the verified
// file is already in place.
void sync_folder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

UpdateOpener https_update_opener(std::string origin, std::chrono::milliseconds timeout) {
  return [origin = std::move(origin), timeout](const std::string& url, const std::function<void()>& on_open,
                                               const UpdateBodySink& sink) {
    HttpRequest request;
    request.url = url;
    request.timeout = timeout;
    // The sink stops at the offer's size; the deadline stops a server that
    // trickles below it for ever.
    request.bounds.deadline = kAppUpdateDownloadDeadline;
    request.headers = {{"User-Agent", "Vesk-updater"}};
    // Called before a redirect is followed; throwing here ends the request. An empty origin
    // refuses every redirect.
    request.on_redirect = [&origin](const std::string&, const std::string& to, std::vector<HttpHeader>&) {
      if (origin.empty() || !to.starts_with(origin))
        throw HttpError(HttpError::Kind::Refused, "redirect outside the update server refused: " + to);
    };
    http_request(
        request, [&](const HttpResponse&) { on_open(); }, sink);
  };
}

std::string file_sha256(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw fs::filesystem_error("cannot open", path, std::make_error_code(std::errc::io_error));
  Sha256Stream digest;
  std::vector<char> buffer(kHashPiece);
  while (in) {
    // The last read usually comes up short and sets the fail state although it delivered bytes, so
    // gcount decides what is hashed, not the stream's state.
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    std::streamsize n = in.gcount();
    if (n > 0) digest.add(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
  if (in.bad()) throw fs::filesystem_error("cannot read", path, std::make_error_code(std::errc::io_error));
  return digest.hex();
}

fs::path download_app_update(const AppUpdateOffer& offer, const fs::path& dest_dir, const UpdateOpener& opener,
                             const std::function<void(long long, long long)>& progress) {
  create_private_directories(dest_dir);
  fs::path dest = dest_dir / app_update_file_name(offer.version);
  // symlink_status does not follow links, so a link under the final name is not accepted as the
  // download. The cheap size comparison spares hashing a file that cannot match.
  if (fs::is_regular_file(fs::symlink_status(dest)) && static_cast<long long>(fs::file_size(dest)) == offer.size &&
      file_sha256(dest) == offer.sha256)
    return dest;
  remove_old_downloads(dest_dir);
  fs::path part = dest;
  part += ".part";
  Sha256Stream digest;
  long long received = 0;
  try {
    std::unique_ptr<PartFile> file;
    // The file is created only once the response is a success, so a refused request creates none.
    opener(
        offer.url, [&] { file = std::make_unique<PartFile>(part); },
        [&](std::string_view chunk) {
          received += static_cast<long long>(chunk.size());
          // Checked before the write: with an offer of 100 bytes, a chunk that brings the total to
          // 101 throws and none of it reaches the disk.
          if (received > offer.size) throw UpdateMismatch("bigger than announced");
          digest.add(chunk);
          file->write(chunk);
          if (progress) progress(received, offer.size);
        });
    if (!file) file = std::make_unique<PartFile>(part);  // an empty body
    file->finish();
    if (received != offer.size || digest.hex() != offer.sha256) throw UpdateMismatch("doesn't match its signature");
    fs::rename(part, dest);
    sync_folder(dest_dir);
  } catch (...) {
    // The PartFile is already closed here, as it lives inside the try block. The error code keeps
    // a failed removal from replacing the original exception.
    std::error_code ec;
    fs::remove(part, ec);
    throw;
  }
  return dest;
}

std::string offer_file_text(const AppUpdateOffer& offer) { return to_page_json(offer_to_json(offer)); }

std::optional<std::pair<AppUpdateOffer, fs::path>> restore_app_update(const fs::path& dest_dir,
                                                                      const std::optional<std::string>& current,
                                                                      std::string_view origin) {
  try {
    std::optional<std::string> text = read_file_bytes(dest_dir / kAppUpdateOfferFile);
    if (!text) return std::nullopt;
    Json stored = parse_json_exact(*text);
    if (!stored.is_object() || !stored.contains("version")) return std::nullopt;
    Json payload = Json::object();
    // offer.json holds one flat offer, while app_update_offer expects a payload with the version
    // on top and an entry per system. Rebuilding that shape lets the stored offer pass the same
    // rules, including the comparison with the current version.
    payload["version"] = stored["version"];
    if (stored.contains("notes")) payload["notes"] = stored["notes"];
    payload[app_update_entry_key()] = stored;
    std::optional<AppUpdateOffer> offer = app_update_offer(payload, current, origin);
    if (!offer) return std::nullopt;
    fs::path file = dest_dir / app_update_file_name(offer->version);
    if (!fs::is_regular_file(file) || static_cast<long long>(fs::file_size(file)) != offer->size ||
        file_sha256(file) != offer->sha256)
      return std::nullopt;
    return std::make_pair(*offer, file);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace vesk
