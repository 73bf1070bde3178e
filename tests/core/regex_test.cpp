#include "app/core/regex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vesk {
namespace {

TEST(Regex, UnicodeClassesAndCaseFolding) {
  struct Case {
    const char* pattern;
    unsigned flags;
    const char* subject;
    bool found;
  };
  const Case cases[] = {
      {"^\\w+$", 0, "réaction_2", true},
      {"^\\w+$", 0, "日本語", true},
      {"^\\w+$", 0, "a-b", false},
      {"^\\d+$", 0, "\u0661\u0662", true},      // Arabic-Indic digits
      {"^a\\sb$", 0, "a\u00A0b", true},         // no-break space
      {"^a\\sb$", 0, "a\u3000b", true},         // ideographic space
      {"\\bhttps?://", 0, "éhttp://x", false},  // é is a word character
      {"\\bhttps?://", 0, "«http://x", true},
      {"réaction", Regex::kIgnoreCase, "RÉACTION", true},
      {"réaction", 0, "RÉACTION", false},
      {"^.$", 0, "\U0001F600", true},  // "." is one code point
      {"^[\\x{1F300}-\\x{1FAFF}]$", 0, "\U0001F600", true},
      {"foo(?!bar)", 0, "foobar", false},
      {"(?<=x)y", 0, "xy", true},
      {"(?i)ABC", 0, "abc", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Regex(c.pattern, c.flags).contains(c.subject), c.found) << c.pattern << " / " << c.subject;
  }
}

TEST(Regex, AnchoringModes) {
  Regex digits("\\d+");
  ASSERT_TRUE(digits.search("ab12cd"));
  EXPECT_EQ(digits.search("ab12cd")->str(), "12");
  EXPECT_EQ(digits.search("ab12cd")->start(), 2u);
  EXPECT_FALSE(digits.match_at("ab12cd"));
  EXPECT_TRUE(digits.match_at("ab12cd", 2));
  EXPECT_FALSE(digits.full_match("12cd"));
  EXPECT_TRUE(digits.full_match("1234"));
  EXPECT_FALSE(digits.search("12", 3));  // start past the end

  Regex line("^ERROR:\\s*(.+)$", Regex::kMultiline | Regex::kIgnoreCase);
  auto all = line.find_all("x\nerror: one\nERROR:\ntwo\n");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].str(1), "one");
  EXPECT_EQ(all[1].str(1), "two");  // \s runs over the line end
  EXPECT_FALSE(Regex("^b").contains("a\nb"));
  EXPECT_TRUE(Regex("a$").contains("a\n"));
  EXPECT_FALSE(Regex("a.b").contains("a\nb"));
  EXPECT_TRUE(Regex("a.b", Regex::kDotAll).contains("a\nb"));
}

TEST(Regex, GroupsThatDidNotTakePart) {
  Regex r("(a)|(b)");
  auto m = r.search("b");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group_count(), 2u);
  EXPECT_FALSE(m->matched(1));
  EXPECT_EQ(m->str(1), "");
  EXPECT_EQ(m->start(1), RegexMatch::npos);
  EXPECT_TRUE(m->matched(2));
  EXPECT_EQ(r.replace("ab", "[$1|${2}]"), "[a|][|b]");
}

TEST(Regex, ReplaceAndEmptyMatches) {
  // Empty matches next to a non-empty one are replaced too, once each.
  EXPECT_EQ(Regex("x*").replace("abxd", "-"), "-a-b--d-");
  EXPECT_EQ(Regex("x*").find_all("").size(), 1u);
  EXPECT_EQ(Regex("#\\w+").replace("a #tag b#x", " "), "a   b ");
  EXPECT_EQ(Regex("\\[([^\\[\\]]+)\\]\\([^()\\s]+\\)").replace("see [here](http://x) now", "$1"), "see here now");
  EXPECT_EQ(Regex("o").replace("foo", "0", 1), "f0o");
  EXPECT_EQ(Regex("(\\d)").replace("a1", "$$$1$"), "a$1$");
  EXPECT_EQ(Regex("\\d").replace("a1b22", [](const RegexMatch& m) { return "<" + m.str() + ">"; }), "a<1>b<2><2>");
  EXPECT_EQ(Regex("é*").replace("aéb", "-"), "-a--b-");  // steps over whole code points
  EXPECT_THROW(Regex("(a)").replace("a", "$2"), RegexError);
}

TEST(Regex, InvalidInput) {
  EXPECT_THROW(Regex("(unclosed"), RegexError);
  EXPECT_THROW(Regex("[z-a]"), RegexError);
  // Stray bytes never match but never fail either.
  const std::string bad = std::string("ab\xff") + "cd\xc3";
  EXPECT_TRUE(Regex("cd").contains(bad));
  EXPECT_FALSE(Regex("b.c").contains(bad));
  EXPECT_EQ(Regex("x*").replace(bad, "-").size(), bad.size() + 6);
  EXPECT_EQ(Regex("\\w+").find_all(bad).size(), 2u);
  EXPECT_FALSE(Regex("a").contains(std::string_view()));
}

TEST(Regex, EscapeGivesLiteralText) {
  const std::string text = "a.b*c (d) [e] {f} $g ^h | \\i + ? -#/ \t";
  Regex literal(regex_escape(text));
  EXPECT_TRUE(literal.full_match(text));
  EXPECT_FALSE(literal.full_match("aXb*c (d) [e] {f} $g ^h | \\i + ? -#/ \t"));
}

TEST(Regex, OnePatternServesManyThreads) {
  const Regex r("(\\w+)@(\\w+)");
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        std::string s = "user" + std::to_string(t) + "@host" + std::to_string(i);
        auto m = r.search(s);
        if (!m || m->str(1) != "user" + std::to_string(t)) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Regex, MovedPatternKeepsWorking) {
  Regex a("b+");
  Regex b = std::move(a);
  EXPECT_TRUE(b.contains("abbc"));
  Regex c("x");
  c = std::move(b);
  EXPECT_EQ(c.pattern(), "b+");
  EXPECT_TRUE(c.contains("b"));
}

}  // namespace
}  // namespace vesk
