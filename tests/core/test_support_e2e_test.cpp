// The shared fixtures themselves: a generated clip served over HTTP and HTTPS
// from loopback, fetched with curl trusting only the test CA.
#include <gtest/gtest.h>

#include "platform/process.h"
#include "tests/support/loopback_server.h"
#include "tests/support/media.h"
#include "tests/support/temp_dir.h"

namespace vesk::test {
namespace {

using namespace std::chrono_literals;

TEST(TestSupport, GeneratedClipOverHttpAndHttps) {
  TempDir dir;
  make_test_clip(dir / "www" / "clip.mp4", 1.0);
  TestCertificates certs(dir / "certs");
  LoopbackServer http;
  http.serve_folder("/media", dir / "www");
  http.start();
  LoopbackServer https(certs);
  https.serve_folder("/media", dir / "www");
  https.start();

  auto size = std::filesystem::file_size(dir / "www" / "clip.mp4");
  auto fetch = [&](std::vector<std::string> argv) {
    auto r = process::run_capture(argv, 20s);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  };
  EXPECT_EQ(fetch({"curl", "-sf", http.url("/media/clip.mp4")}).size(), size);
  EXPECT_EQ(fetch({"curl", "-sf", "--cacert", certs.ca_cert.string(), https.url("/media/clip.mp4")}).size(), size);
  auto untrusted = process::run_capture({"curl", "-sf", https.url("/media/clip.mp4")}, 20s);
  EXPECT_NE(untrusted.exit_code, 0);
}

}  // namespace
}  // namespace vesk::test
