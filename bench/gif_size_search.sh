#!/usr/bin/env bash
# The size-target search (gif_size_search_bench) against fitting a GIF under
# a limit by hand, on three 10 s 720p clips (a calm one, a high-motion one, a
# screen-like one), at 480 px and 15 fps with a 1 MB limit, all starting
# from that same tier:
#   (a) the search;
#   (b) by hand: ffmpeg palettegen and paletteuse once at the tier asked,
#       then gifsicle -O3 --lossy bisected over 0..200 on that render;
#   (c) with LADDER=1 only, a naive ladder: render and gifsicle -O3, halving
#       the frame rate, then the height, in turn, until it fits.
# (a) and (b) run ROUNDS (default 5) rounds in turns per clip (bench/
# in_turns.sh), each round with its load; each clip ends with the median
# and range of both wall times and of the ratio (a) / (b), and the rows of
# its last round. Columns of the rows, counted the same way for all:
#   renders   base renders run to their end (+ those stopped early as out
#             of reach, the search only);
#   gifsicle  gifsicle processes started (in brackets: those killed as
#             useless while running, the search only);
#   waits     steps the user waits for one after another: each render, each
#             lone gifsicle run, each batch of side-by-side gifsicle runs;
#   wall ms   the whole conversion; render ms: the part spent in renders;
#   bytes, met, SSIM of the GIF against the source scaled to 854x480 at
#             15 fps (the search delivers nothing when it cannot meet the
#             limit: no size, no SSIM).
# Run from the repository root after a build. LIMIT_MB, HEIGHT, FPS and
# CLIPS (default "calm motion screen") override the defaults.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source bench/in_turns.sh
bench=build/bench/gif_size_search_bench
[ -x "$bench" ] || { echo "gif_size_search: build first ($bench missing)"; exit 1; }
limit_mb=${LIMIT_MB:-1}
height=${HEIGHT:-480}
fps=${FPS:-15}
rounds=${ROUNDS:-5}
clips=${CLIPS:-calm motion screen}
limit_bytes=$(python3 -c "print(int($limit_mb * 1048576))")
dir=$(mktemp -d "${TMPDIR:-/tmp}/vesk-gif-size-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT

gen() { ffmpeg -hide_banner -loglevel error -y "$@"; }
x264=(-pix_fmt yuv420p -c:v libx264 -preset veryfast -crf 18)
gen -f lavfi -i "smptehdbars=s=1280x720:r=30:d=10" -f lavfi -i "color=c=red:s=96x96:r=30:d=10" \
  -filter_complex "[0][1]overlay=x='40*t':y=300" "${x264[@]}" "$dir/calm.mp4"
gen -f lavfi -i "testsrc2=s=1280x720:r=30:d=10" "${x264[@]}" "$dir/motion.mp4"
# A screen recording: a still page of sharp patterns and digits scrolling slowly.
gen -f lavfi -i "testsrc=s=1280x720" -frames:v 1 "$dir/page.png"
gen -loop 1 -framerate 30 -t 10 -i "$dir/page.png" -vf "scroll=v=0.0015" "${x264[@]}" "$dir/screen.mp4"

size() { stat -c %s "$1"; }
chain() { echo "fps=$1,scale=-2:$2:flags=lanczos"; }
render() {  # clip fps height out
  gen -i "$1" -vf "$(chain "$2" "$3"),palettegen=stats_mode=full" -update 1 -frames:v 1 "$dir/palette.png"
  gen -i "$1" -i "$dir/palette.png" -filter_complex "$(chain "$2" "$3")[x];[x][1:v]paletteuse=dither=sierra2_4a" \
    -loop 0 "$4"
}
ssim() {
  ffmpeg -hide_banner -nostats -i "$1" -i "$2" -lavfi \
    "[0:v]scale=854:480:flags=bicubic,fps=15,format=yuv444p[a];[1:v]fps=15,scale=854:480:flags=lanczos,format=yuv444p[b];[a][b]ssim=shortest=1" \
    -f null - 2>&1 | sed -n 's/.*All:\([0-9.]*\).*/\1/p' | tail -1
}
met() { [ "$1" -le "$limit_bytes" ] && echo yes || echo no; }
row() { printf '%-7s %-34s %8s %9s %6s %8s %9s %9s %4s %8s\n' "$@"; }

# (a): sets a_ms, renders, trials, waits, a_render_ms, ok for the clip $clip into $1.
search() {
  local json
  json=$(VESK_BENCH_GIF_CLIP="$clip" VESK_BENCH_GIF_OUT="$1" VESK_BENCH_GIF_LIMIT_MB="$limit_mb" \
    VESK_BENCH_GIF_HEIGHT="$height" VESK_BENCH_GIF_FPS="$fps" "$bench" --benchmark_format=json 2>/dev/null)
  read -r a_ms renders trials waits a_render_ms ok <<<"$(python3 -c 'import json, sys
b = json.load(sys.stdin)["benchmarks"][0]
cut = int(b["renders_cut"])
print(round(b["real_time"]), str(int(b["renders"])) + ("+" + str(cut) + "cut" if cut else ""),
      str(int(b["trials"])) + "(" + str(int(b["trials_stopped"])) + ")", int(b["waits"]),
      round(b["render_s"] * 1000), "yes" if b["met"] else "no")' <<<"$json")"
}
# (b): sets ms, render_ms, n, best for the clip $clip; the GIF goes to
# $dir/$name-b.gif (or, when no level fits, the last miss to -b-miss.gif).
bisect() {
  local start lo hi mid
  start=$(date +%s%N)
  render "$clip" "$fps" "$height" "$dir/base.gif"
  render_ms=$((($(date +%s%N) - start) / 1000000))
  lo=0; hi=200; n=0; best=""
  while [ $((hi - lo)) -gt 1 ]; do
    mid=$(((lo + hi) / 2))
    if try "$mid"; then hi=$mid; else lo=$mid; fi
  done
  [ -n "$best" ] || try 200 || true
  ms=$((($(date +%s%N) - start) / 1000000))
}
try() {  # one gifsicle run at lossy $1; keeps the smallest fitting and the latest miss
  gifsicle -O3 --lossy="$1" "$dir/base.gif" -o "$dir/try.gif"; n=$((n + 1))
  if [ "$(size "$dir/try.gif")" -le "$limit_bytes" ]; then best=$1; cp "$dir/try.gif" "$dir/$name-b.gif"; return 0; fi
  cp "$dir/try.gif" "$dir/$name-b-miss.gif"; return 1
}

for name in $clips; do
  clip="$dir/$name.mp4"
  out="$dir/$name-a.gif"
  all_a="" all_b="" loads=""
  for round in $(seq 1 "$rounds"); do
    load=$(load_now)
    if [ $((round % 2)) -eq 1 ]; then search "$out"; bisect; first=vesk; else bisect; search "$out"; first=anchor; fi
    all_a+=" $a_ms" all_b+=" $ms" loads+=" $load"
    echo "$name round $round (load $load, $first first): vesk $a_ms ms, by hand $ms ms"
  done
  turns_summary "$name: GIF to $limit_mb MB, search against -O3 --lossy bisection" "$all_a" "$all_b" "$loads"
  b="$dir/$name-b.gif"; [ -n "$best" ] || b="$dir/$name-b-miss.gif"
  # The rows of the last round.
  row clip method renders gifsicle waits "wall ms" "render ms" bytes met SSIM
  # A limit out of reach delivers nothing: no size, no SSIM.
  if [ "$ok" = yes ]; then
    row "$name" "(a) size search" "$renders" "$trials" "$waits" "$a_ms" "$a_render_ms" "$(size "$out")" yes \
      "$(ssim "$out" "$clip")"
  else
    row "$name" "(a) size search" "$renders" "$trials" "$waits" "$a_ms" "$a_render_ms" - no -
  fi
  row "$name" "(b) palette + -O3 lossy bisection" 1 "$n" $((n + 1)) "$ms" "$render_ms" "$(size "$b")" \
    "$(met "$(size "$b")")" "$(ssim "$b" "$clip")"

  [ "${LADDER:-0}" = 1 ] || continue
  # (c) naive ladder: halve the frame rate, then the height, in turn
  start=$(date +%s%N)
  f=$fps; h=$height; n=0; turn=fps; render_ms=0
  while :; do
    r0=$(date +%s%N)
    render "$clip" "$f" "$h" "$dir/raw.gif"
    render_ms=$((render_ms + ($(date +%s%N) - r0) / 1000000))
    gifsicle -O3 "$dir/raw.gif" -o "$dir/$name-c.gif"; n=$((n + 1))
    [ "$(size "$dir/$name-c.gif")" -le "$limit_bytes" ] && break
    [ "$n" -ge 10 ] && break
    if [ "$turn" = fps ]; then f=$(((f + 1) / 2)); turn=height; else h=$(((h / 2 + 1) / 2 * 2)); turn=fps; fi
  done
  ms=$((($(date +%s%N) - start) / 1000000))
  c="$dir/$name-c.gif"
  row "$name" "(c) halving ladder (${f}fps ${h}p)" "$n" "$n" $((2 * n)) "$ms" "$render_ms" "$(size "$c")" \
    "$(met "$(size "$c")")" "$(ssim "$c" "$clip")"
done
