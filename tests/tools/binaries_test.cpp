/*
 * Checks how a tool name becomes a file path, how version text becomes comparable parts, and how
 * the chosen paths reach the process PATH. The lookup tests lay out fake executables in the
 * folders of a ToolFolders, set the environment and the packaged flag, and then compare the
 * returned path with the one the layout should give. Lookup can write to disk as well as read,
 * because a shipped yt-dlp or gallery-dl is copied to the persistent folder on the way. The
 * environment and the packaged flag are shared by the whole process, so every test holds its
 * changes in scoped objects that must outlive the calls being checked.
 */
#include "app/tools/binaries.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/core/packaged_build.h"
#include "app/tools/version_tuple.h"
#include "tests/support/scoped_env.h"
#include "tests/tools/tool_test_support.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::ToolFolders;
using test::write_executable;

// Separate bits, so one row can put the tool in several folders: kPersistent | kPath is 6, which
// leaves out only the own folder.
enum Place : unsigned { kOwn = 1, kPersistent = 2, kPath = 4 };
enum class Want { Override, Own, Persistent, Path };

struct LocationCase {
  const char* tool;
  bool packaged;
  // Sets both override variables, whichever tool the row asks for.
  bool override_set;
  unsigned places;
  Want want;
};

TEST(GetBinaryPath, SearchOrderTable) {
  const LocationCase cases[] = {
      // override first, whether or not anything exists
      {"yt-dlp", false, true, 0, Want::Override},
      {"yt-dlp", true, true, kOwn | kPersistent | kPath, Want::Override},
      {"gallery-dl", true, true, kOwn, Want::Override},
      // the override of another tool is ignored
      {"ffmpeg", false, true, kPath, Want::Path},
      // self-updating tools: persistent first (a shipped copy is copied there)
      {"yt-dlp", false, false, kOwn, Want::Persistent},
      {"yt-dlp", true, false, kOwn, Want::Persistent},
      {"yt-dlp", false, false, kOwn | kPersistent, Want::Persistent},
      {"gallery-dl", false, false, kPersistent | kPath, Want::Persistent},
      {"yt-dlp", false, false, kPath, Want::Path},
      {"yt-dlp", true, false, kPath, Want::Persistent},
      {"yt-dlp", false, false, 0, Want::Persistent},
      {"yt-dlp", true, false, 0, Want::Persistent},
      // other tools: own folder first
      {"ffmpeg", false, false, kOwn | kPersistent | kPath, Want::Own},
      {"ffmpeg", true, false, kOwn | kPersistent, Want::Own},
      {"ffmpeg", false, false, kPersistent | kPath, Want::Persistent},
      {"ffmpeg", false, false, kPath, Want::Path},
      {"ffmpeg", true, false, kPath, Want::Persistent},
      {"gifsicle", false, false, 0, Want::Own},
      {"gifsicle", true, false, 0, Want::Persistent},
  };
  // Each row builds its own folders, because a lookup may leave a persistent copy behind that
  // would change the answer of a later row.
  for (const auto& c : cases) {
    ToolFolders folders;
    fs::path sys = folders.tmp / "sys";
    fs::create_directories(sys);
    ScopedPackagedBuild packaged(c.packaged);
    // PATH holds this one folder alone, so a tool installed on the machine running the tests
    // cannot be found.
    ScopedEnv path("PATH", sys.string());
    // The /nowhere files are never created: an override is expected back as given, with no check
    // that it exists.
    ScopedEnv yt("VESK_YTDLP_BIN", c.override_set ? std::optional<std::string>("/nowhere/yt") : std::nullopt);
    ScopedEnv gdl("VESK_GALLERY_DL_BIN", c.override_set ? std::optional<std::string>("/nowhere/gdl") : std::nullopt);
    // Each file's text names its place. With places 5, the tests against 1 and 4 succeed and the
    // one against 2 gives 0, so the own and PATH copies are written.
    if (c.places & kOwn) write_executable(folders.own_bin / c.tool, "own");
    if (c.places & kPersistent) write_executable(folders.bin / c.tool, "persistent");
    if (c.places & kPath) write_executable(sys / c.tool, "path");

    std::string want;
    switch (c.want) {
      // Only yt-dlp and gallery-dl have an override here, so an Override row for another tool
      // would wrongly expect the gallery-dl path. The std::string makes == compare text, not
      // pointers.
      case Want::Override: want = std::string(c.tool) == "yt-dlp" ? "/nowhere/yt" : "/nowhere/gdl"; break;
      case Want::Own: want = (folders.own_bin / c.tool).string(); break;
      case Want::Persistent: want = (folders.bin / c.tool).string(); break;
      case Want::Path: want = (sys / c.tool).string(); break;
    }
    // All rows share one EXPECT line, so the trace is what tells a failing row apart.
    SCOPED_TRACE(std::string(c.tool) + (c.packaged ? " packaged" : " dev") + (c.override_set ? " override" : "") +
                 " places=" + std::to_string(c.places));
    EXPECT_EQ(get_binary_path(c.tool), want);
  }
}

TEST(GetBinaryPath, EmptyOverrideIsIgnored) {
  ToolFolders folders;
  ScopedEnv path("PATH", (folders.tmp / "empty").string());
  ScopedEnv yt("VESK_YTDLP_BIN", "");
  EXPECT_EQ(binary_override("yt-dlp"), std::nullopt);
  // Nothing was written to any folder: for this tool the persistent path is the answer even when
  // no file is there.
  EXPECT_EQ(get_binary_path("yt-dlp"), (folders.bin / "yt-dlp").string());
  // A relative override comes back unchanged, not made absolute.
  ScopedEnv rel("VESK_YTDLP_BIN", "relative/yt");
  EXPECT_EQ(binary_override("yt-dlp"), fs::path("relative/yt"));
  EXPECT_EQ(binary_override("ffmpeg"), std::nullopt);
}

TEST(GetBinaryPath, ShippedCopyKeepsModeAndTimesAndIsNeverRefreshed) {
  ToolFolders folders;
  write_executable(folders.own_bin / "yt-dlp", "shipped 1");
  ::chmod((folders.own_bin / "yt-dlp").c_str(), 0751);
  // The first entry is the access time, the second the modification time; different values would
  // expose a swap. They are set after the file is written, since writing moves the modification
  // time.
  struct timespec times[2] = {{1'600'000'000, 123'000'000}, {1'650'000'000, 456'000'000}};
  ::utimensat(AT_FDCWD, (folders.own_bin / "yt-dlp").c_str(), times, 0);

  EXPECT_EQ(get_binary_path("yt-dlp"), (folders.bin / "yt-dlp").string());
  struct stat st {};
  // The stat must come before read_file below, because reading the copy can move its access time.
  ASSERT_EQ(::stat((folders.bin / "yt-dlp").c_str(), &st), 0);
  // The mask drops the file type bits: a regular file's 0100751 becomes 0751.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'650'000'000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 456'000'000);
  EXPECT_EQ(st.st_atim.tv_sec, 1'600'000'000);
  EXPECT_EQ(test::read_file(folders.bin / "yt-dlp"), "shipped 1");

  // The tool updated its persistent copy; a newer shipped file never replaces it.
  test::write_file(folders.bin / "yt-dlp", "self-updated");
  write_executable(folders.own_bin / "yt-dlp", "shipped 2");
  EXPECT_EQ(get_binary_path("yt-dlp"), (folders.bin / "yt-dlp").string());
  EXPECT_EQ(test::read_file(folders.bin / "yt-dlp"), "self-updated");
  // No temporary copy is left beside it.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folders.bin)) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(GetBinaryPath, FailedCopyLeavesNothingAndFallsBackToTheShippedFile) {
  ToolFolders folders;
  // A folder where the shipped file should be: reading it fails half-way.
  fs::create_directories(folders.own_bin / "gallery-dl");
  EXPECT_EQ(get_binary_path("gallery-dl"), (folders.own_bin / "gallery-dl").string());
  EXPECT_TRUE(fs::is_empty(folders.bin));
  // The match stops at the colon, leaving the system's reason for the failure open.
  EXPECT_NE(folders.log().find("[WARNING] Failed to copy gallery-dl to persistent dir " +
                               (folders.bin / "gallery-dl").string() + ": "),
            std::string::npos)
      << folders.log();
}

TEST(NodeRuntime, RegularFilesOnlyAndNoPathInPackagedBuilds) {
  ToolFolders folders;
  fs::path sys = folders.tmp / "sys";
  write_executable(sys / "node", "node");
  ScopedEnv path("PATH", sys.string());
  fs::create_directories(folders.own_bin / "node");  // a folder does not count
  {
    ScopedPackagedBuild packaged(false);
    // The own folder holds only a directory named node and the persistent folder nothing, so the
    // search reaches PATH.
    EXPECT_EQ(node_runtime_path(), (sys / "node").string());
    EXPECT_EQ(js_runtimes_value(), "node:" + (sys / "node").string());
  }
  {
    ScopedPackagedBuild packaged(true);
    EXPECT_EQ(node_runtime_path(), std::nullopt);
    // With no runtime found, the value falls back to the bare name, without a colon or path.
    EXPECT_EQ(js_runtimes_value(), "node");
    write_executable(folders.bin / "node", "node");
    // The same call now gives a path, so the earlier miss must not be remembered.
    EXPECT_EQ(js_runtimes_value(), "node:" + (folders.bin / "node").string());
  }
  // A folder named like another tool is returned by the general lookup.
  fs::create_directories(folders.own_bin / "gifsicle");
  EXPECT_EQ(get_binary_path("gifsicle"), (folders.own_bin / "gifsicle").string());
}

// Parts are digit strings without leading zeros, so 30 digits cannot overflow. Parsing stops at
// the first part that is not all digits: "1.2.3-rc1" keeps 1 and 2, and "1..2" stops at the empty
// part. Only a lowercase v is skipped in front.
TEST(VersionTuple, ParsesTolerantly) {
  struct Case {
    const char* text;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"2026.08.19", {"2026", "8", "19"}},
      {"2026.08.19.123456", {"2026", "8", "19", "123456"}},
      {" v1.2.3 ", {"1", "2", "3"}},
      {"vv1.2", {"1", "2"}},
      {"1.2.3-rc1", {"1", "2"}},
      {"1..2", {"1"}},
      {"V1.2", {}},
      {"abc", {}},
      {"", {}},
      {"007.0", {"7", "0"}},
      {"123456789012345678901234567890.1", {"123456789012345678901234567890", "1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(version_tuple(c.text).parts, c.parts) << c.text;
  EXPECT_TRUE(version_tuple_of_json(Json(nullptr)).empty());
  EXPECT_TRUE(version_tuple_of_json(Json(false)).empty());
  // A JSON number is read through its text, so 1.5 gives the parts 1 and 5.
  EXPECT_EQ(version_tuple_of_json(Json(1.5)).parts, (std::vector<std::string>{"1", "5"}));
}

TEST(VersionTuple, ComparesElementByElementWithPrefixesSmaller) {
  auto v = [](const char* s) { return version_tuple(s); };
  EXPECT_LT(v("2025.1.1"), v("2025.01.02"));
  // Missing parts are not filled with zeros, so 2025.1 and 2025.1.0 differ.
  EXPECT_LT(v("2025.1"), v("2025.1.0"));
  EXPECT_EQ(v("2025.01.1"), v("v2025.1.01"));
  // Parts compare as numbers: as text, "10" would sort before "9".
  EXPECT_GT(v("10.0"), v("9.99"));
  // These differ only in the last of 30 digits, which a 64-bit integer or a double could not tell
  // apart.
  EXPECT_GT(v("123456789012345678901234567891"), v("123456789012345678901234567890"));
  EXPECT_GE(v("2026.08.19.1"), v("2026.08.19"));
  // Text that yields no parts ranks below every version that has some.
  EXPECT_LT(v(""), v("0"));
}

TEST(ResolveToolPaths, FfmpegFolderAlwaysGoesFirstOnPath) {
  // A missing or empty PATH must not leave a trailing colon, since an empty entry means the
  // current directory.
  EXPECT_EQ(path_with_folder_first("/opt/t", nullptr), "/opt/t");
  EXPECT_EQ(path_with_folder_first("/opt/t", ""), "/opt/t");
  // A folder already listed is still put in front, and the old entry stays.
  EXPECT_EQ(path_with_folder_first("/opt/t", "/opt/t:/usr/bin"), "/opt/t:/opt/t:/usr/bin");

  ToolFolders folders;
  // A packaged build does not search PATH, so an ffmpeg in /usr/bin cannot change the expected
  // paths.
  ScopedPackagedBuild packaged(true);
  write_executable(folders.own_bin / "yt-dlp", "shipped");
  ScopedEnv path("PATH", "/usr/bin");
  resolve_tool_paths();
  const ToolPaths& paths = tool_paths();
  EXPECT_EQ(paths.ffmpeg_path, folders.bin / "ffmpeg");
  EXPECT_EQ(paths.ffprobe_path, folders.bin / "ffprobe");
  EXPECT_EQ(paths.ytdlp_path, folders.bin / "yt-dlp");
  EXPECT_EQ(paths.gallery_dl_path, folders.bin / "gallery-dl");
  EXPECT_TRUE(fs::exists(folders.bin / "yt-dlp"));  // the persistent copy was made
  // Resolving also rewrites PATH for this process, with the folder of the chosen ffmpeg in front,
  // although no ffmpeg file exists there.
  EXPECT_EQ(std::string(std::getenv("PATH")), folders.bin.string() + ":/usr/bin");
}

}  // namespace
}  // namespace vesk
