// The options a page-built yt-dlp command may hold, links after "--", and
// argument lists written back as command text.
#include "app/jobs/pipelines/ytdlp_options.h"

#include <gtest/gtest.h>

#include <random>

#include "app/jobs/engine/command_guard.h"
#include "app/sites/command_tokenizers.h"
#include "tests/support/temp_dir.h"

namespace vesk::jobs {
namespace {

using Args = std::vector<std::string>;

// Breaks a line of command text into arguments with the quotes removed, so the tables below can
// hold whole commands while the checks get argument lists.
Args split(const std::string& text) { return parse_args_posix(text); }

// The last guard before every yt-dlp run, whatever the allowlist lets through.
TEST(OptionGuard, RefusesOptionsThePageNeverWrites) {
  // `refused` is the argument the guard reports, or nullopt when the whole list passes.
  struct Case {
    Args args;
    std::optional<std::string> refused;
  };
  // The answer is the argument as written, value included ("--paths=x"), but with outer blanks
  // trimmed (" -a " gives "-a"). Short letters are matched by case, so "-p" and "-A" pass.
  // "-fbestaudio" is refused for the "a" in it although it is only "-f" with a glued value, while
  // "-fb" passes. "-o-" and "-%(title)s" pass because they are not runs of letters. With several
  // bad arguments the first one is reported: "-xa", not the later "--exec".
  const Case cases[] = {
      {{"-a"}, "-a"},
      {{"-P"}, "-P"},
      {{"--paths"}, "--paths"},
      {{"-p"}, std::nullopt},
      {{"-A"}, std::nullopt},
      {{"--PATHS"}, std::nullopt},
      {{"--paths=x"}, "--paths=x"},
      {{"--Paths=x"}, "--Paths=x"},
      {{" -a "}, "-a"},
      // Groups of short options: a run of letters holding "a" or "P".
      {{"-xa"}, "-xa"},
      {{"-Pfoo"}, "-Pfoo"},
      {{"-fbestaudio"}, "-fbestaudio"},
      {{"-f"}, std::nullopt},
      {{"-fb"}, std::nullopt},
      {{"-o-"}, std::nullopt},
      {{"-%(title)s"}, std::nullopt},
      // Prefixes, in any letter case.
      {{"--exec-before-download"}, "--exec-before-download"},
      {{"--EXEC"}, "--EXEC"},
      {{"--config-locations"}, "--config-locations"},
      {{"--batch-file"}, "--batch-file"},
      {{"--batch-file=list"}, "--batch-file=list"},
      {{"--Batch-File", "list"}, "--Batch-File"},
      {{"--load-info-json"}, "--load-info-json"},
      {{"--parse-metadata"}, "--parse-metadata"},
      {{"--"}, std::nullopt},
      {{"---a"}, std::nullopt},
      {{}, std::nullopt},
      {{"-f", "best", "-xa", "--exec"}, "-xa"},
  };
  // Brackets around each argument keep blanks visible in a failure message: " -a " shows as "[ -a
  // ]".
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(find_dangerous_ytdlp_arg(c.args), c.refused) << shown;
  }
}

// Besides the plain spelling, the rows hold values glued to a letter ("-fbest"), joined with "="
// ("--output=..."), grouped flags ("-kx") and a value that starts with a dash ("--playlist-start
// -1"). A stricter allowlist has to keep accepting them.
TEST(YtdlpOptionAllowlist, CommandsThePageWritesPass) {
  const char* commands[] = {
      R"(-f "bv*+ba/b" -o "/home/u/Videos/%(title)s.%(ext)s" "https://example.com/v/1")",
      R"(-f "bv*[ext=mp4]+ba[ext=m4a]/b[ext=mp4]/b" --merge-output-format mp4 -o "/o/%(title)s.%(ext)s" https://x/1)",
      R"(-x --audio-format mp3 --audio-quality 0 -o "/o/a.%(ext)s" --no-playlist "https://x/1")",
      R"(--playlist-items 3 --embed-subs --sub-langs "en.*,fr" --embed-thumbnail --embed-metadata -o /o/x https://x/1)",
      R"(--download-sections "*00:01:00-00:02:00" --force-keyframes-at-cuts -S res:1080 -N 4 --newline https://x/1)",
      R"(--cookies-from-browser firefox --username me --password "p w" -o "/o/%(id)s" -- https://x/1 https://x/2)",
      R"(-fbest -o/o/x.mp4 -R 3 -I 1:3 https://x/1)",
      R"(--output=/o/x.%(ext)s --format=b --extractor-args "youtube:player_client=default" https://x/1)",
      R"(-kx --playlist-start -1 https://x/1)",
      R"(-t mp4 --preset-alias mkv https://x/1)",
  };
  for (const char* c : commands) EXPECT_EQ(find_unlisted_ytdlp_option(split(c)), std::nullopt) << c;
}

// The allowlist names the first argument it does not accept, as written and trimmed. An option can
// be listed and still be refused: a second output is, even inside a group ("-xo" after "-o"), and
// so is a flag given a value ("--no-playlist=1"). "--exe" is refused as it stands, which matters
// because yt-dlp expands unambiguous abbreviations of long options.
TEST(YtdlpOptionAllowlist, InjectedOptionsAreRefused) {
  struct Case {
    const char* command;
    const char* refused;
  } cases[] = {
      // Options that run programs or choose them.
      {R"(-o "/o/x" "https://x/a" --exec "touch /tmp/pwned" "")", "--exec"},
      {R"(-o "/o/x" https://x/a --exec-before-download "sh -c id")", "--exec-before-download"},
      {R"(-o "/o/x" https://x/a --ffmpeg-location /tmp/evil)", "--ffmpeg-location"},
      {R"(https://x/a --downloader /tmp/evil)", "--downloader"},
      {R"(https://x/a --external-downloader-args "x")", "--external-downloader-args"},
      {R"(https://x/a --postprocessor-args "ffmpeg:-y /etc/x")", "--postprocessor-args"},
      {R"(https://x/a --use-postprocessor X)", "--use-postprocessor"},
      {R"(https://x/a --alias x "-o y")", "--alias"},
      {R"(https://x/a --netrc-cmd id)", "--netrc-cmd"},
      {R"(https://x/a --plugin-dirs /tmp/p)", "--plugin-dirs"},
      {R"(https://x/a --js-runtimes node:/tmp/evil)", "--js-runtimes"},
      // Output, configuration and traffic elsewhere.
      {R"(-o "/o/%(title)s.%(ext)s" "https://x/a" -o "/home/u/.bashrc")", "-o"},
      {R"(-o "/o/%(title)s.%(ext)s" "https://x/a" --output=/home/u/.profile)", "--output=/home/u/.profile"},
      {R"(-o "/o/x" "https://x/a" -xo /elsewhere)", "-xo"},
      {R"(https://x/a --print-to-file title /home/u/.bashrc)", "--print-to-file"},
      {R"(https://x/a --config-locations /tmp/c)", "--config-locations"},
      {R"(https://x/a --download-archive /home/u/a.txt)", "--download-archive"},
      {R"(https://x/a --cache-dir /tmp/c)", "--cache-dir"},
      {R"(https://x/a --proxy http://evil:8080)", "--proxy"},
      {R"(https://x/a --load-info-json /tmp/x.json)", "--load-info-json"},
      {R"(https://x/a --cookies /home/u/new-file.txt)", "--cookies"},
      // Abbreviations, unknown letters and flags with values.
      {R"(https://x/a --exe id)", "--exe"},
      {R"(https://x/a -Z)", "-Z"},
      {R"(https://x/a --no-playlist=1)", "--no-playlist=1"},
      {R"(https://x/a "  --exec=id  ")", "--exec=id"},
  };
  // An optional equals a C string only when it holds that text, so a command that passes by
  // mistake fails its row.
  for (const auto& c : cases) EXPECT_EQ(find_unlisted_ytdlp_option(split(c.command)), c.refused) << c.command;
}

// Skipping goes by position: "-o" consumes "--exec" and "--format" consumes "-best", which leaves
// only the link to judge. An option missing from the value-taking list would have its value read
// as an option here.
TEST(YtdlpOptionAllowlist, ValuesAndLinksAreNotOptions) {
  // Values are skipped by the option that takes them, whatever they look like.
  EXPECT_EQ(find_unlisted_ytdlp_option(split(R"(-o "--exec" --format "-best" https://x)")), std::nullopt);
  // The login fields are values whatever the user typed.
  EXPECT_EQ(find_unlisted_ytdlp_option(split(R"(--ap-mso "--exec" --ap-username "-Z" --ap-password "--proxy" )"
                                             R"(--twofactor "-o" --video-password "--alias" https://x)")),
            std::nullopt);
  // After "--" everything is a link.
  EXPECT_EQ(find_unlisted_ytdlp_option(split(R"(-f b -- --exec https://x)")), std::nullopt);
  EXPECT_EQ(find_unlisted_ytdlp_option({}), std::nullopt);
}

// yt-dlp also writes its cookies back to the path given here, so a path that does not exist yet
// would become a new file. Both spellings pass for an existing file, while a folder or a missing
// value is refused.
TEST(YtdlpOptionAllowlist, ThePagesOwnCookieFileMustExist) {
  test::TempDir dir;
  test::write_file(dir / "cookies.txt", "# Netscape HTTP Cookie File\n");
  std::string file = (dir / "cookies.txt").string();
  EXPECT_EQ(find_unlisted_ytdlp_option({"--cookies", file, "https://x/a"}), std::nullopt);
  EXPECT_EQ(find_unlisted_ytdlp_option({"--cookies=" + file, "https://x/a"}), std::nullopt);
  EXPECT_EQ(find_unlisted_ytdlp_option({"--cookies", dir.path().string(), "https://x/a"}), "--cookies");
  EXPECT_EQ(find_unlisted_ytdlp_option({"https://x/a", "--cookies"}), "--cookies");
}

// Links and options each keep their own order. Telling them apart needs the number of values an
// option takes: "--print-to-file" takes two, so "title" and "/t/f.txt" stay with it. A "--"
// already present is merged into the single new one, and "-weird-link" behind it remains a link.
// Without links no "--" is added.
TEST(LinksAfterDoubleDash, LinksMoveBehindOptions) {
  struct Case {
    Args in;
    Args out;
  } cases[] = {
      {{"-f", "b", "-o", "/o/x", "https://x/1"}, {"-f", "b", "-o", "/o/x", "--", "https://x/1"}},
      {{"https://x/1", "-o", "-%(title)s", "https://x/2", "--no-playlist"},
       {"-o", "-%(title)s", "--no-playlist", "--", "https://x/1", "https://x/2"}},
      {{"--print-to-file", "title", "/t/f.txt", "https://x/1"},
       {"--print-to-file", "title", "/t/f.txt", "--", "https://x/1"}},
      {{"-fbest", "--format=b", "https://x/1", "--", "-weird-link"},
       {"-fbest", "--format=b", "--", "https://x/1", "-weird-link"}},
      {{"--load-info-json", "/c/k.info.json", "-o", "/o/x"}, {"--load-info-json", "/c/k.info.json", "-o", "/o/x"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(with_links_after_double_dash(c.in), c.out);
}

// An empty argument must become a pair of quotes, or it would vanish when the text is split again.
// Inside quotes, the quote and the backslash each get a backslash in front.
TEST(CommandText, QuotedArgumentsReadBackUnchanged) {
  EXPECT_EQ(quote_command_arg("plain"), "plain");
  EXPECT_EQ(quote_command_arg(""), "\"\"");
  EXPECT_EQ(quote_command_arg("a b"), "\"a b\"");
  EXPECT_EQ(quote_command_arg(R"(say "hi" \o/)"), R"("say \"hi\" \\o/")");
  EXPECT_EQ(join_command_args({"-o", "/a b/%(title)s.%(ext)s", "--", "https://x/?a=1&b=2"}),
            R"(-o "/a b/%(title)s.%(ext)s" -- https://x/?a=1&b=2)");

  // The fixed seed gives the same 500 lists on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  // Characters are picked byte by byte, and "é" takes two bytes in UTF-8, so halves of it turn up
  // too and have to survive unchanged.
  const std::string alphabet = "ab \t\r\n\"\\'$#*~%é-=";
  for (int round = 0; round < 500; ++round) {
    // Zero to four arguments of zero to seven bytes, which includes the empty list and empty
    // arguments.
    Args args(rng() % 5);
    for (auto& a : args) {
      size_t len = rng() % 8;
      for (size_t i = 0; i < len; ++i) a += alphabet[rng() % alphabet.size()];
    }
    EXPECT_EQ(parse_args_posix(join_command_args(args)), args);
  }
}

}  // namespace
}  // namespace vesk::jobs
