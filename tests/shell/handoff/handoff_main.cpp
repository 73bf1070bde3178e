// main() of the hand-off server's test program: the runtime folder, where the
// server's socket lives, is set while this is the only thread, since the
// server keeps reading the environment for the rest of the process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string runtime = (std::filesystem::temp_directory_path() / "vesk-handoff-test-XXXXXX").string();
  if (::mkdtemp(runtime.data()) == nullptr) return 1;
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  int status = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(runtime, ec);
  // The server thread is neither stopped nor awaited.
  std::fflush(nullptr);
  std::_Exit(status);
}
