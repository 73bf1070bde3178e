#include <gtest/gtest.h>

#include "app/sites/subtitle_sidecar.h"
#include "app/sites/subtitle_streams.h"

namespace vesk {
namespace {

using Args = std::vector<std::string>;
using Streams = std::vector<SubtitleStreamEntry>;
const std::string P(kSubtitleLanguageMapPrefix);

TEST(SubtitleProbeOutput, ParsesCsvLines) {
  EXPECT_EQ(parse_subtitle_stream_lines("3,subrip\n4,hdmv_pgs_subtitle,FRE\r\nx,ass,eng\n5\n 6 , ASS , Eng ,extra\n\n"),
            (Streams{{3, "subrip", ""}, {4, "hdmv_pgs_subtitle", "fre"}, {6, "ass", "eng"}}));
  EXPECT_EQ(parse_subtitle_language_lines("eng\n\n  FRE \n"), (Args{"eng", "FRE"}));
  EXPECT_TRUE(subtitle_streams("").empty());
  EXPECT_TRUE(subtitle_stream_languages("").empty());
}

TEST(SubtitleLanguageMaps, KeepsPresentLanguagesOrFallsBack) {
  const Args args = {"-i", "in.mkv", "-map", "0:v", "-map", P + "fre?", "-map", P + "eng?", "-c", "copy", "out.mkv"};
  struct Case {
    Args input;
    Args languages;
    Args expected;
  };
  const Case cases[] = {
      {args, {"eng", "jpn"}, {"-i", "in.mkv", "-map", "0:v", "-map", P + "eng", "-c", "copy", "out.mkv"}},
      // ffmpeg matches the tag exactly, so the input's spelling is kept.
      {args, {"ENG", "jpn"}, {"-i", "in.mkv", "-map", "0:v", "-map", P + "ENG", "-c", "copy", "out.mkv"}},
      {args,
       {"FRE", "fre"},
       {"-i", "in.mkv", "-map", "0:v", "-map", P + "FRE", "-map", P + "fre", "-c", "copy", "out.mkv"}},
      {args, {}, {"-i", "in.mkv", "-map", "0:v", "-map", "0:s?", "-c", "copy", "out.mkv"}},
      {args,
       {" fre ", "eng", "eng"},
       {"-i", "in.mkv", "-map", "0:v", "-map", P + "fre", "-map", P + "eng", "-c", "copy", "out.mkv"}},
      {{"-i", "a", "-map", "0:v", "out.mkv"}, {"eng"}, {"-i", "a", "-map", "0:v", "out.mkv"}},
      {{"-i", "a", "out.mkv", "-map"}, {"eng"}, {"-i", "a", "out.mkv", "-map"}},
      {{"-map", P + "fre??", "o"}, {"fre"}, {"-map", P + "fre", "o"}},
      {{"-map", P + "eng?", "-map", P + "eng?", "o"}, {"eng"}, {"-map", P + "eng", "-map", P + "eng", "o"}},
      {{"-map", P + "ENG?", "o"}, {"eng"}, {"-map", P + "eng", "o"}},
      {{"-i", "a", "-map", P + "fre?", "o1.mkv", "-map", P + "eng?", "o2.mkv"},
       {"eng"},
       {"-i", "a", "-map", P + "eng", "o1.mkv", "o2.mkv"}},
      {{"-map", "0:S:m:language:eng", "o"}, {}, {"-map", "0:S:m:language:eng", "o"}},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_subtitle_language_maps(c.input, c.languages), c.expected);
}

TEST(SubtitleSidecar, OneSrtOutputPerTextTrack) {
  const Args head = {"-i", "in.mkv", "-map", "0:v", "-c:v", "copy", "out.mkv"};
  auto with_block = [&](Args block, std::string name = "out.srt") {
    Args args = head;
    args.insert(args.end(), block.begin(), block.end());
    args.insert(args.end(), {"-c:s", "srt", name});
    return args;
  };
  auto expected = [&](Args tail) {
    Args args = head;
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
  };
  const Streams three = {{2, "subrip", "fre"}, {3, "ass", "fre"}, {4, "webvtt", "eng"}};
  const Streams mixed = {{2, "hdmv_pgs_subtitle", "fre"}, {3, "subrip", ""}, {4, "mov_text", "eng"}};
  struct Case {
    Args args;
    Streams streams;
    Args result;
  };
  const Case cases[] = {
      {with_block({"-map", P + "fre?"}), {{2, "subrip", "fre"}}, expected({"-map", "0:2", "-c:s", "srt", "out.srt"})},
      {with_block({"-map", "0:s?"}), three,
       expected({"-map", "0:2", "-c:s", "srt", "out.fre.srt", "-map", "0:3", "-c:s", "srt", "out.fre.2.srt", "-map",
                 "0:4", "-c:s", "srt", "out.eng.srt"})},
      {with_block({"-map", "0:s"}), mixed,
       expected({"-map", "0:3", "-c:s", "srt", "out.1.srt", "-map", "0:4", "-c:s", "srt", "out.eng.srt"})},
      {with_block({"-map", P + "ger?"}), mixed,
       expected({"-map", "0:3", "-c:s", "srt", "out.1.srt", "-map", "0:4", "-c:s", "srt", "out.eng.srt"})},
      {with_block({"-map", "0:s?"}), {{2, "hdmv_pgs_subtitle", "eng"}, {3, "dvd_subtitle", "fre"}}, head},
      {with_block({"-map", "0:s:0"}), mixed, head},
      {with_block({"-map", "0:s:9"}), mixed, head},
      {with_block({"-map", "0:s:1?"}), mixed, expected({"-map", "0:3", "-c:s", "srt", "out.srt"})},
      {with_block({"-map", "0:s", "-map", P + "eng"}), three,
       expected({"-map", "0:2", "-c:s", "srt", "out.fre.srt", "-map", "0:3", "-c:s", "srt", "out.fre.2.srt", "-map",
                 "0:4", "-c:s", "srt", "out.eng.srt"})},
      {with_block({"-map", P + "eng", "-map", "0:s:2"}), three, expected({"-map", "0:4", "-c:s", "srt", "out.srt"})},
      {with_block({"-map", P + "FRE?"}, "Out.SRT"),
       {{2, "subrip", "fre"}, {5, "ass", "fre"}},
       expected({"-map", "0:2", "-c:s", "srt", "Out.fre.srt", "-map", "0:5", "-c:s", "srt", "Out.fre.2.srt"})},
      {with_block({"-map", "0:s"}), {}, head},
      {with_block({"-map", "0:x"}), three, head},
      // A language tag never moves a side file out of its folder.
      {with_block({"-map", "0:s"}),
       {{2, "subrip", "../../x"}, {3, "subrip", "e/n"}, {4, "subrip", "\xc3\xa9"}},
       expected({"-map", "0:2", "-c:s", "srt", "out.x.srt", "-map", "0:3", "-c:s", "srt", "out.en.srt", "-map", "0:4",
                 "-c:s", "srt", "out.3.srt"})},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_subtitle_sidecar(c.args, c.streams), c.result) << c.args.back();

  // No block: the arguments come back as they were.
  const Args unchanged[] = {
      {"-c:s", "srt", "x.srt"},
      head,
      {"-i", "in.mkv", "-map", "0:s", "-c:s", "ass", "out.srt"},
      {"-i", "in.mkv", "-map", "0:s", "-c:s", "srt", "out.ass"},
      {"-i", "in.mkv", "-c:s", "srt", "out.srt"},
  };
  for (const auto& args : unchanged) EXPECT_EQ(expand_subtitle_sidecar(args, three), args);
  // A block at the very start of the list is still a block.
  EXPECT_EQ(expand_subtitle_sidecar({"-map", "0:s:2", "-c:s", "srt", "out.srt"}, three),
            (Args{"-map", "0:4", "-c:s", "srt", "out.srt"}));
}

}  // namespace
}  // namespace vesk
