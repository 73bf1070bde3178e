#!/usr/bin/env bash
# Memory of vesk once its page is usable, against a bare Qt WebEngine window
# loading the same page: the proportional set size (PSS, from
# /proc/<pid>/smaps_rollup) summed over each process tree (the program and
# its web engine processes), SETTLE_MS (default 3000) after the page became
# interactive. Medians of RUNS starts (default 5), each in a fresh home. A
# PAGE folder (default: the build's) is what the bare window loads. Uses the
# display in DISPLAY, else offscreen.
#
# A tree is every descendant of the program and every process whose
# environment carries the run's BENCH_MEMORY_RUN mark (a helper that left the
# tree, its parent gone, still counts); VERBOSE=1 lists them with their PSS.
#
# PSS divides each shared page among every process of the machine that maps
# it: on a shared machine, other programs running the same web engine move
# it by tens of MiB from one start to the next. The private memory of the
# trees (pages no other process maps: Private_Clean + Private_Dirty) is
# printed beside it; it moves too, by up to 45 MiB a tree: the web engine's
# library pages that a tree reads count as private while no other process of
# the machine maps them, as shared while one does. The written memory
# (Private_Dirty: heaps, stacks, the pages a tree wrote) is the part that
# what else runs does not move.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
runs="${RUNS:-5}"
build="${BUILD_DIR:-build}"
settle="${SETTLE_MS:-3000}"
page="${PAGE:-$build/ui-react/dist}"
export QTWEBENGINE_DISABLE_SANDBOX=1
[ -n "${DISPLAY:-}" ] || export QT_QPA_PLATFORM=offscreen
# Both run with the same engine flags: the application keeps a value it
# finds, and on a machine without a render node (emulated graphics) it would
# turn the GPU off itself, while the bare window would start a GPU process.
if [ -z "${QTWEBENGINE_CHROMIUM_FLAGS+x}" ]; then
  if ls /sys/class/drm/renderD* >/dev/null 2>&1; then export QTWEBENGINE_CHROMIUM_FLAGS=""
  else export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu"; fi
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

descendants() { # pid -> the pid and all its descendants
  local p=$1
  echo "$p"
  for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do descendants "$c"; done
}
marked() { # mark -> every process whose environment holds BENCH_MEMORY_RUN=<mark>
  local e p
  for e in /proc/[0-9]*/environ; do
    p=${e#/proc/}; p=${p%/environ}
    grep -qz "^BENCH_MEMORY_RUN=$1\$" "$e" 2>/dev/null && echo "$p"
  done
}
tree_pids() { # pid mark -> the tree: its descendants and any process of the run that left it
  { descendants "$1"; marked "$2"; } | sort -un
}
tree_kb() { # pid mark -> "PSS USS DIRTY COUNT" of the tree, in KiB
  local pss=0 uss=0 dirty=0 count=0 p_pss p_uss p_dirty
  for p in $(tree_pids "$1" "$2"); do
    read -r p_pss p_uss p_dirty <<<"$(awk '/^Pss:/ { pss = $2 } /^Private_(Clean|Dirty):/ { uss += $2 }
      /^Private_Dirty:/ { dirty = $2 } END { print pss + 0, uss + 0, dirty + 0 }' \
      /proc/"$p"/smaps_rollup 2>/dev/null || echo "0 0 0")"
    pss=$((pss + p_pss))
    uss=$((uss + p_uss))
    dirty=$((dirty + p_dirty))
    count=$((count + 1))
    [ -z "${VERBOSE:-}" ] || echo "    $p $p_pss KiB PSS, $p_uss private, $p_dirty written: $(tr '\0' ' ' </proc/"$p"/cmdline 2>/dev/null | cut -c1-100)" >&2
  done
  echo "$pss $uss $dirty $count"
}
# The last round's ratio of two files; none when either side could not be read (0).
per_round() { awk -v a="$(tail -n 1 "$1")" -v f="$(tail -n 1 "$2")" 'BEGIN { if (a > 0 && f > 0) printf "%.3f\n", a / f }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.0f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/app"; : >"$work/floor"; : >"$work/app_uss"; : >"$work/floor_uss"; : >"$work/app_n"; : >"$work/floor_n"
: >"$work/app_dirty"; : >"$work/floor_dirty"
for i in $(seq "$runs"); do
  home="$work/run$i"
  mkdir -p "$home/home" "$home/data" "$home/config" "$home/run"
  chmod 700 "$home/run"
  HOME="$home/home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run" \
    BENCH_MEMORY_RUN="app$$-$i" "$build/vesk" >/dev/null 2>&1 &
  pid=$!
  profile="$home/data/Vesk/startup_profile.txt"
  for _ in $(seq 600); do
    [ -f "$profile" ] && grep -q frontend_interactive "$profile" && break
    sleep 0.05
  done
  sleep "$(awk "BEGIN { print $settle / 1000 }")"
  read -r pss uss dirty n <<<"$(tree_kb "$pid" "app$$-$i")"
  echo "$pss" >>"$work/app"; echo "$uss" >>"$work/app_uss"; echo "$dirty" >>"$work/app_dirty"; echo "$n" >>"$work/app_n"
  printf "  run %s (load %s): vesk %.1f MiB PSS, %.1f private, %.1f written, %s processes\n" "$i" \
    "$(cut -d' ' -f1 /proc/loadavg)" "$(awk "BEGIN { print $pss / 1024 }")" "$(awk "BEGIN { print $uss / 1024 }")" \
    "$(awk "BEGIN { print $dirty / 1024 }")" "$n"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true

  # The same kind of fresh home as the application's.
  mkdir -p "$home/floor/home" "$home/floor/data" "$home/floor/config" "$home/floor/run"
  chmod 700 "$home/floor/run"
  HOME="$home/floor/home" XDG_DATA_HOME="$home/floor/data" XDG_CONFIG_HOME="$home/floor/config" \
    XDG_RUNTIME_DIR="$home/floor/run" BENCH_HOLD_MS=$((settle + 5000)) BENCH_MEMORY_RUN="floor$$-$i" \
    "$build/bench/minimal_webengine_window" "$page" >"$work/floor_out" 2>/dev/null &
  pid=$!
  for _ in $(seq 600); do grep -q interactive_ms "$work/floor_out" && break; sleep 0.05; done
  sleep "$(awk "BEGIN { print $settle / 1000 }")"
  read -r pss uss dirty n <<<"$(tree_kb "$pid" "floor$$-$i")"
  echo "$pss" >>"$work/floor"; echo "$uss" >>"$work/floor_uss"; echo "$dirty" >>"$work/floor_dirty"; echo "$n" >>"$work/floor_n"
  printf "  run %s (load %s): bare window %.1f MiB PSS, %.1f private, %.1f written, %s processes\n" "$i" \
    "$(cut -d' ' -f1 /proc/loadavg)" "$(awk "BEGIN { print $pss / 1024 }")" "$(awk "BEGIN { print $uss / 1024 }")" \
    "$(awk "BEGIN { print $dirty / 1024 }")" "$n"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  per_round "$work/app" "$work/floor" >>"$work/ratio_pss"
  per_round "$work/app_uss" "$work/floor_uss" >>"$work/ratio_uss"
  per_round "$work/app_dirty" "$work/floor_dirty" >>"$work/ratio_dirty"
done

printf "memory of the process tree over %s runs (MiB, medians, %s ms after interactive)\n" "$runs" "$settle"
row() { # label, files of ours and the floor
  local app floor
  app=$(median <"$1"); floor=$(median <"$2")
  printf "  %-8s vesk %.1f   bare window %.1f   ratio %.3f\n" "$3" "$(awk "BEGIN { print $app / 1024 }")" \
    "$(awk "BEGIN { print $floor / 1024 }")" "$(awk "BEGIN { print $app / $floor }")"
}
row "$work/app" "$work/floor" PSS
row "$work/app_uss" "$work/floor_uss" private
row "$work/app_dirty" "$work/floor_dirty" written
printf "  processes counted: vesk %s, bare window %s (medians)\n" "$(median <"$work/app_n")" "$(median <"$work/floor_n")"
range() { sort -n "$1" | awk '{ v[NR] = $1 } END { printf "median %s, range %s-%s", (NR % 2 ? v[(NR + 1) / 2] : sprintf("%.3f", (v[NR / 2] + v[NR / 2 + 1]) / 2)), v[1], v[NR] }'; }
printf "  ratio per round: PSS %s; private %s; written %s\n" "$(range "$work/ratio_pss")" "$(range "$work/ratio_uss")" \
  "$(range "$work/ratio_dirty")"
