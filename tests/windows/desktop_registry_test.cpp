// The registry side of the desktop integration, against an in-memory hive and,
// on Windows (or under wine), against the real one.
#include "platform/windows/desktop_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "fake_registry.h"
#include "platform/windows/com_call.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace vesk::windows {
namespace {

const std::string kRun(kRunKeyPath);

// A key can only go once its subkeys are gone, so the walk has to reach the leaves first.
// Software\Vesker guards against matching by text prefix instead of by path component.
TEST(DeleteRegTree, DeletesEverySubkeyBeforeItsParentAndLeavesSiblings) {
  FakeRegistry hive;
  hive.set_text("Software\\Vesk\\Shell\\Open", "", "x");
  hive.create_key("Software\\Vesk\\Shell\\Edit");
  hive.create_key("Software\\Vesk\\Empty");
  hive.set_text("Software\\Vesker", "kept", "y");  // same prefix, not a subkey
  EXPECT_TRUE(delete_reg_tree(hive, "Software\\Vesk"));
  EXPECT_FALSE(hive.key_exists("Software\\Vesk"));
  EXPECT_FALSE(hive.key_exists("Software\\Vesk\\Shell\\Open"));
  EXPECT_TRUE(hive.key_exists("Software\\Vesker"));
  EXPECT_TRUE(hive.key_exists("Software"));
  std::vector<std::string> order = hive.deletions;
  // The five are Open, Edit, Shell, Empty and Vesk itself; the parents were made along with the
  // deeper keys.
  ASSERT_EQ(order.size(), 5U);
  EXPECT_EQ(order.back(), "Software\\Vesk");
  // Gives the position of a key in the order of deletion, so a smaller number means it was deleted
  // earlier.
  auto at = [&](const std::string& key) { return std::find(order.begin(), order.end(), key) - order.begin(); };
  EXPECT_LT(at("Software\\Vesk\\Shell\\Open"), at("Software\\Vesk\\Shell"));
  EXPECT_LT(at("Software\\Vesk\\Shell\\Edit"), at("Software\\Vesk\\Shell"));
}

// A refused subkey must not stop the walk or hide the siblings after it. The answer is still true
// although the top key stays: it tells that the key could be opened, not that the tree is gone.
TEST(DeleteRegTree, SkipsARefusedSubkeyAndDeletesTheRest) {
  FakeRegistry hive;
  hive.create_key("Software\\Vesk\\A");
  hive.create_key("Software\\Vesk\\Locked");
  hive.create_key("Software\\Vesk\\Z");
  hive.refused.insert("Software\\Vesk\\Locked");
  EXPECT_TRUE(delete_reg_tree(hive, "Software\\Vesk"));
  EXPECT_FALSE(hive.key_exists("Software\\Vesk\\A"));
  EXPECT_FALSE(hive.key_exists("Software\\Vesk\\Z"));
  EXPECT_TRUE(hive.key_exists("Software\\Vesk\\Locked"));
  EXPECT_TRUE(hive.key_exists("Software\\Vesk"));  // its last subkey stayed
  // Each key is asked once: a refusal never makes the walk go round again.
  EXPECT_EQ(hive.deletions.size(), 4U);
}

// False is kept for a key that is not there to open, and then no deletion is even tried.
TEST(DeleteRegTree, IsFalseForAKeyThatCannotBeOpened) {
  FakeRegistry hive;
  hive.create_key("Software\\Other");
  EXPECT_FALSE(delete_reg_tree(hive, "Software\\Vesk"));
  EXPECT_TRUE(hive.deletions.empty());
}

// The list is worked through exactly as given, with no sorting and no search for subkeys, so the
// caller must name the deepest keys first. The missing and the locked key show up among the
// attempts too, and neither keeps the later ones from being tried. Applications stays because the
// list does not name it.
TEST(DeleteKeys, DeletesInTheOrderGivenAndSkipsMissingAndLockedKeys) {
  FakeRegistry hive;
  hive.create_key("Software\\Classes\\Applications\\Vesk.exe\\shell\\open\\command");
  hive.create_key("Software\\Classes\\Locked");
  hive.refused.insert("Software\\Classes\\Locked");
  const std::vector<std::string> keys = {
      "Software\\Classes\\Applications\\Vesk.exe\\shell\\open\\command",
      "Software\\Classes\\Missing",
      "Software\\Classes\\Locked",
      "Software\\Classes\\Applications\\Vesk.exe\\shell\\open",
      "Software\\Classes\\Applications\\Vesk.exe\\shell",
      "Software\\Classes\\Applications\\Vesk.exe",
  };
  delete_keys(hive, keys);
  EXPECT_EQ(hive.deletions, keys);
  EXPECT_FALSE(hive.key_exists("Software\\Classes\\Applications\\Vesk.exe"));
  EXPECT_TRUE(hive.key_exists("Software\\Classes\\Locked"));
  EXPECT_TRUE(hive.key_exists("Software\\Classes\\Applications"));
}

// Deletion climbs from command to the application's own key and stops there. The parent
// Applications is shared with other programs, so other.exe must survive.
TEST(DeleteKeys, TheOpenWithRegistrationGoesDeepestFirstAndLeavesOtherApplications) {
  FakeRegistry hive;
  const std::string key(kOpenWithAppKey);
  hive.set_text(key + "\\shell\\open\\command", "", "\"C:\\Vesk\\Vesk.exe\" \"%1\"");
  hive.set_text(key, "FriendlyAppName", "Vesk");
  hive.create_key("Software\\Classes\\Applications\\other.exe");
  delete_open_with_app_key(hive);
  EXPECT_EQ(hive.deletions,
            (std::vector<std::string>{key + "\\shell\\open\\command", key + "\\shell\\open", key + "\\shell", key}));
  EXPECT_FALSE(hive.key_exists(key));
  EXPECT_TRUE(hive.key_exists("Software\\Classes\\Applications\\other.exe"));
}

// A command text turns autostart on and nullopt turns it off. Removing a value that is already
// gone counts as success, so switching off twice is no error, and other programs' values in the
// same key are left alone.
TEST(RunValue, SetReadAndDeleteTheAutostartCommand) {
  FakeRegistry hive;
  EXPECT_FALSE(run_value_present(hive, "Vesk"));
  AutostartResult set = set_run_value(hive, "Vesk", std::string("\"C:\\Program Files\\Vesk\\Vesk.exe\" --tray"));
  EXPECT_TRUE(set.ok);
  EXPECT_EQ(hive.read_text(kRun, "Vesk"), "\"C:\\Program Files\\Vesk\\Vesk.exe\" --tray");
  EXPECT_TRUE(run_value_present(hive, "Vesk"));
  hive.set_text(kRun, "Other", "other.exe");

  EXPECT_TRUE(set_run_value(hive, "Vesk", std::nullopt).ok);
  EXPECT_FALSE(run_value_present(hive, "Vesk"));
  EXPECT_TRUE(set_run_value(hive, "Vesk", std::nullopt).ok);  // nothing left to remove
  EXPECT_EQ(hive.read_text(kRun, "Other"), "other.exe");

  // Being present means having text that is not empty: an empty command starts nothing, and a
  // number cannot be read as a command.
  hive.set_text(kRun, "Vesk", "");
  EXPECT_FALSE(run_value_present(hive, "Vesk"));  // empty is off
  hive.set_number(kRun, "Vesk", 1);
  EXPECT_FALSE(run_value_present(hive, "Vesk"));  // not text: unreadable
}

// A refused write comes back in the result as ok = false with the system's message, not as an
// exception. The old command stays in place. Removal reports a refusal the same way, unlike the
// removal of a missing value, which succeeds.
TEST(RunValue, AFailedWriteIsReportedWithTheSystemsText) {
  FakeRegistry hive;
  hive.set_text(kRun, "Vesk", "old.exe");
  hive.writes_fail = true;
  AutostartResult set = set_run_value(hive, "Vesk", std::string("new.exe"));
  EXPECT_FALSE(set.ok);
  EXPECT_NE(set.error.find("error 5"), std::string::npos);
  EXPECT_EQ(hive.read_text(kRun, "Vesk"), "old.exe");
  EXPECT_FALSE(set_run_value(hive, "Vesk", std::nullopt).ok);
}

// Unlike set_run_value with nullopt, this gives no result to check: a missing key, a missing value
// and a refused write all pass silently. Callers who must know the outcome need the other one.
TEST(DeleteRunValue, RemovesOnlyThatValueAndIgnoresEveryFailure) {
  FakeRegistry hive;
  delete_run_value(hive, "Vesk");  // no key at all
  hive.set_text(kRun, "Vesk Legacy", "legacy.exe");
  hive.set_text(kRun, "Other", "other.exe");
  delete_run_value(hive, "Vesk Legacy");
  EXPECT_EQ(hive.read_text(kRun, "Vesk Legacy"), std::nullopt);
  EXPECT_EQ(hive.read_text(kRun, "Other"), "other.exe");
  delete_run_value(hive, "Vesk Legacy");  // already gone
  hive.writes_fail = true;
  EXPECT_NO_THROW(delete_run_value(hive, "Other"));
}

// The icon is optional: with nullopt no IconUri is written at all, rather than an empty one. A
// refused write throws here, where set_run_value would return the error.
TEST(ToastIdentity, KeyPathAndValues) {
  EXPECT_EQ(aumid_key_path("Vesk.App"), "Software\\Classes\\AppUserModelId\\Vesk.App");
  FakeRegistry hive;
  register_toast_aumid(hive, "Vesk.App", "Vesk", std::string("C:\\Vesk\\vesk.ico"), "FF101418");
  const std::string key = aumid_key_path("Vesk.App");
  EXPECT_EQ(hive.read_text(key, "DisplayName"), "Vesk");
  EXPECT_EQ(hive.read_text(key, "IconUri"), "C:\\Vesk\\vesk.ico");
  EXPECT_EQ(hive.read_text(key, "IconBackgroundColor"), "FF101418");

  register_toast_aumid(hive, "Vesk.Other", "Other", std::nullopt, "FF000000");
  EXPECT_TRUE(hive.key_exists(aumid_key_path("Vesk.Other")));
  EXPECT_EQ(hive.read_text(aumid_key_path("Vesk.Other"), "IconUri"), std::nullopt);

  hive.writes_fail = true;
  EXPECT_THROW(register_toast_aumid(hive, "Vesk.Third", "Third", std::nullopt, "FF000000"), OsError);
}

// One stored value and what both switches make of it; nullopt means the key exists but the value
// does not.
struct NumberCase {
  std::optional<FakeRegistry::Value> stored;
  bool toasts;
  const char* theme;
};

// Only a stored zero changes the answers, to toasts off and a dark theme. A missing value, another
// number such as 2, or text in place of a number leaves toasts on and the theme light.
TEST(UserSwitches, ToastSwitchAndAppTheme) {
  // clang-format off
  const NumberCase cases[] = {
      {std::nullopt,                    true,  "light"},
      {FakeRegistry::Value{0U},         false, "dark"},
      {FakeRegistry::Value{1U},         true,  "light"},
      {FakeRegistry::Value{2U},         true,  "light"},
      {FakeRegistry::Value{"0"},        true,  "light"},  // not a number: unreadable
  };
  // clang-format on
  for (const NumberCase& c : cases) {
    FakeRegistry hive;
    // Both keys are made even for the nullopt case, so that it tests a missing value and not a
    // missing key.
    hive.create_key(kPushNotificationsKeyPath);
    hive.create_key(kThemeKeyPath);
    if (c.stored) {
      // Written straight into the fake's map, since the stored value may be a number or a text.
      hive.keys[std::string(kPushNotificationsKeyPath)]["ToastEnabled"] = *c.stored;
      hive.keys[std::string(kThemeKeyPath)]["AppsUseLightTheme"] = *c.stored;
    }
    EXPECT_EQ(toasts_enabled(hive), c.toasts) << c.theme;
    EXPECT_EQ(system_theme(hive), c.theme);
  }
}

// A hive whose every read fails loudly.
class BrokenRegistry : public FakeRegistry {
 public:
  std::optional<std::uint32_t> read_number(std::string_view, std::string_view) const override {
    throw OsError("registry unavailable");
  }
};

// The exception must not reach the caller: an unreadable registry gives the same answers as one
// where the values were never set.
TEST(UserSwitches, AFailingReadCountsAsOnAndLight) {
  BrokenRegistry hive;
  EXPECT_TRUE(toasts_enabled(hive));
  EXPECT_EQ(system_theme(hive), "light");
}

#if defined(_WIN32)

// Works on the current user's real hive, under names made for this test where the code lets it
// choose them. The steps clean up as they go, and the deletions are part of what is checked.
TEST(SystemRegistry, TreeValuesAndSwitchesInTheRealHive) {
  std::unique_ptr<UserRegistry> hive = system_user_registry();
  const std::string aumid = "Vesk.WindowsLayerTest";
  register_toast_aumid(*hive, aumid, "Vesk Test", std::string("C:\\vesk.ico"), "FF101418");
  hive->create_key(aumid_key_path(aumid) + "\\Deep\\Deeper");
  EXPECT_EQ(hive->read_text(aumid_key_path(aumid), "DisplayName"), "Vesk Test");
  EXPECT_EQ(hive->read_text(aumid_key_path(aumid), "IconUri"), "C:\\vesk.ico");
  EXPECT_EQ(hive->subkey(aumid_key_path(aumid), 0), "Deep");
  // Subkeys are numbered from 0, and nullopt marks the end. Deep is the only direct child; Deeper
  // belongs to it and is not listed here.
  EXPECT_EQ(hive->subkey(aumid_key_path(aumid), 1), std::nullopt);
  EXPECT_TRUE(delete_reg_tree(*hive, aumid_key_path(aumid)));
  EXPECT_FALSE(hive->key_exists(aumid_key_path(aumid)));
  // The key is gone by now, so the second call cannot open it and answers false.
  EXPECT_FALSE(delete_reg_tree(*hive, aumid_key_path(aumid)));

  EXPECT_TRUE(set_run_value(*hive, "VeskWindowsLayerTest", std::string("\"C:\\Vesk\\Vesk.exe\" --tray")).ok);
  EXPECT_TRUE(run_value_present(*hive, "VeskWindowsLayerTest"));
  delete_run_value(*hive, "VeskWindowsLayerTest");
  EXPECT_FALSE(run_value_present(*hive, "VeskWindowsLayerTest"));
  // The value was deleted just above, so this checks against the real system that removing nothing
  // succeeds.
  EXPECT_TRUE(set_run_value(*hive, "VeskWindowsLayerTest", std::nullopt).ok);
  delete_run_value(*hive, "VeskWindowsLayerTest");

  // Widening character by character is enough because the key path is plain ASCII.
  const std::wstring theme_key(kThemeKeyPath.begin(), kThemeKeyPath.end());
  const DWORD dark = 0;
  // Written with the system call itself, so the reader is checked against a true REG_DWORD and not
  // against this layer's own writing. The call also creates the key if it is missing.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, theme_key.c_str(), L"AppsUseLightTheme", REG_DWORD, &dark, sizeof dark),
            ERROR_SUCCESS);
  EXPECT_EQ(system_theme(*hive), "dark");
  RegDeleteKeyValueW(HKEY_CURRENT_USER, theme_key.c_str(), L"AppsUseLightTheme");
  // With the value deleted, the answer falls back to light.
  EXPECT_EQ(system_theme(*hive), "light");

  const std::wstring push_key(kPushNotificationsKeyPath.begin(), kPushNotificationsKeyPath.end());
  // The same zero now serves as the toast switch, where it means off; deleting it brings the
  // default, on, back.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, push_key.c_str(), L"ToastEnabled", REG_DWORD, &dark, sizeof dark),
            ERROR_SUCCESS);
  EXPECT_FALSE(toasts_enabled(*hive));
  RegDeleteKeyValueW(HKEY_CURRENT_USER, push_key.c_str(), L"ToastEnabled");
  EXPECT_TRUE(toasts_enabled(*hive));
}

#else

// Off Windows the factory throws at once instead of handing back an empty pointer.
TEST(SystemRegistry, RefusesOffWindows) { EXPECT_THROW(system_user_registry(), std::runtime_error); }

#endif

}  // namespace
}  // namespace vesk::windows
