#!/usr/bin/env bash
# Checks that every C++ file of app/, platform/, tests/, bench/ and fuzz/ is
# formatted as the repository's .clang-format says (clang-format --dry-run
# -Werror, files in parallel). Prints the files that are not and exits 1 when
# there is any. To format them: clang-format -i <files> (or `git clang-format`
# on a change).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
if ! command -v clang-format >/dev/null; then
  echo "format: clang-format not found; install it (as root: apt-get install clang-format)" >&2
  exit 2
fi
list=$(git ls-files -- 'app/*' 'platform/*' 'tests/*' 'bench/*' 'fuzz/*' | grep -E '\.(h|hpp|cpp|cc|inc)$' || true)
count=$(printf '%s\n' "$list" | grep -c . || true)
# Each violation is reported as "<file>:<line>:<col>: error: code should be
# clang-formatted"; keep the file names.
unformatted=$(printf '%s\n' "$list" | xargs -d '\n' -P "$(nproc)" -n 16 clang-format --dry-run -Werror 2>&1 |
  sed -nE 's/^([^:]+):[0-9]+:[0-9]+: error: code should be clang-formatted.*/\1/p' | sort -u || true)
if [ -n "$unformatted" ]; then
  printf '%s\n' "$unformatted"
  echo "format: $(printf '%s\n' "$unformatted" | wc -l) files differ from .clang-format (clang-format -i <files> fixes them)"
  exit 1
fi
echo "format: $count files ok"
