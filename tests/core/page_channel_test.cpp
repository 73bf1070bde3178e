/*
 * Tests how events reach the page through an attached window, and the scoped override of the
 * packaged-build flag. Callbacks become script text whose arguments are in the page form, while
 * evaluate passes its script on and returns the result.
 */
#include "app/core/page_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/packaged_build.h"

namespace vesk {
namespace {

// A window that records the scripts it is asked to run.
class RecordingWindow : public PageChannel {
 public:
  // Records the script before failing, and answers with the number of scripts so far, so a result
  // tells which call produced it.
  Json evaluate_js(const std::string& script) override {
    scripts.push_back(script);
    if (fail) throw PageError("page gone");
    return Json(static_cast<int>(scripts.size()));
  }
  std::vector<std::string> scripts;
  bool fail = false;
};

TEST(PageEvents, CallbacksReachTheAttachedWindowInThePageForm) {
  PageEvents events;
  events.call_react_callback("onDropped");  // no window yet: dropped
  EXPECT_THROW(events.evaluate("1"), PageError);

  RecordingWindow window;
  events.attach(&window);
  events.call_react_callback("onProgress", {Json(1), Json("caf\u00e9"), Json::object({{"a", true}})});
  events.call_react_callback("onDone");
  // The answer 3 counts the two callbacks and this call: the callback made before attaching was
  // not kept for later.
  EXPECT_EQ(events.evaluate("document.title"), 3);
  EXPECT_EQ(window.scripts,
            (std::vector<std::string>{"window.reactCallbacks?.onProgress(1, \"caf\\u00e9\", {\"a\": true})",
                                      "window.reactCallbacks?.onDone()", "document.title"}));
  // A failing page is no failure of the caller.
  window.fail = true;
  EXPECT_NO_THROW(events.call_react_callback("onDone"));
  EXPECT_THROW(events.evaluate("1"), PageError);
}

// Each scope restores the value it found, so nested overrides unwind in order and end at the
// build's own value.
TEST(PackagedBuild, ATestChoosesForItsScope) {
  const bool built = is_packaged_build();
  {
    ScopedPackagedBuild packaged(true);
    EXPECT_TRUE(is_packaged_build());
    {
      ScopedPackagedBuild from_source(false);
      EXPECT_FALSE(is_packaged_build());
    }
    EXPECT_TRUE(is_packaged_build());
  }
  EXPECT_EQ(is_packaged_build(), built);
}

}  // namespace
}  // namespace vesk
