// Encoder probes with the real ffmpeg, and with stand-in programs for what a
// machine without GPUs cannot show (a hanging driver, odd error output).
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app/jobs/engine/encoder_probe.h"
#include "app/jobs/engine/encoder_probe_cache_file.h"
#include "app/tools/binaries.h"
#include "tests/support/user_data_dir.h"

namespace vesk::jobs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Answers stay in memory between calls, so a name probed by one test would be answered without a
// run in the next. SetUp therefore drops the names listed there, and a test that asks about
// others, such as h264_amf, has to forget them itself.
class EncoderProbeTest : public test::UserDataTest {
 protected:
  void SetUp() override {
    test::UserDataTest::SetUp();
    for (const char* name : {"libx264", "h264_nvenc", "bad name!", "libx265", "BAD"}) forget_encoder_probe(name);
  }
  // A stand-in ffmpeg: a shell script that counts its runs in "runs".
  std::string fake_ffmpeg(const std::string& body) {
    // The path is fixed, so a second call replaces the script, while the "runs" file keeps
    // counting across both.
    fs::path p = dir / "fake-ffmpeg";
    // The count is written before the body, so a body that exits, kills itself or is replaced by
    // exec is still counted.
    test::write_file(p, "#!/bin/sh\necho x >> '" + (dir / "runs").string() + "'\n" + body + "\n");
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  }
  // The script creates the file on its first run, so a missing file means zero runs.
  size_t runs() const {
    if (!fs::exists(dir / "runs")) return 0;
    std::string text = test::read_file(dir / "runs");
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  std::vector<std::string> job_lines;
  EncoderProbeOptions options() {
    EncoderProbeOptions o;
    o.ffmpeg_path = "/usr/bin/ffmpeg";
    // The callback holds the fixture's address, so the options must not be used after the test has
    // ended.
    o.job_log = [this](const std::string& line) { job_lines.push_back(line); };
    return o;
  }
};

TEST_F(EncoderProbeTest, RealFfmpegAnswersEachName) {
  // Six entries give three answers: the repeated libx264 is merged, 5 and null are skipped, and
  // "bad name!" stays in with a refusal as its answer.
  Json r = probe_video_encoders(Json::array({"libx264", "h264_nvenc", "bad name!", "libx264", 5, nullptr}), options());
  ASSERT_EQ(r["ok"], true);
  const Json& e = r["encoders"];
  ASSERT_EQ(e.size(), 3u);
  // A sorted object would begin with "bad name!", so this shows that answers keep the order in
  // which the names were asked.
  EXPECT_EQ(e.begin().key(), "libx264");
  EXPECT_EQ(e["libx264"], (Json{{"available", true}, {"reason", ""}}));
  EXPECT_EQ(e["h264_nvenc"]["available"], false);
  // ffmpeg's own first error line (Debian's build knows NVENC but finds no driver).
  std::string reason = e["h264_nvenc"]["reason"];
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(reason.find('\n'), std::string::npos);
  EXPECT_EQ(e["bad name!"], (Json{{"available", false}, {"reason", "invalid encoder name"}}));
  // Comparing the whole list also proves that the repeated name and the two entries that are no
  // strings logged nothing.
  EXPECT_EQ(job_lines,
            (std::vector<std::string>{"[GPU] libx264: available", "[GPU] h264_nvenc: unavailable (" + reason + ")",
                                      "[GPU] bad name!: unavailable (invalid encoder name)"}));
  EXPECT_NE(log().find("[INFO] [GPU] libx264: available"), std::string::npos) << log();
  std::cout << "probe result: " << r.dump() << "\n";

  // Answered from memory: no run, no line.
  job_lines.clear();
  EncoderProbeOptions counted = options();
  // This program fails on each run, so a new probe would show twice: as a counted run and as
  // libx264 turning unavailable.
  counted.ffmpeg_path = fake_ffmpeg("exit 1");
  EXPECT_EQ(probe_video_encoders(Json::array({"h264_nvenc", "libx264"}), counted)["encoders"]["libx264"]["available"],
            true);
  EXPECT_EQ(runs(), 0u);
  EXPECT_TRUE(job_lines.empty());
  // Dropped after a job's GPU failure: probed again.
  forget_encoder_probe("libx264");
  // The script prints nothing, so the reason falls back to its exit status.
  EXPECT_EQ(probe_video_encoders(Json::array({"libx264"}), counted)["encoders"]["libx264"],
            (Json{{"available", false}, {"reason", "exit code 1"}}));
  EXPECT_EQ(runs(), 1u);
}

TEST_F(EncoderProbeTest, NamesMustBeAListOfAtMostSixteen) {
  EXPECT_EQ(probe_video_encoders(Json{{"a", 1}}, options()), (Json{{"ok", false}, {"error", "names must be a list"}}));
  EXPECT_EQ(probe_video_encoders("libx264", options()), (Json{{"ok", false}, {"error", "names must be a list"}}));
  EXPECT_EQ(probe_video_encoders(Json::array(), options()), (Json{{"ok", true}, {"encoders", Json::object()}}));
  Json names = Json::array();
  // Uppercase names are invalid, so this loop can test the limit without starting ffmpeg twenty
  // times.
  for (int i = 0; i < 20; ++i) names.push_back("NOT_VALID_" + std::to_string(i));
  Json r = probe_video_encoders(names, options());
  // Names 0 to 15 are answered and the rest are dropped without an error, which makes NOT_VALID_16
  // the first one missing.
  EXPECT_EQ(r["encoders"].size(), 16u);
  EXPECT_FALSE(r["encoders"].contains("NOT_VALID_16"));
}

TEST_F(EncoderProbeTest, InvalidNamesNeverReachFfmpeg) {
  // Exit status 0 would make a name usable, so a name that slipped through the check could not
  // pass as refused.
  std::string ffmpeg = fake_ffmpeg("exit 0");
  // Besides wrong characters these cover the empty name, 33 letters (one above the limit), a
  // trailing newline, and a leading dash that ffmpeg would read as an option.
  for (const std::string& name : {std::string("LIBX264"), std::string(""), std::string(33, 'a'), std::string("a b"),
                                  std::string("libx264\n"), std::string("-y")})
    EXPECT_EQ(probe_video_encoder(name, ffmpeg).reason, "invalid encoder name") << name;
  EXPECT_EQ(runs(), 0u);
  // 32 letters is the longest accepted name; it reaches the script, whose status 0 makes it
  // usable.
  EXPECT_TRUE(probe_video_encoder(std::string(32, 'a'), ffmpeg).usable);
}

TEST_F(EncoderProbeTest, ReasonsFromTheProgram) {
  struct Case {
    std::string body;
    std::string reason;
  };
  // The reason is the first line of error output that is not blank, trimmed, so "second error" is
  // ignored. With no output it is the exit code, where death by signal 9 reads as -9. Long lines
  // are cut: 500 letters come back as 300.
  const Case cases[] = {
      {"printf '\\n   \\n  first error  \\nsecond error\\n' >&2; exit 1", "first error"},
      {"exit 1", "exit code 1"},
      {"printf '%0500d\\n' 0 | tr 0 e >&2; exit 1", std::string(300, 'e')},
      {"kill -9 $$", "exit code -9"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(probe_video_encoder("h264_nvenc", fake_ffmpeg(c.body)).reason, c.reason) << c.body;
  // A program that cannot be started gives the system's error text as the reason instead of an
  // exit code.
  EncoderProbe missing = probe_video_encoder("h264_nvenc", (dir / "no-ffmpeg").string());
  EXPECT_FALSE(missing.usable);
  EXPECT_NE(missing.reason.find("No such file or directory"), std::string::npos) << missing.reason;
}

TEST_F(EncoderProbeTest, AHangingProbeIsKilledAtItsLimit) {
  // With exec the sleep takes the place of the shell, so killing the started process ends the
  // sleep too and leaves no child behind.
  EncoderProbe p = probe_video_encoder("h264_nvenc", fake_ffmpeg("exec sleep 30"), 1s);
  EXPECT_EQ(p.reason, "probe timed out after 1s");
  // The command waits for a probe thread a bounded time, then answers without it.
  EncoderProbeOptions o = options();
  o.ffmpeg_path = fake_ffmpeg("exec sleep 30");
  o.timeout = 3s;
  // Added to the 3 s limit, this negative margin leaves a wait of about half a second, so the call
  // returns while the probe is still running.
  o.wait_margin = -2500ms;  // gives up long before the probe's own limit
  EXPECT_EQ(probe_video_encoders(Json::array({"libx265"}), o)["encoders"]["libx265"],
            (Json{{"available", false}, {"reason", "probe did not finish"}}));
  // The thread left running lands its answer when its probe ends, for the next call.
  for (int i = 0; i < 1000 && !encoder_probe_answer("libx265"); ++i) std::this_thread::sleep_for(20ms);
  // The loop above polls for up to 1000 times 20 ms, 20 s in all, for an answer due after about 3
  // s. The late answer replaces "probe did not finish".
  EXPECT_EQ(encoder_probe_answer("libx265"), (Json{{"available", false}, {"reason", "probe timed out after 3s"}}));
  forget_encoder_probe("libx265");
}

TEST_F(EncoderProbeTest, ListedAdaptersUseTheDiskCache) {
  EncoderProbeOptions o = options();
  o.list_adapters = [] { return std::vector<RawAdapter>{{"RTX", 0x10DE, 0, 0x2684, "546"}}; };
  // The fingerprint must come from the same adapter list that the probe is given, or the answers
  // saved under it would not be found.
  std::string fingerprint = gpu_hardware_fingerprint(o.list_adapters(), "");
  save_cached_gpu_encoders(fingerprint, Json{{"h264_nvenc", {{"available", true}, {"reason", ""}}}});
  // Forgetting comes after saving and before probing, because an answer still in memory would hide
  // the one on disk.
  for (const char* name : {"h264_nvenc", "h264_amf", "libx264"}) forget_encoder_probe(name);
  Json r = probe_video_encoders(Json::array({"h264_nvenc", "h264_amf", "libx264"}), o);
  EXPECT_EQ(r["encoders"]["h264_nvenc"], (Json{{"available", true}, {"reason", ""}}));
  EXPECT_EQ(r["encoders"]["h264_amf"], (Json{{"available", false}, {"reason", "no AMD GPU detected"}}));
  // The "[cached]" mark tells an answer loaded from disk from one that was just probed.
  EXPECT_EQ(job_lines[0], "[GPU] h264_nvenc: available [cached]");
  // libx264 works, so it lasts: saved beside the loaded answer.
  Json saved = Json::parse(test::read_file(gpu_probe_cache_file()));
  // The two entries are h264_nvenc and libx264; the refusal of h264_amf, which came from the
  // adapter list, is not written.
  EXPECT_EQ(saved["encoders"].size(), 2u);
  // These answers belong to a made-up adapter list and must not reach a later test through memory.
  for (const char* name : {"h264_nvenc", "h264_amf", "libx264"}) forget_encoder_probe(name);
}

}  // namespace
}  // namespace vesk::jobs
