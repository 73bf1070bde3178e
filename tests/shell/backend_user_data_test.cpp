/*
 * Runs the page's commands for settings, presets, history and plain files through the command
 * table, with the data folder and HOME both pointing to temporary folders. Most tests save through
 * one command and check the result through another or in the file on disk. The last one calls a
 * single shared Backend from eight threads and checks that no history entry is lost and that each
 * stored file still parses.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "app/core/json_forms.h"
#include "app/core/json_store.h"
#include "app/shell/backend.h"
#include "app/shell/command_table.h"
#include "tests/support/fake_file_dialogs.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/user_data_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

class BackendUserData : public test::UserDataTest {
 protected:
  Json call(const std::string& name, Json args = Json::array()) { return dispatch_command(backend, name, args); }

  const TempDir& data = dir;
  // Declared ahead of home_env, which takes its path; members are destroyed in reverse, so HOME is
  // restored before this folder object goes.
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  Backend backend;
};

TEST_F(BackendUserData, LastRunCommandsThroughTheCommandTable) {
  // The cookie option is dropped together with its value, so the command shown to the user does
  // not name the cookie file.
  backend.record_run_command({"yt-dlp", "--cookies", "c.txt", "-f", "best", "https://x.test/v"});
  EXPECT_EQ(call("get_last_run_commands"), (Json{{"ok", true}, {"commands", {"yt-dlp -f best https://x.test/v"}}}));
}

TEST_F(BackendUserData, SettingsDefaultOutputIsTheDesktopOrHome) {
  // There is no Desktop folder yet, so the answer falls back to HOME. The folder is looked for on
  // each call, which is why creating it changes the next answer.
  EXPECT_EQ(call("get_settings"), (Json{{"defaultOutput", home.path().string()}}));
  fs::create_directories(home / "Desktop");
  EXPECT_EQ(call("get_settings"), (Json{{"defaultOutput", (home / "Desktop").string()}}));
  EXPECT_EQ(call("save_settings", Json::array({Json{{"theme", "dark"}}})), (Json{{"ok", true}}));
  // The settings come back as JSON text in a string, not as an object.
  EXPECT_EQ(call("load_app_settings"), (Json{{"ok", true}, {"data", "{\"theme\": \"dark\"}"}}));
  EXPECT_FALSE(fs::exists(data / "history.json"));
}

TEST_F(BackendUserData, ExportPresetsThroughTheWindowDialogs) {
  EXPECT_EQ(call("export_presets_dialog", Json::array({false}))["ok"], false);  // no window yet
  test::FakeFileDialogs dialogs;
  dialogs.answer = (home / "mine.json").string();
  backend.file_dialogs = &dialogs;
  call("save_custom_gif_presets", Json::array({"{\"G\": {}}"}));
  EXPECT_EQ(call("export_presets_dialog", Json::array({true})),
            (Json{{"ok", true}, {"path", (home / "mine.json").string()}}));
  EXPECT_EQ(dialogs.proposed_name, "vesk_gif_presets.json");
  EXPECT_EQ(dialogs.directory, (home / "Downloads").string());
  EXPECT_EQ(read_file(home / "mine.json"), "{\"G\": {}}");
  // With both flags true the image presets win over the GIF ones. None were saved, so an empty
  // object is written over the earlier export.
  call("export_presets_dialog", Json::array({true, true}));
  EXPECT_EQ(dialogs.proposed_name, "vesk_image_presets.json");
  EXPECT_EQ(read_file(home / "mine.json"), "{}");
}

TEST_F(BackendUserData, FileUtilitiesTakeTextPaths) {
  EXPECT_EQ(call("create_directory", Json::array({(data / "a/b").string()})), (Json{{"ok", true}}));
  EXPECT_EQ(call("count_images_in_folder", Json::array({(data / "a").string()})),
            (Json{{"ok", true}, {"count", 0}, {"size", 0}}));
  // The path exists but is a folder: delete_file treats it as not found and leaves folders alone.
  EXPECT_EQ(call("delete_file", Json::array({(data / "a").string()})),
            (Json{{"ok", false}, {"error", "File not found"}}));
  // Arguments of the wrong type get an ordinary answer and no exception reaches the caller.
  EXPECT_EQ(call("delete_file", Json::array({5}))["ok"], false);
  EXPECT_EQ(call("count_images_in_folder", Json::array({nullptr}))["count"], 0);
}

TEST_F(BackendUserData, EightThreadsAddHistoryAndSavePresetsAtOnce) {
  constexpr int kThreads = 8, kEach = 12;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        // Thread and round together make each id unique, such as "x3-7", so 8 * 12 = 96 different
        // entries are expected.
        std::string id = std::to_string(t) + "-" + std::to_string(i);
        EXPECT_EQ(call("add_to_history", Json::array({Json{{"id", "x" + id}, {"n", i}}})), (Json{{"ok", true}}));
        // The long text makes each file over 2000 characters, so writes that mixed with each other
        // would show as broken JSON. The threads overwrite one another's presets, so only the form
        // of the file is checked later, not whose presets remain.
        Json presets = {{"thread " + std::to_string(t), {{"i", i}, {"text", std::string(2000, 'p')}}}};
        EXPECT_EQ(call("save_custom_presets", Json::array({to_page_json(presets)})), (Json{{"ok", true}}));
        EXPECT_EQ(call("save_custom_image_presets", Json::array({presets})), (Json{{"ok", true}}));
        // Reads the history in rounds 0, 4 and 8, so that reads overlap with the writes of other
        // threads.
        if (i % 4 == 0) call("get_history");
      }
    });
  }
  for (auto& t : threads) t.join();

  Json items = call("get_history")["items"];
  ASSERT_EQ(items.size(), static_cast<std::size_t>(kThreads * kEach));
  std::set<std::string> ids;
  for (const Json& e : items) ids.insert(e["id"].get<std::string>());
  EXPECT_EQ(ids.size(), items.size());  // no entry lost, none doubled
  for (const char* name : {"history.json", "custom_presets.json", "custom_image_presets.json"}) {
    std::string error;
    // The parsed value is not needed: an error text left empty is the sign that the file is whole.
    parse_json_text(read_file(data / name), error);
    EXPECT_EQ(error, "") << name;
    EXPECT_FALSE(fs::exists(data / (std::string(name) + ".tmp"))) << name;
  }
  // An empty log shows that no command reported trouble while the threads competed.
  EXPECT_EQ(read_file(data / "app.log"), "");
}

}  // namespace
}  // namespace vesk
