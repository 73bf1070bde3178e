#!/usr/bin/env bash
# Wall time of converting COUNT (default 200) generated 12-megapixel JPEG
# photos to WebP at quality 80: run_image_conversion (image_conversion_bench)
# against what one would do by hand with the same encoder settings: ffmpeg in
# a shell loop, ImageMagick's convert in a shell loop, and both again run side
# by side with xargs -P over the processors. SERIAL_COUNT (default COUNT)
# limits the one-at-a-time loops to that many files, scaled up to COUNT in
# the summary. With ROUNDS set, only run_image_conversion and ffmpeg with
# xargs -P run (bare, and given the same per-file alpha probe), interleaved
# ROUNDS times with their order turned each round so that the load of a
# shared machine falls on all alike; each round's ratio and the medians are
# printed (COUNT=48 ROUNDS=6 for the figure of the README). Run from the
# repository root after a build.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bench=build/bench/image_conversion_bench
[ -x "$bench" ] || { echo "image_conversion: build first ($bench missing)"; exit 1; }
count="${COUNT:-200}"
serial_count="${SERIAL_COUNT:-$count}"
jobs="$(nproc)"
convert_bin="$(command -v convert-im6.q16 || command -v convert)"
dir=$(mktemp -d "${TMPDIR:-/tmp}/vesk-webp-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/in" "$dir/out"

# Ten different 4000x3000 photos (12 MP) of the same kind of detail (a test
# pattern with grain, turned to another hue each), copied to COUNT files.
for i in $(seq 0 9); do
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=s=4000x3000:d=1,noise=alls=8:allf=t+u,hue=h=$((36 * i))" \
    -frames:v 1 -q:v 3 "$dir/base$i.jpg"
done
for n in $(seq 0 $((count - 1))); do cp "$dir/base$((n % 10)).jpg" "$dir/in/photo$n.jpg"; done
rm "$dir"/base*.jpg
echo "image_conversion: $count JPEG files of 4000x3000, $(du -sh "$dir/in" | cut -f1), $jobs processors"
cat "$dir"/in/*.jpg >/dev/null

ms() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }
declare -A took

list() { ls "$dir"/in/*.jpg | head -n "$1"; }
ff_one() { ffmpeg -hide_banner -loglevel error -y -i "$1" -c:v libwebp -lossless 0 -quality 80 -compression_level 6 \
  -preset none "$2/$(basename "$1" .jpg).webp"; }
im_one() { "$convert_bin" "$1" -quality 80 -define webp:method=6 "$2/$(basename "$1" .jpg).webp"; }
export -f ff_one im_one
export convert_bin

# median <values...>
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ff_probed() { ffprobe -v quiet -select_streams v:0 -show_entries stream=pix_fmt -of csv=p=0 "$1" >/dev/null; ff_one "$1" "$2"; }
export -f ff_probed

if [ -n "${ROUNDS:-}" ]; then
  # Three ways, their order turned by one each round (ours first, then the
  # bare anchor first, then the probed one first ...), so that neither the
  # load of a shared machine nor a warm cache favours one. "probed" is the
  # anchor given the alpha probe that run_image_conversion must run for every
  # file (one ffprobe start): what is left between it and ours is our own.
  ours_ms=() bare_ms=() probed_ms=() ratios=() probed_ratios=()
  way() {
    local start
    start=$(date +%s%N)
    case $1 in
      ours) VESK_BENCH_IMAGE_DIR="$dir/in" VESK_BENCH_IMAGE_QUALITY=80 "$bench" --benchmark_format=console >/dev/null 2>&1 ;;
      bare) list "$count" | xargs -P "$jobs" -I{} bash -c 'ff_one "$1" "$2"' _ {} "$dir/out" ;;
      probed) list "$count" | xargs -P "$jobs" -I{} bash -c 'ff_probed "$1" "$2"' _ {} "$dir/out" ;;
    esac
    rm -f "$dir"/out/*
    ms "$start"
  }
  ways=(ours bare probed)
  for round in $(seq "$ROUNDS"); do
    declare -A t=()
    for k in 0 1 2; do
      name=${ways[$(((round - 1 + k) % 3))]}
      t[$name]=$(way "$name")
    done
    ours_ms+=("${t[ours]}") bare_ms+=("${t[bare]}") probed_ms+=("${t[probed]}")
    ratio=$(awk -v a="${t[ours]}" -v b="${t[bare]}" 'BEGIN { printf "%.3f", a / b }')
    probed_ratio=$(awk -v a="${t[ours]}" -v b="${t[probed]}" 'BEGIN { printf "%.3f", a / b }')
    ratios+=("$ratio") probed_ratios+=("$probed_ratio")
    echo "round $round (load $(cut -d' ' -f1 /proc/loadavg)): run_image_conversion ${t[ours]} ms," \
      "ffmpeg xargs -P $jobs ${t[bare]} ms, with the alpha probe ${t[probed]} ms; ours/anchor $ratio, ours/probed $probed_ratio"
  done
  echo "medians over $ROUNDS rounds: ours $(median "${ours_ms[@]}") ms, ffmpeg xargs -P $jobs $(median "${bare_ms[@]}") ms," \
    "with the alpha probe $(median "${probed_ms[@]}") ms"
  echo "ours/anchor over $ROUNDS interleaved rounds: median $(median "${ratios[@]}")" \
    "(ours/probed anchor: median $(median "${probed_ratios[@]}"))"
  exit 0
fi

start=$(date +%s%N)
VESK_BENCH_IMAGE_DIR="$dir/in" VESK_BENCH_IMAGE_QUALITY=80 "$bench" --benchmark_format=console | grep -E "BM_|files"
took[vesk]=$(ms "$start")

start=$(date +%s%N); for f in $(list "$serial_count"); do ff_one "$f" "$dir/out"; done; took[ffmpeg_loop]=$(ms "$start")
rm -f "$dir"/out/*
start=$(date +%s%N); for f in $(list "$serial_count"); do im_one "$f" "$dir/out"; done; took[convert_loop]=$(ms "$start")
rm -f "$dir"/out/*
start=$(date +%s%N); list "$count" | xargs -P "$jobs" -I{} bash -c 'ff_one "$1" "$2"' _ {} "$dir/out"
took[ffmpeg_parallel]=$(ms "$start")
rm -f "$dir"/out/*
start=$(date +%s%N); list "$count" | xargs -P "$jobs" -I{} bash -c 'im_one "$1" "$2"' _ {} "$dir/out"
took[convert_parallel]=$(ms "$start")

scale() { echo $(( $1 * count / serial_count )); }
fastest=$(printf '%s\n' "$(scale "${took[ffmpeg_loop]}")" "$(scale "${took[convert_loop]}")" \
  "${took[ffmpeg_parallel]}" "${took[convert_parallel]}" | sort -n | head -1)
printf '%-34s %10s %8s\n' "way ($count files)" "wall ms" "vs vesk"
row() { printf '%-34s %10d %8s\n' "$1" "$2" "$(awk -v a="$2" -v b="${took[vesk]}" 'BEGIN { printf "%.2fx", a / b }')"; }
row "run_image_conversion" "${took[vesk]}"
row "ffmpeg, shell loop$([ "$serial_count" != "$count" ] && echo " (x$count/$serial_count)")" "$(scale "${took[ffmpeg_loop]}")"
row "convert, shell loop$([ "$serial_count" != "$count" ] && echo " (x$count/$serial_count)")" "$(scale "${took[convert_loop]}")"
row "ffmpeg, xargs -P $jobs" "${took[ffmpeg_parallel]}"
row "convert, xargs -P $jobs" "${took[convert_parallel]}"
echo "fastest by hand: $fastest ms; run_image_conversion: ${took[vesk]} ms ($(awk -v a="$fastest" -v b="${took[vesk]}" 'BEGIN { printf "%.2f", a / b }')x its speed)"
