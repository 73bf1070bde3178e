// Files of a few megabytes that declare pictures of gigabytes: Media Info,
// the local file card, the thumbnail and the input kinds answer them at
// once, tell the user why there is no picture, and the program with all of
// its children stays within 300 MB of where it stood, even with every call
// made at once.
#include <gtest/gtest.h>

#include <future>
#include <iostream>

#include "app/core/base64.h"
#include "app/info/details/media_details.h"
#include "app/info/details/picture_budget.h"
#include "app/info/local/input_kinds.h"
#include "app/info/local/local_file_info.h"
#include "app/info/local/thumbnails.h"
#include "tests/info/libav_module_of_build.h"
#include "tests/support/declared_pictures.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Decimal bytes, about 286 MiB in the units printed below. One 16000 x 16000 picture decoded at 8
// bytes a pixel takes 2,048,000,000 bytes, so a single full decode of the PNG breaks the bound.
constexpr std::uint64_t kTreeGrowthBound = 300ULL * 1000 * 1000;

// The first row with the label wins; a missing row gives "", which then fails the comparison with
// the expected sentence.
std::string row(const Json& raw, const std::string& label) {
  for (const Json& r : raw)
    if (r["label"] == label) return r["value"].get<std::string>();
  return "";
}

struct Answers {
  Json details, thumbnail, card, kinds;
};

TEST(DeclaredHugePictures, AnsweredWithASentenceWithinTheMemoryBound) {
  test::load_libav_module_of_build();
  test::TempDir dir;
  const fs::path png = dir / "declared.png", jpeg = dir / "declared.jpg", webp = dir / "declared.webp";
  test::write_flat_png_rgba64(png, 16000, 16000);
  test::write_flat_jpeg(jpeg, 16000, 16000);
  test::write_flat_lossless_webp(webp, 16000, 16000);
  // Keeps the premise: the pixels must be large only by declaration, not by what the file holds on
  // disk.
  ASSERT_LT(fs::file_size(png), 3'000'000u);

  // Read after the module is loaded and the files are written, so neither counts as growth.
  std::uint64_t idle = test::tree_resident_bytes();
  test::TreeMemoryPeak peak;
  std::vector<std::future<Answers>> calls;
  for (const fs::path& file : {png, jpeg, webp}) {
    // std::launch::async forces a thread for each call; a deferred one would wait for get() and
    // the calls would no longer overlap. Three files by four calls make twelve at once. `file` is
    // copied because this lambda outlives the loop's turn, while the inner ones may refer to that
    // copy, being joined before it goes.
    calls.push_back(std::async(std::launch::async, [file] {
      auto details = std::async(std::launch::async, [&] { return get_media_details(file.string()); });
      auto thumbnail = std::async(std::launch::async, [&] { return generate_thumbnail(file.string()); });
      auto kinds = std::async(std::launch::async, [&] { return probe_input_kinds(Json::array({file.string()})); });
      // The fourth call runs on this thread, beside the three already started.
      Json card = get_local_file_info(file.string());
      return Answers{details.get(), thumbnail.get(), std::move(card), kinds.get()};
    }));
  }
  std::vector<Answers> answers;
  // Collected in the order started, so answers[i] belongs to files[i] below.
  for (auto& c : calls) answers.push_back(c.get());
  std::uint64_t top = peak.stop();
  std::cout << "process tree: idle " << (idle >> 20) << " MiB, peak " << (top >> 20) << " MiB\n";
  // The figures are unsigned: with a peak of 90 and an idle of 100, min gives 90 and the growth is
  // 0 instead of wrapping to a huge number.
  EXPECT_LT(top - std::min(top, idle), kTreeGrowthBound);

  const fs::path files[] = {png, jpeg, webp};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(files[i].filename().string());
    const Answers& a = answers[i];
    std::optional<PictureHeader> header = read_picture_header(files[i]);
    ASSERT_TRUE(header);
    std::string sentence = too_large_picture_text(*header);
    ASSERT_EQ(a.details["ok"], true) << a.details.dump();
    EXPECT_EQ(a.details["image"]["width"], 16000);
    EXPECT_EQ(a.details["image"]["height"], 16000);
    EXPECT_EQ(row(a.details["image"]["raw"], "Note"), sentence);
    EXPECT_EQ(a.kinds["kinds"][files[i].string()], "image");
    ASSERT_EQ(a.card["ok"], true) << a.card.dump();
    EXPECT_EQ(a.card["width"], 16000);
    bool reduced = header->codec == "mjpeg";  // a JPEG is still drawn, at half its size
    if (reduced) {
      ASSERT_EQ(a.thumbnail["ok"], true) << a.thumbnail.dump();
      std::string uri = a.thumbnail["thumbnail"];
      // The base64 payload follows the comma of the data URI.
      std::optional<std::string> bytes = decode_base64_strict(uri.substr(uri.find(',') + 1));
      ASSERT_TRUE(bytes);
      ImagePrefix data = ImagePrefix::of_memory(*bytes);
      std::optional<PictureHeader> thumb = picture_header_of(data);
      ASSERT_TRUE(thumb);
      EXPECT_EQ(thumb->width, 320);
      EXPECT_NE(a.card["thumbnail"], "");
      EXPECT_FALSE(a.card.contains("notice"));
    } else {
      // The whole object is compared, so an extra key fails too.
      EXPECT_EQ(a.thumbnail, (Json{{"ok", false}, {"error", sentence}}));
      // The card, unlike the thumbnail call, still succeeds: it keeps its width and carries the
      // sentence as a notice.
      EXPECT_EQ(a.card["thumbnail"], "");
      EXPECT_EQ(a.card["notice"], sentence);
    }
  }
}

}  // namespace
}  // namespace vesk
