// The image viewer's loopback server with local files and remote images
// fetched from a loopback stand-in, driven with the real curl and ffmpeg.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/previews/image_sniff.h"
#include "app/previews/image_viewer.h"
#include "tests/support/curl_call.h"
#include "tests/support/image_builders.h"
#include "tests/support/loopback_server.h"
#include "tests/support/media.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::curl_call;

void make_image(const fs::path& out, int width, int height, const std::string& color = "red") {
  test::ffmpeg_generate(
      out,
      {"-f", "lavfi", "-i", "color=c=" + color + ":s=" + std::to_string(width) + "x" + std::to_string(height) + ":d=1",
       "-frames:v", "1"});
}

std::optional<PreviewSize> size_of(const std::string& bytes) { return preview_header_size(std::string_view(bytes)); }

TEST(ImageViewer, LocalPreviewsOnTheWire) {
  test::TempDir dir;
  make_image(dir / "small.png", 64, 48);
  make_image(dir / "photo.TIFF", 80, 60);
  test::write_file(dir / "notes.txt", "text");
  test::write_file(dir / "empty.png", "");
  fs::create_directory(dir / "folder.png");
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  test::write_file(dir / "broken.tif", "not a tiff at all");
  ImageViewerServer viewer;

  struct Bad {
    fs::path file;
    std::string error;
  };
  for (const Bad& c : std::vector<Bad>{{"", "File not found"},
                                       {dir / "missing.png", "File not found"},
                                       {dir / "folder.png", "File not found"},
                                       {dir / "pipe.png", "File not found"},
                                       {dir / "notes.txt", "Unsupported image format"},
                                       {dir / "broken.tif", "This image couldn't be decoded."}}) {
    SCOPED_TRACE(c.file.string());
    EXPECT_EQ(viewer.url_for(c.file.string()), (Json{{"ok", false}, {"error", c.error}}));
  }
  EXPECT_EQ(viewer.port(), 0);  // failures start nothing

  Json png = viewer.url_for((dir / "small.png").string());
  ASSERT_EQ(png["ok"], true) << png.dump();
  EXPECT_EQ(png["converted"], false);
  EXPECT_EQ(viewer.url_for((dir / "small.png").string()), png);  // same file, same URL
  Json tiff = viewer.url_for((dir / "photo.TIFF").string());
  ASSERT_EQ(tiff["converted"], true) << tiff.dump();
  Json empty = viewer.url_for((dir / "empty.png").string());
  ASSERT_EQ(empty["ok"], true);

  const std::string url = png["url"];
  const std::string origin = "http://127.0.0.1:" + std::to_string(viewer.port());
  const std::string token = url.substr(url.rfind('/') + 1);
  EXPECT_EQ(token.size(), 22u);
  const std::string file_bytes = test::read_file(dir / "small.png");
  struct Case {
    const char* name;
    std::string url;
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {"registered", url, {}, 200},
      {"with a query", url + "?x=1", {}, 200},
      {"folder before the token", origin + "/img/any/" + token, {}, 200},
      {"prefix in capitals", origin + "/IMG/" + token, {}, 404},
      {"another folder", origin + "/other/" + token, {}, 404},
      {"token at the root", origin + "/" + token, {}, 404},
      {"bare prefix", origin + "/img/", {}, 404},
      {"unregistered token", origin + "/img/AAAAAAAAAAAAAAAAAAAAAA", {}, 404},
      {"a path", origin + "/img/../../etc/passwd", {}, 404},
      {"wrong Host", url, {"-H", "Host: evil.example"}, 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::CurlAnswer a = curl_call(c.url, c.args);
    EXPECT_EQ(a.status, c.status);
    ASSERT_TRUE(a.has("content-length"));
    EXPECT_EQ(a.header("content-length"), std::to_string(a.body.size()));
    EXPECT_FALSE(a.has("access-control-allow-origin"));
    if (c.status == 200) {
      EXPECT_EQ(a.body, file_bytes);
      EXPECT_EQ(a.header("content-type"), "image/png");
      EXPECT_EQ(a.header("cache-control"), "private, max-age=3600");
    }
  }
  test::CurlAnswer converted = curl_call(tiff["url"]);
  EXPECT_EQ(converted.header("content-type"), "image/png");
  EXPECT_EQ(size_of(converted.body), (PreviewSize{80, 60}));
  test::CurlAnswer none = curl_call(empty["url"]);
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.header("content-length"), "0");

  // A file served from disk shows its current bytes, and 404 once gone.
  fs::copy_file(dir / "photo.TIFF", dir / "small.png", fs::copy_options::overwrite_existing);
  EXPECT_EQ(curl_call(url).body, test::read_file(dir / "photo.TIFF"));
  fs::remove(dir / "small.png");
  EXPECT_EQ(curl_call(url).status, 404);

  viewer.release();
  EXPECT_EQ(curl_call(tiff["url"]).status, 404);
}

TEST(ImageViewer, ConvertedImagesAreBoundedLeastRecentFirst) {
  test::TempDir dir;
  ImageViewerServer viewer;
  std::vector<std::string> urls;
  for (int i = 0; i < 9; ++i) {
    fs::path file = dir / ("p" + std::to_string(i) + ".tif");
    make_image(file, 16, 16);
    if (i == 8) viewer.url_for((dir / "p0.tif").string());  // the first made recent again
    urls.push_back(viewer.url_for(file.string())["url"]);
  }
  for (int i = 0; i < 9; ++i) EXPECT_EQ(curl_call(urls[i]).status, i == 1 ? 404 : 200) << i;
}

// Several pages asking for the same held image while the viewer is released
// again and again: whatever the order, each image the viewer counts against
// its bound is one it still serves (a URL is never handed out for an image
// already forgotten).
TEST(ImageViewer, ARaceWithReleasesNeverCountsAnImageNoLongerServed) {
  test::TempDir dir;
  make_image(dir / "preview.jpg", 32, 24);
  // A camera file whose embedded preview is read in the process: held in
  // memory like a converted image, cheap enough to register thousands of times.
  test::TiffBuilder tiff(true);
  const std::string jpeg = test::read_file(dir / "preview.jpg");
  uint32_t at = tiff.add_blob(jpeg);
  tiff.set_first_ifd(tiff.add_ifd({tiff.longs(513, {at}), tiff.longs(514, {uint32_t(jpeg.size())})}));
  const fs::path raw = dir / "camera.arw";
  test::write_file(raw, tiff.data());
  ImageViewerServer viewer;
  ASSERT_EQ(viewer.url_for(raw.string())["converted"], true);

  std::atomic<bool> stop{false};
  std::atomic<int> refused{0}, miscounted{0};
  std::thread releaser([&] {
    while (!stop) viewer.release();
  });
  std::vector<std::thread> askers;
  for (int i = 0; i < 4; ++i)
    askers.emplace_back([&] {
      for (int n = 0; n < 4000; ++n) {
        if (viewer.url_for(raw.string())["ok"] != true) ++refused;
        if (!viewer.held_images_all_served_for_tests()) ++miscounted;
      }
    });
  for (auto& t : askers) t.join();
  stop = true;
  releaser.join();
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(miscounted, 0);
}

TEST(ImageViewer, LargeImagesAreReduced) {
  test::TempDir dir;
  // Noise keeps the file above the 2 MiB from which images are measured.
  test::ffmpeg_generate(dir / "big.jpg", {"-f", "lavfi", "-i", "nullsrc=s=6000x800:d=1,geq=random(1)*255:128:128",
                                          "-frames:v", "1", "-q:v", "1"});
  ASSERT_GE(fs::file_size(dir / "big.jpg"), 2097152u);
  make_image(dir / "wide.gif", 5000, 10);
  ImageViewerServer viewer;
  Json big = viewer.url_for((dir / "big.jpg").string());
  ASSERT_EQ(big["converted"], true) << big.dump();
  test::CurlAnswer reduced = curl_call(big["url"]);
  EXPECT_EQ(reduced.header("content-type"), "image/jpeg");
  EXPECT_EQ(size_of(reduced.body), (PreviewSize{4096, 546}));
  EXPECT_EQ(viewer.url_for((dir / "wide.gif").string())["converted"], false);
}

// A stand-in image server on loopback.
class RemoteImages : public ::testing::Test {
 protected:
  void SetUp() override {
    make_image(dir / "remote.png", 40, 30, "blue");
    png = test::read_file(dir / "remote.png");
    make_image(dir / "remote.ppm", 20, 10);  // a type the page cannot show
    auto& s = server.server();
    s.Get("/image.png", [this](const httplib::Request&, httplib::Response& res) {
      ++fetches;
      res.set_content(png, "image/png");
    });
    s.Get("/photo.ppm", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(test::read_file(dir / "remote.ppm"), "image/x-portable-pixmap");
    });
    s.Get("/missing.png", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    s.Get("/page.png", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body>not an image</body></html>", "text/html");
    });
    s.Get("/unlabelled", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html>still not an image</html>", "application/octet-stream");
    });
    // Announces 2 GB; the provider would send it all, but no more than the
    // cap may ever be read.
    s.Get("/huge.png", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(std::size_t{2} << 30, "image/png",
                               [this](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                 std::string block(std::min<std::size_t>(length, 65536), 'x');
                                 huge_sent += block.size();
                                 return sink.write(block.data(), block.size());
                               });
    });
    // Sends more than the cap with no length announced.
    s.Get("/endless.png", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("image/png", [this](std::size_t, httplib::DataSink& sink) {
        std::string block(65536, 'y');
        huge_sent += block.size();
        return sink.write(block.data(), block.size());
      });
    });
    s.Get("/to-file", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
    // A real PNG padded past the viewer's total for remote images.
    s.Get("/over-total.png", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(kImageViewerRemoteMaxBytes + 1, "image/png",
                               [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 std::string block(std::min<std::size_t>(length, 1 << 20), '\0');
                                 for (std::size_t i = 0; i < block.size() && offset + i < png.size(); ++i)
                                   block[i] = png[offset + i];
                                 return sink.write(block.data(), block.size());
                               });
    });
    server.start();
  }

  test::TempDir dir;
  std::string png;
  std::atomic<int> fetches{0};
  std::atomic<std::size_t> huge_sent{0};
  test::LoopbackServer server;
};

TEST_F(RemoteImages, FetchedOnceAndServedFromMemory) {
  ImageViewerServer viewer(RemoteImageFetchPolicy{.max_bytes = 1 << 20, .allow_loopback_for_tests = true});
  Json first = viewer.url_for_remote(server.url("/image.png"));
  ASSERT_EQ(first["ok"], true) << first.dump();
  EXPECT_EQ(first.size(), 2u);  // no "converted"
  EXPECT_EQ(viewer.url_for_remote(server.url("/image.png")), first);
  EXPECT_EQ(fetches, 1);
  test::CurlAnswer a = curl_call(first["url"]);
  EXPECT_EQ(a.body, png);
  EXPECT_EQ(a.header("content-type"), "image/png");
  Json tif = viewer.url_for_remote(server.url("/photo.ppm"));
  ASSERT_EQ(tif["ok"], true) << tif.dump();
  EXPECT_EQ(size_of(curl_call(tif["url"]).body), (PreviewSize{20, 10}));

  // Closing the local viewer leaves remote images alone; the input change
  // releases them.
  viewer.release();
  EXPECT_EQ(curl_call(first["url"]).status, 200);
  EXPECT_EQ(viewer.release_remote("input change"), 2);
  EXPECT_EQ(curl_call(first["url"]).status, 404);
  EXPECT_EQ(viewer.release_remote("input change"), 0);
}

// The total is bounded by dropping the oldest images, never the one just
// asked for, even when it alone is over the total.
TEST_F(RemoteImages, TheNewestImageStaysWhenTheTotalIsExceeded) {
  ImageViewerServer viewer(
      RemoteImageFetchPolicy{.max_bytes = kImageViewerRemoteMaxBytes + (1 << 20), .allow_loopback_for_tests = true});
  Json big = viewer.url_for_remote(server.url("/over-total.png"));
  ASSERT_EQ(big["ok"], true) << big.dump();
  EXPECT_EQ(curl_call(big["url"], {"-I"}).status, 200);
  Json small = viewer.url_for_remote(server.url("/image.png"));
  ASSERT_EQ(small["ok"], true) << small.dump();
  EXPECT_EQ(curl_call(small["url"]).body, png);
  EXPECT_EQ(curl_call(big["url"], {"-I"}).status, 404);
}

TEST_F(RemoteImages, BadLinks) {
  ImageViewerServer viewer(RemoteImageFetchPolicy{.max_bytes = 1 << 20, .allow_loopback_for_tests = true});
  struct Case {
    std::string url;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"ftp://127.0.0.1/x.png", "Invalid image URL"},
      {"/relative.png", "Invalid image URL"},
      {"", "Invalid image URL"},
      {server.url("/missing.png"), "The image server answered 404."},
      {server.url("/page.png"), "The link does not lead to an image."},
      {server.url("/unlabelled"), "This image couldn't be decoded."},
      {server.url("/huge.png"), "Image too large to preview."},
      {server.url("/endless.png"), "Image too large to preview."},
      {server.url("/to-file"), "Unable to reach the image server."},
      {"http://127.0.0.1:1/closed.png", "Unable to reach the image server."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(viewer.url_for_remote(c.url), (Json{{"ok", false}, {"error", c.error}}));
  }
  // Neither the announced 2 GB nor the endless body was read past the cap
  // (what the stand-in wrote before the connection closed is bounded by
  // the socket buffers).
  EXPECT_LT(huge_sent.load(), std::size_t{64} << 20);
  EXPECT_EQ(viewer.port(), 0);
  // Without the tests' allowance, loopback links are refused outright.
  ImageViewerServer plain;
  EXPECT_EQ(plain.url_for_remote(server.url("/image.png")),
            (Json{{"ok", false}, {"error", "Unable to reach the image server."}}));
  EXPECT_EQ(fetches, 0);
}

TEST_F(RemoteImages, ParkedImagesGoAfterTheKeepTime) {
  ImageViewerServer viewer(RemoteImageFetchPolicy{.max_bytes = 1 << 20, .allow_loopback_for_tests = true},
                           std::chrono::milliseconds(300));
  Json first = viewer.url_for_remote(server.url("/image.png"));
  viewer.park_remote();
  // Back before the keep time ran out: the timer is called off.
  EXPECT_EQ(viewer.url_for_remote(server.url("/image.png")), first);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(curl_call(first["url"]).status, 200);
  viewer.park_remote();
  for (int i = 0; i < 100 && curl_call(first["url"]).status == 200; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(curl_call(first["url"]).status, 404);
  EXPECT_EQ(fetches, 1);
}

}  // namespace
}  // namespace vesk
