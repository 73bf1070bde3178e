#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) over every source file of app/
# and platform/ in parallel. The compile database comes from the "tidy" preset
# (build-tidy/, without precompiled headers: gcc's are unreadable to clang).
# Prints each finding once, then the count per check; exits 1 when there is
# any finding or a file does not compile.
# Arguments: path patterns (regular expressions) narrowing the files, e.g.
#   ./scripts/tidy.sh app/jobs/job_worker
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
for tool in clang-tidy run-clang-tidy; do
  if ! command -v "$tool" >/dev/null; then
    echo "tidy: $tool not found; install it (as root: apt-get install clang-tidy)" >&2
    exit 2
  fi
done

root=$(printf '%s' "$PWD" | sed 's/[][\.^$*+?(){}|]/\\&/g')
cmake --preset tidy >/dev/null

patterns=()
if [ $# -eq 0 ]; then
  patterns=("^$root/(app|platform)/.*\\.cpp\$")
else
  for p in "$@"; do patterns+=("^$root/.*$p"); done
fi

log=build-tidy/tidy.log
status=0
# run-clang-tidy colours its output whatever the terminal: strip the colours.
run-clang-tidy -p build-tidy -j "$(nproc)" -quiet -header-filter "^$root/(app|platform)/" "${patterns[@]}" 2>&1 \
  | sed -E 's/\x1b\[[0-9;]*m//g' >"$log" || status=$?

# A header's finding shows up once per file including it: keep one of each.
findings=build-tidy/tidy-findings.txt
grep -E '^/[^:]+:[0-9]+:[0-9]+: (warning|error): .*\[[a-z0-9.,-]+\]$' "$log" | sed "s|^$PWD/||" | sort -u \
  >"$findings" || true

if [ -s "$findings" ]; then
  cat "$findings"
  echo
  echo "tidy: findings per check"
  sed -E 's/.*\[([a-z0-9.,-]+)\]$/\1/' "$findings" | tr ',' '\n' | sort | uniq -c | sort -rn
  echo "tidy: $(wc -l <"$findings") findings (full output: $log)"
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "tidy: clang-tidy failed without a finding; see $log" >&2
  tail -40 "$log" >&2
  exit 1
fi
echo "tidy: clean"
