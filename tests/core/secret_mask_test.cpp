#include "app/core/secret_mask.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(SecretMask, EverySpellingOfACredentialInText) {
  const std::pair<std::string, std::string> cases[] = {
      {"yt-dlp -p SECRET URL", "yt-dlp -p *** URL"},
      {"yt-dlp -pSECRET URL", "yt-dlp -p*** URL"},
      {"yt-dlp -u bob -2 123456 URL", "yt-dlp -u *** -2 *** URL"},
      {"gallery-dl -ubob -p \"a b\" URL", "gallery-dl -u*** -p *** URL"},
      {"yt-dlp --password SECRET --username=bob URL", "yt-dlp --password *** --username=*** URL"},
      {"yt-dlp --passw SECRET --video-pass=v URL", "yt-dlp --passw *** --video-pass=*** URL"},
      {"yt-dlp --client-certificate-password k URL", "yt-dlp --client-certificate-password *** URL"},
      {"yt-dlp -- http://user:SECRET@host.test/v.mp4", "yt-dlp -- http://user:***@host.test/v.mp4"},
      {"Fetching https://:pw@h.test/ and ftp://a:b@c.test", "Fetching https://:***@h.test/ and ftp://a:***@c.test"},
      {"header Cookie: sid=SECRET; a=b", "header Cookie: ***"},
      {"-H \"authorization: Bearer x\" done", "-H \"authorization: ***\" done"},
      // Kept: no tool named (short options), no password, other options.
      {"ffmpeg -pix_fmt yuv420p -p 2", "ffmpeg -pix_fmt yuv420p -p 2"},
      {"yt-dlp --cookies /tmp/c.txt --password-file f -pix URL",
       "yt-dlp --cookies /tmp/c.txt --password-file f -p*** URL"},
      {"see http://host.test:8080/path and mail@host.test", "see http://host.test:8080/path and mail@host.test"},
      {"yt-dlp --password= URL", "yt-dlp --password= URL"},
      // gallery-dl settings that hold a secret, and a command printing one.
      {"gallery-dl -o extractor.password=SECRET -o extractor.user-agent=UA URL",
       "gallery-dl -o extractor.password=*** -o extractor.user-agent=UA URL"},
      {"gallery-dl --option \"api-key=SECRET\" -oaccess-token=SECRET URL",
       "gallery-dl --option \"api-key=***\" -oaccess-token=*** URL"},
      {"yt-dlp --netrc-cmd \"pass show x SECRET\" --netrc URL", "yt-dlp --netrc-cmd *** --netrc URL"},
      {"request X-Api-Key: SECRET", "request X-Api-Key: ***"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(mask_secrets(in), out) << in;
}

// Every quoted and listed form of a secret: masked whole, whether the text
// is read as the runner splits it or as a shell would, and what stands
// around it stays as it was.
TEST(SecretMask, QuotedListedAndAssignedSecrets) {
  const std::pair<std::string, std::string> cases[] = {
      {"yt-dlp --password 'two words S3cret' URL", "yt-dlp --password *** URL"},
      {"gallery-dl -o 'password=S3cret' URL", "gallery-dl -o 'password=***' URL"},
      {"yt-dlp '--password' 'S3cret' URL", "yt-dlp '--password' *** URL"},
      {"yt-dlp '--password=two S3cret' URL", "yt-dlp '--password=***' URL"},
      {"yt-dlp -p'two S3cret' URL", "yt-dlp -p*** URL"},
      {R"(yt-dlp --password "it's S3cret" URL)", "yt-dlp --password *** URL"},
      {"yt-dlp --password it's S3cret", "yt-dlp --password ***"},
      {R"(gallery-dl -o "extractor.*.password=S3cret" URL)", R"(gallery-dl -o "extractor.*.password=***" URL)"},
      {"gallery-dl -o extractor.*.api-key='two S3cret' URL", "gallery-dl -o extractor.*.api-key=*** URL"},
      {R"(["yt-dlp","--password","S3cret","URL"])", R"(["yt-dlp","--password","***","URL"])"},
      {"args: ['yt-dlp', '-p', 'S3cret', '--username=bob', 'URL']",
       "args: ['yt-dlp', '-p', '***', '--username=***', 'URL']"},
      {R"(["gallery-dl", "-o", "token=S3cret", "-u", "a\"b"])", R"(["gallery-dl", "-o", "token=***", "-u", "***"])"},
      {"curl -u alice:S3cret https://x.test/a", "curl -u *** https://x.test/a"},
      {"curl --user 'alice:S3cret' -E cert.pem:S3cret --proxy-user bob:S3cret URL",
       "curl --user *** -E *** --proxy-user *** URL"},
      {"wget --http-password=S3cret URL", "wget --http-password=*** URL"},
      {"password: S3cret", "password: ***"},
      {"PASSWORD=S3cret ./run", "PASSWORD=*** ./run"},
      {"SUPABASE_KEY=S3cret SUPABASE_URL=https://x.test", "SUPABASE_KEY=*** SUPABASE_URL=https://x.test"},
      {"client_secret = 'two S3cret' next", "client_secret = '***' next"},
      {"{'password': 'S3cret', 'user': 'bob'}", "{'password': '***', 'user': 'bob'}"},
      {R"({"api_key": "S3cret"})", R"({"api_key": "***"})"},
      {"curl -H 'Cookie: sid=S3cret' https://x.test/a", "curl -H 'Cookie: ***' https://x.test/a"},
      {"request Api-Key: two S3cret", "request Api-Key: ***"},
      // Kept: a monkey is no key, a sort key's text stays, no secret named.
      {"monkey=3 keyboard: us", "monkey=3 keyboard: us"},
      {"the password was wrong", "the password was wrong"},
      {"echo 'hello world' | yt-dlp URL", "echo 'hello world' | yt-dlp URL"},
  };
  for (const auto& [in, out] : cases) {
    std::string masked = mask_secrets(in);
    EXPECT_EQ(masked, out) << in;
    EXPECT_EQ(masked.find("S3cret"), std::string::npos) << in;
  }
}

// Whatever a log line holds, masking it never fails (a pattern that
// backtracks over a long run would hit the matcher's limit and throw) and
// takes time in proportion to its length.
TEST(SecretMask, LongAndHostileTextsAreMaskedWithoutFailing) {
  struct Case {
    std::string_view piece;
    bool secret_masked;  // false: the runs leave the last option inside quotes, or make it a value
  };
  const Case cases[] = {{"z", true},           {"a=", true},           {"key:", true},         {"'", true},
                        {"\"", true},          {"[\"a\",", true},      {"{'token': '", true},  {"\\\"a\\\":", true},
                        {"--password ", true}, {"-o password=", true}, {"https://a:b@", true}, {"curl -u ", false},
                        {"x'y \"z", false}};
  for (const Case& c : cases) {
    std::string text;
    while (text.size() < (1u << 18)) text += c.piece;
    text += " --password S3cret";
    std::string masked;
    EXPECT_NO_THROW(masked = mask_secrets(text)) << c.piece;
    if (c.secret_masked) {
      EXPECT_EQ(masked.find("S3cret"), std::string::npos) << c.piece;
    }
  }
}

// A JSON array of texts is an argument list too.
TEST(SecretMask, ArgumentArraysInJson) {
  EXPECT_EQ(mask_secrets_in_json(Json{"yt-dlp", "--password", "S3cret", "-pS3cret", "--username=bob", "URL"}),
            (Json{"yt-dlp", "--password", "***", "-p***", "--username=***", "URL"}));
  EXPECT_EQ(mask_secrets_in_json(Json{{"argv", {"gallery-dl", "-o", "password=S3cret", 3}}}),
            (Json{{"argv", {"gallery-dl", "-o", "password=***", 3}}}));
  EXPECT_EQ(mask_secrets_in_json(Json{"ffmpeg", "-p", "2"}), (Json{"ffmpeg", "-p", "2"}));
  EXPECT_EQ(mask_secret_setting("'password=S3cret'"), "'password=***'");
  EXPECT_EQ(mask_secret_setting(R"(extractor.*.token="S3cret")"), R"(extractor.*.token="***")");
  EXPECT_EQ(mask_secret_setting("user-agent=UA"), "user-agent=UA");
}

TEST(SecretMask, ArgumentTokens) {
  EXPECT_EQ(credential_token("-p"), CredentialToken::NextWord);
  EXPECT_EQ(credential_token("--twofactor"), CredentialToken::NextWord);
  EXPECT_EQ(credential_token("--ap-pass"), CredentialToken::NextWord);
  EXPECT_EQ(credential_token("-psecret"), CredentialToken::Inline);
  EXPECT_EQ(credential_token("-psecret", false), CredentialToken::None);
  EXPECT_EQ(credential_token("--password=x"), CredentialToken::Inline);
  EXPECT_EQ(credential_token("--pa"), CredentialToken::NextWord);
  EXPECT_EQ(credential_token("--p"), CredentialToken::None);
  EXPECT_EQ(credential_token("--cookies"), CredentialToken::None);
  EXPECT_EQ(credential_token("--print"), CredentialToken::None);
  EXPECT_EQ(credential_token("-f"), CredentialToken::None);
}

TEST(SecretMask, EveryTextOfAJsonValue) {
  Json entry = {
      {"url", "http://bob:SECRET@h.test/v"}, {"commands", {"yt-dlp -p SECRET -- x", "ffmpeg -i a b"}}, {"size", 3}};
  EXPECT_EQ(
      mask_secrets_in_json(entry),
      (Json{{"url", "http://bob:***@h.test/v"}, {"commands", {"yt-dlp -p *** -- x", "ffmpeg -i a b"}}, {"size", 3}}));
}

}  // namespace
}  // namespace vesk
