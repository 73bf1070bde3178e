#!/usr/bin/env bash
# Start-up time of vesk against the floor set by the web engine itself: a
# bare Qt WebEngine window loading the same page. For each, the milliseconds
# from main() to the page's load ("webview_dom_loaded") and to the page
# being interactive ("frontend_interactive": the page's first command came
# in; for the bare window, a first script came back), and from the spawn to
# the page being interactive as seen from outside (the binary's own load
# counts: the time from spawning the process until the application's start-up
# profile, written as the page's first command comes in, holds its
# interactive mark, or the bare window prints its line). Medians of RUNS starts
# (default 10), each in a fresh home, in turns (the side going first changes
# each round); each round prints its load and ratio, and the end the ratios'
# median and range. Uses the display in DISPLAY, else its own Xvfb, else
# offscreen.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
runs="${RUNS:-10}"
build="${BUILD_DIR:-build}"
export QTWEBENGINE_DISABLE_SANDBOX=1
work="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  if command -v Xvfb >/dev/null; then
    for n in $(seq 150 199); do
      if [ ! -e "/tmp/.X${n}-lock" ] && [ ! -e "/tmp/.X11-unix/X${n}" ]; then display=":$n"; break; fi
    done
    Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY="$display"
    for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
  else
    export QT_QPA_PLATFORM=offscreen
  fi
fi
# Both run with the same engine flags: the application keeps a value it
# finds, and on a machine without a render node (emulated graphics) it would
# turn the GPU off itself.
if [ -z "${QTWEBENGINE_CHROMIUM_FLAGS+x}" ]; then
  if ls /sys/class/drm/renderD* >/dev/null 2>&1; then export QTWEBENGINE_CHROMIUM_FLAGS=""
  else export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu"; fi
fi

mark() { # label profile -> total ms of the first such mark
  sed -n "s/^  $1\.* + *[0-9.]* ms  (total: *\([0-9.]*\) ms)$/\1/p" "$2" | head -n 1
}
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/app_loaded"; : >"$work/app_ready"; : >"$work/floor_loaded"; : >"$work/floor_ready"
: >"$work/app_spawn"; : >"$work/floor_spawn"
now_ns() { date +%s%N; }
# wait_for <file> <pattern> <start ns>: polls every 2 ms, prints the ms since start.
wait_for() {
  for _ in $(seq 15000); do
    if grep -q "$2" "$1" 2>/dev/null; then echo $(( ($(now_ns) - $3) / 1000000 )); return 0; fi
    sleep 0.002
  done
  return 1
}
run_app() { # round
  local home="$work/run$1" profile pid
  mkdir -p "$home/home" "$home/data" "$home/config" "$home/run"
  chmod 700 "$home/run"
  profile="$home/data/Vesk/startup_profile.txt"
  local spawned
  spawned=$(now_ns)
  HOME="$home/home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run" \
    "$build/vesk" >/dev/null 2>&1 &
  pid=$!
  wait_for "$profile" frontend_interactive "$spawned" >"$home/app_spawn" || true
  cat "$home/app_spawn" >>"$work/app_spawn"
  for _ in $(seq 600); do
    if [ -f "$profile" ] && grep -q frontend_interactive "$profile" && grep -q webview_dom_loaded "$profile"; then break; fi
    sleep 0.05
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  mark webview_dom_loaded "$profile" >>"$work/app_loaded"
  mark frontend_interactive "$profile" >>"$work/app_ready"
}
run_floor() { # round
  local home="$work/run$1" floor_pid line spawned
  # The same kind of fresh home as the application's.
  mkdir -p "$home/floor/home" "$home/floor/data" "$home/floor/config" "$home/floor/run"
  chmod 700 "$home/floor/run"
  spawned=$(now_ns)
  HOME="$home/floor/home" XDG_DATA_HOME="$home/floor/data" XDG_CONFIG_HOME="$home/floor/config" \
    XDG_RUNTIME_DIR="$home/floor/run" \
    "$build/bench/minimal_webengine_window" "$build/ui-react/dist" >"$home/floor.out" 2>/dev/null &
  floor_pid=$!
  wait_for "$home/floor.out" interactive_ms "$spawned" >"$home/floor_spawn" || true
  cat "$home/floor_spawn" >>"$work/floor_spawn"
  wait "$floor_pid" 2>/dev/null || true
  line="$(cat "$home/floor.out")"
  echo "$line" | sed -n 's/.*dom_loaded_ms=\([0-9.]*\).*/\1/p' >>"$work/floor_loaded"
  echo "$line" | sed -n 's/.*interactive_ms=\([0-9.]*\).*/\1/p' >>"$work/floor_ready"
}
# Rounds in turns, the side that goes first changing each round; each round
# prints its load and its ratio from the spawn.
: >"$work/ratios"
for i in $(seq "$runs"); do
  load="$(cut -d' ' -f1 /proc/loadavg)"
  if [ $((i % 2)) -eq 1 ]; then run_app "$i"; run_floor "$i"; else run_floor "$i"; run_app "$i"; fi
  app_ms="$(cat "$work/run$i/app_spawn")"; floor_ms="$(cat "$work/run$i/floor_spawn")"
  if [ -n "$app_ms" ] && [ -n "$floor_ms" ]; then
    ratio="$(awk "BEGIN { printf \"%.3f\", $app_ms / $floor_ms }")"
    echo "$ratio" >>"$work/ratios"
    printf "  round %s (load %s): vesk %s ms, bare window %s ms, ratio %s\n" "$i" "$load" "$app_ms" "$floor_ms" "$ratio"
  fi
done

printf "start-up over %s runs (ms, medians; the first two rows from main())\n" "$runs"
printf "  %-34s %10s %10s\n" "" "vesk" "bare window"
printf "  %-34s %10s %10s\n" "page loaded (webview_dom_loaded)" "$(median <"$work/app_loaded")" "$(median <"$work/floor_loaded")"
printf "  %-34s %10s %10s\n" "interactive (frontend_interactive)" "$(median <"$work/app_ready")" "$(median <"$work/floor_ready")"
printf "  %-34s %10s %10s\n" "interactive, from the spawn" "$(median <"$work/app_spawn")" "$(median <"$work/floor_spawn")"
sort -n "$work/ratios" >"$work/ratios_sorted"
ratio_median="$(awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }' "$work/ratios_sorted")"
printf "  ratio from the spawn, per round: median %s, range %s-%s\n" "$ratio_median" \
  "$(head -n 1 "$work/ratios_sorted")" "$(tail -n 1 "$work/ratios_sorted")"
