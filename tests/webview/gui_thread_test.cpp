#include "platform/webview/gui_thread.h"

#include <gtest/gtest.h>

#include <thread>

namespace vesk::webview {
namespace {

// Without a GUI loop (none yet, or ended) work for the GUI thread is refused
// at once rather than left waiting forever.
TEST(GuiThread, WithoutALoopEveryCallFailsAtOnce) {
  EXPECT_TRUE(gui_loop_ended());
  EXPECT_FALSE(on_gui_thread());
  EXPECT_FALSE(post_to_gui([] {}));
  EXPECT_THROW(call_on_gui<int>([] { return 1; }), GuiUnavailable);
  EXPECT_THROW(call_on_gui<void>([] {}), PageError);
}

TEST(GuiThread, APendingCallIsSettledOnce) {
  auto pending = std::make_shared<Pending<int>>();
  std::thread t([&] { EXPECT_TRUE(pending->resolve(7)); });
  EXPECT_EQ(pending->wait(), 7);
  t.join();
  EXPECT_FALSE(pending->fail("late"));
  EXPECT_FALSE(pending->resolve(8));

  auto failed = std::make_shared<Pending<int>>();
  EXPECT_TRUE(failed->fail("the window is gone"));
  try {
    failed->wait();
    FAIL();
  } catch (const GuiUnavailable& e) {
    EXPECT_STREQ(e.what(), "the window is gone");
  }
  // A waiter tracked while no loop runs is failed on the spot.
  auto tracked = std::make_shared<Pending<int>>();
  track_pending(tracked);
  EXPECT_TRUE(tracked->settled());
}

}  // namespace
}  // namespace vesk::webview
