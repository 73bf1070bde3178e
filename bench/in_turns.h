#pragma once
// Rounds of the application against its anchor, taken in turns: each round
// runs both, the one that went first going second in the next round, so that
// the load of a shared machine and a warm cache fall on both alike. Each
// round prints its two times, their ratio and the one-minute load average;
// the summary gives the median and range of each and of the ratios. Used by
// the benchmark programs that compare a path through the page with the tool
// a user would run by hand.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace vesk::bench {

// The one-minute load average, or -1 when it cannot be read.
inline double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = -1;
  in >> one;
  return in ? one : -1;
}

inline double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct TurnsResult {
  std::vector<double> ours;
  std::vector<double> anchor;
  std::vector<double> ratios;
  std::vector<double> loads;
};

// The number of rounds: BENCH_ROUNDS, else `fallback`.
inline int rounds_from_environment(int fallback) {
  const char* given = std::getenv("BENCH_ROUNDS");
  int n = given ? std::atoi(given) : 0;
  return n > 0 ? n : fallback;
}

// `ours` and `anchor` each do the work once and give its time in
// milliseconds; `row` names the comparison in the lines printed.
inline TurnsResult run_in_turns(const std::string& row, int rounds, const std::function<double()>& ours,
                                const std::function<double()>& anchor) {
  TurnsResult r;
  for (int round = 1; round <= rounds; ++round) {
    double load = load_average();
    bool ours_first = round % 2 == 1;
    double a = 0, b = 0;
    if (ours_first) {
      a = ours();
      b = anchor();
    } else {
      b = anchor();
      a = ours();
    }
    r.ours.push_back(a);
    r.anchor.push_back(b);
    r.ratios.push_back(b > 0 ? a / b : 0);
    r.loads.push_back(load);
    std::printf("%s round %d (load %.1f, %s first): vesk %.1f ms, anchor %.1f ms, ratio %.3f\n", row.c_str(), round,
                load, ours_first ? "vesk" : "anchor", a, b, r.ratios.back());
    std::fflush(stdout);
  }
  auto range = [](const std::vector<double>& v, const char* form) {
    auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    char text[96];
    std::snprintf(text, sizeof text, form, median_of(v), *lo, *hi);
    return std::string(text);
  };
  if (!r.ours.empty())
    std::printf("%s over %d rounds in turns, load %s: vesk %s ms, anchor %s ms, ratio %s\n", row.c_str(), rounds,
                range(r.loads, "%.0f (%.0f-%.0f)").c_str(), range(r.ours, "%.1f (%.1f-%.1f)").c_str(),
                range(r.anchor, "%.1f (%.1f-%.1f)").c_str(), range(r.ratios, "%.3f (%.3f-%.3f)").c_str());
  std::fflush(stdout);
  return r;
}

}  // namespace vesk::bench
