#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite headless and
# offline: unit, end-to-end (real tools on loopback) and GUI tests (one shared
# Xvfb) of the default build; the unit and end-to-end tests again under
# AddressSanitizer and UBSan (preset debug-asan); then each fuzz target
# briefly. Compiler warnings are errors in these builds.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
started=$SECONDS
# Runs a step and says how long it took.
step() {
  local name=$1 t0=$SECONDS
  shift
  "$@"
  local t=$((SECONDS - t0))
  echo "test: $name took $((t / 60))m$((t % 60))s"
}

./scripts/setup.sh
step "build (default)" ./scripts/build.sh default
step "build (debug-asan)" ./scripts/build.sh debug-asan

export QTWEBENGINE_DISABLE_SANDBOX=1
export QT_QPA_PLATFORM=xcb
# One Xvfb for every GUI test (parallel xvfb-run -a races for display numbers).
display=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X${n}-lock" ] && [ ! -e "/tmp/.X11-unix/X${n}" ]; then display=":$n"; break; fi
done
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
export DISPLAY="$display"
for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done

step "tests (default)" ctest --preset default -j "$(nproc)"
step "tests (debug-asan)" ctest --preset debug-asan -j "$(nproc)"
step "fuzz" ./scripts/fuzz.sh
t=$((SECONDS - started))
echo "test: all passed in $((t / 60))m$((t % 60))s"
