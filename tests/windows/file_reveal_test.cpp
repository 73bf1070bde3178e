// A written file shown in Explorer with the file selected.
#include "platform/windows/file_reveal.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/windows/temp_folder.h"

#if defined(_WIN32)
#include <windows.h>
// shlobj.h needs windows.h first.
#include <shlobj.h>

#include "platform/windows/utf16.h"
#endif

namespace vesk::windows {
namespace {

#if defined(_WIN32)
// What the stand-in for SHOpenFolderAndSelectItems was given.
struct Opened {
  int calls = 0;
  std::string path;
  // Starts at 99, as flags does, so that the expected 0 can only come from a call.
  std::uint32_t count = 99;
  std::uint32_t flags = 99;
  HResult answer = 0;
};
Opened opened;

// The item list is turned back into a path during the call; if that fails, path stays empty. The
// third argument, the array of children, is not recorded.
HResult VESK_COMCALL fake_open(const void* item, std::uint32_t count, const void* const*, std::uint32_t flags) {
  ++opened.calls;
  wchar_t path[MAX_PATH] = {};
  if (SHGetPathFromIDListW(static_cast<PCIDLIST_ABSOLUTE>(item), path)) opened.path = from_wide(path, MAX_PATH);
  opened.count = count;
  opened.flags = flags;
  return opened.answer;
}

TEST(FileReveal, ExplorerIsAskedForTheFilesOwnItem) {
  test::TempFolder folder("vesk-reveal");
  const std::string zip = folder.write("Vesk diagnostic 2025-01-02.zip").string();
  opened = {};
  EXPECT_TRUE(reveal_in_explorer(zip, &fake_open));
  EXPECT_EQ(opened.calls, 1);
  EXPECT_EQ(opened.path, zip);
  // With a count of 0 the shell takes the item itself as the one to select and opens its parent
  // folder.
  EXPECT_EQ(opened.count, 0u);
  EXPECT_EQ(opened.flags, 0u);

  opened = {};
  // The top bit makes this a failing HRESULT, so the answer must be false although the call was
  // made.
  opened.answer = static_cast<HResult>(0x80004005);
  EXPECT_FALSE(reveal_in_explorer(zip, &fake_open));

  opened = {};
  // A file that does not exist is refused before the opener is reached.
  EXPECT_FALSE(reveal_in_explorer((folder.path() / "missing.zip").string(), &fake_open));
  EXPECT_EQ(opened.calls, 0);
}
#else
TEST(FileReveal, NoExplorerOffWindows) {
  test::TempFolder folder("vesk-reveal");
  EXPECT_FALSE(reveal_in_explorer(folder.write("report.zip").string()));
}
#endif

}  // namespace
}  // namespace vesk::windows
