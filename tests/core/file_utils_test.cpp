/*
 * Runs the file helpers against real files in temporary folders: deleting, refusing what is not a
 * regular file, choosing the mode for new files, creating folders and counting image sequences.
 * Deleting, creating and counting answer with a Json object holding ok and, on failure, an error
 * text; deletion is also checked by what is left on disk. The umask test changes state shared by
 * the whole process, so it has to put the old value back.
 */
#include "app/core/file_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/core/file_kind_checks.h"
#include "app/core/file_modes.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

TEST(FileUtils, DeleteFile) {
  TempDir dir;
  write_file(dir / "a.mp4", "x");
  write_file(dir / "target.txt", "t");
  fs::create_symlink(dir / "target.txt", dir / "link");
  fs::create_symlink(dir / "gone", dir / "dangling");
  fs::create_directories(dir / "folder");
  struct Case {
    std::string name;
    Json result;
    bool remains;
  };
  const Case cases[] = {
      {"a.mp4", {{"ok", true}}, false},
      {"link", {{"ok", true}}, false},  // the link goes, its target stays
      {"dangling", {{"ok", false}, {"error", "File not found"}}, true},
      {"folder", {{"ok", false}, {"error", "File not found"}}, true},
      {"missing", {{"ok", false}, {"error", "File not found"}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(delete_file(dir / c.name), c.result) << c.name;
    // symlink_status looks at the link itself. Plain fs::exists would follow dangling to its lost
    // target, report false and contradict the row that says the link remains.
    EXPECT_EQ(fs::exists(fs::symlink_status(dir / c.name)), c.remains) << c.name;
  }
  EXPECT_TRUE(fs::exists(dir / "target.txt"));
}

// Only a regular file (a link followed) or a free path is read or replaced.
TEST(FileKinds, WhatIsNotARegularFileIsRefused) {
  TempDir dir;
  write_file(dir / "clip.mp4", "x");
  fs::create_symlink(dir / "clip.mp4", dir / "link.mp4");
  fs::create_directories(dir / "folder");
  // A fifo has its own row because opening one for reading can block until a writer comes.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    bool refused;
  };
  for (const Case& c : {Case{"clip.mp4", false}, Case{"link.mp4", false}, Case{"missing", false}, Case{"folder", true},
                        Case{"fifo", true}}) {
    const fs::path path = dir / c.name;
    auto input = non_regular_input_refusal(path);
    auto destination = non_regular_destination_refusal(path);
    EXPECT_EQ(input.has_value(), c.refused) << c.name;
    EXPECT_EQ(destination.has_value(), c.refused) << c.name;
    if (c.refused) {
      EXPECT_EQ(input, "Not a regular file: " + path.string());
      EXPECT_EQ(destination, "the destination is not a regular file: " + path.string());
    }
  }
}

// The umask is read as it is, and files made for the user follow it.
TEST(FileKinds, UserFilesFollowTheUmask) {
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}, mode_t{0}}) {
    // umask returns the old value as it sets the new one. The old one goes back before the
    // expectations run, so the mask under test covers just the two calls being checked. With 022
    // the expected mode is 0644, with 077 it is 0600.
    mode_t before = ::umask(mask);
    mode_t read = current_umask();
    mode_t mode = user_file_mode();
    ::umask(before);
    EXPECT_EQ(read, mask);
    EXPECT_EQ(mode, 0666 & ~mask);
  }
}

TEST(FileUtils, CreateDirectory) {
  TempDir dir;
  EXPECT_EQ(vesk::create_directory(dir / "a/b/c"), (Json{{"ok", true}}));
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  EXPECT_EQ(vesk::create_directory(dir / "a/b"), (Json{{"ok", true}}));
  write_file(dir / "file", "x");
  // The first name is taken by a regular file, the second needs that file as its parent folder;
  // both give ok false and a text saying why.
  for (const char* name : {"file", "file/sub"}) {
    Json r = vesk::create_directory(dir / name);
    EXPECT_EQ(r["ok"], false) << name;
    EXPECT_FALSE(r["error"].get<std::string>().empty()) << name;
  }
}

TEST(FileUtils, CountImagesInFolder) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::size_t>> files;  // name, size
    unsigned long long count, size;
  };
  std::vector<std::pair<std::string, std::size_t>> frames;
  unsigned long long frames_size = 0;
  for (int i = 1; i <= 120; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%04d.png", i);
    frames.push_back({name, static_cast<std::size_t>(i)});
    frames_size += i;
  }
  // The count is the highest number found just before the extension, or the number of matching
  // files when no number is above 0: img_1 and img_5 give 5, a_0 and b_000 give 2. The size adds
  // up the matching files alone. shot_7.PNG counts for neither, since the extension is matched in
  // lower case, and a_12b.png adds its size but not the 12.
  const Case cases[] = {
      {"numbered frames", frames, 120, frames_size},
      {"highest number wins", {{"img_1.png", 3}, {"img_5.png", 4}}, 5, 7},
      {"no numbers", {{"a.png", 1}, {"b.jpg", 2}, {"c.bmp", 3}}, 3, 6},
      {"all numbered 0", {{"a_0.png", 1}, {"b_000.tif", 1}}, 2, 2},
      {"upper case extension", {{"shot_7.PNG", 5}, {"pic_3.jpeg", 2}}, 3, 2},
      {"every pattern", {{"a.png", 1}, {"a.jpg", 1}, {"a.jpeg", 1}, {"a.tiff", 1}, {"a.tif", 1}, {"a.bmp", 1}}, 6, 6},
      {"hidden and odd names", {{".x_9.png", 1}, {"a_12b.png", 1}, {"y_2.c.png", 1}, {"v_4_.png", 1}}, 9, 4},
      {"other files only", {{"a.gif", 1}, {"notes.txt", 1}}, 0, 0},
      {"empty", {}, 0, 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& [name, size] : c.files) write_file(dir / name, std::string(size, 'x'));
    EXPECT_EQ(count_images_in_folder(dir.path()), (Json{{"ok", true}, {"count", c.count}, {"size", c.size}})) << c.name;
  }

  TempDir dir;
  write_file(dir / "sub/frame_9.png", "xx");  // subfolders are not searched
  write_file(dir / "file.png", "x");
  EXPECT_EQ(count_images_in_folder(dir.path()), (Json{{"ok", true}, {"count", 1}, {"size", 1}}));
  Json missing = {{"ok", false}, {"count", 0}, {"size", 0}, {"error", "Folder not found"}};
  EXPECT_EQ(count_images_in_folder(dir / "nope"), missing);
  EXPECT_EQ(count_images_in_folder(dir / "file.png"), missing);
  fs::create_symlink(dir / "gone", dir / "broken_1.png");
  // One matching name whose target is gone fails the whole count: it comes back as 0, not as the 1
  // of file.png.
  Json broken = count_images_in_folder(dir.path());
  EXPECT_EQ(broken["ok"], false);
  EXPECT_EQ(broken["count"], 0);
  EXPECT_FALSE(broken["error"].get<std::string>().empty());
}

}  // namespace
}  // namespace vesk
