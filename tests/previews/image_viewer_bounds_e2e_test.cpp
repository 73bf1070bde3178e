// The image viewer's local files under hostile conditions: a very large
// image asked for twice at once, small files declaring gigabyte pictures,
// links to the kernel's files, and a file replaced by a link after it was
// registered.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/info/details/picture_budget.h"
#include "app/previews/image_preview_convert.h"
#include "app/previews/image_viewer.h"
#include "tests/support/curl_call.h"
#include "tests/support/declared_pictures.h"
#include "tests/support/media.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::curl_call;

using test::peak_resident_bytes;

std::string path_of(const std::string& url) { return url.substr(url.find("/img/")); }

// Two requests at once for a 1.5 GB image are answered whole while the
// process's memory grows by a small fraction of one copy.
TEST(ImageViewerBounds, LargeImagesAreSentInPieces) {
  test::TempDir dir;
  fs::path big = dir / "big.bmp";
  { std::ofstream(big) << "BM"; }
  fs::resize_file(big, 1536ULL << 20);  // sparse: no disk and no page cache to speak of
  ImageViewerServer viewer;
  Json answer = viewer.url_for(big.string());
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  ASSERT_EQ(answer["converted"], false);
  std::uint64_t before = peak_resident_bytes();
  std::atomic<std::uint64_t> received{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 2; ++i)
    clients.emplace_back([&] {
      httplib::Client client("127.0.0.1", viewer.port());
      client.set_read_timeout(60, 0);
      client.Get(path_of(answer["url"]), [&](const char*, size_t n) {
        received += n;
        return true;
      });
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(received.load(), 2 * (1536ULL << 20));
  std::uint64_t growth = peak_resident_bytes() - before;
  std::cout << "peak memory growth for two 1.5 GB answers: " << (growth >> 20) << " MiB\n";
  // Whole answers in memory would be 3 GiB; the sanitizer's allocator keeps
  // freed pieces in its quarantine, so its bound is higher.
#if defined(__SANITIZE_ADDRESS__)
  constexpr std::uint64_t kGrowthBound = 640ULL << 20;
#else
  constexpr std::uint64_t kGrowthBound = 200ULL << 20;
#endif
  EXPECT_LT(growth, kGrowthBound);
}

// The Preview card of a file that declares a picture of gigabytes: a
// sentence instead of the picture, or (a JPEG) a copy decoded at a reduced
// scale; the page never gets the file itself, and the program with its
// children stays within 300 MB of where it stood, all three asked at once.
TEST(ImageViewerBounds, DeclaredHugePicturesAreReducedOrRefused) {
  test::TempDir dir;
  const fs::path png = dir / "declared.png", jpeg = dir / "declared.jpg", webp = dir / "declared.webp";
  test::write_flat_png_rgba64(png, 16000, 16000);
  test::write_flat_jpeg(jpeg, 16000, 16000);
  test::write_flat_lossless_webp(webp, 16000, 16000);
  ImageViewerServer viewer;
  std::uint64_t idle = test::tree_resident_bytes();
  test::TreeMemoryPeak peak;
  std::vector<std::thread> callers;
  Json answers[3];
  const fs::path files[] = {png, jpeg, webp};
  for (int i = 0; i < 3; ++i) callers.emplace_back([&, i] { answers[i] = viewer.url_for(files[i].string()); });
  for (auto& t : callers) t.join();
  std::uint64_t top = peak.stop();
  std::cout << "process tree: idle " << (idle >> 20) << " MiB, peak " << (top >> 20) << " MiB\n";
  EXPECT_LT(top - std::min(top, idle), 300ULL * 1000 * 1000);
  for (int i : {0, 2}) {
    std::string sentence = too_large_picture_text(*read_picture_header(files[i]));
    EXPECT_EQ(answers[i], (Json{{"ok", false}, {"error", sentence}}));
  }
  ASSERT_EQ(answers[1]["ok"], true) << answers[1].dump();
  EXPECT_EQ(answers[1]["converted"], true);
  std::string body = test::curl_call(answers[1]["url"].get<std::string>()).body;
  ImagePrefix data = ImagePrefix::of_memory(body);
  std::optional<PictureHeader> shown = picture_header_of(data);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->codec, "mjpeg");
  EXPECT_EQ(shown->width, 4000);  // decoded at a quarter
}

// A link is resolved once, when the image is registered: one to the
// kernel's files is refused, and retargeting a registered one later serves
// nothing new. A file replaced by a link after registration is not served.
TEST(ImageViewerBounds, OnlyTheRegisteredRegularFileIsServed) {
  test::TempDir dir;
  test::ffmpeg_generate(dir / "real.png", {"-f", "lavfi", "-i", "color=c=red:s=16x16:d=1", "-frames:v", "1"});
  std::string real = test::read_file(dir / "real.png");
  ImageViewerServer viewer;
  for (const char* secret : {"/proc/self/environ", "/proc/self/cmdline", "/sys/kernel/uevent_seqnum"}) {
    fs::path link = dir / (fs::path(secret).filename().string() + ".png");
    fs::create_symlink(secret, link);
    EXPECT_EQ(viewer.url_for(link.string()), (Json{{"ok", false}, {"error", "File not found"}})) << secret;
  }

  fs::create_symlink(dir / "real.png", dir / "link.png");
  Json linked = viewer.url_for((dir / "link.png").string());
  ASSERT_EQ(linked["ok"], true) << linked.dump();
  fs::remove(dir / "link.png");
  fs::create_symlink("/proc/self/environ", dir / "link.png");
  EXPECT_EQ(curl_call(linked["url"]).body, real);

  fs::copy_file(dir / "real.png", dir / "swapped.png");
  Json swapped = viewer.url_for((dir / "swapped.png").string());
  ASSERT_EQ(swapped["ok"], true) << swapped.dump();
  EXPECT_EQ(curl_call(swapped["url"]).body, real);
  fs::remove(dir / "swapped.png");
  fs::create_symlink("/proc/self/environ", dir / "swapped.png");
  EXPECT_EQ(curl_call(swapped["url"]).status, 404);
}

}  // namespace
}  // namespace vesk
