#!/usr/bin/env bash
# The native player against the mpv command-line player on the same 1080p
# clip and display.
# 1. The opening as a user meets it, against an mpv already running: Open
#    pressed in the running program's Player tab, to the page hearing that
#    the picture is shown, against "mpv --idle --force-window" given a
#    "loadfile" over its IPC socket, to the first frame its log says it
#    showed; the two in turns, OPEN_ROUNDS rounds (player_tab_open). mpv
#    decodes as ours does (hwdec=auto-safe) and picks its audio output as
#    ours does; both draw with OpenGL (mpv told to accept Mesa's software
#    one, which it refuses by default).
# 2. Playing, ROUNDS rounds: player_playback (libmpv's render API into our
#    video widget in a 1280x720 window) against "mpv --vo=gpu" in a 1280x720
#    window, both decoding in software (hwdec=no) with a null audio output:
#    the time from each program's launch to its first picture (ours also
#    holds Qt's start, which bench/startup.sh measures) and the CPU while
#    playing for 10 s; then the two shares of ours: the window's composition
#    alone, and mpv drawing the box our engine draws.
# 3. The Player tab of the real program paused, TAB_ROUNDS rounds in turns
#    with "mpv --pause" (player_tab_cpu): paused with the page's button, by a
#    backend player_command, and stopped at the end of the file, each against
#    at most twice mpv's paused CPU plus 2 % of a core.
# The rows of the performance table: ROUNDS=0 DISPLAY=:NN bash bench/player_vs_mpv.sh
# Needs a display: run under the same Xvfb as the GUI tests (DISPLAY=:NN),
# from the repository root after a build.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bench=build/bench/player_playback
[ -x "$bench" ] || { echo "player_vs_mpv: build first ($bench missing)"; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "player_vs_mpv: skipped, no display (set DISPLAY, e.g. to the tests' Xvfb)"; exit 0; }
command -v mpv >/dev/null || { echo "player_vs_mpv: the mpv package is missing (scripts/setup.sh)"; exit 1; }
seconds=10
dir=$(mktemp -d "${TMPDIR:-/tmp}/vesk-player-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT

clip="$dir/clip1080.mp4"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=s=1920x1080:r=30:d=20" -f lavfi -i "sine=f=440:d=20" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -t 20 "$clip"
echo "player_vs_mpv: 1920x1080 30 fps H.264 clip, display $DISPLAY"

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# run <label> <file showing the first picture> <pattern> <command...>: prints
# the wall time from the launch to the first picture and the CPU share (of
# one core) over the following $seconds s.
run() {
  local label=$1 watch=$2 pattern=$3
  shift 3
  local start pid first c0 t0 c1 t1
  start=$(date +%s%N)
  "$@" >"$dir/out" 2>"$dir/err" &
  pid=$!
  until grep -qa "$pattern" "$watch" 2>/dev/null; do
    kill -0 "$pid" 2>/dev/null || { echo "$label: ended early"; cat "$dir/err"; return 1; }
    sleep 0.002
  done
  first=$(( ($(date +%s%N) - start) / 1000000 ))
  last_first=$first
  c0=$(cpu_ticks "$pid"); t0=$(date +%s%N)
  sleep "$seconds"
  c1=$(cpu_ticks "$pid"); t1=$(date +%s%N)
  wait "$pid" || true
  awk -v l="$label" -v f="$first" -v c="$((c1 - c0))" -v hz="$ticks" -v ns="$((t1 - t0))" \
    'BEGIN { printf "%s: launch to first picture %d ms, CPU while playing %.1f %% of a core\n", l, f, 100 * c / hz / (ns / 1e9) }'
}

# Frames mpv showed and dropped, from its own properties: CPU figures compare
# only when both players show about as many frames (under load, a player that
# drops more frames spends less).
cat >"$dir/frames.lua" <<'EOF'
local last = ""
mp.add_periodic_timer(0.25, function()
  local decoded = mp.get_property_number("estimated-frame-number")
  if decoded then
    local dropped = mp.get_property_number("frame-drop-count") or 0
    last = string.format("frames=%d dropped=%d", decoded - dropped, dropped)
  end
end)
mp.register_event("shutdown", function() io.stderr:write("mpv_frames " .. last .. "\n") end)
EOF

# same_frames <ours> <mpv>: the CPU of a round compares only when both players
# showed the same frames within 2 %; a round outside that is flagged.
same_frames() {
  local ours=${1:-0} theirs=${2:-0}
  if [ "$ours" -le 0 ] || [ "$theirs" -le 0 ]; then
    echo "   frames: ours ${ours}, mpv ${theirs}: a count is missing, round FLAGGED (CPU not comparable)"
    return 1
  fi
  local diff=$((ours > theirs ? ours - theirs : theirs - ours))
  if [ $((diff * 100)) -gt $((2 * theirs)) ]; then
    echo "   frames: ours ${ours}, mpv ${theirs}: differ by more than 2 %, round FLAGGED (CPU not comparable)"
    return 1
  fi
  echo "   frames: ours ${ours}, mpv ${theirs}: within 2 %, the round compares"
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
opener=build/bench/player_tab_open
[ -x "$opener" ] || { echo "player_vs_mpv: build first ($opener missing: a build with the tests)"; exit 1; }
echo "-- opening in the running Player tab against a running mpv, ${OPEN_ROUNDS:-7} rounds in turns"
"$opener" "$clip" "${OPEN_ROUNDS:-7}" >"$dir/open_rounds" 2>"$dir/open_err" || { echo "opening: failed"; tail -5 "$dir/open_err"; exit 1; }
sed 's/^/   /' "$dir/open_rounds"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

flagged=0
launch_ratios=()
rounds=${ROUNDS:-3}  # ROUNDS=0: no playing rounds
for round in $(seq 1 "$rounds"); do
  echo "-- round $round"
  run "vesk player" "$dir/out" "first_frame_ms=" "$bench" "$clip" $((seconds + 2))
  ours_launch=$last_first
  grep -a "first_frame_ms=\|frames=" "$dir/out" | sed 's/^/   vesk player: /'
  cp "$dir/out" "$dir/ours_out"
  rm -f "$dir/mpv.log"
  run "mpv --vo=gpu" "$dir/mpv.log" "first video frame after restart shown" \
    mpv --no-config --vo=gpu --gpu-sw=yes --ao=null --hwdec=no --geometry=1280x720+0+0 --length=$((seconds + 2)) \
    --log-file="$dir/mpv.log" --script="$dir/frames.lua" "$clip"
  grep -a "first video frame after restart shown" "$dir/mpv.log" | sed -E 's/^\[ *([0-9.]+)\].*/   mpv --vo=gpu: first picture at \1 s of its own clock/'
  grep -a "mpv_frames" "$dir/err" | sed 's/^mpv_frames /   mpv --vo=gpu: whole run: /'
  ratio=$(awk -v a="$ours_launch" -v b="$last_first" 'BEGIN { printf "%.3f", a / b }')
  launch_ratios+=("$ratio")
  echo "   launch to first picture: ours ${ours_launch} ms, mpv ${last_first} ms (each from its launch): ours/mpv ${ratio}"
  same_frames "$(sed -n 's/^frames=\([0-9]*\).*/\1/p' "$dir/ours_out" | tail -1)" \
    "$(sed -n 's/^mpv_frames frames=\([0-9]*\).*/\1/p' "$dir/err" | tail -1)" || flagged=$((flagged + 1))
  # Where our CPU goes: the window's composition alone (the video widget
  # repainted at the clip's rate with no engine), and mpv drawing the box our
  # engine draws (the largest of the hole's proportion: the whole screen).
  run "  of which the layer alone" "$dir/out" "first_frame_ms=" "$bench" --compose-only $((seconds + 2))
  rm -f "$dir/mpv.log"
  run "  mpv --vo=gpu at the box's size (1920x1080)" "$dir/mpv.log" "first video frame after restart shown" \
    mpv --no-config --vo=gpu --gpu-sw=yes --ao=null --hwdec=no --geometry=1920x1080+0+0 --length=$((seconds + 2)) \
    --log-file="$dir/mpv.log" "$clip"
done
echo "player_vs_mpv: ${flagged} of ${rounds} rounds flagged for differing frame counts"
if [ "$rounds" -gt 0 ]; then
  echo "player_vs_mpv: launch to first picture, ours/mpv over ${rounds} rounds: median $(printf '%s\n' "${launch_ratios[@]}" | \
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')"
fi

# The Player tab as a user meets it: the real program (page, web engine and
# player) playing the clip, then paused on it three ways, against mpv playing
# and "mpv --pause" in a window of the page's size, TAB_ROUNDS rounds in
# turns. A paused picture must cost close to nothing: at most twice mpv's
# paused CPU plus 2 % of a core, however the pause came.
tab=build/bench/player_tab_cpu
[ -x "$tab" ] || { echo "player tab: skipped ($tab missing: a build with the tests)"; exit 0; }
tab_seconds=${TAB_SECONDS:-5}
mpv_cpu() {  # mpv_cpu <size> <extra option>: CPU share of mpv over $tab_seconds s, from its second second on
  local size=$1
  shift
  mpv --no-config --vo=gpu --gpu-sw=yes --hwdec=auto-safe --geometry="${size}+0+0" --length=$((tab_seconds + 3)) \
    "$@" "$clip" >/dev/null 2>&1 &
  local pid=$! c0 c1 t0 t1
  sleep 1.5
  c0=$(cpu_ticks "$pid"); t0=$(date +%s%N)
  sleep "$tab_seconds"
  c1=$(cpu_ticks "$pid"); t1=$(date +%s%N)
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
  awk -v c="$((c1 - c0))" -v hz="$ticks" -v ns="$((t1 - t0))" 'BEGIN { printf "%.1f", 100 * c / hz / (ns / 1e9) }'
}
: >"$dir/tab_rows"
for round in $(seq 1 "${TAB_ROUNDS:-5}"); do
  "$tab" "$clip" "$tab_seconds" >"$dir/tab_out" 2>"$dir/tab_err" || { echo "player tab: failed"; tail -5 "$dir/tab_err"; exit 1; }
  size=$(sed -n 's/^window=//p' "$dir/tab_out")
  value() { sed -n "s/^$1=//p" "$dir/tab_out"; }
  mpv_playing=$(mpv_cpu "$size")
  mpv_paused=$(mpv_cpu "$size" --pause)
  echo "$(value playing_cpu_percent) $(value paused_cpu_percent) $(value command_paused_cpu_percent) $(value end_paused_cpu_percent) $mpv_playing $mpv_paused" >>"$dir/tab_rows"
  echo "-- tab round $round (${size}, load $(cut -d' ' -f1 /proc/loadavg)): vesk playing $(value playing_cpu_percent) %, paused: button $(value paused_cpu_percent) %, command $(value command_paused_cpu_percent) %, end of file $(value end_paused_cpu_percent) %; mpv playing ${mpv_playing} %, --pause ${mpv_paused} %"
done
# stats <column>: "median (lowest-highest)" of a column of the rounds.
stats() {
  cut -d' ' -f"$1" "$dir/tab_rows" | sort -g | awk '{ v[NR] = $1 } END {
    printf "%.1f (%.1f-%.1f)", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, v[1], v[NR] }'
}
median_of() { stats "$1" | cut -d' ' -f1; }
echo "Player tab playing: vesk $(stats 1) % of a core, mpv $(stats 5) %"
limit=$(awk -v m="$(median_of 6)" 'BEGIN { printf "%.1f", 2 * m + 2 }')
failed=0
column=2
for how in "paused with the page's button" "paused by player_command" "stopped at the end of the file"; do
  verdict=$(awk -v o="$(median_of $column)" -v l="$limit" 'BEGIN { print (o <= l) ? "PASS" : "FAIL" }')
  [ "$verdict" = PASS ] || failed=1
  echo "Player tab ${how}: vesk $(stats $column) %, mpv --pause $(stats 6) %, limit ${limit} % (2 x mpv + 2 %): ${verdict}"
  column=$((column + 1))
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$failed"
