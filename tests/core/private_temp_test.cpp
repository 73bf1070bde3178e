// Private temporary folders and files: owner-only whatever the umask, never
// through a planted link, gone with their folder.
#include "app/core/private_temp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/file_modes.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::mode_of;
using test::OpenUmask;

TEST(PrivateTemp, FoldersAndFilesAreTheOwnersAlone) {
  OpenUmask umask;
  test::TempDir parent;
  fs::path folder, file;
  {
    PrivateTempDir dir(parent.path(), "vesk_test_");
    folder = dir.path();
    EXPECT_EQ(folder.parent_path(), parent.path());
    EXPECT_TRUE(folder.filename().string().starts_with("vesk_test_"));
    EXPECT_EQ(mode_of(folder), 0700u);
    file = dir.write_file("secret.txt", "cookie jar");
    EXPECT_EQ(file, folder / "secret.txt");
    EXPECT_EQ(test::read_file(file), "cookie jar");
    EXPECT_EQ(mode_of(file), 0600u);

    // A name taken already, a planted link among them, is refused and left alone.
    fs::create_symlink(parent / "elsewhere", folder / "planted");
    EXPECT_THROW(dir.write_file("planted", "x"), fs::filesystem_error);
    EXPECT_THROW(dir.write_file("secret.txt", "x"), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(parent / "elsewhere"));
    EXPECT_EQ(test::read_file(file), "cookie jar");

    PrivateTempDir in_system_temp;
    EXPECT_EQ(mode_of(in_system_temp.path()), 0700u);
  }
  EXPECT_FALSE(fs::exists(folder));
}

TEST(PrivateTemp, RandomHexDigits) {
  std::string a = random_hex_digits(32), b = random_hex_digits(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_EQ(random_hex_digits(5).size(), 5u);
}

}  // namespace
}  // namespace vesk
