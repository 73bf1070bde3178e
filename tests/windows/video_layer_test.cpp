/*
 * Drives VideoLayer against recorded COM fakes, so its composition calls can be checked without a
 * real device. The fixture makes its FakeWorld current, builds the layer through
 * fake_create_device and sets the calls of that build aside, so each test starts with an empty
 * log. A test then links, places, hides or destroys, and compares the layer's own answers with the
 * state of the fake visual and the calls in the log. Changes are expected to end in a device
 * Commit unless the caller asks to put it off.
 */
#include "platform/windows/video_layer.h"

#include <gtest/gtest.h>

#include "tests/windows/fake_com.h"

namespace vesk::windows {
namespace {

using test::address_of;
using test::FakeObject;
using test::FakeWorld;

class VideoLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This must come before the layer is built, because the build already makes calls that are
    // recorded in the current world.
    test::current_world() = &world;
    layer.emplace(
        0x99, [this](const std::string& line) { errors.push_back(line); }, test::fake_create_device);
    // The layer hands out its visual as a plain interface pointer. Here it is a FakeObject, so the
    // cast gives access to what was set on it.
    visual = static_cast<FakeObject*>(layer->visual());
    build_calls = world.calls;
    world.calls.clear();
  }
  void TearDown() override { test::current_world() = nullptr; }

  // Declared before the layer and so destroyed after it: the fake objects are still there when the
  // layer's destructor runs.
  FakeWorld world;
  std::vector<std::string> errors;
  std::vector<std::string> build_calls;
  std::optional<VideoLayer> layer;
  FakeObject* visual = nullptr;
};

TEST_F(VideoLayerTest, BuildsBelowTheWindowContentWithOneChild) {
  EXPECT_EQ(visual->name, "visual2");
  // 153 is the window 0x99 in decimal. The 0 is the topmost argument, which puts the visuals below
  // the window's child windows.
  EXPECT_EQ(build_calls.at(1), "device.CreateTargetForHwnd(153,0)");
  // The layer works on the child, visual2, while visual1 stays as its parent.
  EXPECT_EQ(world.find("visual1")->children, std::vector<std::string>{"visual2"});
  EXPECT_FALSE(layer->swapchain());
  EXPECT_FALSE(layer->rect());
  EXPECT_EQ(layer->scale().x, 1.0);
  EXPECT_EQ(layer->scale().y, 1.0);
}

TEST_F(VideoLayerTest, LinksASwapChainAndCommits) {
  FakeObject* chain = test::make_swap_chain(world, "chain");
  EXPECT_TRUE(layer->link(address_of(chain)));
  EXPECT_EQ(layer->swapchain(), address_of(chain));
  EXPECT_EQ(visual->content, chain);
  EXPECT_EQ(world.count("device.Commit"), 1);
  EXPECT_TRUE(layer->link(address_of(chain)));  // the same again: content set and committed twice
  EXPECT_EQ(world.count("visual2.SetContent(chain)"), 2);
  EXPECT_EQ(world.count("device.Commit"), 2);

  FakeObject* next = test::make_swap_chain(world, "next");
  EXPECT_TRUE(layer->link(address_of(next)));
  EXPECT_EQ(layer->swapchain(), address_of(next));
  EXPECT_TRUE(errors.empty());
}

TEST_F(VideoLayerTest, RefusesWhatIsNotASwapChainSilently) {
  FakeObject* other = world.make(test::FakeKind::kOther, "other");
  // The negative query_result, 0x80004002, makes the object refuse the interface it is asked for.
  // Together with the zero address this covers both refusals that leave no log line.
  other->query_result = -2147467262;
  EXPECT_FALSE(layer->link(0));
  EXPECT_FALSE(layer->link(address_of(other)));
  EXPECT_EQ(world.count("visual2.SetContent(other)"), 0);
  EXPECT_FALSE(layer->swapchain());
  EXPECT_TRUE(errors.empty());
}

TEST_F(VideoLayerTest, ContentRefusedLogsOneLineAndKeepsThePreviousLink) {
  FakeObject* first = test::make_swap_chain(world, "first");
  ASSERT_TRUE(layer->link(address_of(first)));
  world.calls.clear();
  visual->set_content_result = -2005270527;  // 0x887A0001
  // The refusal comes from the visual and not from the chain, so the second chain passes the
  // interface check and fails at SetContent.
  FakeObject* second = test::make_swap_chain(world, "second");
  EXPECT_FALSE(layer->link(address_of(second)));
  EXPECT_EQ(errors, std::vector<std::string>{"CoucheVideo.lier : SetContent -> 0x887A0001"});
  EXPECT_EQ(layer->swapchain(), address_of(first));
  // Nothing changed on the visual, so there is nothing to commit and the first chain stays linked.
  EXPECT_EQ(world.count("device.Commit"), 0);

  visual->set_content_result = 1;  // a success code other than zero is a refusal too
  EXPECT_FALSE(layer->link(address_of(second)));
  EXPECT_EQ(errors.back(), "CoucheVideo.lier : SetContent -> 0x00000001");
}

TEST_F(VideoLayerTest, PlacesOffsetClipAndScale) {
  // The visual keeps the fractions of the offset, while the stored rectangle drops them: 10.7
  // becomes 10 and 20.2 becomes 20. The width 0 and height 0.5 are raised to 1, so the clip is
  // never empty.
  layer->place(10.7, 20.2, 0, 0.5);
  EXPECT_EQ(visual->offset_x, 10.7F);
  EXPECT_EQ(visual->offset_y, 20.2F);
  EXPECT_EQ(visual->clip.left, 0.0F);
  EXPECT_EQ(visual->clip.top, 0.0F);
  EXPECT_EQ(visual->clip.right, 1.0F);
  EXPECT_EQ(visual->clip.bottom, 1.0F);
  ASSERT_TRUE(layer->rect());
  EXPECT_EQ(layer->rect()->x, 10);
  EXPECT_EQ(layer->rect()->y, 20);
  EXPECT_EQ(layer->rect()->width, 1);
  EXPECT_EQ(layer->rect()->height, 1);
  // The single Commit comes last, so that offset, clip and transform take effect together.
  EXPECT_EQ(world.calls, (std::vector<std::string>{"visual2.SetOffsetX", "visual2.SetOffsetY", "visual2.SetClip",
                                                   "visual2.SetTransform", "device.Commit"}));

  // The scale goes on the diagonal of the matrix with no shift, and the clip keeps the unscaled
  // size, 100 by 50.
  layer->place(0, 0, 100, 50, {2.0, 2.0});
  const D2dMatrix3x2F& m = visual->transform;
  EXPECT_EQ(std::vector<float>({m.m11, m.m12, m.m21, m.m22, m.dx, m.dy}),
            std::vector<float>({2.0F, 0.0F, 0.0F, 2.0F, 0.0F, 0.0F}));
  EXPECT_EQ(visual->clip.right, 100.0F);
  EXPECT_EQ(visual->clip.bottom, 50.0F);
  EXPECT_EQ(layer->scale().x, 2.0);
}

TEST_F(VideoLayerTest, PlacementWithoutCommitWaitsForTheNextOne) {
  // The last argument holds back the Commit, though the rectangle is updated at once. Flooring
  // would turn -3.9 into -4.
  layer->place(-3.9, 4.9, 640.9, 360.2, {}, true);
  EXPECT_EQ(world.count("device.Commit"), 0);
  EXPECT_EQ(layer->rect()->x, -3);  // toward zero
  EXPECT_EQ(layer->rect()->width, 640);
  EXPECT_EQ(layer->rect()->height, 360);
}

TEST_F(VideoLayerTest, CountsPresents) {
  EXPECT_EQ(layer->presentations(), 0u);
  // With nothing linked the count is zero without a single COM call.
  EXPECT_TRUE(world.calls.empty());
  FakeObject* chain = test::make_swap_chain(world, "chain");
  chain->presents = 3;
  ASSERT_TRUE(layer->link(address_of(chain)));
  EXPECT_EQ(layer->presentations(), 3u);
  FakeObject* other = test::make_swap_chain(world, "other");
  // The static form reads any chain by its address, linked or not, and this one has presented
  // nothing.
  EXPECT_EQ(VideoLayer::presentations_of(address_of(other)), 0u);
}

TEST_F(VideoLayerTest, HideDetachesAndCommitsEvenWhenNothingIsLinked) {
  layer->hide();
  EXPECT_EQ(world.calls, (std::vector<std::string>{"visual2.SetContent(null)", "device.Commit"}));
  FakeObject* chain = test::make_swap_chain(world, "chain");
  ASSERT_TRUE(layer->link(address_of(chain)));
  layer->hide();
  EXPECT_FALSE(layer->swapchain());
  EXPECT_EQ(visual->content, nullptr);
  // Linking and hiding balance out: the count is back at the one reference the chain was made
  // with.
  EXPECT_EQ(chain->refs, 1);  // the swap chain stays the engine's
}

TEST_F(VideoLayerTest, DestroyTwiceRaisesNothingAndLeavesALayerThatRefusesWork) {
  FakeObject* chain = test::make_swap_chain(world, "chain");
  ASSERT_TRUE(layer->link(address_of(chain)));
  EXPECT_NO_THROW(layer->destroy());
  EXPECT_EQ(visual->content, nullptr);
  EXPECT_NO_THROW(layer->destroy());
  EXPECT_EQ(layer->presentations(), 0u);
  // After destroy the layer object is still there but holds no COM objects. Work on it throws,
  // while presentations() and a second destroy stay harmless.
  EXPECT_THROW(layer->place(0, 0, 1, 1), NullComObject);
  EXPECT_THROW(layer->hide(), NullComObject);
  EXPECT_THROW(layer->link(address_of(chain)), NullComObject);
  EXPECT_EQ(world.count("visual2.Release") + world.count("device.Release"), 0);
}

}  // namespace
}  // namespace vesk::windows
