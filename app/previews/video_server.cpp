#include "app/previews/video_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "app/core/private_temp.h"
#include "app/core/text.h"
#include "app/previews/byte_range.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

// Bodies go out in 256 KiB reads: with 64 KiB the reads, polls and sends per
// range held a loopback player to about three quarters of nginx's rate.
constexpr std::size_t kChunkSize = 262144;

// An open file descriptor, closed with its last owner.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() { ::close(fd_); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Opens a regular file for reading, or nothing. O_NONBLOCK keeps a FIFO
// put in the file's place from blocking the open; it is refused by fstat.
std::shared_ptr<OpenFile> open_regular(const fs::path& file, std::uint64_t& size) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  auto handle = std::make_shared<OpenFile>(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  size = static_cast<std::uint64_t>(st.st_size);
  return handle;
}

void grant_origin(const httplib::Request& req, httplib::Response& res, const std::string& page_origin) {
  std::string origin = req.get_header_value("Origin");
  if (!page_origin.empty() && origin == page_origin) {
    res.set_header("Access-Control-Allow-Origin", page_origin);
    res.set_header("Vary", "Origin");
  }
}

void answer_empty(httplib::Response& res, int status) {
  res.status = status;
  res.set_header("Content-Length", "0");
}

long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string video_content_type(const fs::path& file) {
  // clang-format off
  static const std::pair<const char*, const char*> kTypes[] = {
      {".mp4", "video/mp4"}, {".webm", "video/webm"}, {".mkv", "video/x-matroska"},
      {".mov", "video/quicktime"}, {".avi", "video/avi"}, {".m4v", "video/mp4"},
      {".mp3", "audio/mpeg"}, {".m4a", "audio/mp4"}, {".aac", "audio/aac"},
      {".wav", "audio/wav"}, {".flac", "audio/flac"}, {".ogg", "audio/ogg"},
      {".oga", "audio/ogg"}, {".opus", "audio/ogg"},
  };
  // clang-format on
  std::string ext = to_lower_ascii(file.extension().string());
  for (const auto& [e, type] : kTypes)
    if (ext == e) return type;
  return "video/mp4";
}

std::optional<std::string> video_file_refusal(const fs::path& file) {
  std::error_code ec;
  if (file.empty() || !fs::exists(file, ec)) return "File not found";
  if (fs::is_directory(file, ec)) return "A folder cannot be played";
  if (!fs::is_regular_file(file, ec)) return "Not a regular file";
  return std::nullopt;
}

VideoServer::VideoServer(std::string page_origin, int port)
    : page_origin_(std::move(page_origin)),
      token_(random_hex_digits(32)),
      http_([this](httplib::Server& s) { add_routes(s); }, port) {}

void VideoServer::add_routes(httplib::Server& s) {
  s.Options(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    grant_origin(req, res, page_origin_);
    if (res.has_header("Access-Control-Allow-Origin")) {
      res.set_header("Access-Control-Allow-Methods", "GET, HEAD, OPTIONS");
      res.set_header("Access-Control-Allow-Headers", "Range");
    }
    answer_empty(res, 200);
  });
  s.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
  // The library answers a range it cannot parse (a start after its
  // end, letters) with 416 before any handler runs: the size still
  // goes with it, and only to requests our own handler would serve.
  s.set_error_handler(httplib::Server::HandlerWithResponse([this](const httplib::Request& req, httplib::Response& res) {
    if (res.status != 416 || res.has_header("Content-Range")) return httplib::Server::HandlerResponse::Unhandled;
    std::uint64_t size = 0;
    auto file = this->file();
    if (req.get_header_value("Host") != "127.0.0.1:" + std::to_string(http_.port())) res.status = 403;
    else if (req.path != "/video/" + token_ || !file || !open_regular(*file, size)) res.status = 404;
    else res.set_header("Content-Range", "bytes */" + std::to_string(size));
    res.set_header("Content-Length", "0");
    return httplib::Server::HandlerResponse::Unhandled;
  }));
}

void VideoServer::answer(const httplib::Request& req, httplib::Response& res) const {
  grant_origin(req, res, page_origin_);
  res.set_header("Cache-Control", "no-cache");
  auto file = this->file();
  std::uint64_t size = 0;
  std::shared_ptr<OpenFile> open;
  if (req.path == "/video/" + token_ && file) open = open_regular(*file, size);
  if (!open) return answer_empty(res, 404);
  ByteRangeAnswer range = resolve_byte_range(req.get_header_value("Range"), size);
  switch (range.kind) {
    case ByteRangeAnswer::Kind::Malformed:
      res.status = 500;
      res.set_content("Invalid Range header", "text/plain; charset=utf-8");
      return;
    case ByteRangeAnswer::Kind::Unsatisfiable:
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      return answer_empty(res, 416);
    case ByteRangeAnswer::Kind::Whole:
      res.status = 200;
      range.first = 0;
      break;
    case ByteRangeAnswer::Kind::Part:
      res.status = 206;
      res.set_header("Content-Range", content_range_text(range, size));
      break;
  }
  std::uint64_t length = range.kind == ByteRangeAnswer::Kind::Whole ? size : range.length();
  res.set_header("Accept-Ranges", "bytes");
  if (length == 0) {
    res.set_header("Content-Type", video_content_type(*file));
    res.set_header("Content-Length", "0");
    return;
  }
  std::uint64_t first = range.first;
  // The library asks for the body piece by piece; each read goes out at once.
  // A read that fails or finds the file cut short ends the connection, since
  // the headers promised more.
  res.set_content_provider(length, video_content_type(*file),
                           [open, first](std::size_t offset, std::size_t wanted, httplib::DataSink& sink) {
                             // One buffer per worker thread: no allocation per chunk.
                             thread_local std::vector<char> buffer(kChunkSize);
                             ssize_t got = ::pread(open->fd(), buffer.data(), std::min(wanted, kChunkSize),
                                                   static_cast<off_t>(first + offset));
                             if (got <= 0) return false;
                             return sink.write(buffer.data(), static_cast<std::size_t>(got));
                           });
}

void VideoServer::set_file(const fs::path& file) {
  std::lock_guard lock(mutex_);
  file_ = std::make_shared<const fs::path>(file);
}

void VideoServer::clear_file() {
  std::lock_guard lock(mutex_);
  file_.reset();
}

std::shared_ptr<const fs::path> VideoServer::file() const {
  std::lock_guard lock(mutex_);
  return file_;
}

std::string VideoServer::url() const { return http_.origin() + "/video/" + token_ + "?t=" + std::to_string(now_ms()); }

Json VideoServerSlot::start(const std::string& file_path, const std::string& page_origin) {
  auto refused = [](const std::string& error) { return Json{{"ok", false}, {"error", error}, {"url", ""}}; };
  if (auto why = video_file_refusal(file_path)) return refused(*why);
  std::lock_guard lock(mutex_);
  try {
    if (!server_) server_ = std::make_unique<VideoServer>(page_origin, port_.port());
    server_->set_file(file_path);
    return Json{{"ok", true}, {"url", server_->url()}};
  } catch (const std::exception& e) {
    return refused(e.what());
  }
}

Json VideoServerSlot::stop() {
  std::unique_ptr<VideoServer> stopping;
  {
    std::lock_guard lock(mutex_);
    stopping = std::move(server_);
  }
  // Stopped outside the lock: a new start need not wait for the old
  // connections to wind down.
  stopping.reset();
  return Json{{"ok", true}};
}

std::string VideoServerSlot::origin() { return port_.origin(); }

VideoServerSlot& video_server_slot() {
  static auto* slot = new VideoServerSlot();  // used by command threads until the process ends
  return *slot;
}

}  // namespace vesk
