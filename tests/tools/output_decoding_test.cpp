/*
 * Pushes raw bytes through a real pipe into the line reader and compares the lines that come out,
 * then checks how one line's bytes become UTF-8 and which arguments are added to a command. The
 * first line test writes everything, closes the write end and only then reads; the other two have
 * a second thread, so that reading and writing overlap. Reading to the end relies on the write end
 * being closed, since a pipe reports its end only then.
 */
#include "app/tools/output_decoding.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace vesk {
namespace {

using Lines = std::vector<std::string>;

// Owns both ends; -1 marks an end that is not open, so closing the write end early does not close
// the same number again in the destructor.
struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    r = fds[0];
    w = fds[1];
  }
  ~Pipe() {
    if (r >= 0) ::close(r);
    close_write();
  }
  void write(const std::string& bytes) { ASSERT_EQ(::write(w, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  void close_write() {
    if (w >= 0) ::close(w);
    w = -1;
  }
};

Lines read_all(SubprocessLines& lines) {
  Lines out;
  while (auto line = lines.next()) out.push_back(*line);
  return out;
}

// Nothing reads while the bytes are written, so they must fit the pipe's buffer; a longer input
// would block in write forever.
Lines lines_of(const std::string& bytes) {
  Pipe p;
  p.write(bytes);
  p.close_write();
  SubprocessLines lines(p.r);
  return read_all(lines);
}

TEST(SubprocessLines, SplitsOnCrLfAndCrlf) {
  // In "a\n\rb\n" the LF ends "a" and the CR then ends an empty line, because only CR followed by
  // LF counts as one break. Text after the last break is still a line, but an empty rest is not.
  const std::pair<std::string, Lines> cases[] = {
      {"a\r\nb\n", {"a", "b"}},
      {"10%\r20%\r", {"10%", "20%"}},
      {"a\n\rb\n", {"a", "", "b"}},
      {"a\r\rb\n", {"a", "", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"abc", {"abc"}},
      {"a\n\r", {"a", ""}},
      {"", {}},
      {"\n", {""}},
      {"x\r\r\r", {"x", "", ""}},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(lines_of(bytes), expected) << testing::PrintToString(bytes);
}

TEST(SubprocessLines, LinesArriveWhileTheToolRuns) {
  Pipe p;
  SubprocessLines lines(p.r);
  p.write("10%\r");
  std::optional<std::string> first;
  std::thread reader([&] { first = lines.next(); });
  // The trailing CR may begin a CRLF: nothing is handed out yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(first.has_value());
  p.write("\nb\n");  // a CRLF split across two reads
  reader.join();
  EXPECT_EQ(first, "10%");
  EXPECT_EQ(lines.next(), "b");
  // The "3" after the CR proves that no CRLF is coming, so "20%" is delivered while the pipe is
  // still open. "30%" has no break and must wait for the close.
  p.write("20%\r30%");
  EXPECT_EQ(lines.next(), "20%");
  p.close_write();
  EXPECT_EQ(lines.next(), "30%");
  EXPECT_EQ(lines.next(), std::nullopt);
}

TEST(SubprocessLines, LongOutputAcrossManyReads) {
  Pipe p;
  // The output is far larger than a default pipe buffer, so it has to be written while this thread
  // reads.
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) p.write("[download]  " + std::to_string(i) + ".0% of 10MiB\r");
    p.close_write();
  });
  SubprocessLines lines(p.r);
  int n = 0;
  while (auto line = lines.next()) ASSERT_EQ(*line, "[download]  " + std::to_string(n++) + ".0% of 10MiB");
  writer.join();
  EXPECT_EQ(n, 20000);
}

TEST(DecodeSubprocessLine, NeverFails) {
  EXPECT_EQ(decode_subprocess_line("caf\xC3\xA9"), "caf\xC3\xA9");
  // Latin-1 bytes: decoded by the fallback encoding when one is given...
  EXPECT_EQ(decode_subprocess_line("caf\xE9", std::string("ISO-8859-1")), "caf\xC3\xA9");
  // ...else by the locale's (UTF-8 here), and then with U+FFFD.
  EXPECT_EQ(decode_subprocess_line("caf\xE9 ok"), "caf\xEF\xBF\xBD ok");
  EXPECT_EQ(decode_subprocess_line("caf\xE9", std::string("no-such-encoding")), "caf\xEF\xBF\xBD");
  // cp1252 leaves 0x81 undefined: strict decoding fails there too.
  EXPECT_EQ(decode_subprocess_line("a\x81", std::string("cp1252")), "a\xEF\xBF\xBD");
  // A sequence cut off after two of its three bytes gives one replacement character, not two.
  EXPECT_EQ(decode_subprocess_line("\xE2\x82"), "\xEF\xBF\xBD");
  EXPECT_FALSE(ansi_codepage().empty());
}

TEST(WithUtf8Output, AddsTheToolsOwnOptionsBehindTheProgram) {
  using Args = std::vector<std::string>;
  // The program is judged by the last part of its path, so ffmpeg inside a yt-dlp folder stays
  // unchanged. For gallery-dl the two options are looked up separately and only the absent one is
  // added.
  const std::pair<Args, Args> cases[] = {
      {{"/usr/bin/yt-dlp", "-f", "best", "URL"}, {"/usr/bin/yt-dlp", "--encoding", "utf-8", "-f", "best", "URL"}},
      {{"yt-dlp_linux", "URL"}, {"yt-dlp_linux", "--encoding", "utf-8", "URL"}},
      {{"YT-DLP", "--encoding", "latin-1", "URL"}, {"YT-DLP", "--encoding", "latin-1", "URL"}},
      {{"yt-dlp", "--encoding=latin-1"}, {"yt-dlp", "--encoding", "utf-8", "--encoding=latin-1"}},
      {{"gallery-dl", "-o", "output.stdout.encoding=utf-8", "URL"},
       {"gallery-dl", "-o", "output.stderr.encoding=utf-8", "-o", "output.stdout.encoding=utf-8", "URL"}},
      {{"gallery-dl", "URL"},
       {"gallery-dl", "-o", "output.stdout.encoding=utf-8", "-o", "output.stderr.encoding=utf-8", "URL"}},
      {{"/opt/yt-dlp/ffmpeg", "-i", "x"}, {"/opt/yt-dlp/ffmpeg", "-i", "x"}},
      {{"ffprobe", "x"}, {"ffprobe", "x"}},
      {{}, {}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(with_utf8_output(in), out) << testing::PrintToString(in);
}

}  // namespace
}  // namespace vesk
