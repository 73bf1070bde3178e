// The end of a GUI test program is the application's own end: daemon threads
// are neither stopped nor awaited, so the static objects they use (here the
// log's masking patterns) must still be there while the process goes. ctest
// runs each test as a program of its own: a crash at the end fails the test.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/core/secret_mask.h"
#include "app/core/threads.h"
#include "platform/webview/gui_thread.h"

namespace vesk::webview {
namespace {

TEST(ProgramEnd, ADaemonThreadMaskingSecretsAsTheProgramEndsDoesNotCrashIt) {
  start_detached("masking to the end", [] {
    while (!gui_loop_ended()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // From the end of the GUI loop until the process is gone, as a page
    // command that logs a failure late does.
    while (!mask_secrets("Authorization: Bearer 0123456789 https://user:pw@127.0.0.1/").empty()) {
    }
  });
  EXPECT_FALSE(gui_loop_ended());
}

}  // namespace
}  // namespace vesk::webview
