// The opening of a clip in the running Player tab against an mpv that is
// already running, the two in turns. Ours: the built `vesk` in a private
// home, the Player tab shown, the clip's path typed and Open pressed; the
// time runs in the page from the click to the moment the page hears that the
// picture is shown (the show command's answer). Theirs: `mpv --idle
// --force-window` started once, a `loadfile` sent over its IPC socket, to its
// log's "first video frame after restart shown". Each round closes ours
// (Close) and stops theirs (`stop`) after its opening, so the other side
// opens on a quiet machine. Two copies of the clip are opened in turn, so
// that no round opens the file the round before opened.
// Prints "window=WxH", then per round "round=N vesk_ms=.. mpv_ms=.. ratio=..",
// then the medians and ranges of both sides and of the ratio.
//   player_tab_open <clip> [rounds]
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "bench/in_turns.h"
#include "bench/player_tab_app.h"
#include "platform/process.h"
#include "tests/support/temp_dir.h"

using namespace vesk;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using vesk::bench::wait_for;

namespace {

constexpr const char* kFirstFrameLine = "first video frame after restart shown";

// How many times the log holds `needle`.
int count_in(const fs::path& log, const std::string& needle) {
  std::ifstream in(log);
  std::string line;
  int n = 0;
  while (std::getline(in, line))
    if (line.find(needle) != std::string::npos) ++n;
  return n;
}

// One command line to mpv's IPC socket (a new connection each time).
void mpv_send(const fs::path& socket_path, const std::string& line) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("mpv's IPC socket does not answer");
  }
  const std::string text = line + "\n";
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    ::close(fd);
    throw std::runtime_error("mpv's IPC socket refused the command");
  }
  ::close(fd);
}

// Ours: Open pressed in the page, to the page hearing that the picture is shown.
double vesk_open_ms(test::DevToolsPage& page, const std::string& clip) {
  page.evaluate(
      "(() => { window.benchOpen = { t0: 0, ms: -1 };"
      " document.addEventListener('vesk-player-opened', () => { window.benchOpen.ms = performance.now() - "
      "window.benchOpen.t0; }, { once: true });"
      " const i = document.getElementById('player-path'); i.value = " +
      Json(clip).dump() +
      "; window.benchOpen.t0 = performance.now(); document.getElementById('player-open').click(); return true; })()");
  if (!wait_for(page, "window.benchOpen.ms >= 0", 60s))
    throw std::runtime_error("the clip does not open: " +
                             page.evaluate("document.getElementById('player-note').textContent").dump());
  const double ms = page.evaluate("window.benchOpen.ms").get<double>();
  if (!wait_for(page, "document.getElementById('player-play').textContent === 'Pause'", 30s))
    throw std::runtime_error("the clip does not play");
  std::this_thread::sleep_for(300ms);
  page.evaluate("document.getElementById('player-close').click(), true");
  if (!wait_for(page, "document.getElementById('player-close').disabled === true", 30s))
    throw std::runtime_error("the player does not close");
  std::this_thread::sleep_for(500ms);
  return ms;
}

// Theirs: loadfile over IPC, to the first frame mpv's log says it showed.
double mpv_open_ms(const fs::path& socket_path, const fs::path& log, const std::string& clip) {
  const int before = count_in(log, kFirstFrameLine);
  const auto started = Clock::now();
  mpv_send(socket_path, Json{{"command", Json::array({"loadfile", clip, "replace"})}}.dump());
  while (count_in(log, kFirstFrameLine) <= before) {
    if (Clock::now() - started > 60s) throw std::runtime_error("mpv shows no picture");
    std::this_thread::sleep_for(1ms);
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  std::this_thread::sleep_for(300ms);
  mpv_send(socket_path, R"({"command":["stop"]})");
  std::this_thread::sleep_for(500ms);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <clip> [rounds]\n", argv[0]);
    return 2;
  }
  const std::string clip = fs::absolute(argv[1]).string();
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  try {
    test::TempDir dir;
    const std::string clips[2] = {(dir.path() / "a.mp4").string(), (dir.path() / "b.mp4").string()};
    for (const auto& copy : clips) fs::copy_file(clip, copy);

    bench::PlayerTabApp tab;
    test::DevToolsPage& page = *tab.page;
    const std::string size = page.evaluate("String(window.innerWidth)").get<std::string>() + "x" +
                             page.evaluate("String(window.innerHeight)").get<std::string>();
    std::printf("window=%s\n", size.c_str());

    const fs::path socket_path = dir.path() / "mpv.sock";
    const fs::path log = dir.path() / "mpv.log";
    const char* hwdec_env = std::getenv("MPV_HWDEC");
    const std::string mpv_hwdec = hwdec_env && *hwdec_env ? hwdec_env : "auto-safe";
    // The audio output as ours picks it (mpv's own choice), unless MPV_AO names one.
    const char* ao_env = std::getenv("MPV_AO");
    const std::string mpv_ao = ao_env && *ao_env ? ao_env : "";
    std::printf("mpv_hwdec=%s mpv_ao=%s\n", mpv_hwdec.c_str(), mpv_ao.empty() ? "(mpv's choice)" : mpv_ao.c_str());
    process::SpawnOptions mpv_options;
    mpv_options.argv = {"mpv",
                        "--no-config",
                        "--idle=yes",
                        "--force-window=yes",
                        "--vo=gpu",
                        "--gpu-sw=yes",
                        "--hwdec=" + mpv_hwdec,
                        "--geometry=" + size + "+0+0",
                        "--input-ipc-server=" + socket_path.string(),
                        "--log-file=" + log.string()};
    if (!mpv_ao.empty()) mpv_options.argv.push_back("--ao=" + mpv_ao);
    mpv_options.stdout_mode = process::Output::Null;
    mpv_options.stderr_mode = process::Output::Null;
    auto mpv = process::ChildProcess::spawn(mpv_options);
    for (auto end = Clock::now() + 30s; !fs::exists(socket_path); std::this_thread::sleep_for(10ms))
      if (Clock::now() > end) throw std::runtime_error("mpv's IPC socket never came up");
    std::this_thread::sleep_for(1s);

    // A first opening of each, not counted: the libraries and the clip in the page cache.
    vesk_open_ms(page, clips[1]);
    mpv_open_ms(socket_path, log, clips[1]);
    std::vector<double> ratios, ours_ms, theirs_ms;
    for (int round = 1; round <= rounds; ++round) {
      const std::string& file = clips[round % 2];
      const double ours = vesk_open_ms(page, file);
      const double theirs = mpv_open_ms(socket_path, log, file);
      ratios.push_back(ours / theirs);
      ours_ms.push_back(ours);
      theirs_ms.push_back(theirs);
      std::printf("round=%d vesk_ms=%.1f mpv_ms=%.1f ratio=%.3f\n", round, ours, theirs, ours / theirs);
      std::fflush(stdout);
    }
    auto range = [](const std::vector<double>& v) {
      return std::pair{*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end())};
    };
    std::printf("vesk_median_ms=%.1f (%.1f-%.1f) mpv_median_ms=%.1f (%.1f-%.1f)\n", bench::median_of(ours_ms),
                range(ours_ms).first, range(ours_ms).second, bench::median_of(theirs_ms), range(theirs_ms).first,
                range(theirs_ms).second);
    std::printf("median_ratio=%.3f min_ratio=%.3f max_ratio=%.3f\n", bench::median_of(ratios), range(ratios).first,
                range(ratios).second);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "player_tab_open: %s\n", e.what());
    return 1;
  }
  return 0;
}
