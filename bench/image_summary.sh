#!/usr/bin/env bash
# Wall time of reading the technical summary of 1,000 JPEG photos with our
# readers (image_summary_bench) against exiftool -fast on the same files
# (one exiftool process for all of them, its fastest use). Run from the
# repository root after a build (scripts/bench.sh does both).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bench=build/bench/image_summary_bench
[ -x "$bench" ] || { echo "image_summary: build first ($bench missing)"; exit 1; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/vesk-jpeg-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT

ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=s=160x120 -frames:v 1 "$dir/thumb.jpg"
for i in $(seq 0 9); do
  base="$dir/base$i.jpg"
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=s=1024x768:r=1:d=$((i + 1))" -update 1 \
    -q:v $((2 + i)) "$base"
  exiftool -q -overwrite_original -Make=Canon "-Model=Canon EOS R5" -ExposureTime=1/250 -FNumber=2.8 -ISO=100 \
    -FocalLength=50 -GPSLatitude=48.8567 -GPSLongitude=2.3508 "-ThumbnailImage<=$dir/thumb.jpg" "$base"
  for c in $(seq 0 99); do cp "$base" "$dir/photo$((i * 100 + c)).jpg"; done
  rm "$base"
done
rm "$dir/thumb.jpg"
count=$(ls "$dir"/*.jpg | wc -l)
echo "image_summary: $count JPEG files, $(du -sh "$dir" | cut -f1)"

cat "$dir"/*.jpg >/dev/null  # both sides read from a warm page cache
VESK_BENCH_JPEG_DIR="$dir" "$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

best=""
for run in 1 2 3; do
  start=$(date +%s%N)
  exiftool -fast -j -q "$dir" >/dev/null
  took_ms=$(( ($(date +%s%N) - start) / 1000000 ))
  echo "exiftool -fast, run $run: $took_ms ms"
  if [ -z "$best" ] || [ "$took_ms" -lt "$best" ]; then best=$took_ms; fi
done
echo "exiftool -fast on $count files: best $best ms wall"
