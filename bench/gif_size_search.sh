#!/usr/bin/env bash
# The size-target search (gif_size_search_bench) beside two ways of fitting a
# GIF under a limit by hand, on three 10 s 720p clips (a calm one, a
# high-motion one, a screen-like one), at 480 px and 15 fps with a 1 MB
# limit, all three starting from that same tier:
#   (a) the search;
#   (b) bisection of gifsicle --lossy over 0..200 on one render at the tier asked;
#   (c) a naive ladder: render and gifsicle -O2, halving the frame rate, then
#       the height, in turn, until it fits.
# Columns, counted the same way for all three:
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
# Run from the repository root after a build. LIMIT_MB, HEIGHT and FPS
# override the defaults.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bench=build/bench/gif_size_search_bench
[ -x "$bench" ] || { echo "gif_size_search: build first ($bench missing)"; exit 1; }
limit_mb=${LIMIT_MB:-1}
height=${HEIGHT:-480}
fps=${FPS:-15}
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

ms_now() { date +%s%N; }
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
row() { printf '%-7s %-30s %8s %9s %6s %8s %9s %9s %4s %8s\n' "$@"; }

row clip method renders gifsicle waits "wall ms" "render ms" bytes met SSIM
for name in calm motion screen; do
  clip="$dir/$name.mp4"

  # (a) the search
  out="$dir/$name-a.gif"
  json=$(VESK_BENCH_GIF_CLIP="$clip" VESK_BENCH_GIF_OUT="$out" VESK_BENCH_GIF_LIMIT_MB="$limit_mb" \
    VESK_BENCH_GIF_HEIGHT="$height" VESK_BENCH_GIF_FPS="$fps" "$bench" --benchmark_format=json 2>/dev/null)
  read -r ms renders trials waits render_ms ok <<<"$(python3 -c 'import json, sys
b = json.load(sys.stdin)["benchmarks"][0]
cut = int(b["renders_cut"])
print(round(b["real_time"]), str(int(b["renders"])) + ("+" + str(cut) + "cut" if cut else ""),
      str(int(b["trials"])) + "(" + str(int(b["trials_stopped"])) + ")", int(b["waits"]),
      round(b["render_s"] * 1000), "yes" if b["met"] else "no")' <<<"$json")"
  # A limit out of reach delivers nothing: no size, no SSIM.
  if [ "$ok" = yes ]; then
    row "$name" "(a) size search" "$renders" "$trials" "$waits" "$ms" "$render_ms" "$(size "$out")" yes "$(ssim "$out" "$clip")"
  else
    row "$name" "(a) size search" "$renders" "$trials" "$waits" "$ms" "$render_ms" - no -
  fi

  # (b) bisection of --lossy at the tier asked
  start=$(ms_now)
  render "$clip" "$fps" "$height" "$dir/base.gif"
  render_ms=$((($(ms_now) - start) / 1000000))
  lo=0; hi=200; n=0; best=""
  try() {  # one gifsicle run at lossy $1; keeps the smallest fitting and the latest miss
    gifsicle -O2 --lossy="$1" "$dir/base.gif" -o "$dir/try.gif"; n=$((n + 1))
    if [ "$(size "$dir/try.gif")" -le "$limit_bytes" ]; then best=$1; cp "$dir/try.gif" "$dir/$name-b.gif"; return 0; fi
    cp "$dir/try.gif" "$dir/$name-b-miss.gif"; return 1
  }
  while [ $((hi - lo)) -gt 1 ]; do
    mid=$(((lo + hi) / 2))
    if try "$mid"; then hi=$mid; else lo=$mid; fi
  done
  [ -n "$best" ] || try 200 || true
  ms=$((($(ms_now) - start) / 1000000))
  b="$dir/$name-b.gif"; [ -n "$best" ] || b="$dir/$name-b-miss.gif"
  row "$name" "(b) lossy bisection" 1 "$n" $((n + 1)) "$ms" "$render_ms" "$(size "$b")" "$(met "$(size "$b")")" \
    "$(ssim "$b" "$clip")"

  # (c) naive ladder: halve the frame rate, then the height, in turn
  start=$(ms_now)
  f=$fps; h=$height; n=0; turn=fps; render_ms=0
  while :; do
    r0=$(ms_now)
    render "$clip" "$f" "$h" "$dir/raw.gif"
    render_ms=$((render_ms + ($(ms_now) - r0) / 1000000))
    gifsicle -O2 "$dir/raw.gif" -o "$dir/$name-c.gif"; n=$((n + 1))
    [ "$(size "$dir/$name-c.gif")" -le "$limit_bytes" ] && break
    [ "$n" -ge 10 ] && break
    if [ "$turn" = fps ]; then f=$(((f + 1) / 2)); turn=height; else h=$(((h / 2 + 1) / 2 * 2)); turn=fps; fi
  done
  ms=$((($(ms_now) - start) / 1000000))
  c="$dir/$name-c.gif"
  row "$name" "(c) halving ladder (${f}fps ${h}p)" "$n" "$n" $((2 * n)) "$ms" "$render_ms" "$(size "$c")" \
    "$(met "$(size "$c")")" "$(ssim "$c" "$clip")"
done
