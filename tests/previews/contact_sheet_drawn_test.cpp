// The drawn sheet's header graph and filter paths.
#include "app/previews/contact_sheet_drawn.h"

#include <gtest/gtest.h>

#include <map>

namespace vesk {
namespace {

// Cuts a filter graph at each ';' that has no backslash before it, so an escaped one stays inside
// its filter. The loop runs one step past the end to add the last piece, and the end is tested
// first so that graph[i] is not read there. The graph must not begin with ';', because the
// character before it is looked at.
std::vector<std::string> split(const std::string& graph) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= graph.size(); ++i) {
    if (i == graph.size() || (graph[i] == ';' && graph[i - 1] != '\\')) {
      out.push_back(graph.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// Takes the place of the function that writes the drawtext files: it keeps each text by name and
// answers with a path. The colon in that path makes the graph show its escaping. Tests pass it
// with std::ref, so the texts land in their own object and not in a copy.
struct Written {
  std::map<std::string, std::string> files;
  std::filesystem::path operator()(const std::string& name, const std::string& text) {
    files[name] = text;
    return "/tmp/a:b/" + name;
  }
};

// The name is full of characters that mean something in a filter graph. A null audio and an empty
// subs leave those rows out, which is how the tests choose between two, three and four rows.
SheetHeaderInput input(Json audio, std::string subs) {
  SheetHeaderInput in{sheet_theme("dark"),
                      "/f/bold.ttf",
                      "/f/reg.ttf",
                      "/f/semi.ttf",
                      {{"size", 1024}},
                      {{"codec", "H.264"}},
                      std::move(audio),
                      std::move(subs),
                      "film's: [1];%{x}.mkv",
                      "Generated 01 Jan 2026, 10:00",
                      1080};
  return in;
}

TEST(ContactSheetDrawn, EscapesFilterPaths) {
  // A bare ':' would end the option's value in a filter, so it is escaped. Backslashes become '/',
  // as the next case shows.
  EXPECT_EQ(escape_filter_path("/tmp/a:b/t_date.txt"), "/tmp/a\\:b/t_date.txt");
  EXPECT_EQ(escape_filter_path("C:\\Fonts\\x.ttf"), "C\\:/Fonts/x.ttf");
}

TEST(ContactSheetDrawn, HeaderGraphForTwoThreeAndFourRows) {
  Written two;
  std::vector<std::string> f = split(sheet_header_graph(input(nullptr, ""), std::ref(two)));
  // Six steps come before the rows, each row takes three (box, label, text), and the logo overlay
  // ends the graph: 13 for two rows. Row r therefore starts at piece 6 + 3r.
  ASSERT_EQ(f.size(), 6u + 2 * 3 + 1);
  EXPECT_EQ(f[0], "[1:v]scale=-1:44[logo]");
  // The grid is moved down by 216 pixels, which leaves the header's strip above it.
  EXPECT_EQ(f[1], "[0:v]pad=1920:1080:0:216:color=0x181818[padded]");
  EXPECT_EQ(f[2], "[padded]drawbox=x=197:y=28:w=1:h=52:color=0x333333:t=fill[dv]");
  EXPECT_EQ(f[3],
            "[dv]drawtext=fontfile='/f/bold.ttf':textfile='/tmp/a\\:b/t_filename.txt':fontcolor=0xf5f5f5:fontsize=26:"
            "x=220:y=26:expansion=none[t1]");
  EXPECT_EQ(f[5], "[t2]drawbox=x=32:y=94:w=1856:h=1:color=0xffc700:t=fill[t3]");
  EXPECT_EQ(f[6], "[t3]drawbox=x=32:y=110:w=112:h=21:color=0xffc700:t=fill[s0a]");
  EXPECT_EQ(f[7],
            "[s0a]drawtext=fontfile='/f/semi.ttf':text='GENERAL':fontcolor=0x1a1a18:fontsize=13:x=32+(112-tw)/2:"
            "y=110+(21-th)/2:expansion=none[s0b]");
  EXPECT_EQ(f[9], "[s0c]drawbox=x=32:y=156:w=112:h=21:color=0xffc700:t=fill[s1a]");
  EXPECT_EQ(f.back(), "[s1c][logo]overlay=32:22[out]");
  EXPECT_EQ(two.files.count("t_audio.txt"), 0u);
  EXPECT_EQ(two.files.count("t_subs.txt"), 0u);
  // The title is written to its file unescaped, and expansion=none in the graph keeps drawtext
  // from expanding "%{x}".
  EXPECT_EQ(two.files["t_filename.txt"], "film's: [1];%{x}.mkv");
  EXPECT_EQ(two.files["t_general.txt"], "1 KiB");

  Written three;
  f = split(sheet_header_graph(input(nullptr, "English (SRT)"), std::ref(three)));
  // The row positions fit 92 pixels shared among the rows, counted from 114: steps of 46 for two,
  // 30.67 for three and 23 for four. The third row of three is at 114 + 61.33, so 175, and its box
  // sits 4 higher at 171.
  EXPECT_EQ(f[12], "[s1c]drawbox=x=32:y=171:w=112:h=21:color=0xffc700:t=fill[s2a]");
  EXPECT_NE(f[13].find("text='SUBTITLES'"), std::string::npos);
  EXPECT_NE(f[11].find(":y=145:"), std::string::npos);

  Written four;
  f = split(sheet_header_graph(input({{"codec", "AAC"}, {"channels", 2}}, "English (SRT)"), std::ref(four)));
  ASSERT_EQ(f.size(), 6u + 4 * 3 + 1);
  for (int idx = 0; idx < 4; ++idx) {
    int y[] = {114, 137, 160, 183};
    EXPECT_NE(f[6 + 3 * idx].find(":y=" + std::to_string(y[idx] - 4) + ":"), std::string::npos) << idx;
  }
  EXPECT_EQ(four.files["t_audio.txt"], "AAC \u00b7 Stereo");

  SheetHeaderInput light = input(nullptr, "");
  light.theme = sheet_theme("light");
  // An unknown theme name still yields a logo instead of failing.
  EXPECT_EQ(sheet_theme("sepia").logo, "logo_wordmark_dark.png");
  Written lit;
  f = split(sheet_header_graph(light, std::ref(lit)));
  EXPECT_EQ(f[1], "[0:v]pad=1920:1080:0:216:color=0xf0f0f0[padded]");
  // The accent line is the same in both themes; only the colours around it change.
  EXPECT_EQ(f[5], "[t2]drawbox=x=32:y=94:w=1856:h=1:color=0xffc700:t=fill[t3]");
}

TEST(ContactSheetDrawn, LongTitlesAreFitted) {
  Written w;
  SheetHeaderInput in = input(nullptr, "");
  in.name = std::string(300, 'n');
  sheet_header_graph(in, std::ref(w));
  EXPECT_TRUE(w.files["t_filename.txt"].ends_with("\u2026"));
  // The size counts bytes, and the ellipsis alone takes three of them in UTF-8, so the title has
  // really been cut.
  EXPECT_LT(w.files["t_filename.txt"].size(), 300u);
}

}  // namespace
}  // namespace vesk
