#pragma once
// Bounded random access to the head of an image file, shared by the image
// header readers. A reader sees at most `max_bytes` from the start of the
// file (its prefix) and fetches only the parts it looks at, so a reader
// whose format allows a 64 MiB prefix still reads a few kilobytes of a
// typical file. Every access is clipped to the prefix: a range that runs
// past it yields the bytes present, a number read from fewer bytes than its
// width is the value of the bytes present.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace vesk {

// Raw bytes (an ICC profile, a JPEG) held in a std::string.
using ByteString = std::string;
// Horizontal and vertical density in dots per inch.
using DpiPair = std::pair<long long, long long>;

// An input/output error while reading the file (not a format problem).
struct ImageReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class ImagePrefix {
 public:
  static constexpr uint64_t kWholeFile = UINT64_MAX;

  // Opens a regular file. nullopt when it cannot be opened or is not a
  // regular file (folders, devices and pipes are refused, so nothing blocks).
  static std::optional<ImagePrefix> open(const std::filesystem::path& path, uint64_t max_bytes);
  // The same view over bytes already in memory (tests, fuzzing); `data`
  // must outlive the object.
  static ImagePrefix of_memory(std::string_view data, uint64_t max_bytes = kWholeFile);

  ImagePrefix(ImagePrefix&& other) noexcept;
  ImagePrefix& operator=(ImagePrefix&& other) noexcept;
  ImagePrefix(const ImagePrefix&) = delete;
  ImagePrefix& operator=(const ImagePrefix&) = delete;
  ~ImagePrefix();

  // Length of the prefix: the smaller of the file's size and max_bytes
  // (shrinks if the file turns out shorter while it is read).
  uint64_t size() const { return size_; }
  // Size of the whole file when it was opened.
  uint64_t file_size() const { return file_size_; }

  // Bytes [pos, pos + n) cut at the end of the prefix. The view stays valid
  // until the next call on this object. Throws ImageReadError on an I/O error.
  std::string_view bytes(uint64_t pos, uint64_t n);
  // The byte at pos, or nullopt past the end of the prefix.
  std::optional<uint8_t> byte(uint64_t pos);
  // The byte at a position already known to lie inside the prefix; 0 should
  // the file have become shorter while it is read.
  uint8_t at(uint64_t pos) { return byte(pos).value_or(0); }
  // Unsigned numbers of `width` bytes (1 to 8).
  uint64_t be(uint64_t pos, int width);
  uint64_t le(uint64_t pos, int width);
  // True when [pos, pos + n) lies wholly inside the prefix.
  bool holds(uint64_t pos, uint64_t n) const { return pos <= size_ && n <= size_ - pos; }

 private:
  ImagePrefix() = default;
  void fill(uint64_t pos, uint64_t n);

  int fd_ = -1;
  std::string_view memory_;
  uint64_t size_ = 0;
  uint64_t file_size_ = 0;
  std::string window_;
  uint64_t window_pos_ = 0;
};

// Runs `read` over the first `max_bytes` of the file at `path` and returns
// its answer, or `unreadable` when the file cannot be opened or read.
template <typename Result, typename Read>
Result read_image_prefix(const std::filesystem::path& path, uint64_t max_bytes, Result unreadable, Read read) {
  std::optional<ImagePrefix> data = ImagePrefix::open(path, max_bytes);
  if (!data) return unreadable;
  try {
    return read(*data);
  } catch (const ImageReadError&) {
    return unreadable;
  }
}

// Big- and little-endian numbers of the bytes present in `b` (at most 8).
uint64_t be_value(std::string_view b);
uint64_t le_value(std::string_view b);

// Nearest integer, an exact half going to the even neighbour.
double round_half_even(double value);

// Density in dots per inch from pixels per metre (PNG, BMP).
DpiPair dpi_from_pixels_per_metre(uint64_t x, uint64_t y);

}  // namespace vesk
