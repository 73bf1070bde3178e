#!/usr/bin/env bash
# Wall time of a 20-frame (4x5) contact sheet of a generated 10-minute 1080p
# clip (25 fps, a key frame every 10 s): the preview data of the Media Info
# tab (contact_sheet_bench: one input seek per thumbnail, run side by side)
# against the common one-liner (ffmpeg -i in -vf "select=...,scale,tile=4x5"
# -frames:v 1, which decodes the whole file), against seeking ffmpeg once
# per thumbnail in a shell loop followed by a tile run, and against the same
# seeks run side by side by hand (xargs -P, one per processor: the fair
# anchor, since the preview runs its seeks side by side too) followed by the
# tile run. Each way is run RUNS
# times (default 3); the best time counts. Run from the repository root after
# a build.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bench=build/bench/contact_sheet_bench
[ -x "$bench" ] || { echo "contact_sheet: build first ($bench missing)"; exit 1; }
runs="${RUNS:-3}"
dir=$(mktemp -d "${TMPDIR:-/tmp}/vesk-sheet-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
clip="$dir/film.mp4"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=s=1920x1080:r=25:d=600" \
  -f lavfi -i "sine=f=440:d=600" -c:v libx264 -preset ultrafast -g 250 -pix_fmt yuv420p -c:a aac -b:a 64k "$clip"
echo "contact_sheet: 10-minute 1080p clip, $(du -h "$clip" | cut -f1), $(nproc) processors"

ms() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }
best() { local b=""; for v in "$@"; do if [ -z "$b" ] || [ "$v" -lt "$b" ]; then b=$v; fi; done; echo "$b"; }
times=$(for i in $(seq 0 19); do echo "scale=3; 600 / 20 * ($i + 0.5)" | bc; done)

one_liner() {
  ffmpeg -hide_banner -loglevel error -y -i "$clip" \
    -vf "select='isnan(prev_selected_t)*gte(t\,15)+gte(t-prev_selected_t\,30)',scale=480:270,tile=4x5" \
    -frames:v 1 -q:v 5 "$dir/one_liner.jpg"
}
seek_loop() {
  local i=0
  for t in $times; do
    ffmpeg -hide_banner -loglevel error -y -ss "$t" -i "$clip" -frames:v 1 -vf scale=480:270 -q:v 5 "$dir/f_$i.jpg"
    i=$((i + 1))
  done
  ffmpeg -hide_banner -loglevel error -y -start_number 0 -i "$dir/f_%d.jpg" -vf tile=4x5 -frames:v 1 -q:v 5 "$dir/loop.jpg"
}

seek_parallel() {
  local i=0
  for t in $times; do echo "$i $t"; i=$((i + 1)); done \
    | clip="$clip" dir="$dir" xargs -P "$(nproc)" -n 2 sh -c \
      'ffmpeg -hide_banner -loglevel error -y -ss "$2" -i "$clip" -frames:v 1 -vf scale=480:270 -q:v 5 "$dir/p_$1.jpg"' sh
  ffmpeg -hide_banner -loglevel error -y -start_number 0 -i "$dir/p_%d.jpg" -vf tile=4x5 -frames:v 1 -q:v 5 "$dir/par.jpg"
}

declare -a vesk=() line=() loop=() par=()
for r in $(seq 1 "$runs"); do
  start=$(date +%s%N); VESK_BENCH_CLIP="$clip" "$bench" >"$dir/bench.txt" 2>&1; vesk+=("$(ms "$start")")
  grep -q BM_ContactSheetFrames "$dir/bench.txt" || { cat "$dir/bench.txt"; exit 1; }
  start=$(date +%s%N); one_liner; line+=("$(ms "$start")")
  start=$(date +%s%N); seek_loop; loop+=("$(ms "$start")")
  start=$(date +%s%N); seek_parallel; par+=("$(ms "$start")")
done
printf '%-46s %8s ms\n' "Vesk preview data (contact_sheet_frames)" "$(best "${vesk[@]}")"
printf '%-46s %8s ms\n' "ffmpeg select+scale+tile one-liner" "$(best "${line[@]}")"
printf '%-46s %8s ms\n' "ffmpeg input seek per frame, shell loop + tile" "$(best "${loop[@]}")"
printf '%-46s %8s ms\n' "the same seeks side by side (xargs -P$(nproc)) + tile" "$(best "${par[@]}")"
