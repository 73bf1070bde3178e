// The CPU the real program spends on the Player tab, as a user meets it: the
// built `vesk` in a private home, a clip opened by typing its path and
// pressing Open, then `seconds` of playing and `seconds` of the same picture
// paused (the Play button pressed). The CPU is that of the program and of
// every process it started (the web engine's), in % of one core. For
// bench/player_vs_mpv.sh, which sets mpv beside it on the same clip and
// display. Prints "window=WxH", "playing_cpu_percent=", "paused_cpu_percent="
// (paused with the page's button), "command_paused_cpu_percent=" (paused by
// a backend `player_command`, the page following the pushed state) and
// "end_paused_cpu_percent=" (stopped at the end of the file).
//   player_tab_cpu <clip> [seconds]
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "bench/player_tab_app.h"

using namespace vesk;
using namespace std::chrono_literals;
using vesk::bench::wait_for;

namespace {

// utime + stime of `pid` and of all its descendants, in clock ticks.
long long tree_ticks(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, long long> ticks;
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  while (dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long values[15] = {};
    // Fields from the state on: state(3) ppid(4) ... utime(14) stime(15).
    for (int i = 3; i <= 15 && fields >> field; ++i)
      if (i != 3) values[i - 1] = std::atoll(field.c_str());
    parent[pid] = static_cast<pid_t>(values[3]);
    ticks[pid] = values[13] + values[14];
  }
  ::closedir(proc);
  long long sum = 0;
  for (const auto& [pid, count] : ticks) {
    for (pid_t up = pid; up > 1; up = parent.count(up) ? parent[up] : 0) {
      if (up == root) {
        sum += count;
        break;
      }
    }
  }
  return sum;
}

double cpu_percent_over(pid_t pid, double seconds) {
  const long long before = tree_ticks(pid);
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const long long after = tree_ticks(pid);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return 100.0 * static_cast<double>(after - before) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / wall;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <clip> [seconds]\n", argv[0]);
    return 2;
  }
  const std::string clip = argv[1];
  const double seconds = argc > 2 ? std::atof(argv[2]) : 10.0;
  try {
    bench::PlayerTabApp tab;
    test::DevToolsPage& page = *tab.page;
    page.evaluate("(() => { const i = document.getElementById('player-path'); i.value = " + Json(clip).dump() +
                  "; document.getElementById('player-open').click(); return true; })()");
    if (!wait_for(page, "document.getElementById('player-play').textContent === 'Pause'", 60s))
      throw std::runtime_error("the clip does not play: " +
                               page.evaluate("document.getElementById('player-note').textContent").dump());
    std::printf("window=%sx%s\n", page.evaluate("String(window.innerWidth)").get<std::string>().c_str(),
                page.evaluate("String(window.innerHeight)").get<std::string>().c_str());
    std::this_thread::sleep_for(1s);
    std::printf("playing_cpu_percent=%.1f\n", cpu_percent_over(tab.app.pid(), seconds));
    std::fflush(stdout);
    page.evaluate("document.getElementById('player-play').click(), true");
    if (!wait_for(page, "document.getElementById('player-play').textContent === 'Play'", 20s))
      throw std::runtime_error("the clip does not pause");
    std::this_thread::sleep_for(1s);
    std::printf("paused_cpu_percent=%.1f\n", cpu_percent_over(tab.app.pid(), seconds));
    std::fflush(stdout);
    // Paused by a backend command, not by the page: the page follows the
    // pushed state alone.
    page.evaluate("document.getElementById('player-play').click(), true");
    if (!wait_for(page, "document.getElementById('player-play').textContent === 'Pause'", 20s))
      throw std::runtime_error("the clip does not play again");
    std::this_thread::sleep_for(1s);
    page.evaluate("veskApi.player_command({ action: 'pause' }), true");
    if (!wait_for(page, "document.getElementById('player-play').textContent === 'Play'", 20s))
      throw std::runtime_error("the page does not follow a pause by command");
    std::this_thread::sleep_for(1s);
    std::printf("command_paused_cpu_percent=%.1f\n", cpu_percent_over(tab.app.pid(), seconds));
    std::fflush(stdout);
    // Stopped at the end of the file (the player keeps its last picture):
    // the position at the end, not just after the seek a second before it,
    // which the page shows paused too until the play takes effect.
    page.evaluate(
        "veskApi.player_state().then((r) => veskApi.player_command({ action: 'seek', value: Math.max(0, "
        "r.state.duration - 1) })).then(() => veskApi.player_command({ action: 'play' })), true");
    if (!wait_for(page,
                  "document.getElementById('player-play').textContent === 'Play' && "
                  "document.getElementById('player-seek').max !== '0' && Number(document.getElementById("
                  "'player-seek').value) >= Number(document.getElementById('player-seek').max) - 0.25",
                  30s))
      throw std::runtime_error("the clip does not stop at its end");
    std::this_thread::sleep_for(1s);
    std::printf("end_paused_cpu_percent=%.1f\n", cpu_percent_over(tab.app.pid(), seconds));
    std::fflush(stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "player_tab_cpu: %s\n", e.what());
    return 1;
  }
  return 0;
}
