/*
 * Checks the rules around gallery-dl: which links it can take, which error texts and format lists
 * mark a post as unsuited to a plain video download, which site a link belongs to, and how an
 * output path and a title become a file name template. The tests are tables of plain values with
 * Opt for those that may be missing, and need neither network nor disk.
 */
#include "app/sites/gallery_rules.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Opt = std::optional<std::string>;

// The search ignores case and covers the query too, which is why a link on example.org that
// carries a reddit.com address counts.
TEST(GalleryRules, CapableDomainIsASubstringOfTheWholeLink) {
  struct Case {
    Opt url;
    bool capable;
  };
  const Case cases[] = {
      {std::nullopt, false},
      {"", false},
      {"HTTPS://WWW.INSTAGRAM.COM/P/abc/", true},
      {"https://x.com/u/status/1", true},
      {"https://twitter.com/u/status/1/photo/2", true},
      {"https://vm.tiktok.com/x", true},
      {"https://redd.it/abc", true},
      {"https://www.facebook.com/photo?fbid=1", true},
      {"https://www.netflix.com/title/1", true},  // ends in the letters of X's host
      {"https://example.org/share?u=https://reddit.com/r/a/comments/1", true},
      {"https://www.youtube.com/watch?v=abc", false},
      {"https://vimeo.com/1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_gallery_dl_capable_domain(c.url), c.capable) << c.url.value_or("<null>");
  // The count pins the list, so a domain added to it fails here until this test is updated.
  EXPECT_EQ(gallery_dl_capable_domains().size(), 7u);
}

// Some phrases decide on their own, without a link. "Unsupported URL" counts only together with a
// link to a fitting site, and that link must be passed as `url`: the same message with a null or
// empty link gives false although it quotes the address.
TEST(GalleryRules, ImageOnlyErrors) {
  struct Case {
    Opt text;
    Opt url;
    bool image_only;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false},
      {"", "https://www.tiktok.com/@a/photo/1", false},
      {"ERROR: [Instagram] abc: No video formats found!", std::nullopt, true},
      {"ERROR: No formats found", std::nullopt, true},
      {"ERROR: [twitter] 1: This tweet is NOT A VIDEO", std::nullopt, true},
      {"ERROR: No video could be found in this tweet", "https://x.com/a/status/1", true},
      {"oNlY ImAgEs ArE aVaIlAbLe FoR dOwNlOaD", std::nullopt, true},
      {"Only images are available for download", "https://example.org/x", true},
      {"ERROR: Unsupported URL: https://www.tiktok.com/@a/photo/1", std::nullopt, false},
      {"ERROR: Unsupported URL: https://www.tiktok.com/@a/photo/1", "", false},
      {"ERROR: Unsupported URL: https://www.tiktok.com/@a/photo/1", "https://www.TikTok.com/@a/photo/1", true},
      {"ERROR: unsupported url: https://open.spotify.com/track/1", "https://open.spotify.com/track/1", true},
      {"ERROR: Unsupported URL: https://example.org/a", "https://example.org/a", false},
      {"ERROR: HTTP Error 404", "https://www.tiktok.com/@a/photo/1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_image_only_post_error(c.text, c.url), c.image_only)
        << c.text.value_or("<null>") << " | " << c.url.value_or("<null>");
}

// All formats have to point at an amplify_video address. One other address, or a format without
// one, gives false, and so does an empty list, which would otherwise pass for want of a
// counterexample.
TEST(GalleryRules, AmplifyVideoOnly) {
  const std::string amp = "https://video.twimg.com/amplify_video/1/vid/720x1280/a.mp4";
  struct Case {
    Json info;
    bool amplify;
  };
  const Case cases[] = {
      {Json::object(), false},
      {Json{{"formats", nullptr}}, false},
      {Json{{"formats", Json::array()}}, false},
      {Json{{"formats", {{{"url", amp}}, {{"url", amp + "?x=1"}}}}}, true},
      {Json{{"formats", {{{"url", amp}}, {{"url", "https://video.twimg.com/ext_tw_video/1/a.mp4"}}}}}, false},
      {Json{{"formats", {Json::object()}}}, false},
      {Json{{"formats", {{{"url", nullptr}}}}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_amplify_video_only(c.info), c.amplify) << c.info.dump();
}

TEST(GalleryRules, SiteOfALink) {
  struct Case {
    Opt url;
    Opt site;
  };
  const Case cases[] = {
      {"https://twitter.com/a/status/1", "twitter"},
      {"https://x.com/a/status/1", "twitter"},
      {"https://redd.it/abc", "reddit"},
      {"https://www.example.org/a", "example.org"},
      {"https://Media.Example.org:8080/a", "media.example.org"},
      {"https://[::1/a", std::nullopt},
      {"example.org/a", std::nullopt},  // no scheme: no host to read
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(site_of(c.url), c.site) << c.url.value_or("<null>");
}

// True needs two readable sites that differ. The vimeo row shows that this is not enough: the
// posted link must also be on a site the rule applies to. A missing, empty or unreadable
// webpage_url gives false.
TEST(GalleryRules, ForeignLinkedMedia) {
  const Opt post = "https://x.com/a/status/1";
  struct Case {
    Opt url;
    Json info;
    bool foreign;
  };
  const Case cases[] = {
      {post, Json{{"webpage_url", "https://www.youtube.com/watch?v=abcdefghijk"}}, true},
      {post, Json{{"webpage_url", "https://twitter.com/a/status/1"}}, false},
      {post, Json{{"webpage_url", ""}}, false},
      {post, Json::object(), false},
      {post, Json(nullptr), false},
      {"https://vimeo.com/1", Json{{"webpage_url", "https://www.youtube.com/watch?v=abcdefghijk"}}, false},
      {"https://www.instagram.com/p/abc/", Json{{"webpage_url", "https://[::1/a"}}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_foreign_linked_media(c.url, c.info), c.foreign) << c.url.value_or("") << " " << c.info.dump();
}

// The folder goes first, with either kind of slash, then the last extension and a playlist index
// prefix. If a placeholder is still left the name holds no fixed title, and the result is nullopt.
// "%%" stands for a plain percent sign, so "100%% real" becomes "100% real". Blanks around a title
// are kept, but a title of blanks alone counts as none.
TEST(GalleryRules, TitleFromOutputTemplate) {
  struct Case {
    Opt output;
    Opt title;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"/home/u/Videos/My trip.%(ext)s", "My trip"},
      {"/home/u/Videos/%(playlist_index&{} - |)sMy trip.%(ext)s", "My trip"},
      {"/home/u/Videos/%(title)s.%(ext)s", std::nullopt},
      {"/home/u/Videos/%(playlist_index&{} - |)s%(title)s [%(id)s].%(ext)s", std::nullopt},
      {"/tmp/__temp_dl_abc.%(ext)s", std::nullopt},
      {"/home/u/100%% real.%(ext)s", "100% real"},
      {"/home/u/clip.final.mp4", "clip.final"},
      {"/home/u/no extension", "no extension"},
      {"C:\\Users\\u\\Videos\\Holiday.%(ext)s", "Holiday"},
      {"mixed/dir\\Name.%(ext)s", "Name"},
      {"/home/u/  spaced  .%(ext)s", "  spaced  "},
      {"/home/u/   .%(ext)s", std::nullopt},
      {"/home/u/", std::nullopt},
      {"Title only.%(ext)s", "Title only"},
  };
  for (const auto& c : cases) EXPECT_EQ(gallery_title_from_output(c.output), c.title) << c.output.value_or("<null>");
}

TEST(GalleryRules, GalleryDlFilenameTemplate) {
  // In gallery-dl's format language this writes " #" and the number when there is one, and nothing
  // otherwise: "My trip #3.jpg" for the third picture.
  const std::string numbered = "{num:? #//}.{extension}";
  const std::string single = ".{extension}";
  // Longer than the limit of 100 characters, which counts code points: 98 letters and "éé" are
  // kept in full although they take 102 bytes. Trailing blanks and dots are dropped after the cut
  // as well, so 99 letters followed by " .c" end up as the 99 letters.
  const std::string long_title(150, 'a');
  struct Case {
    Opt title;
    bool numbered;
    Opt tmpl;
  };
  const Case cases[] = {
      {std::nullopt, true, std::nullopt},
      {"", false, std::nullopt},
      {"My trip", true, "My trip" + numbered},
      {"My trip", false, "My trip" + single},
      {"a<b>c:d\"e/f\\g|h?i*j", false, "a_b_c_d_e_f_g_h_i_j" + single},
      {"  two\t\nlines\u3000here  ", false, "two lines here" + single},
      {"ends with dots...  ", false, "ends with dots" + single},
      {" . . ... ", true, std::nullopt},
      {"{braces} {{x}}", false, "{{braces}} {{{{x}}}}" + single},
      {long_title, true, std::string(100, 'a') + numbered},
      {std::string(99, 'b') + " .c", false, std::string(99, 'b') + single},               // cut, then trailing " ." go
      {std::string(98, 'b') + "éé" + "zz", false, std::string(98, 'b') + "éé" + single},  // code points
      {"post_\u202Egnp.exe", false, "post_gnp.exe" + single},
      {"\u202E\u2067 \u200E", true, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(gallery_dl_filename(c.title, c.numbered), c.tmpl) << c.title.value_or("<null>");
}

}  // namespace
}  // namespace vesk
