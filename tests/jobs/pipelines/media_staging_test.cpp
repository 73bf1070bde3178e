// The staging folder of a fetch-then-encode job: the command texts moved
// into it, and the finished files moved out under free names, never over a
// file that is there.
#include "app/jobs/pipelines/media_staging.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/core/folders.h"
#include "tests/support/media.h"
#include "tests/support/temp_dir.h"

namespace vesk::jobs {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class MediaStagingTest : public testing::Test {
 protected:
  MediaStagingTest() {
    AppFolders folders;
    folders.user_data_root = dir / "data";
    set_app_folders(folders);
  }
  ~MediaStagingTest() override { set_app_folders(AppFolders{}); }
  test::TempDir dir;
};

TEST_F(MediaStagingTest, CommandTextsWorkInsideAndOnlyFinishedFilesComeOut) {
  fs::path out = dir / "My \"films\"";  // a folder name the command text escapes
  const std::string folder_text = (dir / "My \\\"films\\\"").string();
  fs::path staged_folder;
  {
    MediaStaging staging(folder_text + "/vesk-source-1.mkv");
    staged_folder = staging.source().parent_path();
    EXPECT_EQ(staging.folder(), out);
    EXPECT_EQ(staged_folder.parent_path(), out);
    EXPECT_EQ(staging.source().filename(), "vesk-source-1.mkv");
    // The note a start reads when this run was killed.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "data" / "staging"), fs::directory_iterator()), 1);

    const std::string inside = folder_text + "/" + staged_folder.filename().string() + "/";
    EXPECT_EQ(staging.staged("-i \"" + folder_text + "/vesk-source-1.mkv\" -c copy \"" + folder_text +
                             "/A \\\"b\\\".mp4\" \"/elsewhere/c.mp4\" \"" + folder_text + "/sub/d.mp4\""),
              "-i \"" + inside + "vesk-source-1.mkv\" -c copy \"" + inside +
                  "A \\\"b\\\".mp4\" \"/elsewhere/c.mp4\" \"" + folder_text + "/sub/d.mp4\"");

    // The fetch's pieces stay; the encode's files come out under one free name.
    test::write_file(staging.source(), "source");
    test::write_file(staged_folder / "vesk-source-1.en.vtt", "piece");
    staging.note_pieces();
    test::write_file(out / "Pier.mp4", "an earlier download");
    test::write_file(out / "Pier (2).eng.srt", "another one");
    test::write_file(staged_folder / "Pier.mp4", "video");
    test::write_file(staged_folder / "Pier.eng.srt", "en");
    test::write_file(staged_folder / "Pier.fra.srt", "fr");
    std::vector<fs::path> placed = staging.place_outputs(staged_folder / "Pier.mp4");
    EXPECT_EQ(placed,
              (std::vector<fs::path>{out / "Pier (3).mp4", out / "Pier (3).eng.srt", out / "Pier (3).fra.srt"}));
    EXPECT_EQ(test::read_file(out / "Pier.mp4"), "an earlier download");
    EXPECT_EQ(test::read_file(out / "Pier (2).eng.srt"), "another one");
    EXPECT_EQ(test::read_file(out / "Pier (3).mp4"), "video");
  }
  // Whatever the job's ending, the pieces go with the folder and its note.
  EXPECT_FALSE(fs::exists(staged_folder));
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"Pier (2).eng.srt", "Pier (3).eng.srt", "Pier (3).fra.srt",
                                                     "Pier (3).mp4", "Pier.mp4"}));
  EXPECT_TRUE(fs::is_empty(dir / "data" / "staging"));
}

TEST_F(MediaStagingTest, AMissingDownloadFolderIsMade) {
  MediaStaging staging((dir / "new" / "folder").string() + "/src.mkv");
  EXPECT_TRUE(fs::is_directory(dir / "new" / "folder"));
  test::write_file(staging.source().parent_path() / "clip.mp4", "video");
  EXPECT_EQ(staging.place_outputs(staging.source().parent_path() / "clip.mp4"),
            (std::vector<fs::path>{dir / "new" / "folder" / "clip.mp4"}));
}

}  // namespace
}  // namespace vesk::jobs
