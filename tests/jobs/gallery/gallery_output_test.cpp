/*
 * Checks how the output of gallery-dl is turned into answers for the user. A JSON dump becomes a
 * preview record with links, caption and image details, and the same dump is searched for login
 * walls. Plain output lines are counted as items, and error text is tested for signs that a
 * sign-in is needed. The functions are called on hand-made input, so neither a process nor a
 * network is involved.
 */
#include "app/jobs/gallery/gallery_output.h"

#include <gtest/gtest.h>

namespace vesk::jobs {
namespace {

// Keeps the order in which the record yields its members, so the comparisons below fix the order
// as well as the names.
std::vector<std::string> keys_of(const Json& record) {
  std::vector<std::string> keys;
  for (const auto& item : record.items()) keys.push_back(item.key());
  return keys;
}

// Builds one media message of a gallery-dl dump: the kind 3, the link and its metadata.
Json photo(const std::string& url, Json meta = Json::object()) { return Json::array({3, url, meta}); }

TEST(GalleryPreviewDump, RecordShapes) {
  // The failure record has no imageSpecs, while a record read from a dump has it even when the
  // dump is empty.
  EXPECT_EQ(keys_of(gallery_preview_failure_record()),
            (std::vector<std::string>{"ok", "count", "caption", "mediaUrls", "container", "imageUrls", "videoUrls",
                                      "videoNums", "imageNums", "imageCount", "videoCount", "isMixed"}));
  Json empty = gallery_preview_from_dump(Json::array());
  EXPECT_EQ(keys_of(empty),
            (std::vector<std::string>{"ok", "count", "caption", "mediaUrls", "container", "imageUrls", "videoUrls",
                                      "videoNums", "imageNums", "imageCount", "imageSpecs", "videoCount", "isMixed"}));
  // An empty dump is a success with nothing in it, not a failure; callers must look at count to
  // tell the difference.
  EXPECT_EQ(empty["ok"], true);
  EXPECT_EQ(empty["count"], 0);
}

TEST(GalleryPreviewDump, PhotosAndVideos) {
  struct Case {
    const char* name;
    Json dump;
    Json expected;  // the members to check
  };
  // The message of kind 2 describes the post: it gives the caption but is not counted, so six
  // messages make a count of 5. With images present, mediaUrls holds images alone, and the
  // container comes from the first of them.
  Json three_and_two = Json::array({
      Json::array({2, {{"content", "A post"}, {"extension", "jpg"}}}),
      photo("https://img/1.jpg",
            {{"type", "photo"}, {"extension", "jpg"}, {"num", 1}, {"width", 1080}, {"height", 1350}}),
      photo("https://img/2.png", {{"type", "photo"}, {"extension", "png"}, {"num", 2}}),
      photo("https://img/3.jpg", {{"type", "photo"}, {"extension", "jpg"}, {"num", 3}}),
      photo("https://vid/4.mp4", {{"type", "video"}, {"extension", "mp4"}, {"num", 4}}),
      photo("https://vid/5.mp4", {{"type", "video"}, {"extension", "mp4"}, {"num", 5}}),
  });
  // mediaUrls stops at four links while imageUrls keeps all six.
  Json six_photos = Json::array();
  for (int i = 1; i <= 6; ++i)
    six_photos.push_back(photo("https://img/" + std::to_string(i) + ".webp", {{"extension", "webp"}}));
  // Without a type the extension decides, in either case of letters. The second message has no
  // metadata at all; its "ytdl:" prefix makes it a video and is cut from the link.
  Json videos_only =
      Json::array({photo("https://v/1.mp4", {{"extension", "MP4"}}), Json::array({3, "ytdl:https://x/y"})});
  // Nine entries, six counted: the ftp link, the short array and the bare text are skipped. A
  // "ytdl:" prefix outweighs the type "photo". The extension " jpeg " is trimmed to JPEG and the
  // number 7 gives none. The width "1080" as text and the height 0 both become null, and the num
  // "2" as text is left out, so imageNums is empty.
  Json kinds = Json::array({
      Json::array({3, "ytdl:https://www.youtube.com/watch?v=a", {{"type", "photo"}, {"extension", "jpg"}}}),
      photo("https://m/a", {{"extension", "MP4"}}),                        // no type: by extension
      photo("https://m/b", {{"type", "photo"}, {"extension", "mp4"}}),     // photo wins
      photo("https://m/c", {{"type", "animated"}, {"extension", "mp4"}}),  // other type: by extension
      photo("https://m/d", {{"type", "image"}, {"extension", " jpeg "}, {"width", "1080"}, {"height", 0}}),
      photo("https://m/e", {{"extension", 7}, {"width", 640}, {"height", 480}, {"num", "2"}}),
      Json::array({3, "ftp://not/media"}),
      Json::array({1}),
      "not a message",
  });

  // clang-format off
  const Case cases[] = {
      {"three photos then two videos", three_and_two,
       {{"count", 5}, {"caption", "A post"}, {"imageCount", 3}, {"videoCount", 2}, {"isMixed", true},
        {"mediaUrls", {"https://img/1.jpg", "https://img/2.png", "https://img/3.jpg"}}, {"container", "JPG"},
        {"imageNums", {1, 2, 3}}, {"videoNums", {4, 5}},
        {"imageSpecs", {{{"ext", "JPG"}, {"width", 1080}, {"height", 1350}},
                        {{"ext", "PNG"}, {"width", nullptr}, {"height", nullptr}},
                        {{"ext", "JPG"}, {"width", nullptr}, {"height", nullptr}}}}}},
      {"six photos", six_photos,
       {{"count", 6}, {"mediaUrls", {"https://img/1.webp", "https://img/2.webp", "https://img/3.webp", "https://img/4.webp"}},
        {"imageUrls", {"https://img/1.webp", "https://img/2.webp", "https://img/3.webp", "https://img/4.webp",
                       "https://img/5.webp", "https://img/6.webp"}},
        {"container", "WEBP"}, {"isMixed", false}}},
      {"videos only", videos_only,
       {{"count", 2}, {"mediaUrls", {"https://v/1.mp4", "https://x/y"}}, {"container", "MP4"}, {"imageCount", 0},
        {"videoUrls", {"https://v/1.mp4", "https://x/y"}}, {"imageSpecs", Json::array()}}},
      {"kinds of entries", kinds,
       {{"count", 6}, {"videoUrls", {"https://www.youtube.com/watch?v=a", "https://m/a", "https://m/c"}},
        {"imageUrls", {"https://m/b", "https://m/d", "https://m/e"}}, {"imageNums", Json::array()},
        {"imageSpecs", {{{"ext", "MP4"}, {"width", nullptr}, {"height", nullptr}},
                        {{"ext", "JPEG"}, {"width", nullptr}, {"height", nullptr}},
                        {{"ext", ""}, {"width", 640}, {"height", 480}}}},
        {"container", "MP4"}}},  // the first extension met outside a video entry: photo "b"
  };
  // clang-format on
  for (const auto& c : cases) {
    Json record = gallery_preview_from_dump(c.dump);
    // Only the members a case names are compared, so a case says nothing about the others.
    for (const auto& item : c.expected.items())
      EXPECT_EQ(record[item.key()], item.value()) << c.name << ": " << item.key();
  }
}

TEST(GalleryPreviewDump, Captions) {
  struct Case {
    const char* name;
    Json dump;
    std::string caption;
  };
  // Keys are tried in a fixed order, not in the order of the map: content is taken although title
  // stands before it. Between messages the first one with a usable text wins, even if it is a
  // media message. Blank text, the number 5 and null are passed over.
  const Case cases[] = {
      {"post metadata only",
       Json::array({Json::array({2, {{"description", "From the post"}}}), photo("https://i/1.jpg")}), "From the post"},
      {"blank content skipped", Json::array({Json::array({2, {{"content", "  \n "}, {"description", "Second"}}})}),
       "Second"},
      {"content before title", Json::array({Json::array({2, {{"title", "Title"}, {"content", "Content"}}})}),
       "Content"},
      {"first map wins",
       Json::array(
           {photo("https://i/1.jpg", {{"tweet_text", "Media text"}}), Json::array({2, {{"content", "Later"}}})}),
       "Media text"},
      {"cleaned for display", Json::array({Json::array({2, {{"content", "Look #sunset https://t.co/abc"}}})}), "Look"},
      {"none", Json::array({photo("https://i/1.jpg", {{"caption", 5}}), Json::array({2, {{"title", nullptr}}})}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(gallery_preview_from_dump(c.dump)["caption"], c.caption) << c.name;
}

TEST(GalleryPreviewDump, LoginWalls) {
  struct Case {
    Json dump;
    std::optional<std::string> wall;
  };
  // The wall is found even after a photo was listed. The message is preferred, and the error name
  // stands in when the message is empty. A 404 is no wall, values that are not text are ignored,
  // and an object in place of the list of messages gives no verdict although its text would fit.
  const Case cases[] = {
      {Json::array({photo("https://i/1.jpg"),
                    Json::array({-1, {{"error", "AbortExtraction"}, {"message", "Redirect to login page"}}})}),
       "Redirect to login page"},
      {Json::array({Json::array({-1, {{"error", "AbortExtraction"}, {"message", ""}}})}), "AbortExtraction"},
      {Json::array({Json::array({-1, {{"error", "HttpError"}, {"message", "404 Not Found"}}})}), std::nullopt},
      {Json::array({Json::array({-1, {{"error", 3}, {"message", nullptr}}})}), std::nullopt},
      {Json::object({{"error", "redirect to login"}}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(gallery_dump_login_wall(c.dump), c.wall) << c.dump.dump();
}

TEST(GalleryCount, ItemLinesAndSignInErrors) {
  EXPECT_EQ(gallery_item_count(""), 0);
  EXPECT_EQ(gallery_item_count("\n   \n[twitter][info] x\n\t\n"), 0);
  // Five lines, four items: only a bracket in the first column marks a log line, so the indented
  // one counts. The "\r\n" is a single line break.
  EXPECT_EQ(gallery_item_count("# a.jpg\nb.jpg\n  [counted]\n[log]\r\nc.png"), 4);
  // U+2028 and the vertical tab end a line too, which makes three items. The literal is split
  // because "c" is a hex digit and would otherwise be read as part of the \x escape.
  EXPECT_EQ(gallery_item_count("a\u2028b\x0b"
                               "c"),
            3);

  struct Case {
    const char* err;
    bool sign_in;
  };
  // Letter case does not matter. A status code must stand alone: "401" and "403" match, but "4031"
  // and "x401" do not. "SignIn" is recognised while the hyphenated "sign-in" is not.
  const Case cases[] = {
      {"", false},
      {"[instagram][error] HttpError: 401 Unauthorized", true},
      {"Unauthorized", true},
      {"You need to LOG IN", true},
      {"please sign-in", false},
      {"SignIn required", true},
      {"Authentication failed", true},
      {"invalid cookies", true},
      {"Blocked by server", true},
      {"unauthorised", true},
      {"HTTP Error 403: Forbidden", true},
      {"code 4031", false},
      {"x401", false},
      {"404 Not Found", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_gallery_sign_in_error(c.err), c.sign_in) << c.err;
}

}  // namespace
}  // namespace vesk::jobs
