#!/usr/bin/env bash
# get_media_details on 20 varied files (read in-process, and the same made to
# run ffprobe) against "mediainfo --Output=JSON" and "exiftool -j" on the
# same files, each tool once per file and once given all the files (the fair
# anchor: the tool's work without a start per file), side by side in one run of
# media_details_bench; prints the wall time per file of each and the ratios.
# Run from the repository root after a build (scripts/bench.sh does both).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bench=build/bench/media_details_bench
[ -x "$bench" ] || { echo "media_details: build first ($bench missing)"; exit 1; }
out=$(mktemp "${TMPDIR:-/tmp}/vesk-media-bench.XXXXXX.json")
trap 'rm -f "$out"' EXIT
"$bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true --benchmark_out="$out" \
  --benchmark_out_format=json
python3 - "$out" <<'PY'
import json, sys
runs = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
per_file = {name.split("/")[0]: b["real_time"] / b["files"] for name, b in runs.items()}
ours = per_file["BM_GetMediaDetails"]
print("media_details: median wall time per file (20 files)")
for name, label in (("BM_GetMediaDetails", "get_media_details"),
                    ("BM_GetMediaDetailsWithProber", "  the same through ffprobe"),
                    ("BM_MediainfoJson", "mediainfo --Output=JSON"),
                    ("BM_MediainfoJsonOneProcess", "  all files in one mediainfo"),
                    ("BM_ExiftoolJson", "exiftool -j"),
                    ("BM_ExiftoolJsonOneProcess", "  all files in one exiftool")):
    print(f"  {label:30s} {per_file[name]:7.1f} ms   ratio to ours {per_file[name] / ours:5.2f}x")
PY
