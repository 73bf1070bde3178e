// Removal of the former name's registry entries, against an in-memory hive
// and, under wine, the real one.
#include "platform/windows/legacy_registry.h"

#include <gtest/gtest.h>

#include "fake_registry.h"
#include "platform/windows/desktop_registry.h"

namespace vesk::windows {
namespace {

// The cleanup looks for verbs under these extensions only; .txt is left out and serves as the
// counterexample below.
const std::vector<std::string_view> kExtensions = {".mp4", ".mkv", ".srt"};

// The former name's four entries, the verb under `verb_extensions`, beside
// the current entries that must stay.
void install_legacy(UserRegistry& hive, const std::vector<std::string_view>& verb_extensions) {
  // The former and the current value share the Run key, so the cleanup has to delete one value and
  // leave the key.
  hive.set_text(std::string(kRunKeyPath), std::string(kLegacyRunValueName), "\"C:\\Old\\Vesk Legacy.exe\" --tray");
  hive.set_text(std::string(kRunKeyPath), "Vesk", "\"C:\\Vesk\\Vesk.exe\" --tray");
  hive.set_text(aumid_key_path(kLegacyToastAumid), "DisplayName", "Vesk Legacy");
  // In the fake hive set_text also creates the keys on the way, so the app key, shell, open and
  // command all have to go, deepest first.
  hive.set_text(std::string(kLegacyOpenWithAppKey) + "\\shell\\open\\command", "",
                "\"C:\\Old\\Vesk Legacy.exe\" \"%1\"");
  hive.set_text(std::string(kOpenWithAppKey) + "\\shell\\open\\command", "", "\"C:\\Vesk\\Vesk.exe\" \"%1\"");
  for (std::string_view extension : verb_extensions) {
    hive.set_text(context_verb_key(extension, kLegacyContextVerb) + "\\command", "",
                  "\"C:\\Old\\Vesk Legacy.exe\" \"%1\"");
    // The current verb sits under the same shell key as the former one, so removing shell as a
    // whole would take both.
    hive.set_text(context_verb_key(extension, "Vesk.MediaInfo") + "\\command", "", "\"C:\\Vesk\\Vesk.exe\" \"%1\"");
  }
}

// Checks both directions: the former entries are gone, and their current neighbours in the same
// places are untouched.
void expect_only_current_entries(const UserRegistry& hive, const std::vector<std::string_view>& verb_extensions) {
  EXPECT_EQ(hive.read_text(std::string(kRunKeyPath), std::string(kLegacyRunValueName)), std::nullopt);
  EXPECT_EQ(hive.read_text(std::string(kRunKeyPath), "Vesk"), "\"C:\\Vesk\\Vesk.exe\" --tray");
  EXPECT_FALSE(hive.key_exists(aumid_key_path(kLegacyToastAumid)));
  EXPECT_FALSE(hive.key_exists(kLegacyOpenWithAppKey));
  EXPECT_TRUE(hive.key_exists(std::string(kOpenWithAppKey) + "\\shell\\open\\command"));
  for (std::string_view extension : verb_extensions) {
    EXPECT_FALSE(hive.key_exists(context_verb_key(extension, kLegacyContextVerb))) << extension;
    EXPECT_TRUE(hive.key_exists(context_verb_key(extension, "Vesk.MediaInfo") + "\\command")) << extension;
  }
}

TEST(LegacyRegistry, VerbKeyPath) {
  EXPECT_EQ(context_verb_key(".mp4", "Vesk.MediaInfo"),
            "Software\\Classes\\SystemFileAssociations\\.mp4\\shell\\Vesk.MediaInfo");
}

struct CleanupCase {
  std::vector<std::string_view> verb_extensions;  // where the legacy verb was installed
  bool verb_found;
};

TEST(LegacyRegistry, RemovesEveryLegacyEntryAndTellsWhetherTheVerbWasInstalled) {
  // The answer is about the verb alone: in the last row the run value, the toast key and the app
  // key are still removed, yet it is false. The row with .srt alone shows that the search goes on
  // to the end of the list.
  const CleanupCase cases[] = {{{".mp4", ".mkv", ".srt"}, true}, {{".srt"}, true}, {{}, false}};
  for (const CleanupCase& c : cases) {
    // A new hive for each case, so nothing is left over from the one before.
    FakeRegistry hive;
    install_legacy(hive, c.verb_extensions);
    EXPECT_EQ(cleanup_legacy_registry(hive, kExtensions), c.verb_found) << c.verb_extensions.size();
    expect_only_current_entries(hive, c.verb_extensions);
    // A second pass finds nothing left.
    EXPECT_FALSE(cleanup_legacy_registry(hive, kExtensions));
  }
}

TEST(LegacyRegistry, AnExtensionOutsideTheListKeepsItsVerb) {
  FakeRegistry hive;
  // The .mp4 verb makes the answer true, while the .txt verb is not looked for and stays.
  install_legacy(hive, {".mp4", ".txt"});
  EXPECT_TRUE(cleanup_legacy_registry(hive, kExtensions));
  EXPECT_FALSE(hive.key_exists(context_verb_key(".mp4", kLegacyContextVerb)));
  EXPECT_TRUE(hive.key_exists(context_verb_key(".txt", kLegacyContextVerb)));
}

// A hive whose every call fails loudly.
class ThrowingRegistry : public FakeRegistry {
 public:
  // These two calls throw; the others are inherited from FakeRegistry and see an empty hive.
  bool key_exists(std::string_view) const override { throw OsError("registry unavailable"); }
  bool delete_value(std::string_view, std::string_view) override { throw OsError("registry unavailable"); }
};

TEST(LegacyRegistry, NeverThrowsAndALockedKeyLeavesTheRestRemoved) {
  ThrowingRegistry broken;
  // Two checks in one: no exception comes out, and the answer is false because no verb could be
  // found.
  EXPECT_NO_THROW(EXPECT_FALSE(cleanup_legacy_registry(broken, kExtensions)));

  FakeRegistry hive;
  install_legacy(hive, {".mp4", ".mkv"});
  // Refusing the deepest key also keeps the verb key above it, since a key with children cannot be
  // deleted.
  hive.refused.insert(context_verb_key(".mp4", kLegacyContextVerb) + "\\command");
  // Here the top key is refused, so its children go first and it remains without its shell subkey.
  hive.refused.insert(std::string(kLegacyOpenWithAppKey));
  EXPECT_TRUE(cleanup_legacy_registry(hive, kExtensions));
  EXPECT_TRUE(hive.key_exists(context_verb_key(".mp4", kLegacyContextVerb) + "\\command"));
  // This and the later checks show that a refusal does not end the cleanup: the other extension,
  // the toast key and the run value still go.
  EXPECT_FALSE(hive.key_exists(context_verb_key(".mkv", kLegacyContextVerb)));
  EXPECT_TRUE(hive.key_exists(kLegacyOpenWithAppKey));
  EXPECT_FALSE(hive.key_exists(std::string(kLegacyOpenWithAppKey) + "\\shell"));
  EXPECT_FALSE(hive.key_exists(aumid_key_path(kLegacyToastAumid)));
  EXPECT_EQ(hive.read_text(std::string(kRunKeyPath), std::string(kLegacyRunValueName)), std::nullopt);
}

#if defined(_WIN32)

TEST(LegacyRegistry, RemovesTheEntriesFromTheRealHive) {
  // This is the real current-user hive, so what is written stays after the test unless it is
  // removed below.
  std::unique_ptr<UserRegistry> hive = system_user_registry();
  install_legacy(*hive, {".mp4", ".srt"});
  EXPECT_TRUE(cleanup_legacy_registry(*hive, kExtensions));
  expect_only_current_entries(*hive, {".mp4", ".srt"});
  // A second pass answers false because the first left no verb behind.
  EXPECT_FALSE(cleanup_legacy_registry(*hive, kExtensions));
  // What the test made for the current name goes too.
  set_run_value(*hive, "Vesk", std::nullopt);
  delete_open_with_app_key(*hive);
  // The whole list is walked although only .mp4 and .srt were installed, so the call for .mkv
  // meets a key that is not there.
  for (std::string_view extension : kExtensions) delete_reg_tree(*hive, context_verb_key(extension, "Vesk.MediaInfo"));
  EXPECT_FALSE(hive->key_exists(kOpenWithAppKey));
}

#endif

}  // namespace
}  // namespace vesk::windows
