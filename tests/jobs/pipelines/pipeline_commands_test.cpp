// Reading the download command text: forms, pairs, and the conversion
// parameters the pairs fill.
#include "app/jobs/pipelines/pipeline_commands.h"

#include <gtest/gtest.h>

namespace vesk::jobs {
namespace {

// The order of the tests decides, not the place of a marker in the text: the second row is
// ImageLocal although the GIF_PIPELINE marker comes first in it. Markers match in exact case.
// Without a marker, leading blanks are skipped and yt-dlp must be followed by a space, so the bare
// word, a tab after it or capitals all fall through to Ffmpeg, as does empty text.
TEST(CommandForms, FirstTestThatHoldsDecides) {
  struct Case {
    const char* command;
    CommandForm form;
  } cases[] = {
      {"x|GIF_LOCAL_PIPELINE|input=a|GIF_PIPELINE|", CommandForm::GifLocal},
      {"|GIF_PIPELINE|a=b|IMAGE_LOCAL_PIPELINE|", CommandForm::ImageLocal},
      {"yt-dlp -o \"a\" u|GIF_PIPELINE|fps=10", CommandForm::GifLink},
      {"yt-dlp u |URL_MEDIA_PIPELINE| ffmpeg -i a b |IMAGE_CONVERSION_PIPELINE|", CommandForm::MediaLink},
      {"yt-dlp u|IMAGE_FRAMES_URL_PIPELINE|share=k|IMAGE_CONVERSION_PIPELINE|", CommandForm::FramesLink},
      {"yt-dlp u|IMAGE_CONVERSION_PIPELINE|container=png", CommandForm::ImageLink},
      {"yt-dlp -f b https://x", CommandForm::Ytdlp},
      {"   \t yt-dlp  -f b https://x", CommandForm::Ytdlp},
      {"yt-dlp", CommandForm::Ffmpeg},
      {"YT-DLP -f b https://x", CommandForm::Ffmpeg},
      {"yt-dlp\t-f b", CommandForm::Ffmpeg},
      {"ffmpeg -i a b", CommandForm::Ffmpeg},
      {"-i a b", CommandForm::Ffmpeg},
      {"|gif_pipeline|", CommandForm::Ffmpeg},
      {"", CommandForm::Ffmpeg},
  };
  for (const auto& c : cases) EXPECT_EQ(command_form(c.command), c.form) << c.command;
}

// Neither cut trims blanks.
TEST(CommandForms, MarkerCuts) {
  MarkerSplit s = split_at_first(" a |URL_MEDIA_PIPELINE| b |URL_MEDIA_PIPELINE| c", kMediaLinkMarker);
  EXPECT_EQ(s.before, " a ");
  EXPECT_EQ(s.after, " b |URL_MEDIA_PIPELINE| c");
  EXPECT_EQ(split_at_first("a|URL_MEDIA_PIPELINE|", kMediaLinkMarker).after, "");
  // The piece ends at the next copy of the same marker, so the second payload, fps=20, is never
  // part of it. A marker at the very end and a marker that is absent both give empty text.
  EXPECT_EQ(piece_after_marker("x|GIF_LOCAL_PIPELINE|fps=10|GIF_LOCAL_PIPELINE|fps=20", kGifLocalMarker), "fps=10");
  EXPECT_EQ(piece_after_marker("x|GIF_LOCAL_PIPELINE|", kGifLocalMarker), "");
  EXPECT_EQ(piece_after_marker("x", kGifLocalMarker), "");
}

// Pieces are cut at each bar and then at their first equals sign, so crop=w=100 keeps w=100 as its
// value. A piece without an equals sign is dropped, while an empty key or value is kept. For a
// repeated key the last value wins. Nothing is trimmed or percent-decoded.
TEST(PipelinePairs, Grammar) {
  struct Case {
    const char* payload;
    const char* pairs;
  } cases[] = {
      {"fps=10|res=720", R"({"fps":"10","res":"720"})"},
      {"fps|crop=w=100", R"({"crop":"w=100"})"},
      {"res=", R"({"res":""})"},
      {"fps=10|fps=12", R"({"fps":"12"})"},
      {"a=1|b=2|a=3", R"({"a":"3","b":"2"})"},
      {" fps=10", R"({" fps":"10"})"},
      {"title=a%2Fb+c| x = y ", R"({"title":"a%2Fb+c"," x ":" y "})"},
      {"", "{}"},
      {"|||", "{}"},
      {"=v", R"({"":"v"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_string(read_pipeline_pairs(c.payload)), c.pairs) << c.payload;
}

// Comparing the whole text pins the key order as well as the defaults. Every value is a string,
// numbers included.
TEST(GifParams, DefaultsInTheirOrder) {
  Json p = gif_params_from_pairs(read_pipeline_pairs("input=/in/a.mp4|output=/out/a.gif"), true);
  EXPECT_EQ(to_string(p),
            R"({"input_path":"/in/a.mp4","output_path":"/out/a.gif","clip_args":"","fps":"15","height":"480",)"
            R"("scale_algo":"lanczos","colors":"256","dither":"dither=sierra2_4a","loop_arg":"-loop 0","alpha_arg":"",)"
            R"("optimize":"-O2","lossy":"0","size_limit_mb":"0","speed":"1","direction":"forward","palette":"global",)"
            R"("crop":""})");
}

// A pair that is present but empty still counts as given: res= leaves the height empty instead of
// 480. The height is read from res alone, so a pair named height changes nothing. The dither=
// prefix is added only where it is missing, loop=0 turns into -loop -1, and alpha takes effect for
// the exact text 1, not for true.
TEST(GifParams, Rules) {
  struct Case {
    const char* pairs;
    const char* key;
    const char* value;
  } cases[] = {
      {"dither=dither=bayer:bayer_scale=3", "dither", "dither=bayer:bayer_scale=3"},
      {"dither=bayer", "dither", "dither=bayer"},
      {"dither=", "dither", "dither="},
      {"loop=0", "loop_arg", "-loop -1"},
      {"loop=1", "loop_arg", "-loop 0"},
      {"loop=", "loop_arg", "-loop 0"},
      {"alpha=1", "alpha_arg", "alpha_threshold=128"},
      {"alpha=true", "alpha_arg", ""},
      {"res=720", "height", "720"},
      {"height=720", "height", "480"},
      {"res=", "height", ""},
      {"sizelimit=8", "size_limit_mb", "8"},
      {"scale=bicubic|colors=64|optimize=-O3|lossy=80|speed=2|direction=reverse|palette=per_frame|crop=1:2:3:4", "crop",
       "1:2:3:4"},
      {"clip_args=-ss 3", "clip_args", "-ss 3"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gif_params_from_pairs(read_pipeline_pairs(c.pairs), true)[c.key], c.value) << c.pairs;

  // The link form takes neither input nor clip from its pairs.
  Json link = gif_params_from_pairs(read_pipeline_pairs("input=/x|clip_args=-t 1|output=/o/a.gif|fps=0"), false);
  // The false argument is what blanks these two; the output path and the other settings are still
  // read from the pairs.
  EXPECT_EQ(link["input_path"], "");
  EXPECT_EQ(link["clip_args"], "");
  EXPECT_EQ(link["output_path"], "/o/a.gif");
  EXPECT_EQ(link["fps"], "0");
  // Same seventeen keys as the local form: the ignored ones stay as empty strings rather than
  // disappearing.
  EXPECT_EQ(link.size(), 17u);
}

// The single input path is wrapped in a list. Only the container has a default, jpeg; quality and
// lossless appear only when a pair names them, with their text unchanged.
TEST(ImageParams, LocalJob) {
  EXPECT_EQ(
      to_string(image_params_from_pairs(
          read_pipeline_pairs("input=/in/a.png|output=/out/a.webp|container=webp|quality=80|lossless=1"))),
      R"({"input_paths":["/in/a.png"],"output_path":"/out/a.webp","container":"webp","quality":"80","lossless":"1"})");
  EXPECT_EQ(to_string(image_params_from_pairs(read_pipeline_pairs("input=/in/a.png"))),
            R"({"input_paths":["/in/a.png"],"output_path":"","container":"jpeg"})");
  // Later pairs named like the formed keys replace them.
  Json p = image_params_from_pairs(read_pipeline_pairs("input=/a|output_path=/b|input_paths=/c"));
  // The value is now a plain string, no longer a one-element list.
  EXPECT_EQ(p["input_paths"], "/c");
  EXPECT_EQ(p["output_path"], "/b");
}

// Only a double-quoted path counts, with at least one blank between -o and the quote; spaces and
// tabs both do. The first match is taken, so /second is ignored, and empty quotes give no path.
TEST(FetchCommand, QuotedOutputPath) {
  struct Case {
    const char* command;
    const char* path;  // nullptr: none
  } cases[] = {
      {R"(yt-dlp -f b -o "/o/p1_%(title)s.%(ext)s" https://x)", "/o/p1_%(title)s.%(ext)s"},
      {"yt-dlp -o\t  \"/o/a b.mp4\" https://x -o \"/second\"", "/o/a b.mp4"},
      {"yt-dlp -o out.mp4 https://x", nullptr},
      {"yt-dlp -o 'out.mp4' https://x", nullptr},
      {R"(yt-dlp -o "" https://x)", nullptr},
      {R"(yt-dlp -o"/x" https://x)", nullptr},
  };
  for (const auto& c : cases) {
    auto path = quoted_output_path(c.command);
    // A null path needs its own branch, since comparing a std::string with a null char pointer is
    // undefined.
    if (c.path) EXPECT_EQ(path, c.path) << c.command;
    else EXPECT_EQ(path, std::nullopt) << c.command;
  }
  EXPECT_EQ(folder_part("/o/a/b.mp4"), "/o/a");
  EXPECT_EQ(folder_part("b.mp4"), ".");
  EXPECT_EQ(folder_part(""), ".");
}

// Each of the nine characters becomes one underscore, and blanks are trimmed at the ends only. A
// title of blanks gives an empty stem, which a caller has to expect.
TEST(GifTitle, NineCharactersAndBlanks) {
  EXPECT_EQ(gif_title_stem("My: clip?"), "My_ clip_");
  EXPECT_EQ(gif_title_stem(R"(a<b>c:d"e/f\g|h?i*j)"), "a_b_c_d_e_f_g_h_i_j");
  EXPECT_EQ(gif_title_stem("   "), "");
  EXPECT_EQ(gif_title_stem("  Café  "), "Café");
  // The two direction controls are removed, not replaced by underscores. The escape takes exactly
  // four hex digits, so the f of fig is not swallowed by it.
  EXPECT_EQ(gif_title_stem("clip_\u202Efig.exe\u2069"), "clip_fig.exe");
}

}  // namespace
}  // namespace vesk::jobs
