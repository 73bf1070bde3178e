/*
 * Checks how the build that an extension reports in its requests is compared with the copy shipped
 * in the application's extension folder. A test ships a manifest and a build record, passes
 * requests to note_extension_build, and then reads the outcome through extension_build_outdated
 * and extension_link_state. Both the application folders and the noted build are state shared
 * across the process, so the fixture sets them up before each test and clears them afterwards.
 */
#include "app/extension/build_tracking.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/core/folders.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

const std::string kExpectedId = "0123456789abcdef0123";
const std::string kOtherId = "fedcba9876543210fedc";

class BuildTracking : public ::testing::Test {
 protected:
  // dir is already constructed when this body runs, so its path can serve as the base folder.
  BuildTracking() {
    AppFolders folders;
    folders.base_dir = dir.path();
    set_app_folders(folders);
    reset_extension_build_state_for_tests();
  }
  // The shared state is cleared before the member dir is destroyed, so later tests do not inherit
  // this base folder.
  ~BuildTracking() override {
    reset_extension_build_state_for_tests();
    set_app_folders({});
  }
  // Writes only what it is given: without a version there is no manifest, and with a null record
  // no build-id.json. Files from an earlier call stay, so a caller that needs one absent must
  // remove the folder first.
  void ship(const std::optional<std::string>& version, const Json& build_record) {
    fs::create_directories(dir / "extension");
    if (version) std::ofstream(dir / "extension" / "manifest.json") << Json{{"version", *version}}.dump();
    if (!build_record.is_null()) std::ofstream(dir / "extension" / "build-id.json") << build_record.dump();
  }
  test::TempDir dir;
};

TEST_F(BuildTracking, NoneBeforeAnyRequest) {
  EXPECT_EQ(extension_link_state(), "none");
  EXPECT_FALSE(extension_build_outdated());
}

struct Case {
  const char* what;
  std::optional<std::string> shipped_version;
  Json shipped_build;
  Json request;
  bool outdated;
};

TEST_F(BuildTracking, VersionsDecideFirstThenBuildIdsAndTimes) {
  const Json build{{"id", kExpectedId}, {"builtAt", 1000}};
  // Versions compare by number and part: 1.2.9 is below 1.3 and is outdated even with equal ids
  // and a later time. With equal versions and different ids the time decides: against 1000, a
  // builtAt of 999 is outdated while 1000 and 1500 are not.
  const Case cases[] = {
      {"packaged is never outdated",
       "9.0",
       build,
       {{"packaged", true}, {"version", "1.0"}, {"buildId", kOtherId}},
       false},
      {"older version", "1.3", build, {{"version", "1.2.9"}, {"buildId", kExpectedId}, {"builtAt", 5000}}, true},
      {"newer version", "1.9.9", build, {{"version", "2.0"}, {"buildId", kOtherId}, {"builtAt", 1}}, false},
      {"shorter version is lower", "1.2.0", build, {{"version", "1.2"}}, true},
      {"same version, later build",
       "1.4",
       build,
       {{"version", "1.4"}, {"buildId", kOtherId}, {"builtAt", 1500}},
       false},
      {"same version, same time", "1.4", build, {{"version", "1.4"}, {"buildId", kOtherId}, {"builtAt", 1000}}, false},
      {"same version, earlier build",
       "1.4",
       build,
       {{"version", "1.4"}, {"buildId", kOtherId}, {"builtAt", 999}},
       true},
      {"same version, no time", "1.4", build, {{"version", "1.4"}, {"buildId", kOtherId}}, true},
      {"same ids", "1.4", build, {{"version", "1.4"}, {"buildId", kExpectedId}}, false},
      {"upper-case id counts as none", "1.4", build, {{"buildId", "0123456789ABCDEF0123"}}, true},
      {"builtAt true is no time", std::nullopt, build, {{"buildId", kOtherId}, {"builtAt", true}}, true},
      {"no shipped build record", "1.4", nullptr, {{"buildId", kOtherId}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, a case that ships no manifest or no build record would read the one left by
    // the case before it.
    fs::remove_all(dir / "extension");
    ship(c.shipped_version, c.shipped_build);
    // Each request has to be judged as the first one seen.
    reset_extension_build_state_for_tests();
    note_extension_build(c.request);
    EXPECT_EQ(extension_build_outdated(), c.outdated);
    EXPECT_EQ(extension_link_state(), c.outdated ? "outdated" : "connected");
  }
}

TEST_F(BuildTracking, NoticeOncePerPairOfIds) {
  // No version in the requests and no time in the record, so the ids alone decide.
  ship("1.4", Json{{"id", kExpectedId}});
  const Json old_build{{"buildId", kOtherId}};
  // The return value says whether to give notice, not whether the build is outdated: the repeats
  // below return false for the same old build.
  EXPECT_TRUE(note_extension_build(old_build));
  EXPECT_FALSE(note_extension_build(old_build));
  EXPECT_FALSE(note_extension_build(old_build));
  EXPECT_FALSE(note_extension_build(Json{{"buildId", kExpectedId}}));  // current: re-arms
  EXPECT_TRUE(note_extension_build(old_build));
  EXPECT_TRUE(note_extension_build(Json{{"buildId", "aaaaaaaaaaaaaaaa"}}));  // another build
}

TEST_F(BuildTracking, FolderVersionReadsTheManifest) {
  ship("1.2.3", nullptr);
  EXPECT_EQ(extension_dir_version(dir / "extension"), "1.2.3");
  EXPECT_EQ(expected_extension_version(), "1.2.3");
  EXPECT_EQ(extension_dir_version(dir / "missing"), std::nullopt);
  // Valid JSON that is not an object gives no version, the same answer as a missing folder.
  std::ofstream(dir / "extension" / "manifest.json") << "[1]";
  EXPECT_EQ(extension_dir_version(dir / "extension"), std::nullopt);
}

}  // namespace
}  // namespace vesk
