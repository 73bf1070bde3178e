#!/usr/bin/env bash
# Builds and runs every benchmark program (bench/*_bench.cpp), then the
# comparison scripts in bench/*.sh. Extra arguments go to each program.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
./scripts/setup.sh
./scripts/build.sh default
for b in build/bench/*_bench; do echo "== $(basename "$b")"; "$b" "$@"; done
for s in bench/*.sh; do [ -e "$s" ] && { echo "== $(basename "$s")"; bash "$s"; }; done
