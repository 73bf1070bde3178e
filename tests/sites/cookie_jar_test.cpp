/*
 * Checks the parser for Netscape cookie text and the three fingerprints computed from such text.
 * line() builds the cookie lines that most inputs are made of. The session fingerprint follows the
 * cookies' contents, the login fingerprint one service's login cookie, and the account fingerprint
 * the login cookies of the jar. Most checks compare fingerprints with each other, and one fixed
 * value pins the format itself.
 */
#include "app/sites/cookie_jar.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// `flag` fills both boolean columns and the path is always "/", so a line has the seven
// tab-separated fields the parser needs.
std::string line(const std::string& domain, const std::string& name, const std::string& value,
                 const std::string& expiry = "0", const std::string& flag = "TRUE") {
  return domain + "\t" + flag + "\t/\t" + flag + "\t" + expiry + "\t" + name + "\t" + value + "\n";
}

// A line with six fields is dropped, while an eighth field is ignored, so "value" loses "extra"
// and the line ending. The last line shows that a leading blank stays in the domain and that no
// final newline is needed.
TEST(CookieJar, LenientReader) {
  const std::string text =
      "# Netscape HTTP Cookie File\n"
      "\n   \t \n" +
      line(".X.com", "auth_token", "abc") +
      "#HttpOnly_.x.com\tTRUE\t/\tTRUE\t0\tsessionid\tv\n"
      "   # indented comment\n"
      "  #HttpOnly_.x.com\tTRUE\t/\tTRUE\t0\tindented\tv\n"
      "six\tfields\t/\tTRUE\t0\tname\n"
      ".y.com\tTRUE\t/p\tTRUE\t0\tn\tvalue\textra\r\n"
      " .z.com\tTRUE\t/\tTRUE\t0\tk\tv";
  auto cookies = parse_netscape_cookies(text);
  ASSERT_EQ(cookies.size(), 4u);
  EXPECT_EQ(cookies[0], (CookieTuple{".x.com", "/", "auth_token", "abc"}));
  // HttpOnly cookies as curl and yt-dlp write them; an indented prefix is a comment.
  EXPECT_EQ(cookies[1], (CookieTuple{".x.com", "/", "sessionid", "v"}));
  EXPECT_EQ(cookies[2], (CookieTuple{".y.com", "/p", "n", "value"}));
  EXPECT_EQ(cookies[3].domain, " .z.com");
  EXPECT_EQ(login_fingerprint("instagram", "#HttpOnly_" + line(".i.com", "sessionid", "s")),
            login_fingerprint("instagram", line(".i.com", "sessionid", "s")));
  EXPECT_TRUE(parse_netscape_cookies("").empty());
}

TEST(CookieJar, DomainsAndServicesLowerCasedByTheFullUnicodeMapping) {
  // U+0130 lowers to "i" and a combining dot above; the Kelvin sign U+212A to "k".
  auto cookies = parse_netscape_cookies(line(".\u0130NSTA.COM", "sessionid", "v") + line(".\u212Aick.com", "a", "b"));
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_EQ(cookies[0].domain, ".i\u0307nsta.com");
  EXPECT_EQ(cookies[1].domain, ".kick.com");
  const std::string jar = line(".t.com", "sessionid", "s");
  // Two nullopt results would compare equal, so the comparison below means something only once
  // this one is known to hold a value.
  ASSERT_TRUE(login_fingerprint("tiktok", jar));
  EXPECT_EQ(login_fingerprint("TI\u212ATO\u212A", jar), login_fingerprint("tiktok", jar));
}

TEST(CookieJar, Fingerprints) {
  const std::string base = line(".x.com", "auth_token", "tok") + line(".x.com", "ct0", "one");
  // Differs from `base` in order, expiry, flags and the case of a domain, none of which may change
  // the session fingerprint.
  const std::string reordered = line(".x.com", "ct0", "one", "99999", "FALSE") + line(".X.COM", "auth_token", "tok");
  const std::string resynced = line(".x.com", "auth_token", "tok") + line(".x.com", "ct0", "two");

  EXPECT_EQ(session_fingerprint(base), session_fingerprint(reordered));
  EXPECT_NE(session_fingerprint(base), session_fingerprint(resynced));
  // For this service auth_token alone counts, so a new ct0 value leaves the login the same.
  EXPECT_EQ(login_fingerprint("twitter", base), login_fingerprint("Twitter", resynced));
  EXPECT_EQ(jar_account_fingerprint(base), jar_account_fingerprint(resynced));
  // A repeated cookie is not folded into one, so it changes the result.
  EXPECT_NE(session_fingerprint(base), session_fingerprint(base + line(".x.com", "ct0", "one")));
  ASSERT_TRUE(session_fingerprint(base));
  EXPECT_EQ(session_fingerprint(base)->size(), 64u);

  // The canonical text of one cookie: its four fields joined by U+001F.
  EXPECT_EQ(session_fingerprint(line(".a.com", "n", "v")),
            "bda1f7d274a9a2934804e773d4888d4fa672ceafaaf8f8fe5d4332b8f687a975");

  // Without a login cookie the account fingerprint falls back to that of the whole session.
  const std::string plain = line(".a.com", "pref", "1");
  EXPECT_EQ(jar_account_fingerprint(plain), session_fingerprint(plain));
  EXPECT_EQ(login_fingerprint("youtube", base), std::nullopt);
  EXPECT_EQ(login_fingerprint("", base), std::nullopt);
  EXPECT_EQ(login_fingerprint("instagram", line(".i.com", "SessionID", "x")), std::nullopt);

  // The service name is no part of the fingerprint: both services use sessionid, so one cookie
  // gives both the same value.
  const std::string shared = line(".i.com", "sessionid", "s");
  EXPECT_EQ(login_fingerprint("instagram", shared), login_fingerprint("tiktok", shared));

  // With two logins in the jar the account fingerprint covers both and so equals neither one
  // alone.
  const std::string two = line(".x.com", "auth_token", "t") + line(".i.com", "sessionid", "s");
  EXPECT_NE(jar_account_fingerprint(two), login_fingerprint("twitter", two));
  EXPECT_NE(jar_account_fingerprint(two), login_fingerprint("instagram", two));

  for (const char* empty : {"", "# only\n#comments", "\n \n"}) {
    EXPECT_EQ(session_fingerprint(empty), std::nullopt);
    EXPECT_EQ(jar_account_fingerprint(empty), std::nullopt);
  }
}

}  // namespace
}  // namespace vesk
