// The player's cookie jar after an opening: gone when it can be, otherwise
// one warning that names the file, after the refusals were tried again.
#include "app/player/cookie_jar_removal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/support/user_data_dir.h"

namespace vesk::player {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWarning = "jar de cookies du lecteur non supprime : ";

class CookieJarRemoval : public test::UserDataTest {
 protected:
  size_t warnings() const {
    const std::string text = log();
    size_t count = 0;
    for (size_t at = text.find(kWarning); at != std::string::npos; at = text.find(kWarning, at + 1)) ++count;
    return count;
  }
};

// The file system's immutable flag: even the superuser may not delete the file.
bool set_immutable(const fs::path& file, bool on) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

TEST_F(CookieJarRemoval, AJarIsRemovedOrToldAsLeftBehind) {
  const fs::path jar = dir / "temp_cookies_player_0123.txt";
  std::ofstream(jar) << "# Netscape HTTP Cookie File\n";
  EXPECT_TRUE(remove_player_jar(jar));
  EXPECT_FALSE(fs::exists(jar));
  EXPECT_TRUE(remove_player_jar(jar)) << "a jar already gone counts as removed";
  EXPECT_EQ(warnings(), 0u);

  // Another refusal than a permission is not tried again.
  const fs::path folder = dir / "temp_cookies_player_4567.txt";
  fs::create_directories(folder / "inside");
  EXPECT_FALSE(remove_player_jar(folder));
  EXPECT_TRUE(fs::exists(folder));
  EXPECT_EQ(warnings(), 1u);
  EXPECT_NE(log().find(std::string(kWarning) + "temp_cookies_player_4567.txt\n"), std::string::npos)
      << "the file's name, not its folder: " << log();
  EXPECT_EQ(log().find(dir.path().string()), std::string::npos) << log();
}

// A refusal that ends, as when the resolver lets go of the file a moment
// after the engine stopped it: the jar goes all the same, without a word.
TEST_F(CookieJarRemoval, ARefusalThatEndsWithinTheTriesRemovesTheJar) {
  const fs::path jar = dir / "temp_cookies_player_cdef.txt";
  std::ofstream(jar) << "# Netscape HTTP Cookie File\n";
  if (::geteuid() != 0 || !set_immutable(jar, true)) GTEST_SKIP() << "needs the immutable flag";
  // The stand-in for the resolver holds the file for a tenth of the tries' second.
  std::thread resolver([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    set_immutable(jar, false);
  });
  const bool removed = remove_player_jar(jar);
  resolver.join();
  EXPECT_TRUE(removed);
  EXPECT_FALSE(fs::exists(jar));
  EXPECT_EQ(warnings(), 0u) << log();
}

TEST_F(CookieJarRemoval, ARefusedDeletionIsTriedForAboutASecondThenTold) {
  const fs::path jar = dir / "temp_cookies_player_89ab.txt";
  std::ofstream(jar) << "# Netscape HTTP Cookie File\n";
  // A user without the right to write the folder, or the immutable flag for the superuser.
  const bool superuser = ::geteuid() == 0;
  const bool refused = superuser ? set_immutable(jar, true)
                                 : (fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec), true);
  if (!refused) GTEST_SKIP() << "this file system has no immutable flag";
  const bool removed = remove_player_jar(jar);
  if (superuser) set_immutable(jar, false);
  else fs::permissions(dir.path(), fs::perms::owner_all);
  EXPECT_FALSE(removed);
  EXPECT_TRUE(fs::exists(jar));
  EXPECT_EQ(warnings(), 1u) << log();
  EXPECT_NE(log().find(std::string(kWarning) + "temp_cookies_player_89ab.txt\n"), std::string::npos) << log();
}

}  // namespace
}  // namespace vesk::player
