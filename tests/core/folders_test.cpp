/*
 * Checks where the app keeps its data: the root taken from the environment, the folders derived
 * from it, and the move of a legacy folder into that root. The derivation tests create real
 * folders under a temporary home and set the environment first, since the paths depend on it. The
 * table of moves builds a legacy folder and a root in a given state, runs the move, then runs it
 * again to see that the same root comes back.
 */
#include "app/core/folders.h"

#include <gtest/gtest.h>

#include "platform/identity.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

TEST(DataRoot, FollowsXdgDataHome) {
  struct Case {
    std::optional<std::string> xdg;
    fs::path expected;
  };
  // An empty variable counts as unset. Other values are taken as written: a relative path stays
  // relative and a tilde is not expanded.
  const Case cases[] = {
      {std::nullopt, "/home/u/.local/share/Vesk"},
      {"", "/home/u/.local/share/Vesk"},
      {"/data", "/data/Vesk"},
      {"rel/x", "rel/x/Vesk"},
      {"~/x", "~/x/Vesk"},
  };
  for (const auto& c : cases) {
    ScopedEnv env("XDG_DATA_HOME", c.xdg);
    EXPECT_EQ(identity::data_root("/home/u"), c.expected);
  }
}

TEST(DeriveFolders, DocumentsDirFollowsVeskDataDirOnly) {
  TempDir home;
  struct Case {
    std::optional<std::string> data_dir;
    bool moved;
  };
  const Case cases[] = {{std::nullopt, false}, {"", false}, {"docs", true}};
  for (const auto& c : cases) {
    std::optional<std::string> value = c.data_dir;
    // An empty value must stay empty: joined to the temporary home it would become a real path and
    // no longer test the fallback to the root.
    if (value && !value->empty()) value = (home / *value).string();
    ScopedEnv env("VESK_DATA_DIR", value);
    fs::path root = home / "share" / "Vesk";
    AppFolders f = derive_app_folders(root, home.path(), false);
    EXPECT_EQ(f.user_data_root, root);
    EXPECT_EQ(f.documents_dir, c.moved ? fs::path(*value) : root);
    EXPECT_EQ(f.persistent_bin_dir, root / "bin");
    EXPECT_EQ(f.sessions_dir, root / "sessions");
    EXPECT_EQ(f.log_file, f.documents_dir / "app.log");
    EXPECT_TRUE(fs::is_directory(f.documents_dir));
    EXPECT_TRUE(fs::is_directory(f.persistent_bin_dir));
    // The sessions path is only worked out here, while the documents and bin folders are also
    // created.
    EXPECT_FALSE(fs::exists(f.sessions_dir));
  }
}

TEST(DeriveFolders, UncreatableFolderThrows) {
  TempDir home;
  write_file(home / "file", "x");
  ScopedEnv env("VESK_DATA_DIR", (home / "file").string());
  EXPECT_THROW(derive_app_folders(home / "root", home.path(), false), fs::filesystem_error);
}

TEST(DeriveFolders, DevelopmentRunNeverMovesLegacyFolder) {
  TempDir home;
  ScopedEnv env("VESK_DATA_DIR", std::nullopt);
  write_file(home / "Documents" / "Vesk Legacy" / "history.json", "[]");
  AppFolders f = derive_app_folders(home / "root", home.path(), false);
  EXPECT_EQ(f.user_data_root, home / "root");
  EXPECT_TRUE(fs::exists(home / "Documents" / "Vesk Legacy" / "history.json"));
}

TEST(LegacyMove, Cases) {
  enum class Root { Absent, Empty, Full, FullAndAsideTaken };
  struct Case {
    const char* name;
    bool legacy;
    bool marker;
    Root root;
    // Name of the sibling folder that receives the old content of a full root; null where nothing
    // is expected to be set aside.
    const char* aside;
  };
  const Case cases[] = {
      {"no legacy folder", false, false, Root::Full, nullptr},
      {"marker present", true, true, Root::Full, nullptr},
      {"no data root yet", true, false, Root::Absent, nullptr},
      {"empty data root", true, false, Root::Empty, nullptr},
      {"full data root", true, false, Root::Full, "Vesk (before migration)"},
      {"aside name taken", true, false, Root::FullAndAsideTaken, "Vesk (before migration 2)"},
  };
  for (const auto& c : cases) {
    TempDir home;
    fs::path root = home / "Vesk";
    fs::path legacy = home / "Legacy";
    if (c.legacy) write_file(legacy / "history.json", "[1]");
    if (c.root == Root::Empty) fs::create_directories(root);
    // A single hidden file is enough to make the root count as full, and its text is used below to
    // recognise that content in the set-aside folder.
    if (c.root == Root::Full || c.root == Root::FullAndAsideTaken) write_file(root / ".hidden", "mine");
    if (c.root == Root::FullAndAsideTaken) fs::create_directories(home / "Vesk (before migration)");
    if (c.marker) write_file(root / kLegacyMigrationMarker, "");

    fs::path used = migrate_legacy_data_root(root, legacy);
    EXPECT_EQ(used, root) << c.name;
    // The move needs a legacy folder and no marker yet. It leaves history.json and the marker in
    // the root and no legacy folder behind.
    bool moves = c.legacy && !c.marker;
    EXPECT_EQ(fs::exists(root / "history.json"), moves) << c.name;
    EXPECT_EQ(fs::exists(root / kLegacyMigrationMarker), moves || c.marker) << c.name;
    EXPECT_EQ(fs::exists(legacy), c.legacy && !moves) << c.name;
    if (c.aside) {
      EXPECT_EQ(test::read_file(home / c.aside / ".hidden"), "mine") << c.name;
    }
    // A second start does nothing more.
    EXPECT_EQ(migrate_legacy_data_root(root, legacy), root) << c.name;
  }
}

TEST(LegacyMove, FailureFallsBackToLegacyFolder) {
  TempDir home;
  fs::path legacy = home / "Legacy";
  write_file(legacy / "history.json", "[1]");
  // A data root whose parent is a regular file cannot receive the rename.
  write_file(home / "blocker", "x");
  fs::path root = home / "blocker" / "Vesk";
  // The caller gets the legacy folder back as the one to use, so the history stays reachable when
  // the move fails.
  EXPECT_EQ(migrate_legacy_data_root(root, legacy), legacy);
  EXPECT_TRUE(fs::exists(legacy / "history.json"));
}

}  // namespace
}  // namespace vesk
