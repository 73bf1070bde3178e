#pragma once
// Turning a tool's output into text lines. Tools are asked for UTF-8 where
// they have an option for it; their output is split on CR, LF and CRLF (the
// progress lines of ffmpeg and yt-dlp end with a bare CR) and decoded so that
// no byte sequence can make a line fail.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// `cmd` (program first) with the program's own UTF-8 output options added
// directly behind the program: "--encoding utf-8" for yt-dlp, the two
// output encoding settings for gallery-dl, nothing for the others.
std::vector<std::string> with_utf8_output(const std::vector<std::string>& cmd);

// One line of bytes as text: strict UTF-8, else strictly in `fallback` (or
// the locale's encoding), else UTF-8 with U+FFFD for every invalid sequence.
std::string decode_subprocess_line(std::string_view raw, const std::optional<std::string>& fallback = std::nullopt);

// The character encoding of the user's locale ("cp1252" when it has none).
std::string ansi_codepage();

// The decoded lines of a child's output pipe, handed out as soon as their
// terminator has been read. Each CR, LF or CRLF ends one line; a CR that is
// the last byte read so far waits for the next read in case an LF follows.
class SubprocessLines {
 public:
  static constexpr size_t kChunk = 65536;

  explicit SubprocessLines(int fd, std::optional<std::string> fallback = std::nullopt)
      : fd_(fd), fallback_(std::move(fallback)) {}

  // The next line without its terminator; nullopt once the stream has ended.
  // Blocks until a line is complete. Throws std::system_error when a read fails.
  std::optional<std::string> next();

 private:
  std::optional<std::string> take_line();

  int fd_;
  std::optional<std::string> fallback_;
  std::vector<char> chunk_;
  std::string buf_;
  size_t start_ = 0;      // where the next line begins in buf_
  size_t scan_from_ = 0;  // no terminator between start_ and this offset
  bool ended_ = false;
};

inline SubprocessLines iter_subprocess_lines(int fd, std::optional<std::string> fallback = std::nullopt) {
  return SubprocessLines(fd, std::move(fallback));
}

}  // namespace vesk
