/*
 * Serves clipped byte ranges from the head of a file through one sliding window, or straight from
 * memory when no descriptor is held. Single bytes and the endian readers all go through bytes(),
 * which calls fill() only when the range leaves the window. A refill overwrites the window, so a
 * caller must copy what it wants to keep before asking again.
 */
#include "app/info/images/image_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace vesk {
namespace {

// Most headers sit in the first few kilobytes; one window read covers them.
constexpr uint64_t kWindow = uint64_t{64} * 1024;

}  // namespace

std::optional<ImagePrefix> ImagePrefix::open(const std::filesystem::path& path, uint64_t max_bytes) {
  // O_NONBLOCK so that opening a FIFO cannot hang; it is refused below.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  ImagePrefix prefix;
  prefix.fd_ = fd;
  prefix.file_size_ = static_cast<uint64_t>(st.st_size);
  prefix.size_ = std::min(prefix.file_size_, max_bytes);
  return prefix;
}

ImagePrefix ImagePrefix::of_memory(std::string_view data, uint64_t max_bytes) {
  ImagePrefix prefix;
  prefix.file_size_ = data.size();
  prefix.size_ = std::min<uint64_t>(data.size(), max_bytes);
  prefix.memory_ = data.substr(0, prefix.size_);
  return prefix;
}

ImagePrefix::ImagePrefix(ImagePrefix&& other) noexcept { *this = std::move(other); }

ImagePrefix& ImagePrefix::operator=(ImagePrefix&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // Leaving -1 behind keeps the moved-from object's destructor from closing a descriptor it no
    // longer owns.
    fd_ = std::exchange(other.fd_, -1);
    memory_ = other.memory_;
    size_ = other.size_;
    file_size_ = other.file_size_;
    window_ = std::move(other.window_);
    window_pos_ = other.window_pos_;
  }
  return *this;
}

ImagePrefix::~ImagePrefix() {
  if (fd_ >= 0) ::close(fd_);
}

void ImagePrefix::fill(uint64_t pos, uint64_t n) {
  // The caller must ensure pos < size_, or the subtraction wraps. A 2-byte request at 0 in a 1 MiB
  // file loads 65536 bytes; near the end only the remainder is loaded.
  uint64_t want = std::min(std::max(n, kWindow), size_ - pos);
  window_.resize(want);
  window_pos_ = pos;
  uint64_t got = 0;
  while (got < want) {
    ssize_t r = ::pread(fd_, window_.data() + got, want - got, static_cast<off_t>(pos + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      // The window already claims the new range but still holds filler, so it is emptied to keep a
      // later call from serving those bytes.
      window_.clear();
      throw ImageReadError(std::string("read failed: ") + std::strerror(errno));
    }
    if (r == 0) {
      // The file is shorter than it was: the prefix ends here.
      size_ = pos + got;
      break;
    }
    got += static_cast<uint64_t>(r);
  }
  window_.resize(got);
}

std::string_view ImagePrefix::bytes(uint64_t pos, uint64_t n) {
  if (pos >= size_) return {};
  n = std::min(n, size_ - pos);
  if (fd_ < 0) return memory_.substr(pos, n);
  if (pos < window_pos_ || pos + n > window_pos_ + window_.size()) fill(pos, n);
  uint64_t offset = pos - window_pos_;
  // A refill that meets an early end of file leaves an empty window.
  if (offset >= window_.size()) return {};
  return std::string_view(window_).substr(offset, n);
}

std::optional<uint8_t> ImagePrefix::byte(uint64_t pos) {
  std::string_view b = bytes(pos, 1);
  if (b.empty()) return std::nullopt;
  return static_cast<uint8_t>(b[0]);
}

uint64_t ImagePrefix::be(uint64_t pos, int width) { return be_value(bytes(pos, width)); }
uint64_t ImagePrefix::le(uint64_t pos, int width) { return le_value(bytes(pos, width)); }

uint64_t be_value(std::string_view b) {
  uint64_t v = 0;
  for (size_t i = 0; i < b.size() && i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(b[i]);
  return v;
}

uint64_t le_value(std::string_view b) {
  uint64_t v = 0;
  size_t n = std::min<size_t>(b.size(), 8);
  // Runs from the last byte down so the first ends up lowest: 01 02 gives 513, where be_value
  // gives 258.
  for (size_t i = n; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(b[i]);
  return v;
}

double round_half_even(double value) {
  double floor = std::floor(value);
  double diff = value - floor;
  if (diff < 0.5) return floor;
  if (diff > 0.5) return floor + 1;
  // 2.5 gives 2 and 3.5 gives 4.
  return std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
}

DpiPair dpi_from_pixels_per_metre(uint64_t x, uint64_t y) {
  return {static_cast<long long>(round_half_even(static_cast<double>(x) * 0.0254)),
          static_cast<long long>(round_half_even(static_cast<double>(y) * 0.0254))};
}

}  // namespace vesk
