// Cost of the site rules on the paths that run per output line or per link:
// tokenising a command text, classifying links, reading a failed run's
// output and cleaning a post title.
#include <benchmark/benchmark.h>

#include "app/sites/command_tokenizers.h"
#include "app/sites/link_rules.h"
#include "app/sites/post_title.h"
#include "app/sites/ytdlp_errors.h"

namespace {

// Eleven words under shell quoting. The quoted ones hold characters a shell would treat specially,
// such as the `<` of the format and the `&` of the link.
const std::string kCommand =
    "yt-dlp -f \"bv*[height<=1080]+ba/b\" --merge-output-format mp4 -o \"/home/user/Videos/%(title)s.%(ext)s\" "
    "--cookies \"/run/user/1000/vesk/c.txt\" --no-playlist \"https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=42\"";

void BM_ParseArgsPosix(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vesk::parse_args_posix(kCommand));
}
BENCHMARK(BM_ParseArgsPosix);

// Three lookups make up one iteration, so the reported time is their sum.
void BM_ClassifyLink(benchmark::State& state) {
  const std::string url = "https://m.facebook.com/watch/?v=1234567890&ref=sharing";
  for (auto _ : state) {
    benchmark::DoNotOptimize(vesk::service_from_url(url));
    benchmark::DoNotOptimize(vesk::platform_from_url(url));
    // Takes the whole command text instead of `url`: the video link stands at its very end, behind
    // the options.
    benchmark::DoNotOptimize(vesk::youtube_video_id(kCommand));
  }
}
BENCHMARK(BM_ClassifyLink);

// The one ERROR line comes after 200 equal warnings, so a reader going from the top has to pass
// them all. Its apostrophe is the typographic U+2019, not the ASCII one.
void BM_ReadFailedRun(benchmark::State& state) {
  std::string err;
  for (int i = 0; i < 200; ++i) err += "WARNING: [youtube] dQw4w9WgXcQ: some format is missing a url\n";
  err += "ERROR: [youtube] dQw4w9WgXcQ: Sign in to confirm you\u2019re not a bot\n";
  for (auto _ : state) {
    benchmark::DoNotOptimize(vesk::ytdlp_block_reason(err));
    benchmark::DoNotOptimize(vesk::extract_ytdlp_error(err));
  }
}
BENCHMARK(BM_ReadFailedRun);

// The title puts many cases into one text: leading counts, emoji outside the basic plane,
// hashtags, a link, and a last part equal to the page name given as the second argument.
void BM_CleanPostTitle(benchmark::State& state) {
  const std::string title =
      "1,2K views \u00B7 345 reactions | Sunset over the bay tonight \U0001F305\U0001F30A #travel #sunset "
      "https://t.co/abcdef more words to make this long enough to be cut somewhere | Some Page";
  // The page name string is built anew in each iteration and is part of the measured time.
  for (auto _ : state) benchmark::DoNotOptimize(vesk::clean_post_title(title, std::string("Some Page")));
}
BENCHMARK(BM_CleanPostTitle);

}  // namespace
