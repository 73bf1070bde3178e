#!/usr/bin/env bash
# Wall time of the diagnostic zip of a data folder holding a 5 MB log
# (telemetry_bench: read, clean every line, deflate) against `zip -r` of the
# same files (deflate alone, nothing cleaned). Run from the repository root
# after a build (scripts/bench.sh does both).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bench=build/bench/telemetry_bench
[ -x "$bench" ] || { echo "diagnostic_zip: build first ($bench missing)"; exit 1; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/vesk-diag-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/data"
i=0
while [ "$(stat -c %s "$dir/data/app.log" 2>/dev/null || echo 0)" -lt 5242880 ]; do
  for _ in $(seq 1000); do
    i=$((i + 1))
    echo "2026-05-01 14:03:22 [INFO] Running: yt-dlp --password p$RANDOM$i -o /home/bench/Videos/clip$i.mp4 https://www.instagram.com/p/x/?igsh=t$RANDOM"
  done >>"$dir/data/app.log"
done
echo '{"theme": "dark"}' >"$dir/data/app_settings.json"
echo "diagnostic_zip: data folder with a $(du -h "$dir/data/app.log" | cut -f1) log"
cat "$dir/data/app.log" >/dev/null
VESK_BENCH_DIAG_DIR="$dir/data" "$bench" --benchmark_filter=BM_DiagnosticZip

best=""
for run in 1 2 3; do
  rm -f "$dir/plain.zip"
  start=$(date +%s%N)
  (cd "$dir/data" && zip -q -r "$dir/plain.zip" .)
  took_ms=$(( ($(date +%s%N) - start) / 1000000 ))
  echo "zip -r, run $run: $took_ms ms"
  if [ -z "$best" ] || [ "$took_ms" -lt "$best" ]; then best=$took_ms; fi
done
echo "zip -r of the same files: best $best ms wall"
