/*
 * Covers three small helpers: reading loosely typed JSON values as truth, text, number or member,
 * loading a whole file as bytes, and SHA-256 in hex. The value helpers answer unsuitable input
 * with null or nullopt and do not throw.
 */
#include "app/core/json_values.h"

#include <gtest/gtest.h>

#include <iterator>
#include <limits>

#include "app/core/file_bytes.h"
#include "app/core/json_forms.h"
#include "app/core/sha256.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

// Null has the empty text, booleans are capitalised and containers use the page form with its
// space after the colon. Zero, empty text and empty containers are false.
TEST(JsonValues, TruthinessAndText) {
  struct Case {
    Json value;
    bool truthy;
    std::string text;
  };
  // clang-format off
  const Case cases[] = {
      {nullptr, false, ""},        {false, false, "False"},     {true, true, "True"},
      {0, false, "0"},             {-3, true, "-3"},            {0.0, false, "0.0"},
      {2.5, true, "2.5"},          {1.0, true, "1.0"},          {"", false, ""},
      {"x", true, "x"},            {Json::array(), false, "[]"}, {Json::array({1}), true, "[1]"},
      {Json::object(), false, "{}"}, {Json{{"a", 1}}, true, "{\"a\": 1}"},
      {big_integer("18446744073709551616"), true, "18446744073709551616"},
      {std::numeric_limits<double>::infinity(), true, "inf"},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(json_truthy(c.value), c.truthy) << c.value.dump();
    EXPECT_EQ(json_as_text(c.value), c.text) << c.value.dump();
  }
  // This is minus 2 to the power 64, which a double holds exactly, so comparing for equality is
  // sound.
  EXPECT_EQ(json_number_value(big_integer("-18446744073709551616")), -18446744073709551616.0);
  EXPECT_EQ(json_number_value(2.5), 2.5);
  EXPECT_EQ(json_number_value("3"), std::nullopt);
  Json object = {{"k", 5}};
  EXPECT_EQ(json_member(object, "k"), 5);
  EXPECT_TRUE(json_member(object, "missing").is_null());
  EXPECT_TRUE(json_member(Json::array({1}), "k").is_null());
}

TEST(FileBytes, WholeFilesOrNothing) {
  test::TempDir dir;
  std::string bytes("a\0b\xff", 4);
  test::write_file(dir / "f", bytes);
  EXPECT_EQ(read_file_bytes(dir / "f"), bytes);
  EXPECT_EQ(read_file_bytes(dir / "missing"), std::nullopt);
  EXPECT_EQ(read_file_bytes(dir.path()), std::nullopt);
  test::write_file(dir / "empty", "");
  // An empty file gives an empty string, which callers can tell from the nullopt of a missing file
  // or a folder.
  EXPECT_EQ(read_file_bytes(dir / "empty"), "");
  // Each read closes what it opened.
  auto open_descriptors = [] {
    // The listing itself holds a descriptor open while it is counted. That happens in both counts,
    // so it cancels out.
    auto listing = std::filesystem::directory_iterator("/proc/self/fd");
    return std::distance(std::filesystem::begin(listing), std::filesystem::end(listing));
  };
  const auto descriptors = open_descriptors();
  for (int i = 0; i < 5; ++i) read_file_bytes(dir / "f");
  EXPECT_EQ(open_descriptors(), descriptors);
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace vesk
