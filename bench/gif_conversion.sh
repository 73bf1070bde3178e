#!/usr/bin/env bash
# The plain GIF conversion of a 10 s 720p clip at 480 px and 15 fps
# (gif_conversion_bench) beside the same done by hand: ffmpeg palettegen,
# ffmpeg paletteuse, then gifsicle -O2. For each: the best wall time of five
# runs, the file size, and the SSIM of the GIF's frames against the source
# scaled to the same size and rate. Run from the repository root after a
# build (scripts/bench.sh does both).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bench=build/bench/gif_conversion_bench
[ -x "$bench" ] || { echo "gif_conversion: build first ($bench missing)"; exit 1; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/vesk-gif-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT

clip="$dir/clip.mp4"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=s=1280x720:r=30:d=10" -pix_fmt yuv420p \
  -c:v libx264 -preset veryfast -crf 18 "$clip"
chain="fps=15,scale=-1:480:flags=lanczos"

ms_now() { date +%s%N; }
best() { sort -n | head -1; }

# Interleaved, so that a change in the machine's load weighs on both sides.
ours=()
hand=()
for run in 1 2 3 4 5; do
  # The conversion's own wall time, as the program measures it (not its start).
  ms=$(VESK_BENCH_GIF_CLIP="$clip" VESK_BENCH_GIF_OUT="$dir/ours.gif" "$bench" --benchmark_format=json 2>/dev/null |
    python3 -c 'import json, sys; print(round(json.load(sys.stdin)["benchmarks"][0]["real_time"]))')
  ours+=("$ms")

  start=$(ms_now)
  ffmpeg -hide_banner -loglevel error -y -i "$clip" -vf "$chain,palettegen" "$dir/palette.png"
  ffmpeg -hide_banner -loglevel error -y -i "$clip" -i "$dir/palette.png" -lavfi "$chain[x];[x][1:v]paletteuse" \
    "$dir/hand_raw.gif"
  gifsicle -O2 "$dir/hand_raw.gif" -o "$dir/hand.gif"
  hand+=($(( ($(ms_now) - start) / 1000000 )))
done

ssim() {
  ffmpeg -hide_banner -nostats -i "$1" -i "$clip" -lavfi \
    "[0:v]format=yuv444p[a];[1:v]$chain,format=yuv444p[b];[a][b]ssim" -f null - 2>&1 |
    sed -n 's/.*All:\([0-9.]*\).*/\1/p' | tail -1
}

printf '%-28s %10s %12s %8s\n' "10 s 720p -> 480 px 15 fps" "wall ms" "bytes" "SSIM"
printf '%-28s %10s %12s %8s\n' "vesk (run_gif_conversion)" "$(printf '%s\n' "${ours[@]}" | best)" \
  "$(stat -c %s "$dir/ours.gif")" "$(ssim "$dir/ours.gif")"
printf '%-28s %10s %12s %8s\n' "by hand (ffmpeg + -O2)" "$(printf '%s\n' "${hand[@]}" | best)" \
  "$(stat -c %s "$dir/hand.gif")" "$(ssim "$dir/hand.gif")"
