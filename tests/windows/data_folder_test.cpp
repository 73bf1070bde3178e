// Where the user's data lives on Windows.
#include "platform/windows/data_folder.h"

#include <gtest/gtest.h>

namespace vesk::windows {
namespace {

TEST(DataFolder, VeskInTheDocumentsOfTheHomeFolder) {
  EXPECT_EQ(data_root("C:/Users/me"), std::filesystem::path("C:/Users/me") / "Documents" / "Vesk");
  EXPECT_EQ(data_root("home"), std::filesystem::path("home") / "Documents" / "Vesk");
  // Nothing is made on the way.
  EXPECT_FALSE(std::filesystem::exists(data_root("vesk-no-such-home")));
}

}  // namespace
}  // namespace vesk::windows
