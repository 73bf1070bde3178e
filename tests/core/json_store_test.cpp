/*
 * Exercises reading and writing JSON files against real files in a temporary folder. A read hands
 * back the caller's default when the file is missing, blank, damaged or unreadable, and the tests
 * tell these apart by what happens to the file and what reaches the log. A write either replaces
 * the whole file or leaves the target as it was, with no temporary file behind. The log sits in
 * the same folder as the data, so the fixture leaves it out of its listings.
 */
#include "app/core/json_store.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <thread>

#include "app/core/logger.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

class JsonStore : public ::testing::Test {
 protected:
  // Points the application log at this test's own folder before the body runs, so log() returns
  // what this test caused.
  void SetUp() override { app_log().reattach(dir / "app.log"); }
  std::string log() { return read_file(dir / "app.log"); }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename() != "app.log") out.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before being compared.
    std::sort(out.begin(), out.end());
    return out;
  }
  TempDir dir;
};

TEST_F(JsonStore, MissingAndBlankFilesGiveDefaultSilently) {
  Json def = {{"d", 1}};
  EXPECT_EQ(read_json_file_safe(dir / "missing.json", def), def);
  write_file(dir / "blank.json", "  \n\t\n");
  EXPECT_EQ(read_json_file_safe(dir / "blank.json", def), def);
  // A blank file counts as having no content, not as damage: it stays in place, byte for byte, and
  // nothing is logged.
  EXPECT_EQ(read_file(dir / "blank.json"), "  \n\t\n");
  EXPECT_EQ(log(), "");
}

TEST_F(JsonStore, UnparsableFileIsKeptAside) {
  struct Case {
    std::string name;
    std::string stem;
    std::string suffix;
  };
  // Only the last extension moves behind the marker: "a.b.json" becomes "a.b.corrupted-", digits,
  // ".json". A name without an extension ends in the digits.
  const Case cases[] = {
      {"app_settings.json", "app_settings.corrupted-", ".json"},
      {"noext", "noext.corrupted-", ""},
      {"a.b.json", "a.b.corrupted-", ".json"},
  };
  for (const auto& c : cases) {
    // Each case has its own folder, so exactly one file may be left: the renamed original.
    TempDir local;
    write_file(local / c.name, "{");
    EXPECT_EQ(read_json_file_safe(local / c.name, Json::array()), Json::array());
    EXPECT_FALSE(fs::exists(local / c.name));
    std::vector<fs::path> left(fs::directory_iterator(local.path()), {});
    ASSERT_EQ(left.size(), 1u) << c.name;
    std::string kept = left[0].filename().string();
    ASSERT_TRUE(kept.starts_with(c.stem)) << kept;
    ASSERT_TRUE(kept.ends_with(c.suffix)) << kept;
    // Cuts out what lies between stem and suffix. For "a.b.json" the stem has 14 characters and
    // the suffix 5, so the digits are the name's length less 19. Both ASSERTs above must hold
    // first, or the subtraction could wrap around.
    std::string digits = kept.substr(c.stem.size(), kept.size() - c.stem.size() - c.suffix.size());
    EXPECT_GT(digits.size(), 15u);
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << kept;
    EXPECT_EQ(read_file(left[0]), "{");
  }
}

TEST_F(JsonStore, UnparsableFileLogsWithoutFolder) {
  write_file(dir / "history.json", "\xEF\xBB\xBF[]");  // a byte-order mark is not stripped
  EXPECT_EQ(read_json_file_safe(dir / "history.json", 7), 7);
  std::string text = log();
  EXPECT_NE(text.find("[ERROR] Corrupted JSON file history.json, backing it up and using defaults: "),
            std::string::npos);
  EXPECT_NE(text.find("[WARNING] Corrupted file preserved at history.corrupted-"), std::string::npos);
  // Log lines name the file but must not reveal the folder it lives in.
  EXPECT_EQ(text.find(dir.path().string()), std::string::npos);
}

TEST_F(JsonStore, EveryByteOfTheDocumentCounts) {
  // The parser stops at a NUL byte unless told the whole range.
  const std::string nul_and_garbage("{\"a\":1}\0garbage", 15);
  std::string error;
  EXPECT_TRUE(parse_json_text(nul_and_garbage, error).is_null());
  EXPECT_NE(error.find("NUL"), std::string::npos) << error;
  EXPECT_TRUE(parse_json_text(std::string("\"a\0b\"", 5), error).is_null());
  EXPECT_FALSE(error.empty());

  write_file(dir / "n.json", nul_and_garbage);
  EXPECT_EQ(read_json_file_safe(dir / "n.json", 3), 3);
  EXPECT_FALSE(fs::exists(dir / "n.json"));  // kept aside as damaged
  // Writing applies the same strict parse as reading, so a text that would later be set aside as
  // damaged never reaches the disk.
  EXPECT_FALSE(write_json_text_safe(dir / "m.json", nul_and_garbage).ok);
  EXPECT_FALSE(fs::exists(dir / "m.json"));
}

TEST_F(JsonStore, IntegersBeyond64BitsKeepTheirDigits) {
  // The first number is one above the unsigned 64-bit maximum, the second one below the signed
  // minimum, and the third still fits. The text is already in the indented form, so reading and
  // writing it back must give the same bytes.
  const std::string text = "[\n  18446744073709551616,\n  -9223372036854775809,\n  18446744073709551615,\n  2.5\n]";
  write_file(dir / "big.json", text);
  Json read = read_json_file_safe(dir / "big.json", nullptr);
  ASSERT_TRUE(read.is_array());
  EXPECT_TRUE(write_json_file_safe(dir / "big.json", read).ok);
  EXPECT_EQ(read_file(dir / "big.json"), text);
  std::string error;
  EXPECT_TRUE(parse_json_text("1e400", error).is_null());  // too large for a double: refused
  EXPECT_NE(error.find("1e400"), std::string::npos) << error;
}

// Invalid UTF-8 takes the failed-read path, not the corrupted one: the default is returned, but
// the file is neither renamed nor changed.
TEST_F(JsonStore, InvalidUtf8IsLeftInPlace) {
  write_file(dir / "x.json", "\"\xff\"");
  EXPECT_EQ(read_json_file_safe(dir / "x.json", 1), 1);
  EXPECT_TRUE(fs::exists(dir / "x.json"));
  EXPECT_NE(log().find("[ERROR] Failed to read x.json: "), std::string::npos);
}

TEST_F(JsonStore, FolderAtPathIsUnreadable) {
  fs::create_directory(dir / "d.json");
  EXPECT_EQ(read_json_file_safe(dir / "d.json", 2), 2);
  EXPECT_NE(log().find("Failed to read d.json"), std::string::npos);
  // A socket in the file's place cannot be opened: the reason is logged.
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (dir / "s.json").string();
  // sun_path has a fixed size. The strict comparison leaves room for a closing NUL, which the
  // zero-initialised address already holds.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  // Binding is what creates the socket's entry in the folder; without it the read would find a
  // missing file and return silently.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(read_json_file_safe(dir / "s.json", 3), 3);
  ::close(sock);
  EXPECT_NE(log().find("[ERROR] Failed to read s.json: No such device or address"), std::string::npos) << log();
}

TEST_F(JsonStore, WriteValueIndentedRawUtf8) {
  Json v = {{"name", "é"}, {"n", 1}};
  auto r = write_json_file_safe(dir / "s.json", v);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(read_file(dir / "s.json"), "{\n  \"name\": \"\xC3\xA9\",\n  \"n\": 1\n}");
  // The listing also shows that the temporary file is gone after a successful write.
  EXPECT_EQ(names(), std::vector<std::string>{"s.json"});
}

// Text is checked by parsing but stored as given, so the outer blanks and the final newline
// survive. A refused text, the empty one included, leaves the previous content alone.
TEST_F(JsonStore, WriteTextVerbatimOrRefuse) {
  write_file(dir / "t.json", "[1]");
  auto bad = write_json_text_safe(dir / "t.json", "{");
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.error.starts_with("Invalid JSON: ")) << bad.error;
  EXPECT_FALSE(write_json_text_safe(dir / "t.json", "").ok);
  EXPECT_EQ(read_file(dir / "t.json"), "[1]");
  EXPECT_NE(log().find("[ERROR] Refusing to write invalid JSON to t.json: "), std::string::npos);

  EXPECT_TRUE(write_json_text_safe(dir / "t.json", "  {\"a\":1}  \n").ok);
  EXPECT_EQ(read_file(dir / "t.json"), "  {\"a\":1}  \n");
}

TEST_F(JsonStore, FailedRenameLeavesNoTemporaryFile) {
  // A folder in the target's place: the temporary file is written, the rename fails.
  fs::create_directories(dir / "f.json" / "inside");
  auto r = write_json_file_safe(dir / "f.json", Json::object());
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(names(), std::vector<std::string>{"f.json"});
  EXPECT_TRUE(fs::is_directory(dir / "f.json" / "inside"));
  EXPECT_NE(log().find("[ERROR] Failed to write f.json: "), std::string::npos);
}

TEST_F(JsonStore, WriteIntoMissingFolderFailsCleanly) {
  auto r = write_json_file_safe(dir / "nope" / "f.json", Json::object());
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.empty());
  // The writer does not create missing parent folders.
  EXPECT_FALSE(fs::exists(dir / "nope"));
  EXPECT_NE(log().find("[ERROR] Failed to write f.json: "), std::string::npos);
}

// Length and letter of the payload both follow from the writer's number: writer 3 stores 1030
// times 'd'. A file mixed from two writers would either fail to parse or fail the comparison at
// the end.
TEST_F(JsonStore, ConcurrentWritersLeaveOneCompleteFile) {
  fs::path target = dir / "p.json";
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        Json v = Json::object();
        v["writer"] = t;
        v["payload"] = std::string(1000 + t * 10, static_cast<char>('a' + t));
        // A failed ASSERT only returns from this lambda, so it ends one thread's loop and the
        // others carry on.
        ASSERT_TRUE(write_json_file_safe(target, v).ok);
      }
    });
  }
  // Every writer must be done before the file is read and the folder is searched for leftover
  // temporary files.
  for (auto& th : threads) th.join();
  Json v = Json::parse(read_file(target));
  int t = v["writer"].get<int>();
  EXPECT_EQ(v["payload"].get<std::string>(), std::string(1000 + t * 10, static_cast<char>('a' + t)));
  EXPECT_EQ(names(), std::vector<std::string>{"p.json"});
}

}  // namespace
}  // namespace vesk
