/*
 * Checks how the settings file is saved, loaded and read key by key, each time against the real
 * file that settings_file_path names. Saving parses the text first and leaves the file alone when
 * that fails; the checked save also tests the download folder before storing. Reading fills gaps
 * in the returned value only, so the stored bytes stay as they were. Expected results are compared
 * as whole values, and file contents as exact text.
 */
#include "app/core/user_settings.h"

#include "tests/support/small_tmpfs.h"
#include "tests/support/user_data_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class UserSettings : public test::UserDataTest {
 protected:
  fs::path file() const { return settings_file_path(); }
  // The desktop lookup is passed in as a function, so a fixed path here keeps the results
  // independent of the machine.
  Json settings() {
    return get_settings(file(), [] { return fs::path("/home/u/Desktop"); });
  }
};

TEST_F(UserSettings, FirstRunCreatesNothing) {
  EXPECT_EQ(file(), dir / "app_settings.json");
  // A missing file loads as an empty object with ok true, not as an error.
  EXPECT_EQ(load_app_settings(file()), (Json{{"ok", true}, {"data", "{}"}}));
  EXPECT_EQ(settings(), (Json{{"defaultOutput", "/home/u/Desktop"}}));
  EXPECT_TRUE(names().empty());
}

TEST_F(UserSettings, PageTextIsStoredAsSentAndLoadedCompact) {
  EXPECT_EQ(save_app_settings(file(), "{\"b\":1,\n \"a\":\"\xC3\xA9\"}"), (Json{{"ok", true}}));
  EXPECT_EQ(read_file(file()), "{\"b\":1,\n \"a\":\"\xC3\xA9\"}");
  EXPECT_EQ(load_app_settings(file())["data"], "{\"b\": 1, \"a\": \"\\u00e9\"}");

  // The map form is written compact, with escapes.
  EXPECT_EQ(save_settings(file(), Json{{"a", "\xC3\xA9"}, {"n", {1, 2}}}), (Json{{"ok", true}}));
  EXPECT_EQ(read_file(file()), "{\"a\": \"\\u00e9\", \"n\": [1, 2]}");

  // A value that is not a text is stored indented.
  EXPECT_EQ(save_app_settings(file(), Json{{"x", true}}), (Json{{"ok", true}}));
  EXPECT_EQ(read_file(file()), "{\n  \"x\": true\n}");
}

TEST_F(UserSettings, InvalidTextIsRefusedAndTheFileKept) {
  write_file(file(), "{\"keep\": 1}");
  // The bad texts are an unclosed object, an empty text, and a valid object with something after
  // it; the last shows that the whole text must parse, not just its start.
  for (const char* bad : {"{", "", "{\"a\": 1} x"}) {
    Json r = save_app_settings(file(), bad);
    EXPECT_EQ(r["ok"], false);
    EXPECT_TRUE(r["error"].get<std::string>().starts_with("Invalid JSON: ")) << r;
    EXPECT_EQ(read_file(file()), "{\"keep\": 1}");
  }
}

// The page's Save stores a download folder only when files can be made in
// it; a read-only mount is refused even for root, whom no permission bit stops.
TEST_F(UserSettings, SaveRefusesADownloadFolderThatCannotTakeFiles) {
  fs::create_directories(dir / "ok");
  write_file(dir / "plain.txt", "x");
  test::SmallTmpfs read_only(dir / "ro", 64 * 1024, /*read_only=*/true);
  // Without the mount the read-only case cannot be built, so the whole test is skipped, the other
  // folders included.
  if (!read_only.mounted()) GTEST_SKIP() << read_only.reason();
  write_file(file(), "{\"keep\": 1}");
  struct Case {
    fs::path folder;
    std::string error;  // empty: saved
  };
  // The errors are complete texts because the save puts them after its own prefix. A path that
  // exists but is no folder gets a different message from a missing one, and the write failure
  // carries the system's reason.
  const Case cases[] = {
      {dir / "ok", ""},
      {dir / "missing", "the folder " + (dir / "missing").string() + " does not exist"},
      {dir / "plain.txt", (dir / "plain.txt").string() + " is not a folder"},
      {dir / "ro", "no file can be written in " + (dir / "ro").string() + " (Read-only file system)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.string());
    EXPECT_EQ(download_folder_problem(c.folder).value_or(""), c.error);
    std::string text = Json{{"defaultOutput", c.folder.string()}}.dump();
    Json r = save_checked_app_settings(file(), text);
    if (c.error.empty()) {
      EXPECT_EQ(r, (Json{{"ok", true}}));
      EXPECT_EQ(read_file(file()), text);
      EXPECT_EQ(std::distance(fs::directory_iterator(c.folder), fs::directory_iterator()), 0);  // no probe left
    } else {
      EXPECT_EQ(r, (Json{{"ok", false}, {"error", "The download folder cannot be used: " + c.error}}));
      // Each case has its own folder and so its own text; finding that text in the file would mean
      // a refused save had been stored.
      EXPECT_NE(read_file(file()), text);
    }
  }
  // No folder, or not a text: stored as before; bad JSON refused as before.
  EXPECT_EQ(save_checked_app_settings(file(), Json{{"defaultOutput", ""}, {"a", 1}}), (Json{{"ok", true}}));
  // Text without a defaultOutput key gives no folder to check, so it is saved.
  EXPECT_EQ(save_checked_app_settings(file(), "{\"theme\": 2}"), (Json{{"ok", true}}));
  EXPECT_EQ(save_checked_app_settings(file(), "{")["ok"], false);
}

TEST_F(UserSettings, GetSettingsFillsDefaultOutput) {
  struct Case {
    std::string stored;
    Json expected;
  };
  // A stored value that is not an object yields an object holding only the default. An empty text,
  // null, 0 and an empty list all count as unset, while "/videos" is kept. Other keys pass
  // through.
  const Case cases[] = {
      {"[1, 2]", {{"defaultOutput", "/home/u/Desktop"}}},
      {"\"text\"", {{"defaultOutput", "/home/u/Desktop"}}},
      {"{\"defaultOutput\": \"\", \"x\": 1}", {{"defaultOutput", "/home/u/Desktop"}, {"x", 1}}},
      {"{\"defaultOutput\": null}", {{"defaultOutput", "/home/u/Desktop"}}},
      {"{\"defaultOutput\": 0}", {{"defaultOutput", "/home/u/Desktop"}}},
      {"{\"defaultOutput\": []}", {{"defaultOutput", "/home/u/Desktop"}}},
      {"{\"defaultOutput\": \"/videos\"}", {{"defaultOutput", "/videos"}}},
      {"{\"z\": 1, \"defaultOutput\": \"/v\", \"a\": 2}", {{"z", 1}, {"defaultOutput", "/v"}, {"a", 2}}},
      {"{broken", {{"defaultOutput", "/home/u/Desktop"}}},
  };
  for (const auto& c : cases) {
    write_file(file(), c.stored);
    EXPECT_EQ(settings().dump(), c.expected.dump()) << c.stored;
    if (c.stored != "{broken") {
      // Reading must not save the filled-in default, or a later change of the desktop folder would
      // no longer be followed.
      EXPECT_EQ(read_file(file()), c.stored);  // only the result is filled in
    }
  }
  // A list is returned as stored by the text form.
  write_file(file(), "[1,2]");
  EXPECT_EQ(load_app_settings(file())["data"], "[1, 2]");
  // A failing lookup leaves the key as it was.
  write_file(file(), "{\"defaultOutput\": \"\"}");
  // The exception from the lookup must not reach the caller; the empty value is returned instead.
  Json kept = get_settings(file(), []() -> fs::path { throw std::runtime_error("no home"); });
  EXPECT_EQ(kept, (Json{{"defaultOutput", ""}}));
}

TEST_F(UserSettings, BooleanKeysReadByTheBackend) {
  struct Case {
    std::optional<std::string> stored;
    bool fallback;
    bool expected;
  };
  // The fallback serves only when there is no usable answer: no file, no such key, no object, or
  // broken JSON. A present value is judged by whether it is empty or zero, so null, 0 and "" are
  // false, while "no" and [0] are true. For those rows the fallback is the opposite of the
  // expected result, so it cannot pass for a real read.
  const Case cases[] = {
      {std::nullopt, true, true},
      {std::nullopt, false, false},
      {"{}", true, true},
      {"{\"minimizeToTray\": null}", true, false},
      {"{\"minimizeToTray\": false}", true, false},
      {"{\"minimizeToTray\": 0}", true, false},
      {"{\"minimizeToTray\": \"\"}", true, false},
      {"{\"minimizeToTray\": \"no\"}", false, true},
      {"{\"minimizeToTray\": 1}", false, true},
      {"{\"minimizeToTray\": [0]}", false, true},
      {"[true]", false, false},
      {"{oops", true, true},
  };
  for (const auto& c : cases) {
    // The file of the previous case must go first, since a case with no stored text expects none.
    fs::remove(file());
    if (c.stored) write_file(file(), *c.stored);
    EXPECT_EQ(read_setting_bool(file(), "minimizeToTray", c.fallback), c.expected) << c.stored.value_or("(none)");
  }
}

}  // namespace
}  // namespace vesk
