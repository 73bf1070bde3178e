#!/usr/bin/env bash
# Memory of vesk once its page is usable, against a bare Qt WebEngine window
# loading the same page: the proportional set size (PSS, from
# /proc/<pid>/smaps_rollup) summed over each process tree (the program and
# its web engine processes), SETTLE_MS (default 3000) after the page became
# interactive. Medians of RUNS starts (default 5), each in a fresh home. A
# PAGE folder (default: the build's) is what the bare window loads. Uses the
# display in DISPLAY, else offscreen.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
runs="${RUNS:-5}"
build="${BUILD_DIR:-build}"
settle="${SETTLE_MS:-3000}"
page="${PAGE:-$build/ui-react/dist}"
export QTWEBENGINE_DISABLE_SANDBOX=1
[ -n "${DISPLAY:-}" ] || export QT_QPA_PLATFORM=offscreen
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

tree_pids() { # pid -> the pid and all its descendants
  local p=$1
  echo "$p"
  for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do tree_pids "$c"; done
}
tree_pss_kb() {
  local total=0 kb
  for p in $(tree_pids "$1"); do
    kb=$(awk '/^Pss:/ { print $2 }' /proc/"$p"/smaps_rollup 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.0f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/app"; : >"$work/floor"
for i in $(seq "$runs"); do
  home="$work/run$i"
  mkdir -p "$home/home" "$home/data" "$home/config" "$home/run"
  chmod 700 "$home/run"
  HOME="$home/home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run" \
    "$build/vesk" >/dev/null 2>&1 &
  pid=$!
  profile="$home/data/Vesk/startup_profile.txt"
  for _ in $(seq 600); do
    [ -f "$profile" ] && grep -q frontend_interactive "$profile" && break
    sleep 0.05
  done
  sleep "$(awk "BEGIN { print $settle / 1000 }")"
  tree_pss_kb "$pid" >>"$work/app"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true

  BENCH_HOLD_MS=$((settle + 5000)) "$build/bench/minimal_webengine_window" "$page" >"$work/floor_out" 2>/dev/null &
  pid=$!
  for _ in $(seq 600); do grep -q interactive_ms "$work/floor_out" && break; sleep 0.05; done
  sleep "$(awk "BEGIN { print $settle / 1000 }")"
  tree_pss_kb "$pid" >>"$work/floor"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
done

app=$(median <"$work/app"); floor=$(median <"$work/floor")
printf "PSS of the process tree over %s runs (MiB, medians, %s ms after interactive)\n" "$runs" "$settle"
printf "  vesk %.1f   bare window %.1f   ratio %.3f\n" "$(awk "BEGIN { print $app / 1024 }")" \
  "$(awk "BEGIN { print $floor / 1024 }")" "$(awk "BEGIN { print $app / $floor }")"
