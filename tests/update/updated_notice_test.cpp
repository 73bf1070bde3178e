/*
 * Checks a one-time notice kept in the file .vesk_updated: writing stores a version, and taking it
 * returns that version only if it matches the running one. Taking also removes the file, so a
 * second take finds nothing.
 */
#include "app/update/updated_notice.h"

#include <gtest/gtest.h>

#include "tests/support/user_data_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

using UpdatedNotice = test::UserDataTest;

TEST_F(UpdatedNotice, AnnouncedOnceAndOnlyForTheRunningVersion) {
  write_updated_notice("1.2.3");
  EXPECT_EQ(test::read_file(dir / ".vesk_updated"), "1.2.3");
  EXPECT_EQ(take_updated_notice("1.2.3"), "1.2.3");
  EXPECT_EQ(take_updated_notice("1.2.3"), std::nullopt);

  struct Case {
    std::string notice;
    std::optional<std::string> current;
    std::optional<std::string> announced;
  } cases[] = {{"1.2.3\n", "1.2.3", "1.2.3"},
               {"1.2.4", "1.2.3", std::nullopt},
               {"", "1.2.3", std::nullopt},
               {"1.2.3", std::nullopt, std::nullopt},
               {"\xff\xfe", "1.2.3", std::nullopt}};
  for (const auto& c : cases) {
    test::write_file(dir / ".vesk_updated", c.notice);
    EXPECT_EQ(take_updated_notice(c.current), c.announced) << c.notice;
    // The file must go even when nothing is announced: notice 1.2.4 under version 1.2.3 gives
    // nullopt, yet leaves no stale notice for a later start.
    EXPECT_FALSE(fs::exists(dir / ".vesk_updated")) << c.notice;
  }
}

TEST_F(UpdatedNotice, AFolderOfThatNameIsNeverRemoved) {
  fs::create_directory(dir / ".vesk_updated");
  EXPECT_EQ(take_updated_notice("1.2.3"), std::nullopt);
  EXPECT_TRUE(fs::is_directory(dir / ".vesk_updated"));
}

}  // namespace
}  // namespace vesk
