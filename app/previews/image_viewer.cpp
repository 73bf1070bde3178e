/*
 * Serves images to the page from a loopback HTTP server, each under a random token. url_for and
 * url_for_remote make an entry, either a file to open on demand or bytes held in memory, index it
 * by source in tokens_ and return a URL; answer looks the token up in entries_ and streams the
 * content. mutex_ guards the maps, lists and timer state, methods ending in _locked need it held,
 * and slow work such as decoding or fetching runs without it. release drops the local entries,
 * while remote ones can be parked and are dropped by a timer thread unless a new remote request
 * comes first.
 */
#include "app/previews/image_viewer.h"

#include <fcntl.h>
#include <httplib.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>

#include "app/core/base64.h"
#include "app/core/logger.h"
#include "app/core/private_temp.h"
#include "app/core/regex.h"
#include "app/core/result.h"
#include "app/core/text.h"
#include "app/core/threads.h"
#include "app/info/details/picture_budget.h"
#include "app/info/images/raw_tiff.h"
#include "app/info/labels/media_labels_kinds.h"
#include "app/info/probing/heif_decode.h"
#include "app/previews/image_preview_convert.h"
#include "app/previews/image_sniff.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotDecoded = "This image couldn't be decoded.";

// clang-format off
constexpr std::pair<std::string_view, std::string_view> kNativeMime[] = {
    {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".gif", "image/gif"},
    {".webp", "image/webp"}, {".bmp", "image/bmp"}, {".avif", "image/avif"},
};
// clang-format on

std::optional<std::string> native_mime(const std::string& ext) {
  for (const auto& [e, mime] : kNativeMime)
    if (ext == e) return std::string(mime);
  return std::nullopt;
}

// Files of the kernel's own file systems call themselves regular but hold
// the process's secrets (/proc/self/environ) or the machine's state.
bool on_pseudo_file_system(int fd) {
  struct statfs fs_info {};
  // A file system that can't be identified counts as a pseudo one and is refused.
  if (::fstatfs(fd, &fs_info) != 0) return true;
  switch (static_cast<unsigned long>(fs_info.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC: return true;
    default: return false;
  }
}

// An open local image; closed when the last answer reading it is done.
class OpenImageFile {
 public:
  explicit OpenImageFile(int fd) : fd_(fd) {}
  ~OpenImageFile() { ::close(fd_); }
  // One owner per descriptor: a second close could hit a number already reused for another file.
  OpenImageFile(const OpenImageFile&) = delete;
  OpenImageFile& operator=(const OpenImageFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The registered file, opened without following a link put in its place,
// when it is still the regular file that was registered (same device and
// inode) on an ordinary file system; nothing otherwise. A FIFO or device is
// never opened for a blocking read.
std::shared_ptr<OpenImageFile> open_registered(const ImageViewerEntry& entry, std::uint64_t& size) {
  // O_NONBLOCK lets the open of a FIFO return at once, so the type can be tested afterwards;
  // O_CLOEXEC keeps the descriptor out of child programs.
  int fd = ::open(entry.path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return nullptr;
  auto file = std::make_shared<OpenImageFile>(fd);
  struct stat st {};
  // Tested on the descriptor, not the path, so what was tested is what will be read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || on_pseudo_file_system(fd)) return nullptr;
  // A file saved anew by renaming another over it has a new inode and is not served under the old
  // token.
  if (st.st_dev != entry.device || st.st_ino != entry.inode) return nullptr;
  size = static_cast<std::uint64_t>(st.st_size);
  return file;
}

// The file a registration names: its links resolved once, a regular file of
// an ordinary file system, with its identity; nothing otherwise.
std::optional<ImageViewerEntry> local_entry(const fs::path& file) {
  std::error_code ec;
  fs::path resolved = fs::canonical(file, ec);
  if (ec) return std::nullopt;
  ImageViewerEntry entry;
  entry.path = resolved;
  int fd = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  OpenImageFile closer(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || on_pseudo_file_system(fd)) return std::nullopt;
  entry.device = st.st_dev;
  entry.inode = st.st_ino;
  return entry;
}

std::string mtime_key(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return "";
  // The text is only compared for equality, so the nanoseconds need no leading zeros.
  return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// A local image as the viewer serves it, or the error for the page.
struct LocalRendition {
  std::string mime;
  // Null when the file can be sent as it is.
  std::shared_ptr<const std::string> data;
  std::optional<std::string> error;
};

// A copy of a picture that neither the page nor ffmpeg may read as it is:
// a large one reduced (one child at a time), a HEIC decoded by libheif
// first (Debian's ffmpeg reads none) and shown as its EXIF orientation says.
LocalRendition render_decoded_copy(const fs::path& file, const ChildPictureDecode& picture) {
  auto held = [](std::string bytes) { return std::make_shared<const std::string>(std::move(bytes)); };
  std::optional<LargePictureTurn> turn;
  // `turn` is declared outside the test so that it is held until the function returns, across both
  // the HEIC decode and the conversion. A turn not obtained ends in the error.
  if (picture.large && !turn.emplace(kImageViewerConvertTimeout).held()) return {"", nullptr, std::string(kNotDecoded)};
  std::optional<DecodedHeif> heif;
  ImageViewerSourceOptions source{picture.options, ""};
  if (picture.picture->codec == "hevc") {
    heif = decode_heif(file, kImageViewerConvertTimeout);
    if (!heif) return {"", nullptr, std::string(kNotDecoded)};
    // The orientation is read from the original file and applied by ffmpeg ahead of the fitting
    // scale.
    source.filter = heif_orientation_filter(file);
  }
  // A JPEG stays a JPEG; anything else becomes a PNG, which image_viewer_convert_args writes with
  // alpha.
  std::string format = picture.picture->codec == "mjpeg" ? "jpeg" : "png";
  std::optional<std::string> copy = image_viewer_convert(heif ? heif->png : file, format, source);
  if (!copy) return {"", nullptr, std::string(kNotDecoded)};
  return {"image/" + format, held(std::move(*copy)), std::nullopt};
}

// Works from special to plain: the embedded preview of a raw file, a reduced or HEIC copy, a PNG
// for types without a native MIME entry, and last the file itself, reduced only when it is both
// heavy and over the edge limit. Null data without an error means the file is streamed from disk.
LocalRendition render_local(const fs::path& file, const std::string& ext) {
  auto held = [](std::string bytes) { return std::make_shared<const std::string>(std::move(bytes)); };
  if (kMediaInfoRawTiffFormats.count(ext)) {
    std::optional<ByteString> preview;
    try {
      preview = raw_tiff_preview_jpeg(file);
    } catch (const std::exception& e) {
      app_log().warning("Viewer: no preview in " + file.string() + ": " + e.what());
    }
    if (!preview) return {"", nullptr, std::string(kNotDecoded)};
    return {"image/jpeg", held(std::move(*preview)), std::nullopt};
  }
  // A large picture is shown as a reduced copy, made by one child at a time:
  // neither the page nor a second child decodes it whole. A JPEG is
  // decoded at the smallest scale that keeps half the viewer's edge.
  ChildPictureDecode picture = child_picture_decode(file, kImageViewerMaxEdge / 2);
  if (picture.refused) return {"", nullptr, *picture.refused};
  bool heif = picture.picture && picture.picture->codec == "hevc";
  if (picture.large || heif) return render_decoded_copy(file, picture);
  std::optional<std::string> mime = native_mime(ext);
  if (!mime) {
    auto png = image_viewer_convert(file, "png");
    if (!png) return {"", nullptr, std::string(kNotDecoded)};
    return {"image/png", held(std::move(*png)), std::nullopt};
  }
  std::error_code ec;
  // The cheap size test spares small files a probe. file_size returns the largest value on
  // failure, so `ec` has to be tested too. A GIF is left alone because the conversion keeps one
  // frame and would end its animation.
  if (ext != ".gif" && fs::file_size(file, ec) >= kImageViewerProbeMinBytes && !ec &&
      image_viewer_max_edge(file) > kImageViewerMaxEdge) {
    std::string format = *mime == "image/jpeg" ? "jpeg" : "png";
    if (auto reduced = image_viewer_convert(file, format))
      return {"image/" + format, held(std::move(*reduced)), std::nullopt};
  }
  return {*mime, nullptr, std::nullopt};
}

}  // namespace

// 16 random bytes as base64 are 24 characters, 22 without the padding. "/" must not remain, since
// answer takes the token from after the last slash.
std::string image_viewer_token() {
  std::string hex = random_hex_digits(32);
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  std::string token = encode_base64(bytes);
  while (!token.empty() && token.back() == '=') token.pop_back();
  std::replace(token.begin(), token.end(), '+', '-');
  std::replace(token.begin(), token.end(), '/', '_');
  return token;
}

ImageViewerServer::ImageViewerServer(RemoteImageFetchPolicy fetch_policy, std::chrono::milliseconds remote_keep)
    : fetch_policy_(std::move(fetch_policy)), remote_keep_(remote_keep) {}

ImageViewerServer::~ImageViewerServer() {
  // The server goes first and without the lock: its handler uses this object and takes mutex_, so
  // waiting for it under the lock could hang.
  http_.reset();
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, or the timer thread could test it, miss the notice and then sleep for
    // good.
    stopping_ = true;
  }
  timer_wake_.notify_all();
  if (timer_thread_.joinable()) timer_thread_.join();
}

int ImageViewerServer::port() const {
  std::lock_guard lock(mutex_);
  return http_ ? http_->port() : 0;
}

std::string ImageViewerServer::origin() { return port_.origin(); }

void ImageViewerServer::set_fetch_policy_for_tests(const RemoteImageFetchPolicy& policy) {
  std::lock_guard lock(mutex_);
  fetch_policy_ = policy;
}

bool ImageViewerServer::held_images_all_served_for_tests() const {
  std::lock_guard lock(mutex_);
  return std::ranges::all_of(converted_, [this](const std::string& token) { return entries_.contains(token); });
}

bool ImageViewerServer::remote_parked_for_tests() const {
  std::lock_guard lock(mutex_);
  return remote_deadline_.has_value();
}

void ImageViewerServer::stop_for_tests() {
  std::unique_ptr<LoopbackHttpServer> http;
  {
    std::lock_guard lock(mutex_);
    cancel_remote_timer_locked();
    entries_.clear();
    tokens_.clear();
    converted_.clear();
    remote_.clear();
    http = std::move(http_);
    stopping_ = true;
  }
  http.reset();  // outside the lock: its last answers take it
  timer_wake_.notify_all();
  if (timer_thread_.joinable()) timer_thread_.join();
  std::lock_guard lock(mutex_);
  // Cleared so that a later park_remote can start a new timer thread that keeps running.
  stopping_ = false;
}

std::string ImageViewerServer::url_of_locked(const std::string& token) {
  // Started on first use. The one route hands its requests to answer, which tells good paths from
  // bad.
  if (!http_)
    http_ = std::make_unique<LoopbackHttpServer>(
        [this](httplib::Server& s) {
          s.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
        },
        port_.port());
  return http_->origin() + "/img/" + token;
}

void ImageViewerServer::answer(const httplib::Request& req, httplib::Response& res) const {
  auto not_found = [&res] {
    res.status = 404;
    res.set_header("Content-Length", "0");
  };
  if (!req.path.starts_with("/img/")) return not_found();
  std::string token = req.path.substr(req.path.rfind('/') + 1);
  std::optional<ImageViewerEntry> entry;
  {
    std::lock_guard lock(mutex_);
    // The entry is copied, so the lock is not held while the answer goes out and forgetting the
    // token meanwhile can't pull the content away.
    if (auto it = entries_.find(token); it != entries_.end()) entry = it->second;
  }
  if (!entry) return not_found();
  res.set_header("Cache-Control", "private, max-age=3600");
  std::shared_ptr<const std::string> body = entry->data;
  if (!body && entry->path) {
    // Read in bounded pieces as the answer goes out: a large image is never
    // held whole, however many requests ask for it.
    std::uint64_t size = 0;
    std::shared_ptr<OpenImageFile> file = open_registered(*entry, size);
    if (!file) return not_found();
    res.status = 200;
    // The callback holds `file` by shared_ptr, which keeps the descriptor open until the last
    // piece is out.
    res.set_content_provider(static_cast<std::size_t>(size), entry->mime,
                             [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               std::string piece(std::min<std::size_t>(length, kImageViewerReadPiece), '\0');
                               ssize_t got =
                                   ::pread(file->fd(), piece.data(), piece.size(), static_cast<off_t>(offset));
                               if (got <= 0) return false;  // cut short: the file shrank
                               return sink.write(piece.data(), static_cast<std::size_t>(got));
                             });
    if (size == 0) res.set_header("Content-Length", "0");
    return;
  }
  if (!body) return not_found();
  res.status = 200;
  // Sharing `body` keeps the bytes alive when the entry is evicted midway; they go out in pieces
  // of at most 1 MiB.
  res.set_content_provider(body->size(), entry->mime,
                           [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return sink.write(body->data() + offset, std::min<std::size_t>(length, 1 << 20));
                           });
  if (body->empty()) res.set_header("Content-Length", "0");
}

// Drops the entry and the source keys that lead to it. The lists converted_ and remote_ are not
// touched, so callers tidy those themselves.
void ImageViewerServer::forget_locked(const std::string& token) {
  if (entries_.erase(token) == 0) return;
  std::erase_if(tokens_, [&token](const auto& key_token) { return key_token.second == token; });
}

Json ImageViewerServer::url_for(const std::string& file_path) {
  fs::path file(file_path);
  std::optional<ImageViewerEntry> registered = file_path.empty() ? std::nullopt : local_entry(file);
  if (!registered) return error_result("File not found");
  std::string ext = to_lower_ascii(file.extension().string());
  if (!media_name_in(kMediaInfoImageExts, ext)) return error_result("Unsupported image format");
  // The modification time is part of the key, so an edited file is not found under its old key and
  // is rendered again.
  const std::pair<std::string, std::string> key{file_path, mtime_key(file)};
  {
    // Found and handed out under one lock: a release can never come between.
    std::lock_guard lock(mutex_);
    if (auto it = tokens_.find(key); it != tokens_.end() && entries_.count(it->second))
      return url_answer_locked(it->second, entries_[it->second].data != nullptr);
  }
  LocalRendition rendition = render_local(*registered->path, ext);  // outside the lock: may take a minute
  if (rendition.error) return error_result(*rendition.error);
  std::string token = image_viewer_token();
  bool held = rendition.data != nullptr;
  registered->mime = rendition.mime;
  registered->data = rendition.data;
  std::lock_guard lock(mutex_);
  entries_[token] = std::move(*registered);
  // Two calls for the same file may both have rendered it; the later token takes over the key and
  // the earlier one still has its entry.
  tokens_[key] = token;
  return url_answer_locked(token, held);
}

// For bytes held in memory, converted_ is ordered by last request: the token moves to the back,
// and the front is forgotten when the list is too long. Files sent from disk hold no bytes and are
// not counted.
Json ImageViewerServer::url_answer_locked(const std::string& token, bool held) {
  if (held) {
    std::erase(converted_, token);
    converted_.push_back(token);
    while (converted_.size() > kImageViewerCacheMax) {
      // Forget before pop: the token is passed by reference to the list's front.
      forget_locked(converted_.front());
      converted_.pop_front();
    }
  }
  return Json{{"ok", true}, {"url", url_of_locked(token)}, {"converted", held}};
}

Json ImageViewerServer::url_for_remote(const std::string& url) {
  static const Regex http_link("https?://", Regex::kIgnoreCase);
  if (!http_link.match_at(url)) return error_result("Invalid image URL");
  const std::pair<std::string, std::string> key{"remote", url};
  {
    std::lock_guard lock(mutex_);
    // A remote request ends any pending release, also when the image is then found already
    // registered.
    cancel_remote_timer_locked();
    if (auto it = tokens_.find(key); it != tokens_.end() && entries_.count(it->second))
      return Json{{"ok", true}, {"url", url_of_locked(it->second)}};
  }
  RemoteImageFetchPolicy policy;
  {
    std::lock_guard lock(mutex_);
    policy = fetch_policy_;
  }
  RemoteImage fetched = fetch_remote_image(url, policy);
  if (!fetched.data) return error_result(fetched.error.value_or("Unable to load image"));
  std::string data = std::move(*fetched.data);
  std::optional<std::string> mime = image_sniff_mime(data);
  if (!mime) {
    auto png = image_viewer_convert(data, "png");
    if (!png) return error_result(kNotDecoded);
    data = std::move(*png);
    mime = "image/png";
  } else if (*mime != "image/gif") {
    // Only PNG and JPEG give a size here; WebP, AVIF and BMP pass unreduced.
    auto size = preview_header_size(std::string_view(data));
    if (size && static_cast<int>(std::max(size->first, size->second)) > kImageViewerMaxEdge) {
      std::string format = *mime == "image/jpeg" ? "jpeg" : "png";
      if (auto reduced = image_viewer_convert(data, format)) {
        data = std::move(*reduced);
        mime = "image/" + format;
      }
    }
  }
  std::string token = image_viewer_token();
  std::lock_guard lock(mutex_);
  entries_[token] =
      ImageViewerEntry{std::nullopt, *mime, std::make_shared<const std::string>(std::move(data)), true, 0, 0};
  tokens_[key] = token;
  remote_.push_back(token);
  // Oldest first until the sum fits; the newest image stays even when it is over the limit alone,
  // since its URL is about to be returned.
  while (remote_.size() > 1 && remote_bytes_locked() > kImageViewerRemoteMaxBytes) {
    forget_locked(remote_.front());
    remote_.pop_front();
  }
  return Json{{"ok", true}, {"url", url_of_locked(token)}};
}

std::size_t ImageViewerServer::remote_bytes_locked() const {
  std::size_t total = 0;
  for (const std::string& token : remote_)
    if (auto it = entries_.find(token); it != entries_.end() && it->second.data) total += it->second.data->size();
  return total;
}

void ImageViewerServer::release() {
  std::lock_guard lock(mutex_);
  // Collected first, because forget_locked erases from the map being walked.
  std::vector<std::string> local;
  for (const auto& [token, entry] : entries_)
    if (!entry.remote) local.push_back(token);
  for (const std::string& token : local) forget_locked(token);
  converted_.clear();
}

void ImageViewerServer::cancel_remote_timer_locked() {
  // A new number makes a deadline that has run out, but has not yet been acted on, stale for
  // release_remote.
  ++remote_generation_;
  remote_deadline_.reset();
  timer_wake_.notify_all();
}

void ImageViewerServer::park_remote() {
  std::lock_guard lock(mutex_);
  cancel_remote_timer_locked();
  if (remote_.empty()) return;
  remote_deadline_.emplace(std::chrono::steady_clock::now() + remote_keep_, remote_generation_);
  if (!timer_thread_.joinable())
    timer_thread_ = std::thread([this] { run_guarded("image viewer keep timer", [this] { keep_timer_loop(); }); });
  timer_wake_.notify_all();
}

// Sleeps until there is a deadline, then until it passes; each wake-up goes back to the top and
// reads the state again, so early or needless wake-ups do no harm.
void ImageViewerServer::keep_timer_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) return;
    if (!remote_deadline_) {
      timer_wake_.wait(lock);
      continue;
    }
    // Copied, because the lock is released during the wait and the deadline may be reset.
    auto [deadline, generation] = *remote_deadline_;
    if (timer_wake_.wait_until(lock, deadline) != std::cv_status::timeout) continue;
    // The deadline can be replaced between the time-out and getting the lock back.
    if (!remote_deadline_ || remote_deadline_->second != generation) continue;
    // release_remote locks mutex_ itself. A request slipping in here raises the generation, and
    // the release then does nothing.
    lock.unlock();
    release_remote("delai depasse", generation);
    lock.lock();
  }
}

// With a generation it is the timer's call and is ignored when stale; without one it releases at
// once and cancels the timer. The result is the number of tokens taken off the remote list.
int ImageViewerServer::release_remote(const std::string& reason, std::optional<long long> generation) {
  int released;
  {
    std::lock_guard lock(mutex_);
    if (generation) {
      if (*generation != remote_generation_) return 0;
      // Without this the loop would find the same past deadline and come straight back.
      remote_deadline_.reset();
    } else {
      cancel_remote_timer_locked();
    }
    released = static_cast<int>(remote_.size());
    for (const std::string& token : remote_) forget_locked(token);
    remote_.clear();
  }
  if (released > 0)
    app_log().info("visionneuse : " + std::to_string(released) + " image(s) distante(s) liberee(s) (" + reason + ")");
  return released;
}

ImageViewerServer& image_viewer() {
  static auto* viewer = new ImageViewerServer();  // used by threads until the process ends
  return *viewer;
}

}  // namespace vesk
