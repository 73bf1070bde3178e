#!/usr/bin/env bash
# The native player against the mpv command-line player on the same 1080p
# clip and display: time from opening to the first picture on screen, and
# the CPU used while playing for 10 s. Ours is player_playback (libmpv's
# render API into our video widget, a 1280x720 window); mpv's is
# "mpv --vo=gpu" in a 1280x720 window. The opening is compared as a user
# meets it: ours from the player's opening in the running program, in a
# window of the application's kind showing a page (player_playback --open:
# video layer, engine, first picture), mpv's from its launch (which holds
# its library loading and OpenGL start as ours does). Ours from its launch
# is shown too, but that also holds the program's own start-up (Qt, the web
# engine, the window), which bench/startup.sh measures. Both decode in software (hwdec=no)
# with a null audio output; mpv is told to accept a software OpenGL (Mesa
# llvmpipe), which it refuses by default. Then the two shares of ours: the
# window's composition alone, and mpv drawing the box our engine draws.
# Last, the Player tab of the real program playing and paused against mpv
# playing and "mpv --pause" (player_tab_cpu).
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

flagged=0
open_ratios=()
rounds=${ROUNDS:-3}  # ROUNDS=0: only the Player tab below
for round in $(seq 1 "$rounds"); do
  echo "-- round $round"
  run "vesk player" "$dir/out" "first_frame_ms=" "$bench" "$clip" $((seconds + 2))
  grep -a "first_frame_ms=\|frames=" "$dir/out" | sed 's/^/   vesk player: /'
  cp "$dir/out" "$dir/ours_out"
  "$bench" --open "$clip" >"$dir/open_out" 2>/dev/null || echo "   vesk player --open: failed"
  ours_open=$(sed -n 's/.*open_to_first_frame_ms=\([0-9.]*\).*/\1/p' "$dir/open_out" | head -1)
  rm -f "$dir/mpv.log"
  run "mpv --vo=gpu" "$dir/mpv.log" "first video frame after restart shown" \
    mpv --no-config --vo=gpu --gpu-sw=yes --ao=null --hwdec=no --geometry=1280x720+0+0 --length=$((seconds + 2)) \
    --log-file="$dir/mpv.log" --script="$dir/frames.lua" "$clip"
  grep -a "first video frame after restart shown" "$dir/mpv.log" | sed -E 's/^\[ *([0-9.]+)\].*/   mpv --vo=gpu: first picture at \1 s of its own clock/'
  grep -a "mpv_frames" "$dir/err" | sed 's/^mpv_frames /   mpv --vo=gpu: whole run: /'
  ratio=$(awk -v a="$ours_open" -v b="$last_first" 'BEGIN { printf "%.3f", a / b }')
  open_ratios+=("$ratio")
  echo "   opening to first picture: ours ${ours_open} ms (from the opening), mpv ${last_first} ms (from its launch): ours/mpv ${ratio}"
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
  echo "player_vs_mpv: opening to first picture, ours/mpv over ${rounds} rounds: median $(printf '%s\n' "${open_ratios[@]}" | \
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')"
fi

# The Player tab as a user meets it: the real program (page, web engine and
# player) playing the clip, then paused on it, against mpv playing and
# "mpv --pause" in a window of the page's size. A paused picture must cost
# close to nothing: at most twice mpv's paused CPU plus 2 % of a core.
tab=build/bench/player_tab_cpu
if [ -x "$tab" ]; then
  "$tab" "$clip" "$seconds" >"$dir/tab_out" 2>"$dir/tab_err" || { echo "player tab: failed"; cat "$dir/tab_err"; exit 1; }
  size=$(sed -n 's/^window=//p' "$dir/tab_out")
  playing=$(sed -n 's/^playing_cpu_percent=//p' "$dir/tab_out")
  paused=$(sed -n 's/^paused_cpu_percent=//p' "$dir/tab_out")
  echo "vesk Player tab (${size}): playing ${playing} % of a core, paused ${paused} %"
  mpv_cpu() {  # mpv_cpu <extra option>: CPU share of mpv over $seconds s, from its second second on
    mpv --no-config --vo=gpu --gpu-sw=yes --ao=null --hwdec=no --geometry="${size}+0+0" --length=$((seconds + 3)) \
      "$@" "$clip" >/dev/null 2>&1 &
    local pid=$! c0 c1 t0 t1
    sleep 1.5
    c0=$(cpu_ticks "$pid"); t0=$(date +%s%N)
    sleep "$seconds"
    c1=$(cpu_ticks "$pid"); t1=$(date +%s%N)
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
    awk -v c="$((c1 - c0))" -v hz="$ticks" -v ns="$((t1 - t0))" 'BEGIN { printf "%.1f", 100 * c / hz / (ns / 1e9) }'
  }
  mpv_playing=$(mpv_cpu)
  mpv_paused=$(mpv_cpu --pause)
  echo "mpv --vo=gpu (${size}): playing ${mpv_playing} % of a core, paused (--pause) ${mpv_paused} %"
  awk -v ours="$paused" -v theirs="$mpv_paused" 'BEGIN {
    limit = 2 * theirs + 2
    printf "paused: ours %.1f %%, limit %.1f %% (2 x mpv --pause + 2 %%): %s\n", ours, limit, ours <= limit ? "PASS" : "FAIL"
    exit ours <= limit ? 0 : 1 }'
else
  echo "player tab: skipped ($tab missing: a build with the tests)"
fi
