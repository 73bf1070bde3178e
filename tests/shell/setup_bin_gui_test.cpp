// "vesk --setup-bin" as the launch sequence runs it: a process of its own that
// installs the tools behind its window and exits 0 once they are in place.
#include <gtest/gtest.h>

#include "app/tools/tool_manifest.h"
#include "platform/process.h"
#include "tests/tools/tool_server.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

TEST(SetupBinProcess, InstallsAndExitsZero) {
  test::TempDir tmp;
  test::ToolServer server(tmp / "certs", test::ToolServer::kKeepEnvironment);
  server.publish(Json::array({server.entry("ffmpeg", test::tool_bytes(2'000'000, 'f')),
                              server.entry("gifsicle", test::tool_bytes(300'000, 'g'))}));
  process::SpawnOptions options;
  options.argv = {(fs::path(VESK_TEST_BUILD_DIR) / "vesk").string(), "--setup-bin"};
  options.env = {{"XDG_DATA_HOME", (tmp / "xdg").string()},
                 {"HOME", (tmp / "home").string()},
                 {"VESK_DATA_DIR", std::nullopt},
                 {"SSL_CERT_FILE", server.ca_cert().string()},
                 {"VESK_BIN_MANIFEST", server.manifest_url()}};
  options.stdout_mode = process::Output::Null;
  options.stderr_mode = process::Output::Null;
  auto child = process::ChildProcess::spawn(options);
  std::optional<int> status = child->wait_for(std::chrono::seconds(60));
  ASSERT_TRUE(status.has_value()) << "the setup window did not close";
  EXPECT_EQ(*status, 0);
  fs::path bin = tmp / "xdg" / "Vesk" / "bin";
  EXPECT_EQ(installed_bins(bin).size(), 2u);
  EXPECT_EQ(test::read_file(bin / "gifsicle"), test::tool_bytes(300'000, 'g'));
}

}  // namespace
}  // namespace vesk
