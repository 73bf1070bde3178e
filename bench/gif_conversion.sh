#!/usr/bin/env bash
# The plain GIF conversion of a 10 s 720p clip at 480 px and 15 fps
# (gif_conversion_bench) against the same done by hand: ffmpeg palettegen,
# ffmpeg paletteuse, then gifsicle at the same level (OPTIMIZE, -O3 by
# default, given to both). ROUNDS (default 5) rounds in turns
# (bench/in_turns.sh), each with its load; then the median and range of each
# side's wall time and of the ratio, and each output's size and SSIM against
# the source scaled to the same size and rate. Run from the repository root
# after a build (scripts/bench.sh does both).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source bench/in_turns.sh
bench=build/bench/gif_conversion_bench
[ -x "$bench" ] || { echo "gif_conversion: build first ($bench missing)"; exit 1; }
rounds=${ROUNDS:-5}
level=${OPTIMIZE:--O3}
dir=$(mktemp -d "${TMPDIR:-/tmp}/vesk-gif-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT

clip="$dir/clip.mp4"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=s=1280x720:r=30:d=10" -pix_fmt yuv420p \
  -c:v libx264 -preset veryfast -crf 18 "$clip"
chain="fps=15,scale=-1:480:flags=lanczos"

# The conversion's own wall time, as the program measures it (not its start).
ours() {
  VESK_BENCH_GIF_CLIP="$clip" VESK_BENCH_GIF_OUT="$dir/ours.gif" VESK_BENCH_GIF_OPTIMIZE="$level" "$bench" \
    --benchmark_format=json 2>/dev/null |
    python3 -c 'import json, sys; print(round(json.load(sys.stdin)["benchmarks"][0]["real_time"]))'
}
by_hand() {
  ffmpeg -hide_banner -loglevel error -y -i "$clip" -vf "$chain,palettegen" "$dir/palette.png"
  ffmpeg -hide_banner -loglevel error -y -i "$clip" -i "$dir/palette.png" -lavfi "$chain[x];[x][1:v]paletteuse" \
    "$dir/hand_raw.gif"
  gifsicle "$level" "$dir/hand_raw.gif" -o "$dir/hand.gif"
}

row="plain GIF, 10 s 720p -> 480 px 15 fps, gifsicle $level"
all_ours="" all_hand="" loads=""
for round in $(seq 1 "$rounds"); do
  load=$(load_now)
  if [ $((round % 2)) -eq 1 ]; then a=$(ours); b=$(ms_of by_hand); first=vesk; else
    b=$(ms_of by_hand); a=$(ours); first=anchor; fi
  all_ours+=" $a" all_hand+=" $b" loads+=" $load"
  echo "$row round $round (load $load, $first first): vesk $a ms, by hand $b ms"
done
turns_summary "$row" "$all_ours" "$all_hand" "$loads"

ssim() {
  ffmpeg -hide_banner -nostats -i "$1" -i "$clip" -lavfi \
    "[0:v]format=yuv444p[a];[1:v]$chain,format=yuv444p[b];[a][b]ssim" -f null - 2>&1 |
    sed -n 's/.*All:\([0-9.]*\).*/\1/p' | tail -1
}
printf '%-34s %12s %8s\n' "output" "bytes" "SSIM"
printf '%-34s %12s %8s\n' "vesk (run_gif_conversion)" "$(stat -c %s "$dir/ours.gif")" "$(ssim "$dir/ours.gif")"
printf '%-34s %12s %8s\n' "by hand (palette + gifsicle $level)" "$(stat -c %s "$dir/hand.gif")" \
  "$(ssim "$dir/hand.gif")"
