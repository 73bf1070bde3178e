/*
 * Follows custom presets through loading, saving and exporting, with a fake file dialog that
 * supplies the chosen path. Each kind of preset has its own file in the user data folder. Saving
 * and exporting keep the text as it is, while loading parses it and returns it in the page form.
 * Failures come back as objects with "ok" set to false.
 */
#include "app/core/presets.h"

#include "tests/support/fake_file_dialogs.h"
#include "tests/support/user_data_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

using FakeDialogs = test::FakeFileDialogs;
using Presets = test::UserDataTest;

TEST_F(Presets, EachKindHasItsFile) {
  struct Case {
    PresetKind kind;
    std::string file;
  };
  const Case cases[] = {{PresetKind::VideoAudio, "custom_presets.json"},
                        {PresetKind::Gif, "custom_gif_presets.json"},
                        {PresetKind::Image, "custom_image_presets.json"}};
  for (const auto& c : cases) {
    EXPECT_EQ(preset_file_path(c.kind), dir / c.file);
    // A missing file loads as an empty object, and loading must not create it.
    EXPECT_EQ(load_custom_presets(c.kind), (Json{{"ok", true}, {"data", "{}"}}));
    EXPECT_FALSE(fs::exists(dir / c.file));

    EXPECT_EQ(save_custom_presets(c.kind, "{\"Mine\":{\"q\":\"\xC3\xA9\"}}"), (Json{{"ok", true}}));
    EXPECT_EQ(read_file(dir / c.file), "{\"Mine\":{\"q\":\"\xC3\xA9\"}}");
    EXPECT_EQ(load_custom_presets(c.kind)["data"], "{\"Mine\": {\"q\": \"\\u00e9\"}}");

    Json refused = save_custom_presets(c.kind, "{\"Mine\":");
    EXPECT_EQ(refused["ok"], false);
    EXPECT_TRUE(refused["error"].get<std::string>().starts_with("Invalid JSON: "));
    // The refused save must leave the earlier presets intact.
    EXPECT_EQ(read_file(dir / c.file), "{\"Mine\":{\"q\":\"\xC3\xA9\"}}");
  }
}

TEST_F(Presets, ExportCopiesTheFileAsStored) {
  struct Case {
    bool gif, image;
    std::string suggested;
    std::optional<std::string> stored;
    std::string written;
  };
  // When both flags are set, image wins over gif. A case with nothing stored exports an empty
  // object, and damaged text is copied without being parsed.
  const Case cases[] = {
      {true, true, "vesk_image_presets.json", "{\"i\": 1}", "{\"i\": 1}"},
      {false, true, "vesk_image_presets.json", std::nullopt, "{}"},
      {true, false, "vesk_gif_presets.json", "{\"g\":\n2}", "{\"g\":\n2}"},
      {false, false, "vesk_presets.json", "{damaged", "{damaged"},
  };
  for (const auto& c : cases) {
    PresetKind kind = export_kind(c.gif, c.image);
    // The first two cases share the image file. Without this removal, the second would export what
    // the first one stored.
    fs::remove(preset_file_path(kind));
    if (c.stored) write_file(preset_file_path(kind), *c.stored);
    FakeDialogs dialogs;
    dialogs.answer = (dir / "out" / c.suggested).string();
    fs::create_directories(dir / "out");
    Json r = export_presets_dialog(kind, &dialogs, "/home/u/Downloads");
    EXPECT_EQ(r, (Json{{"ok", true}, {"path", *dialogs.answer}}));
    EXPECT_EQ(dialogs.proposed_name, c.suggested);
    EXPECT_EQ(dialogs.directory, "/home/u/Downloads");
    EXPECT_EQ(dialogs.filters, (std::vector<std::string>{"JSON Files (*.json)", "All files (*.*)"}));
    EXPECT_EQ(read_file(*dialogs.answer), c.written);
  }
  // The damaged file was exported as it stood; a load moves it aside.
  EXPECT_EQ(load_custom_presets(PresetKind::VideoAudio)["data"], "{}");
  EXPECT_FALSE(fs::exists(preset_file_path(PresetKind::VideoAudio)));
}

TEST_F(Presets, ExportCancelledOrFailing) {
  FakeDialogs dialogs;
  // No answer and an empty path both count as cancelling, which is reported apart from an error,
  // and nothing is written.
  for (std::optional<std::string> answer : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    dialogs.answer = answer;
    EXPECT_EQ(export_presets_dialog(PresetKind::Gif, &dialogs, "/d"), (Json{{"ok", false}, {"cancelled", true}}));
  }
  EXPECT_EQ(names(), std::vector<std::string>{});

  // No window: an error, no dialog.
  Json r = export_presets_dialog(PresetKind::Gif, nullptr, "/d");
  EXPECT_EQ(r["ok"], false);
  EXPECT_FALSE(r["error"].get<std::string>().empty());

  // A place that cannot be written.
  dialogs.answer = (dir / "missing" / "x.json").string();
  r = export_presets_dialog(PresetKind::Gif, &dialogs, "/d");
  EXPECT_EQ(r["ok"], false);
  EXPECT_NE(r["error"].get<std::string>().find("No such file"), std::string::npos) << r;

  // A preset file that cannot be read fails before any dialog opens.
  fs::create_directories(preset_file_path(PresetKind::Image));
  // Earlier exports in this test opened the dialog, so the count starts afresh to show that this
  // one does not.
  dialogs.opened = 0;
  r = export_presets_dialog(PresetKind::Image, &dialogs, "/d");
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(dialogs.opened, 0);
}

}  // namespace
}  // namespace vesk
