/*
 * Exercises clean_post_title, which turns a raw post title into a short plain one. Counter
 * headers, the account name, links, hashtags, emoji and invisible characters are removed, then the
 * rest is cut to a length in code points. If nothing remains, a name is built from the uploader
 * and date, or else from the platform.
 */
#include "app/sites/post_title.h"

#include <gtest/gtest.h>

#include <ctime>

#include "app/core/text.h"
#include "tests/support/scoped_env.h"

namespace vesk {
namespace {

using Opt = std::optional<std::string>;

// The marker keeps a missing result apart from an empty title, which is also a valid result.
std::string clean(const std::string& title, const Opt& uploader = std::nullopt) {
  return clean_post_title(title, uploader).value_or("<nothing>");
}

TEST(PostTitle, CounterHeaders) {
  struct Case {
    const char* title;
    const char* result;
  };
  const Case cases[] = {
      {"12,345 views | Hello", "Hello"},
      {"1.2K views \u00B7 34 reactions | Post text", "Post text"},
      {"1\u00A0234 vues \u2022 5 commentaires | Salut", "Salut"},
      {"1\u202F234 likes | Narrow", "Narrow"},
      {"3.4 Mio. Aufrufe | Hallo", "Hallo"},
      {"5 mil visualiza\u00E7\u00F5es \u00B7 20 coment\u00E1rios | Ol\u00E1", "Ol\u00E1"},
      {"1 mill reproducciones, 3 me gusta | Hola", "Hola"},
      {"2 mi piace | Ciao", "Ciao"},
      {"7 j\u2019aime | Oui", "Oui"},
      {"7 J'AIME | Oui", "Oui"},
      {"10 mal geteilt | Geteilt", "Geteilt"},
      {"4 R\u00C9ACTIONS | Bonjour", "Bonjour"},
      {"  9 plays|Tight", "Tight"},
      {"1.2K views This stays", "1.2K views This stays"},
      {"Text 12 views | more", "Text 12 views | more"},
      {"views | no number", "views | no number"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean(c.title), c.result) << c.title;
}

TEST(PostTitle, AccountPrefixAndSuffix) {
  // The counter header and the account suffix can both be present, and both must go.
  EXPECT_EQ(clean("1.2K views \u00B7 34 reactions | This is the post | Some Page", "Some Page"), "This is the post");
  struct Case {
    const char* title;
    const char* result;
  };
  // The name matches with exact case, and only one prefix is removed, so "Alice - Alice: Hello"
  // keeps its second "Alice:".
  const Case cases[] = {
      {"Alice - Hello", "Hello"},         {"Alice: Hello", "Hello"},        {"Alice - Alice: Hello", "Alice: Hello"},
      {"alice - Hello", "alice - Hello"}, {"Hi Alice - x", "Hi Alice - x"}, {"Hello | Alice", "Hello"},
      {"Hello | alice", "Hello | alice"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean(c.title, "Alice"), c.result) << c.title;
  EXPECT_EQ(clean("Alice - Hello", ""), "Alice - Hello");
}

TEST(PostTitle, LinksTagsEmojiAndInvisibles) {
  struct Case {
    const char* title;
    const char* result;
  };
  // A Markdown link keeps its label, unless the label is empty or the target has a space. t.co is
  // found after a dot but not inside a word, so nott.co stays. Zero-width and direction marks
  // vanish without leaving a gap, while a keycap emoji keeps its digit. Dots, dashes and commas
  // are trimmed from the ends last.
  const Case cases[] = {
      {"Great day #sun #fun", "Great day"},
      {"a #tag b", "a b"},
      {"word#tag end", "word end"},
      {"#caf\u00E9 au lait", "au lait"},
      {"hi @mention there", "hi @mention there"},
      {"# alone", "# alone"},
      {"end #", "end #"},
      {"[site](https://x.y/z) rocks", "site rocks"},
      {"[](x) [a](b c)", "[](x) [a](b c)"},
      {"see https://example.com/a?b=c now", "see now"},
      {"HTTPS://X.COM/a b", "b"},
      {"xhttps://kept.example", "xhttps://kept.example"},
      {"t.co/abc123 hello", "hello"},
      {"look pic.twitter.com/xyz pic.x.com/q", "look"},
      {"nott.co/abc", "nott.co/abc"},
      {"see.t.co/abc", "see"},
      {"Hello \U0001F600\U0001F389 world \u2764\uFE0F", "Hello world"},
      {"\U0001F1EB\U0001F1F7 flag \U0001F91D", "flag"},
      {"1\uFE0F\u20E3 one", "1 one"},
      {"a\u200Bb\u2060c\u200Fd", "abcd"},
      {"post_\u202Egnp.exe \u2066x\u2069", "post_gnp.exe x"},
      {"  ...Hello\u2026 - ,", "Hello"},
      {"tab\tand\nlines\u00A0here", "tab and lines here"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean(c.title), c.result) << c.title;
}

TEST(PostTitle, LengthCut) {
  std::string words;
  for (int i = 0; i < 30; ++i) words += "word ";
  std::string cut = clean(words);
  // The first 80 characters are sixteen times "word "; the trailing space goes, leaving 79 plus
  // the ellipsis.
  EXPECT_EQ(utf8_length(cut), 80u);
  EXPECT_TRUE(cut.ends_with("word\u2026"));

  const std::string x78(78, 'x'), x22(22, 'x'), a60(60, 'a'), c30(30, 'c');
  const std::string unbroken = "a " + x78 + x22;
  // The only space is at the second character, too far back to cut there, so the long word is
  // split at 80 and the ellipsis makes 81.
  EXPECT_EQ(clean(unbroken), "a " + x78 + "\u2026");
  EXPECT_EQ(utf8_length(clean(unbroken)), 81u);

  const std::string punctuated = a60 + " bbbbbbbbbb, " + c30;
  // Character 80 falls inside the c run, so the cut moves back to the space before it, and the
  // comma left at the end is trimmed.
  EXPECT_EQ(clean(punctuated), a60 + " bbbbbbbbbb\u2026");

  std::string exact(80, 'e');
  EXPECT_EQ(clean(exact), exact);
  std::string accented;
  for (int i = 0; i < 81; ++i) accented += "\u00E9";
  EXPECT_EQ(utf8_length(clean(accented)), 81u);  // 80 code points and the ellipsis

  EXPECT_EQ(clean_post_title("zzzzzzzzzzzzzzzzzzzz tail", std::nullopt, nullptr, nullptr, 12), "zzzzzzzzzzzz\u2026");
  // Nine characters end exactly where a word does, so "defgh" is kept whole.
  EXPECT_EQ(clean_post_title("abc defgh ijk", std::nullopt, nullptr, nullptr, 9), "abc defgh\u2026");
}

TEST(PostTitle, Fallbacks) {
  test::ScopedEnv tz("TZ", "Asia/Kolkata");
  // The C library may keep the old zone until tzset rereads TZ. Kolkata is 5:30 ahead of UTC,
  // which turns 03:04:05 into 08:34:05.
  tzset();
  const std::string empty_text = "#a #b \U0001F600 https://x.y/z";
  const Json ts = 1704164645;  // 2024-01-02 03:04:05 UTC
  struct Case {
    Opt uploader;
    Json timestamp;
    Json upload_date;
    Opt platform;
    bool fallback;
    std::string result;
  };
  // A usable timestamp beats upload_date; one that is out of range or a string gives way to it.
  // The date must be a string of eight digits, so "2024-01-" fails despite its length. The
  // fraction .9999996 rounds up to the next second. Without an uploader the date is left out and
  // the platform picks the label.
  const Case cases[] = {
      {"Bob", ts, nullptr, std::nullopt, true, "Bob - 2024-01-02 08-34-05"},
      {"Bob", 1704164645.9999996, nullptr, std::nullopt, true, "Bob - 2024-01-02 08-34-06"},
      {"Bob", ts, "20991231", std::nullopt, true, "Bob - 2024-01-02 08-34-05"},
      {"Bob", 1e20, "20240102", std::nullopt, true, "Bob - 2024-01-02"},
      {"Bob", "1704164645", "20240102", std::nullopt, true, "Bob - 2024-01-02"},
      {"Bob", nullptr, "2024012", std::nullopt, true, "Bob"},
      {"Bob", nullptr, 20240102, std::nullopt, true, "Bob"},
      {"Bob", nullptr, "2024-01-", std::nullopt, true, "Bob"},
      {"", ts, nullptr, "twitter", true, "X video"},
      {std::nullopt, nullptr, nullptr, "soundcloud", true, "SoundCloud track"},
      {std::nullopt, nullptr, nullptr, "unknown", true, "video"},
      {std::nullopt, nullptr, nullptr, std::nullopt, true, "video"},
      {"Bob", ts, nullptr, "twitter", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_post_title(empty_text, c.uploader, c.timestamp, c.upload_date, 80, c.fallback, c.platform),
              c.result)
        << c.result;
  }
  // A missing title stays missing even with an uploader; only an empty one gets a fallback.
  EXPECT_EQ(clean_post_title(std::nullopt, "Bob"), std::nullopt);
  EXPECT_EQ(clean_post_title("", "Bob"), "Bob");
  EXPECT_EQ(clean_post_title("", std::nullopt, nullptr, nullptr, 80, false), "");
}

}  // namespace
}  // namespace vesk
