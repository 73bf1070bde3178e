// The media files of a folder: kinds by extension, the sort, links, and a
// folder of many mixed files.
#include "app/info/local/media_folder_listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Checks list_media_files on folders built for the purpose: which entries count as media, their
// order, the fields of a record and the answers on failure. This helper reduces an answer to its
// file names in the order listed, so one comparison covers both the selection and the sort. Every
// test fills its own TempDir, because a single stray file would change the expected list.
std::vector<std::string> names(const Json& result) {
  std::vector<std::string> out;
  for (const Json& f : result["files"]) out.push_back(f["name"].get<std::string>());
  return out;
}

TEST(MediaFolderListing, MediaFilesSortedByLowerCaseName) {
  test::TempDir dir;
  // ".mp4" is a name that starts with a dot and has no extension, so it is left out, while
  // ".clip.mkv" has one and is listed.
  for (const char* name : {"b.MP4", "A.png", "c.txt", "notes.srt", ".mp4", ".clip.mkv", "noext"})
    test::write_file(dir / name, "x");
  fs::create_directory(dir / "clips");
  // A media extension on a folder must not be enough to list it.
  fs::create_directory(dir / "folder.mp4");
  // The closing slashes must not show up in the records: the path checked below has a single
  // separator.
  Json r = list_media_files(dir.path().string() + "//");
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(names(r), (std::vector<std::string>{".clip.mkv", "A.png", "b.MP4", "notes.srt"}));
  const Json& png = r["files"][1];
  std::vector<std::string> keys;
  for (const auto& [k, v] : png.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "ext", "type", "size", "mtime"}));
  EXPECT_EQ(png["path"], (dir.path() / "A.png").string());
  EXPECT_EQ(png["ext"], ".png");
  EXPECT_EQ(png["type"], "image");
  EXPECT_EQ(png["size"], 1);
  EXPECT_TRUE(png["mtime"].is_number_float());
  EXPECT_EQ(r["files"][0]["type"], "video");
  EXPECT_EQ(r["files"][2]["ext"], ".mp4");
  EXPECT_EQ(r["files"][3]["type"], "subtitle");
}

TEST(MediaFolderListing, LinksCountAsTheirTargets) {
  test::TempDir dir;
  test::TempDir elsewhere;
  test::write_file(elsewhere / "real.mp4", "12345");
  fs::create_symlink(elsewhere / "real.mp4", dir / "link.mp4");
  // The target never exists, so this link is dropped. The link to a folder is dropped too, despite
  // its .mkv name.
  fs::create_symlink(dir / "gone.mp4", dir / "broken.mp4");
  fs::create_directory_symlink(elsewhere.path(), dir / "folder.mkv");
  Json r = list_media_files(dir.path().string());
  ASSERT_EQ(names(r), (std::vector<std::string>{"link.mp4"}));
  // Five bytes is the size of the target's text, while the path stays that of the link.
  EXPECT_EQ(r["files"][0]["size"], 5);
  EXPECT_EQ(r["files"][0]["path"], (dir.path() / "link.mp4").string());
}

TEST(MediaFolderListing, FailuresAndEmptyFolders) {
  test::TempDir dir;
  test::write_file(dir / "file.mp4", "x");
  fs::create_directory(dir / "empty");
  const Json not_found{{"ok", false}, {"error", "Folder not found"}, {"files", Json::array()}};
  // A file in place of a folder gets the same answer as a path that does not exist.
  EXPECT_EQ(list_media_files((dir / "file.mp4").string()), not_found);
  EXPECT_EQ(list_media_files((dir / "nothing").string()), not_found);
  EXPECT_EQ(list_media_files((dir / "empty").string()), (Json{{"ok", true}, {"files", Json::array()}}));
  EXPECT_EQ(list_media_files(nullptr)["ok"], false);
  if (::geteuid() != 0) {  // root reads any folder
    fs::create_directory(dir / "closed");
    fs::permissions(dir / "closed", fs::perms::none);
    Json closed = list_media_files((dir / "closed").string());
    EXPECT_EQ(closed["ok"], false);
    EXPECT_FALSE(closed["error"].get<std::string>().empty());
  }
}

TEST(MediaFolderListing, FiveHundredMixedFiles) {
  test::TempDir dir;
  const std::vector<std::string> exts{".mp4", ".MKV", ".flac", ".jpg", ".srt", ".txt", ".pdf", ".webp", "", ".Mp3"};
  std::vector<std::string> expected;
  for (int i = 0; i < 500; ++i) {
    // The numbers 1000 down to 501 are all different, so no two names tie once lowered. The mixed
    // "Clip" and "clip" make a sort by raw bytes fail, as it would put every capital first.
    std::string name = (i % 3 == 0 ? "Clip" : "clip") + std::to_string(1000 - i) + exts[i % exts.size()];
    test::write_file(dir / name, "x");
    const std::string& e = exts[i % exts.size()];
    if (e != ".txt" && e != ".pdf" && !e.empty()) expected.push_back(name);
  }
  fs::create_directory(dir / "sub.mp4");
  std::stable_sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
    auto lower = [](std::string s) {
      for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    return lower(a) < lower(b);
  });
  Json r = list_media_files(dir.path().string());
  ASSERT_EQ(r["ok"], true);
  // Three of the ten extensions are not media, which leaves 7 x 50 = 350; the folder sub.mp4 adds
  // none.
  EXPECT_EQ(r["files"].size(), 350u);
  EXPECT_EQ(names(r), expected);
}

}  // namespace
}  // namespace vesk
