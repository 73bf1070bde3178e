/*
 * Tests the log file's line format, its attachment and its rotation by size. Each test builds its
 * own Logger and attaches it to a file in a temporary folder before logging, then reads the files
 * back, which works without closing the logger because each record is already in the file when the
 * call returns.
 */
#include "app/core/logger.h"

#include <gtest/gtest.h>

#include <regex>

#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

TEST(Logger, LineFormatLevelsAndDetails) {
  TempDir dir;
  Logger log;
  log.attach(dir / "app.log");
  EXPECT_TRUE(fs::exists(dir / "app.log"));
  EXPECT_EQ(fs::file_size(dir / "app.log"), 0u);
  log.log(LogLevel::Debug, "dropped");
  log.info("héllo");
  log.warning("w");
  log.error("e", "Traceback line 1\nline 2\n");
  log.critical("c");
  std::string text = read_file(dir / "app.log");
  std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[(INFO|WARNING|ERROR|CRITICAL)\] .*)");
  std::vector<std::string> lines;
  for (size_t b = 0, e; (e = text.find('\n', b)) != std::string::npos; b = e + 1)
    lines.push_back(text.substr(b, e - b));
  // Debug is dropped, and the error takes three lines, its own and two of details. Details carry
  // no timestamp, so only the first line of a record matches the pattern.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_TRUE(std::regex_match(lines[0], line));
  EXPECT_TRUE(lines[0].ends_with(" [INFO] héllo"));
  EXPECT_TRUE(lines[1].ends_with(" [WARNING] w"));
  EXPECT_TRUE(lines[2].ends_with(" [ERROR] e"));
  EXPECT_EQ(lines[3], "Traceback line 1");
  EXPECT_EQ(lines[4], "line 2");
  EXPECT_TRUE(lines[5].ends_with(" [CRITICAL] c"));
}

TEST(Logger, SecondAttachAddsNothing) {
  TempDir dir;
  Logger log;
  log.attach(dir / "a.log");
  log.attach(dir / "b.log");
  log.info("once");
  // The second attach is ignored altogether: it neither creates its file nor doubles the output.
  EXPECT_FALSE(fs::exists(dir / "b.log"));
  std::string text = read_file(dir / "a.log");
  EXPECT_EQ(text.find("once"), text.rfind("once"));
}

TEST(Logger, RotatesAtLimitWithTwoBackups) {
  TempDir dir;
  fs::path file = dir / "app.log";
  write_file(dir / "app.log.1", "old1");
  write_file(dir / "app.log.2", "old2");
  // One byte short of the limit once a 20-byte record ("YYYY-MM-DD HH:MM:SS ") is counted.
  const std::string record_prefix_len_probe = "2024-01-01 00:00:00 [INFO] x\n";
  // The sample record has 29 bytes, so the file starts at the limit less 30. The first record
  // brings it to the limit less 1; the second would pass the limit and must go to a new file.
  write_file(file, std::string(Logger::kMaxBytes - record_prefix_len_probe.size() - 1, 'p'));
  Logger log;
  log.attach(file);
  log.info("x");  // size + record = limit - 1: stays
  EXPECT_EQ(read_file(dir / "app.log.1"), "old1");
  log.info("x");  // now reaches the limit: rotates first
  EXPECT_EQ(read_file(dir / "app.log.2"), "old1");
  EXPECT_FALSE(fs::exists(dir / "app.log.3"));  // the oldest goes
  EXPECT_EQ(fs::file_size(dir / "app.log.1"), Logger::kMaxBytes - 1);
  std::string fresh = read_file(file);
  EXPECT_TRUE(fresh.ends_with(" [INFO] x\n"));
  EXPECT_EQ(fresh.size(), record_prefix_len_probe.size());
}

// A record larger than the limit is still written whole when the file is empty, since rotating
// would gain no room.
TEST(Logger, EmptyFileNeverRotates) {
  TempDir dir;
  Logger log;
  log.attach(dir / "app.log");
  log.info(std::string(Logger::kMaxBytes + 10, 'z'));
  EXPECT_FALSE(fs::exists(dir / "app.log.1"));
  EXPECT_GT(fs::file_size(dir / "app.log"), Logger::kMaxBytes);
}

TEST(Logger, UnopenableFileThrows) {
  TempDir dir;
  Logger log;
  // Attaching does not create the missing folder; the failure reaches the caller.
  EXPECT_THROW(log.attach(dir / "missing" / "app.log"), std::system_error);
}

}  // namespace
}  // namespace vesk
