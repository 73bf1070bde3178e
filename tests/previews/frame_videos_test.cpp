// The frame-video folder and registry behind the frame jobs of a link.
#include "app/previews/frame_videos.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// The folder's first use is remembered between calls, so the state is reset on both sides of a
// test. The environment override reads the path of the temporary directory and must stay declared
// after it, as members are initialised in that order.
class FrameVideos : public testing::Test {
 protected:
  void SetUp() override { reset_frame_videos(); }
  void TearDown() override { reset_frame_videos(); }
  fs::path shared() const { return tmp.path() / ("Vesk frame videos-" + std::to_string(::geteuid())); }
  test::TempDir tmp;
  test::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
};

// Sorted, because directory iteration has no guaranteed order.
std::vector<std::string> names(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(FrameVideos, Keys) {
  EXPECT_TRUE(is_frame_video_key("a"));
  EXPECT_TRUE(is_frame_video_key(std::string(64, 'k')));
  EXPECT_TRUE(is_frame_video_key("post_1-A"));
  // One character over the limit of 64, an empty key, and characters outside ASCII letters,
  // digits, underscore and hyphen. A slash would make the key span path components.
  for (std::string bad : {std::string(), std::string(65, 'k'), std::string("a.b"), std::string("a b"),
                          std::string("caf\xc3\xa9"), std::string("a/b")})
    EXPECT_FALSE(is_frame_video_key(bad)) << bad;
}

TEST_F(FrameVideos, FolderIsPrivateAndEmptiedAtItsFirstUse) {
  fs::create_directories(shared());
  // Stands for a file left by an earlier run, which the first use must clear.
  test::write_file(shared() / "old_left over.mp4", "x");
  fs::path folder = frame_videos_folder();
  EXPECT_EQ(folder, shared());
  EXPECT_FALSE(fs::exists(folder / "old_left over.mp4"));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The mask drops the file type bits. The folder already existed, so its mode has to be corrected
  // and not just set at creation.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Later uses keep what is there, and make the folder again when it went.
  test::write_file(folder / "k_video.mp4", "x");
  EXPECT_EQ(frame_videos_folder(), folder);
  EXPECT_TRUE(fs::exists(folder / "k_video.mp4"));
  fs::remove_all(folder);
  EXPECT_EQ(frame_videos_folder(), folder);
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(FrameVideos, ALinkInThePlaceOfTheFolderIsNeverFollowed) {
  test::TempDir victim;
  test::write_file(victim / "k_precious.txt", "keep me");
  fs::create_directory_symlink(victim.path(), shared());
  // Nothing is listed or released through the link before the first use...
  EXPECT_TRUE(frame_video_files("k").empty());
  EXPECT_EQ(release_frame_video("k"), (Json{{"ok", true}}));
  // ...and the first use neither empties nor uses the folder it points to.
  fs::path folder = frame_videos_folder();
  // The link's place is given up for another folder, while the link and its target stay as they
  // were.
  EXPECT_NE(folder, shared());
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(test::read_file(victim / "k_precious.txt"), "keep me");
  EXPECT_TRUE(fs::is_symlink(shared()));
}

TEST_F(FrameVideos, FilesOfAKeyAndTheirRelease) {
  fs::path folder = frame_videos_folder();
  // A file belongs to a key when its name starts with the key and an underscore. Thus abc owns
  // abc_2_Other.webm and the partial download, but neither abcd_x.mp4 nor xabc_y.mp4.
  for (const char* name : {"abc_Title.mp4", "abc_Title.mp4.part", "abc_2_Other.webm", "abcd_x.mp4", "xabc_y.mp4"})
    test::write_file(folder / name, "x");
  EXPECT_EQ(names(frame_video_files("abc")),
            (std::vector<std::string>{"abc_2_Other.webm", "abc_Title.mp4", "abc_Title.mp4.part"}));

  store_frame_video_entry("abc", Json{{"error", "code 1"}});
  EXPECT_EQ(frame_video_entry("abc"), (Json{{"error", "code 1"}}));
  EXPECT_EQ(release_frame_video("abc"), (Json{{"ok", true}}));
  // Releasing a key also forgets its stored entry, so an old error does not outlive it.
  EXPECT_EQ(frame_video_entry("abc"), std::nullopt);
  EXPECT_EQ(names(frame_video_files("ab")), std::vector<std::string>{});
  EXPECT_EQ(names(frame_video_files("abcd")), (std::vector<std::string>{"abcd_x.mp4"}));
  EXPECT_TRUE(fs::exists(folder / "xabc_y.mp4"));

  // Releasing a key that has nothing succeeds, so a repeated release does no harm.
  EXPECT_EQ(release_frame_video("nothing-here"), (Json{{"ok", true}}));
  for (const Json& bad : {Json("a b"), Json(std::string(65, 'k')), Json(12), Json(nullptr)})
    EXPECT_EQ(release_frame_video(bad), (Json{{"ok", false}, {"error", "Invalid key"}})) << bad.dump();
}

// A missing folder counts as empty and does not raise an error.
TEST_F(FrameVideos, NoFolderYetListsNothing) { EXPECT_TRUE(frame_video_files("k").empty()); }

}  // namespace
}  // namespace vesk
