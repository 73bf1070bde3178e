// The install stamp, the choice of the tools to fetch and the start-up gate.
#include "app/tools/tool_manifest.h"

#include <gtest/gtest.h>

#include "app/core/packaged_build.h"
#include "tests/tools/tool_test_support.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::ToolFolders;
using test::write_file;

// Checks how the record of installed tools decides what is fetched and whether start-up must fetch
// at all. The functions under test are given no folder: they find it through the application
// folders that ToolFolders sets, so a ToolFolders object has to exist before the first call. A
// stamp test then writes tool files and a stamp into its bin folder and asks for a decision,
// comparing the chosen entries as a list of names in order. The last two tests need no folders,
// since they check only names and texts.
Json entry(const std::string& name, const std::string& sha) {
  return Json{{"name", name}, {"url", "https://example.invalid/" + name}, {"sha256", sha}};
}

std::vector<std::string> names_of(const Json& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e["name"]);
  return out;
}

TEST(InstallStamp, DamagedOrIncompleteStampsGiveTheEmptySet) {
  struct Case {
    const char* what;
    const char* stamp;  // nullptr: no stamp
    bool complete;
  };
  // The hex escape stops at the m, which is not a hex digit, so that name holds the single byte
  // 0xFF, which is never valid in UTF-8.
  const Case cases[] = {
      {"no stamp", nullptr, false},
      {"a JSON array", R"(["ffmpeg"])", false},
      {"not JSON", R"({"ffmpeg": )", false},
      {"not UTF-8", "{\"ff\xffmpeg\": \"a\"}", false},
      {"a listed file deleted", R"({"ffmpeg": "a", "gone": "b"})", false},
      {"an empty object", "{}", false},
      {"complete", R"({"ffmpeg": "a", "link": "b"})", true},
  };
  for (const auto& c : cases) {
    // New folders for each case, so the stamp of one case cannot stand in for the missing stamp of
    // another.
    ToolFolders folders;
    write_file(folders.bin / "ffmpeg", "x");
    fs::create_symlink(folders.bin / "ffmpeg", folders.bin / "link");  // a link to a file counts
    if (c.stamp) write_file(folders.bin / kLinuxBinStamp, c.stamp);
    Json set = installed_bins();
    EXPECT_EQ(!set.empty(), c.complete) << c.what;
    // With an empty set, everything is fetched again, kept names included.
    Json chosen = bins_to_download(Json::array({entry("ffmpeg", "a"), entry("yt-dlp", "c")}), {}, {"yt-dlp"});
    // With the complete stamp, ffmpeg has the recorded hash "a" and drops out, while yt-dlp is
    // fetched although it is kept, because the stamp does not name it: 1 entry. Otherwise both
    // remain: 2.
    EXPECT_EQ(names_of(chosen).size(), c.complete ? 1u : 2u) << c.what;
  }
}

TEST(InstallStamp, DifferentialChoiceKeepsManifestOrder) {
  ToolFolders folders;
  for (const char* name : {"ffmpeg", "ffprobe", "yt-dlp"}) write_file(folders.bin / name, name);
  // The names stand in the reverse of their usual manifest order, so a choice that walked the
  // stamp would show up in the last case.
  write_file(folders.bin / kLinuxBinStamp, R"({"yt-dlp": "A", "ffprobe": "P", "ffmpeg": "F"})");
  struct Case {
    const char* what;
    Json entries;
    std::vector<std::string> keep;
    std::vector<std::string> want;
  };
  // An entry is left out when its hash equals the recorded one exactly, or when its name is both
  // kept and in the stamp. The hash compare heeds case: "f" against the recorded "F" means a new
  // fetch.
  const Case cases[] = {
      {"unchanged", Json::array({entry("ffmpeg", "F"), entry("ffprobe", "P")}), {}, {}},
      {"hash changed; the file on disk is not looked at",
       Json::array({entry("ffprobe", "P2"), entry("ffmpeg", "F")}),
       {},
       {"ffprobe"}},
      {"kept and installed: never replaced", Json::array({entry("yt-dlp", "B")}), {"yt-dlp"}, {}},
      {"not kept: replaced", Json::array({entry("yt-dlp", "B")}), {}, {"yt-dlp"}},
      {"new entry, kept name not installed",
       Json::array({entry("gallery-dl", "G"), entry("node", "N")}),
       {"gallery-dl"},
       {"gallery-dl", "node"}},
      {"upper-case hash never matches", Json::array({entry("ffmpeg", "f")}), {}, {"ffmpeg"}},
      {"manifest order, not stamp order",
       Json::array({entry("node", "1"), entry("ffmpeg", "2"), entry("yt-dlp", "3")}),
       {},
       {"node", "ffmpeg", "yt-dlp"}},
  };
  for (const auto& c : cases) EXPECT_EQ(names_of(bins_to_download(c.entries, {}, c.keep)), c.want) << c.what;
}

TEST(InstallStamp, UnusableEntriesAreGeneralFailures) {
  ToolFolders folders;
  for (const Json& bad :
       {Json::array({"ffmpeg"}), Json::array({Json{{"name", "x"}}}), Json::array({Json{{"sha256", "x"}}}), Json(5)}) {
    // Handlers are tried in order, so a ToolInstallError is caught before the general handler,
    // whose empty body is the passing outcome. A return without an exception fails too.
    try {
      bins_to_download(bad);
      ADD_FAILURE() << bad.dump();
    } catch (const ToolInstallError&) {
      ADD_FAILURE() << "given a cause: " << bad.dump();
    } catch (const std::exception&) {
    }
  }
}

TEST(InstallStamp, StartUpGateOnlyInThePackagedBuild) {
  ToolFolders folders;
  write_file(folders.bin / kLinuxBinStamp, "{}");
  {
    // The block ends the packaged setting before the development one below begins.
    ScopedPackagedBuild packaged(true);
    EXPECT_TRUE(linux_bins_required());
    // The stamp alone would not open the gate: a stamp that names an absent file counts as an
    // empty set.
    write_file(folders.bin / "ffmpeg", "x");
    write_file(folders.bin / kLinuxBinStamp, R"({"ffmpeg": "a"})");
    EXPECT_FALSE(linux_bins_required());
  }
  ScopedPackagedBuild dev(false);
  fs::remove(folders.bin / kLinuxBinStamp);
  EXPECT_FALSE(linux_bins_required());
}

TEST(ToolNames, OnlyPlainFileNamesAreAccepted) {
  for (const char* ok : {"ffmpeg", "yt-dlp", "node", ".hidden", "a.b"}) EXPECT_TRUE(is_plain_tool_name(ok)) << ok;
  // A leading dot is not refused as such, since .hidden passes above. The .dl- prefix is refused
  // even with nothing after it.
  for (const char* bad : {"", ".", "..", "a/b", "../x", "/abs", ".installed.json", ".dl-x", ".dl-"})
    EXPECT_FALSE(is_plain_tool_name(bad)) << bad;
}

TEST(ToolMessages, EveryCauseHasItsMessage) {
  EXPECT_EQ(linux_bin_message("offline"), "No internet connection. Check your connection and try again.");
  EXPECT_EQ(linux_bin_message("server"), "Can't reach the download server. Try again in a moment.");
  EXPECT_EQ(linux_bin_message("corrupt"), "A downloaded file was damaged. Try again.");
  EXPECT_EQ(linux_bin_message("disk"), "Can't write to the disk. Free some space and try again.");
  // The exception carries the short cause, not the sentence for the user; linux_bin_message turns
  // one into the other.
  EXPECT_EQ(std::string(ToolInstallError("disk").what()), "disk");
}

}  // namespace
}  // namespace vesk
