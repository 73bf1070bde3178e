/*
 * Checks two command-line tokenizers, the removal of a leading program name, and the rule that
 * tells a media path from a side file. The tokenizer tables use a letter notation: decode()
 * expands an input, decode_list() turns the expected result into a list of arguments, and that
 * list is compared with what the tokenizer returns. The last two tests use plain strings.
 */
#include "app/sites/command_tokenizers.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// Tables below write Q for a double quote, S for a single quote, B for a
// backslash, _ for a blank, T for a tab and N for a line feed; " · "
// separates the arguments of a result.
std::string decode(std::string_view notation) {
  std::string out;
  for (char c : notation) {
    switch (c) {
      case 'Q': out += '"'; break;
      case 'S': out += '\''; break;
      case 'B': out += '\\'; break;
      case '_': out += ' '; break;
      case 'T': out += '\t'; break;
      case 'N': out += '\n'; break;
      default: out += c;
    }
  }
  return out;
}

// Cuts the text first and decodes each piece afterwards. An empty notation means no arguments at
// all, while "(empty)" means one argument of zero length: "-o · (empty)" gives {"-o", ""}.
std::vector<std::string> decode_list(std::string_view notation) {
  std::vector<std::string> out;
  if (notation.empty()) return out;
  size_t at = 0;
  for (;;) {
    size_t sep = notation.find(" · ", at);
    // After the last separator `sep` is npos, and npos - at is still at least the rest of the
    // text, so substr takes everything to the end.
    std::string_view item = notation.substr(at, sep - at);
    out.push_back(item == "(empty)" ? "" : decode(item));
    if (sep == std::string_view::npos) break;
    at = sep + std::string_view(" · ").size();
  }
  return out;
}

// Outside quotes a backslash makes the next character literal, even a line feed. Inside double
// quotes it does so for a quote or another backslash, and stays in front of a letter: QaBbQ gives
// aBb. Single quotes and # are ordinary characters.
TEST(ParseArgsPosix, StatesOfTheMachine) {
  struct Case {
    const char* input;
    const char* result;
  };
  // clang-format off
  const Case cases[] = {
      {"a_Qb_cQ_d", "a · b_c · d"},
      {"aQb_cQd", "ab_cd"},
      {"QQ", "(empty)"},
      {"-o_QQ", "-o · (empty)"},
      {"Sa_bS", "Sa · bS"},
      {"aB_b", "a_b"},
      {"QaBQbQ", "aQb"},
      {"QaBBbQ", "aBb"},
      {"QaBbQ", "aBb"},
      {"aBQb", "aQb"},
      {"aBNb", "aNb"},
      {"a#b_#_c", "a#b · # · c"},
      {"a_T_N_b", "a · b"},
      {"_T_N", ""},
      {"", ""},
      {"$HOME_~_*.mp4", "$HOME · ~ · *.mp4"},
      {"aR\x0b" "b", "aR\x0b" "b"},  // vertical tab is an ordinary character
      {"Q日本Q_é", "日本 · é"},
      {"BQ", "Q"},
      {"B_", "_"},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(parse_args_posix(decode(c.input)), decode_list(c.result)) << c.input;
  }
  // The no-break space separates nothing.
  EXPECT_EQ(parse_args_posix("a\u00A0b"), std::vector<std::string>{"a\u00A0b"});
}

// Two things are refused: a quote left open and a backslash with nothing after it. When both
// apply, as in QabcB, the backslash is the one reported.
TEST(ParseArgsPosix, RefusesTextsItCannotCut) {
  struct Case {
    const char* input;
    const char* error;
  };
  const Case cases[] = {
      {"Qabc", "No closing quotation"},  {"a_Qb", "No closing quotation"}, {"abcB", "No escaped character"},
      {"QabcB", "No escaped character"}, {"B", "No escaped character"},
  };
  for (const auto& c : cases) {
    try {
      parse_args_posix(decode(c.input));
      ADD_FAILURE() << c.input << " was accepted";
    } catch (const CommandParseError& e) {
      EXPECT_STREQ(e.what(), c.error) << c.input;
    }
  }
}

// Here a backslash is an ordinary character and a closing quote ends the argument: aQb_cQd gives
// "ab c" and "d". Empty quotes produce no argument, a quote left open takes the rest of the text,
// and a tab does not separate.
TEST(ParseArgsWindows, BlanksAndQuotesOnly) {
  struct Case {
    const char* input;
    const char* result;
  };
  const Case cases[] = {
      {"a_Qb_cQ_d", "a · b_c · d"},
      {"aQb_cQd", "ab_c · d"},
      {"QaQQbQ", "a · b"},
      {"QQ", ""},
      {"-o_QQ", "-o"},
      {"Qabc", "abc"},
      {"aTb", "aTb"},
      {"aBQb_cQ", "aBb_c"},
      {"a__b", "a · b"},
      {"SaS_b", "SaS · b"},
      {"", ""},
      {"a_Qb_c", "a · b_c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_args_windows(decode(c.input)), decode_list(c.result)) << c.input;
  }
}

// The name must stand first after trimming, match in case, and be followed by a blank or the end.
// Otherwise the text comes back trimmed but whole, as with a tab after the name. Trimming covers
// Unicode blanks such as U+3000.
TEST(StripLeadingBinaryToken, OnlyTheLeadingProgramNameGoes) {
  struct Case {
    std::string command, token, result;
  };
  const Case cases[] = {
      {"yt-dlp", "yt-dlp", ""},
      {"  yt-dlp \n", "yt-dlp", ""},
      {"yt-dlp -f best URL", "yt-dlp", "-f best URL"},
      {"yt-dlp    -f best URL  ", "yt-dlp", "-f best URL"},
      {"yt-dlp\t-f best", "yt-dlp", "yt-dlp\t-f best"},
      {"YT-DLP -f best", "yt-dlp", "YT-DLP -f best"},
      {"/usr/bin/yt-dlp -f best", "yt-dlp", "/usr/bin/yt-dlp -f best"},
      {"ffmpeg -i in.mp4 \"/home/u/ffmpeg/ffmpeg out.mp4\"", "ffmpeg", "-i in.mp4 \"/home/u/ffmpeg/ffmpeg out.mp4\""},
      {" |GIF| -i x ", "ffmpeg", "|GIF| -i x"},
      {"yt-dlpx -f", "yt-dlp", "yt-dlpx -f"},
      {"\u3000yt-dlp -x\u00A0", "yt-dlp", "-x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_leading_binary_token(c.command, c.token), c.result) << c.command;
  }
}

// Outer blanks and quotes are ignored, and so is the case of the extension. A bare "vtt" counts as
// a side file too, although it has no dot.
TEST(IsYtdlpMediaDestination, SideFilesByExtension) {
  struct Case {
    const char* path;
    bool media;
  };
  const Case cases[] = {
      {"/d/clip.mp4", true},
      {"/d/clip.webm", true},
      {"/d/clip.m4a", true},
      {"/d/clip.en.vtt", false},
      {"/d/clip.JPG", false},
      {"/d/clip.info.json", false},
      {"/d/clip.description", false},
      {"/d/clip.live_chat.json3", false},
      {"\"/d/clip.srt\"", false},
      {"  \"/d/clip.mp4\"  ", true},
      {" /d/clip.webp\n", false},
      {"vtt", false},
      {"video", true},
      {"", true},
      {"/d/my.folder/clip", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_ytdlp_media_destination(c.path), c.media) << c.path;
  EXPECT_EQ(ytdlp_side_file_extensions().size(), 16u);
}

}  // namespace
}  // namespace vesk
