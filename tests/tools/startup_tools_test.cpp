/*
 * Checks when the startup gate launches the setup program and what it returns, using small shell
 * scripts in place of that program. Each script writes its first argument to a marker file, so the
 * marker's presence tells whether a child ran; it is removed between steps. The steps depend on
 * their order, because the script that completes the tool set leaves it complete for the last one.
 */
#include "app/tools/startup_tools.h"

#include <gtest/gtest.h>

#include "app/core/packaged_build.h"
#include "tests/tools/tool_test_support.h"

namespace vesk {
namespace {

TEST(ToolGate, RunsTheSetupChildOnlyWhenThePackagedSetIsIncomplete) {
  test::ToolFolders folders;
  std::filesystem::path marker = folders.tmp / "ran";
  // A stand-in for the program: records its argument and, when asked to,
  // completes the tool set as the setup window would.
  auto program = [&](bool completes) {
    std::filesystem::path p = folders.tmp / (completes ? "setup-ok" : "setup-closed");
    test::write_executable(p, "#!/bin/sh\necho \"$1\" > '" + marker.string() + "'\n" +
                                  (completes ? "echo x > '" + (folders.bin / "ffmpeg").string() +
                                                   "'\n"
                                                   "echo '{\"ffmpeg\": \"a\"}' > '" +
                                                   (folders.bin / ".installed.json").string() + "'\n"
                                             : std::string()));
    return p;
  };
  {
    // The block ends this override before the packaged one below begins.
    ScopedPackagedBuild dev(false);
    EXPECT_TRUE(run_tool_gate(program(false)));
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
  ScopedPackagedBuild packaged(true);
  // This script ends normally but installs nothing, so the gate's answer follows the state of the
  // tool set, not the child's clean exit.
  EXPECT_FALSE(run_tool_gate(program(false)));
  EXPECT_EQ(test::read_file(marker), "--setup-bin\n");
  std::filesystem::remove(marker);
  EXPECT_TRUE(run_tool_gate(program(true)));
  EXPECT_TRUE(std::filesystem::exists(marker));
  std::filesystem::remove(marker);
  EXPECT_TRUE(run_tool_gate(program(false)));  // complete now: no child
  EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace vesk
