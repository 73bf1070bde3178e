// What the installed yt-dlp accepts: learnt from its own answer, once per
// program file, with stand-in programs for the newer release and the real
// Debian yt-dlp for the older one.
#include "app/tools/ytdlp_features.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// A stand-in yt-dlp that counts its runs and answers like the newer (accepts)
// or the older (refuses) release.
std::string fake_ytdlp(const test::TempDir& dir, const std::string& name, bool accepts) {
  fs::path program = dir / name;
  std::string refuse =
      "echo 'Usage: yt-dlp [OPTIONS] URL [URL...]' >&2; echo >&2; "
      "echo 'yt-dlp: error: no such option: --js-runtimes' >&2; exit 2";
  std::string accept = "echo 'yt-dlp: error: You must provide at least one URL.' >&2; exit 2";
  // The run is recorded before the answer is printed, one line per start, in a file named after
  // the program. Rewriting the program under the same name leaves that file alone, so counts add
  // up across versions.
  write_file(program, "#!/bin/sh\necho run >> \"" + (dir / (name + ".runs")).string() + "\"\n" +
                          (accepts ? accept : refuse) + "\n");
  ::chmod(program.c_str(), 0755);
  return program.string();
}

// A program that was never started has no .runs file, which counts as zero instead of reaching
// read_file.
size_t runs(const test::TempDir& dir, const std::string& name) {
  std::error_code ec;
  if (!fs::exists(dir / (name + ".runs"), ec)) return 0;
  std::string text = read_file(dir / (name + ".runs"));
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The learnt answers are held for the whole process, not per object, so they are dropped on both
// sides of each test. Otherwise an answer could leak into the next test or into other suites.
class YtdlpFeatures : public testing::Test {
 protected:
  void SetUp() override { forget_ytdlp_features(); }
  void TearDown() override { forget_ytdlp_features(); }
  test::TempDir dir;
};

TEST_F(YtdlpFeatures, RejectionIsReadFromTheToolsOwnError) {
  EXPECT_TRUE(ytdlp_rejects_option("Usage: yt-dlp\n\nyt-dlp: error: no such option: --js-runtimes\n", "--js-runtimes"));
  // Case is ignored, but the option's name has to match: a refusal of --foo says nothing about
  // --js-runtimes, and neither does empty output.
  EXPECT_TRUE(ytdlp_rejects_option("YT-DLP: ERROR: NO SUCH OPTION: --JS-RUNTIMES", "--js-runtimes"));
  EXPECT_FALSE(ytdlp_rejects_option("yt-dlp: error: no such option: --foo", "--js-runtimes"));
  EXPECT_FALSE(ytdlp_rejects_option("ERROR: Unsupported URL", "--js-runtimes"));
  EXPECT_FALSE(ytdlp_rejects_option("", "--js-runtimes"));
}

TEST_F(YtdlpFeatures, AnswerIsAskedOncePerProgramAndKept) {
  std::string newer = fake_ytdlp(dir, "yt-dlp-new", true);
  std::string older = fake_ytdlp(dir, "yt-dlp-old", false);
  EXPECT_TRUE(ytdlp_accepts_js_runtimes(newer));
  EXPECT_FALSE(ytdlp_accepts_js_runtimes(older));
  // The second round has to come from memory. Each program still shows one run below, and the two
  // answers stay apart because they are kept per program.
  EXPECT_TRUE(ytdlp_accepts_js_runtimes(newer));
  EXPECT_FALSE(ytdlp_accepts_js_runtimes(older));
  EXPECT_EQ(runs(dir, "yt-dlp-new"), 1u);
  EXPECT_EQ(runs(dir, "yt-dlp-old"), 1u);

  // Option and value come back as two separate arguments, and as none at all for the older
  // release, so a caller can append the result without checking.
  EXPECT_EQ(js_runtimes_args(newer, "node:/usr/bin/node"),
            (std::vector<std::string>{"--js-runtimes", "node:/usr/bin/node"}));
  EXPECT_TRUE(js_runtimes_args(older, "node").empty());
}

TEST_F(YtdlpFeatures, ThreadsAskingAtOnceShareOneProbe) {
  std::string older = fake_ytdlp(dir, "yt-dlp-old", false);
  std::vector<std::thread> threads;
  std::atomic<int> accepted{0};
  // All six threads must get the real "no". A thread that gave up waiting would count as accepted,
  // because an unknown answer is reported as true, and one that probed for itself would add a line
  // to the .runs file.
  for (int i = 0; i < 6; ++i) threads.emplace_back([&] { accepted += ytdlp_accepts_js_runtimes(older) ? 1 : 0; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted.load(), 0);
  EXPECT_EQ(runs(dir, "yt-dlp-old"), 1u);
}

TEST_F(YtdlpFeatures, AnUpdatedProgramFileIsAskedAgain) {
  std::string program = fake_ytdlp(dir, "yt-dlp", false);
  EXPECT_FALSE(ytdlp_accepts_js_runtimes(program));
  // yt-dlp -U replaces its own file with the newer release.
  fake_ytdlp(dir, "yt-dlp", true);
  // Two quick writes can end up with the same file time, so it is moved five seconds ahead to make
  // the replacement visible.
  fs::last_write_time(program, fs::last_write_time(program) + std::chrono::seconds(5));
  EXPECT_TRUE(ytdlp_accepts_js_runtimes(program));
  // One run of the old file plus one of the new, both logged in the same .runs file.
  EXPECT_EQ(runs(dir, "yt-dlp"), 2u);
}

TEST_F(YtdlpFeatures, InconclusiveAnswersAreNotKept) {
  std::string missing = (dir / "no-such-yt-dlp").string();
  // A program that cannot be started has refused nothing, so the option is taken as accepted.
  EXPECT_TRUE(ytdlp_accepts_js_runtimes(missing));
  fs::path slow = dir / "yt-dlp-slow";
  // The run is logged before the sleep, so a probe cut off by the 300 ms limit still counts.
  write_file(slow, "#!/bin/sh\necho run >> \"" + (dir / "yt-dlp-slow.runs").string() + "\"\nsleep 30\n");
  ::chmod(slow.c_str(), 0755);
  EXPECT_TRUE(ytdlp_accepts_js_runtimes(slow.string(), std::chrono::milliseconds(300)));
  EXPECT_TRUE(ytdlp_accepts_js_runtimes(slow.string(), std::chrono::milliseconds(300)));
  // Two calls, two runs: the "true" given after a timeout is only a fallback and must not be
  // stored as an answer.
  EXPECT_EQ(runs(dir, "yt-dlp-slow"), 2u);
}

TEST_F(YtdlpFeatures, ARefusedRunIsRememberedForLaterCommands) {
  std::string program = fake_ytdlp(dir, "yt-dlp", true);
  EXPECT_FALSE(note_ytdlp_js_runtimes_rejection(program, "ERROR: [generic] Unsupported URL"));
  EXPECT_TRUE(note_ytdlp_js_runtimes_rejection(program, "yt-dlp: error: no such option: --js-runtimes"));
  EXPECT_FALSE(ytdlp_accepts_js_runtimes(program));
  EXPECT_EQ(runs(dir, "yt-dlp"), 0u);
}

TEST_F(YtdlpFeatures, OptionIsTakenOutWithItsValue) {
  using Args = std::vector<std::string>;
  // The value is removed as one whole argument, even with a blank in it, and what follows the "--"
  // is kept.
  EXPECT_EQ(without_js_runtimes({"--flat-playlist", "--js-runtimes", "node:/x y", "--", "http://h/"}),
            (Args{"--flat-playlist", "--", "http://h/"}));
  // The joined form carries its value itself, so the next argument, "-f", must stay.
  EXPECT_EQ(without_js_runtimes({"--js-runtimes=node", "-f", "b"}), (Args{"-f", "b"}));
  // As the last argument the option has no value to take along, and nothing past the end may be
  // touched.
  EXPECT_EQ(without_js_runtimes({"-f", "b", "--js-runtimes"}), (Args{"-f", "b"}));
  // Only the exact name or the name followed by "=" counts; a longer option with the same
  // beginning stays, together with its value.
  EXPECT_EQ(without_js_runtimes({"--js-runtimes-x", "1"}), (Args{"--js-runtimes-x", "1"}));
}

}  // namespace
}  // namespace vesk
