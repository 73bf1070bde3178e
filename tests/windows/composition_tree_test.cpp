/*
 * Builds composition trees on a fake DirectComposition device and compares the exact order of
 * calls. The device factory is passed to the constructor, so no window or graphics system is
 * needed. The fake device, target and visuals record what they are asked in one FakeWorld, whose
 * switches make a step fail or yield nothing. The tests cover the build order, child visuals, and
 * what is released when a build breaks off.
 */
#include "platform/windows/composition_tree.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/windows/fake_com.h"

namespace vesk::windows {
namespace {

using test::fake_create_device;
using test::FakeWorld;

class CompositionTreeTest : public ::testing::Test {
 protected:
  // fake_create_device is handed no world, so it finds this one through the shared pointer. It
  // must be set before a tree is built, and is cleared again before the world goes away.
  void SetUp() override { test::current_world() = &world; }
  void TearDown() override { test::current_world() = nullptr; }
  FakeWorld world;
};

TEST_F(CompositionTreeTest, BuildsDeviceTargetAndRootThenCommits) {
  // The log writes the window handle in decimal: 0x1234 is 4660.
  CompositionTree tree(0x1234, false, fake_create_device);
  EXPECT_EQ(world.calls,
            (std::vector<std::string>{"DCompositionCreateDevice3(null)", "device.CreateTargetForHwnd(4660,0)",
                                      "device.CreateVisual", "target.SetRoot(visual1)", "device.Commit"}));
  Guid expected = parse_guid(kIidDcompDesktop);
  EXPECT_EQ(std::memcmp(&world.device_iid, &expected, sizeof(Guid)), 0);
  EXPECT_EQ(tree.root(), world.find("visual1"));
  EXPECT_EQ(world.count("device.Release") + world.count("target.Release") + world.count("visual1.Release"), 0);
}

TEST_F(CompositionTreeTest, AboveTheContentSendsTheTopmostFlag) {
  CompositionTree tree(7, true, fake_create_device);
  EXPECT_EQ(world.count("device.CreateTargetForHwnd(7,1)"), 1);
}

TEST_F(CompositionTreeTest, SuccessCodesOtherThanZeroBuildTheTree) {
  world.create_device_result = 1;  // S_FALSE
  EXPECT_NO_THROW(CompositionTree(1, false, fake_create_device));
}

TEST_F(CompositionTreeTest, FailedDeviceNamesTheCode) {
  // The last code is the lowest 32-bit value, which has no positive counterpart, so it would trip
  // a conversion that negates the number.
  for (HResult code : {-2147024809, -2147467259, static_cast<HResult>(0x80000000u)}) {
    world.create_device_result = code;
    try {
      CompositionTree tree(1, false, fake_create_device);
      ADD_FAILURE() << "built";
    } catch (const OsError& e) {
      EXPECT_EQ(std::string(e.what()), "DCompositionCreateDevice3 : " + hresult_text(code));
    }
  }
  EXPECT_EQ(world.find("device"), nullptr);
}

// The missing target surfaces as a null object, not as a failure code, and by then the root visual
// exists. The constructor throws, so no destructor of the tree runs, yet both counts must still
// come down to 0.
TEST_F(CompositionTreeTest, MissingTargetFailsAndReleasesWhatWasMade) {
  world.make_target = false;
  EXPECT_THROW(CompositionTree(1, false, fake_create_device), NullComObject);
  // The device and the root are given back, so a later build can bind a new
  // target to the same window.
  EXPECT_EQ(world.find("device")->refs, 0);
  EXPECT_EQ(world.find("visual1")->refs, 0);

  world.make_target = true;
  CompositionTree tree(1, false, fake_create_device);
  EXPECT_NE(tree.target(), nullptr);
}

TEST_F(CompositionTreeTest, ChildVisualsGoInFrontAndCommit) {
  CompositionTree tree(1, false, fake_create_device);
  world.calls.clear();
  void* first = tree.child_visual();
  void* second = tree.child_visual();
  EXPECT_NE(first, second);
  // The root took the name visual1 during the build, so the children are visual2 and visual3. Each
  // is committed by itself, and the newest stands first in the root's list.
  EXPECT_EQ(world.calls,
            (std::vector<std::string>{"device.CreateVisual", "visual1.AddVisual(visual2,1,null)", "device.Commit",
                                      "device.CreateVisual", "visual1.AddVisual(visual3,1,null)", "device.Commit"}));
  EXPECT_EQ(world.find("visual1")->children, (std::vector<std::string>{"visual3", "visual2"}));
}

TEST_F(CompositionTreeTest, NewVisualIsNeitherAttachedNorCommitted) {
  CompositionTree tree(1, false, fake_create_device);
  world.calls.clear();
  EXPECT_NE(tree.new_visual(), nullptr);
  EXPECT_EQ(world.calls, std::vector<std::string>{"device.CreateVisual"});
  tree.commit();
  EXPECT_EQ(world.count("device.Commit"), 1);
}

// SetRoot accepts null, so the build goes through; the lack of visuals is reported only once a
// child is asked for.
TEST_F(CompositionTreeTest, MissingRootLetsTheTreeBeBuiltButNoChildAdded) {
  world.make_visuals = false;
  CompositionTree tree(1, false, fake_create_device);
  EXPECT_EQ(world.count("target.SetRoot(null)"), 1);
  EXPECT_THROW(tree.child_visual(), NullComObject);
}

TEST(CompositionTreeSystem, DeviceCreationOutsideWindowsFailsWithAnOsError) {
#if !defined(_WIN32)
  // Without a factory argument the constructor uses the system's own, which is not there off
  // Windows.
  EXPECT_THROW(CompositionTree(1, false), OsError);
#else
  GTEST_SKIP() << "needs a real window and DirectComposition";
#endif
}

}  // namespace
}  // namespace vesk::windows
