// The waveform of a sound the player holds in its cache, on real libmpv
// engines: the cache dumped once per engine, the dump read and removed.
#include <gtest/gtest.h>

#include <atomic>

#include "app/player/link_waveform.h"
#include "tests/support/player_media.h"
#include "tests/support/user_data_dir.h"

namespace vesk::player {
namespace {

namespace fs = std::filesystem;

// The address every engine here is said to hold. The engines themselves open local media, so a
// match can only come from what tools.current reports, not from the file opened.
constexpr const char* kLink = "https://media.example/song.mp3";

class LinkWaveformTest : public test::UserDataTest {
 protected:
  // Starts an engine with no picture or sound output, paused and with its cache on, then waits for
  // the stream, so that a dump can be asked for at once. A failed expectation marks the test as
  // failed, but the engine is still returned.
  std::shared_ptr<VideoEngine> opened(const fs::path& file) {
    MpvOptions options = {{"vo", "null"},       {"ao", "null"},     {"pause", "yes"},
                          {"keep-open", "yes"}, {"terminal", "no"}, {"cache", "yes"}};
    auto engine = std::make_shared<VideoEngine>(*mpv_library_path(), options);
    EXPECT_TRUE(engine->open(file.string(), 30));
    EXPECT_TRUE(engine->wait_for_stream(30));
    return engine;
  }
  // The lambdas hold a shared pointer to the engine, which keeps it alive as long as the tools,
  // but a bare pointer to the fixture, which must outlive them.
  LinkWaveformTools tools_for(const std::shared_ptr<VideoEngine>& engine, int index = 1) {
    LinkWaveformTools tools;
    tools.current = [engine, index] { return CurrentEngine{engine, kLink, index}; };
    // Stands for the file decoding: what the dump holds is enough here.
    tools.file_waveform = [this](const fs::path& dump) {
      // Counts the dumps that reached the decoding step; a request refused or failed earlier
      // leaves it at 0.
      ++decodes;
      dumps.push_back(dump);
      // The size is read during the call, while the dump still exists; it gives the tests a value
      // that depends on what was written.
      return Json{{"ok", true}, {"bytes", static_cast<long long>(fs::file_size(dump))}};
    };
    tools.cache_dir = dir / "cache";
    tools.wait_s = 20;
    return tools;
  }
  // With the error code, a cache folder that was never made reads as an empty list instead of
  // throwing.
  std::vector<std::string> dump_files() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir / "cache", ec)) out.push_back(e.path().filename().string());
    return out;
  }
  std::atomic<int> decodes{0};
  std::vector<fs::path> dumps;
};

TEST_F(LinkWaveformTest, TheCacheIsDumpedOnceReadAndRemoved) {
  auto engine = opened(test::tone_mp3());
  LinkWaveformTools tools = tools_for(engine);
  Json first = link_waveform(kLink, 1, tools);
  ASSERT_EQ(first["ok"], true) << first.dump();
  EXPECT_GT(first["bytes"].get<long long>(), 1000);
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(dumps[0].parent_path(), dir / "cache");
  EXPECT_TRUE(dumps[0].filename().string().starts_with("onde_")) << dumps[0];
  // The name is 41 characters long: 5 for "onde_", 32 in the middle and 4 for the ending.
  EXPECT_EQ(dumps[0].filename().string().size(), 5u + 32u + 4u);
  EXPECT_TRUE(dump_files().empty()) << "the dump never outlives its request";

  EXPECT_EQ(link_waveform(kLink, 1, tools), first) << "the stored record";
  EXPECT_EQ(decodes, 1) << "no second dump";
}

TEST_F(LinkWaveformTest, AFailedDumpIsAnsweredFromThenOn) {
  auto engine = opened(test::tone_mp3());
  LinkWaveformTools tools = tools_for(engine);
  tools.cache_dir = dir / "app.log" / "cache";  // no folder can be made under a file: mpv cannot write the dump
  const Json failed{{"ok", false}, {"error", "Could not read the audio"}};
  EXPECT_EQ(link_waveform(kLink, 1, tools), failed);
  // The folder is usable again, so a failure after this line can only be the first answer, kept
  // from the earlier attempt.
  tools.cache_dir = dir / "cache";
  EXPECT_EQ(link_waveform(kLink, 1, tools), failed) << "never a second dump of one engine";
  EXPECT_EQ(decodes, 0);
}

TEST_F(LinkWaveformTest, OnlyTheOpenSoundOfThatLinkAndIndex) {
  const Json not_open{{"ok", false}, {"error", "Player not open on this link"}};
  auto sound = opened(test::tone_mp3());
  EXPECT_EQ(link_waveform("https://media.example/other.mp3", 1, tools_for(sound)), not_open);
  EXPECT_EQ(link_waveform(kLink, 2, tools_for(sound)), not_open);
  LinkWaveformTools nothing = tools_for(nullptr);
  EXPECT_EQ(link_waveform(kLink, 1, nothing), not_open);
  auto closed = opened(test::tone_mp3());
  // The tools still report this engine under the right link and index, so the refusal has to come
  // from the engine's own closed state.
  closed->close();
  EXPECT_EQ(link_waveform(kLink, 1, tools_for(closed)), not_open);

  auto video = opened(test::quadrant_clip());
  EXPECT_EQ(link_waveform(kLink, 1, tools_for(video)), (Json{{"ok", false}, {"error", "Not an audio stream"}}));
  EXPECT_FALSE(video->waveform.started) << "no mark before a dump";
  EXPECT_TRUE(dump_files().empty());
}

}  // namespace
}  // namespace vesk::player
