// Time from player_open of a pasted loopback link to its first decoded
// frame, with the extraction stored at paste time (the engine loads it, no
// new extraction) and without it (mpv's link hook runs yt-dlp), set beside
// "mpv <link>" on the command line, which runs yt-dlp itself. All three
// decode without a display (vo=null, ao=null). The site is the tests'
// loopback video site (a generated 720p clip behind a JSON-LD page).
//   player_open_link [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/core/folders.h"
#include "app/core/page_channel.h"
#include "app/info/online/video_info.h"
#include "app/player/engine_options.h"
#include "app/player/native_player.h"
#include "app/sites/run_memo.h"
#include "app/tools/binaries.h"
#include "platform/process.h"
#include "tests/support/recording_page.h"
#include "tests/support/temp_dir.h"
#include "tests/support/video_site.h"

using namespace vesk;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// player_open, then the first decoded picture.
double player_first_frame(player::NativePlayer& player, const std::string& link) {
  const auto start = Clock::now();
  Json opened = player.open(Json{{"source", link}});
  if (opened["ok"] != true) throw std::runtime_error("player_open failed: " + opened.dump());
  if (!player.engine()->wait_for_stream(30)) throw std::runtime_error("no picture");
  const double ms = ms_since(start);
  player.close();
  return ms;
}

// mpv on the command line until its log shows the first picture, with the
// decoding and format choice our engine is given, so both do the same work.
double mpv_first_frame(const std::string& link, const std::filesystem::path& log) {
  std::filesystem::remove(log);
  const auto start = Clock::now();
  process::SpawnOptions options;
  options.argv = {"mpv", "--no-config", "--vo=null", "--ao=null", "--pause", "--log-file=" + log.string()};
  player::BaseOptionsInput link_input;
  link_input.is_link = true;
  for (const auto& [name, value] : player::base_engine_options(link_input))
    if (name == "hwdec" || name == "ytdl-format") options.argv.push_back("--" + name + "=" + value);
  options.argv.insert(options.argv.end(), {"--", link});
  auto child = process::ChildProcess::spawn(options);
  while (ms_since(start) < 60000) {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().find("first video frame after restart shown") != std::string::npos) {
      const double ms = ms_since(start);
      process::stop_child(*child, std::chrono::seconds(2));
      return ms;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  throw std::runtime_error("mpv showed no picture");
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  test::TempDir dir;
  AppFolders folders;
  folders.documents_dir = dir.path();
  folders.user_data_root = dir.path();
  set_app_folders(folders);
  test::VideoSite site(dir / "site");
  PageEvents page;
  player::NativePlayer player([] { return nullptr; }, page);
  player.extra_options = {{"ao", "null"}};
  test::RecordingPage recording;
  page.attach(&recording);
  CoalescedRuns runs;
  VideoInfo info(page, runs);
  info.ytdlp_path = [] { return std::filesystem::path(get_binary_path("yt-dlp")); };

  std::vector<double> pasted, plain, mpv;
  for (int round = 0; round < rounds; ++round) {
    // Each round has pages of its own, so nothing is shared between them.
    const std::string n = std::to_string(round);
    site.add_page("pasted" + n, "Pasted " + n);
    site.add_page("plain" + n, "Plain " + n);
    site.add_page("mpv" + n, "Mpv " + n);
    Json looked_up = info.get_video_info(site.url("pasted" + n), false, nullptr, nullptr);
    if (looked_up["ok"] != true) throw std::runtime_error("paste-time lookup failed: " + looked_up.dump());
    pasted.push_back(player_first_frame(player, site.url("pasted" + n)));
    plain.push_back(player_first_frame(player, site.url("plain" + n)));
    mpv.push_back(mpv_first_frame(site.url("mpv" + n), dir / "mpv.log"));
    std::printf(
        "round %d: with paste-time metadata %.0f ms, without %.0f ms, mpv <link> %.0f ms (page asked %d time(s))\n",
        round + 1, pasted.back(), plain.back(), mpv.back(), site.requests("pasted" + n));
  }
  std::printf(
      "median over %d rounds: player_open with paste-time metadata %.0f ms, without %.0f ms; mpv <link> %.0f ms\n",
      rounds, median(pasted), median(plain), median(mpv));
  page.attach(nullptr);
  return 0;
}
