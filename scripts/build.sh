#!/usr/bin/env bash
# Configures and builds a preset (default: "default") with all cores, or with
# JOBS parallel jobs when set.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
preset="${1:-default}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "${JOBS:-$(nproc)}"
