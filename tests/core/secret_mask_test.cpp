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
