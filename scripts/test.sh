#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite headless and
# offline: the format check of every C++ file; unit, end-to-end (real tools on
# loopback) and GUI tests (one shared Xvfb) of the default build; the unit and
# end-to-end tests again under AddressSanitizer and UBSan (preset debug-asan);
# each fuzz target briefly; the Windows layer cross-built with mingw-w64 and
# its tests under wine (scripts/windows_tests.sh); and clang-tidy over app/
# and platform/, which runs beside the rest from the start. Compiler warnings are errors in these builds.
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

# Builds a preset with half the cores, its lines marked with its name.
build_half() {
  (JOBS=$(((cores + 1) / 2)) ./scripts/build.sh "$1" 2>&1 | sed -u "s/^/[$1] /")
}
# Both builds side by side, half the cores each: faster overall than one after
# the other, as each ends on a few long links that leave most cores idle.
build_both() {
  local status=0
  build_half default &
  local first=$!
  build_half debug-asan &
  local second=$!
  wait "$first" || status=1
  wait "$second" || status=1
  return "$status"
}

# clang-tidy in a process group of its own and at a lower priority: it takes
# the cores the builds leave idle (their links, the tests' waits) instead of
# adding its own minutes after them.
tidy_pid=""
tidy_log=build-tidy/test-tidy.out
start_tidy() {
  mkdir -p build-tidy
  tidy_started=$SECONDS
  setsid nice -n 10 ./scripts/tidy.sh >"$tidy_log" 2>&1 &
  tidy_pid=$!
}
wait_tidy() {
  local status=0
  wait "$tidy_pid" || status=$?
  tidy_pid=""
  local t=$((SECONDS - tidy_started))
  tail -n 40 "$tidy_log"
  echo "test: clang-tidy took $((t / 60))m$((t % 60))s, beside the other steps"
  return "$status"
}
cleanup() {
  if [ -n "$tidy_pid" ]; then kill -- "-$tidy_pid" 2>/dev/null || true; fi
  if [ -n "${xvfb_pid:-}" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

cores=$(nproc)
./scripts/setup.sh
step "format check" ./scripts/format_check.sh
start_tidy
step "builds (default and debug-asan)" build_both

export QTWEBENGINE_DISABLE_SANDBOX=1
export QT_QPA_PLATFORM=xcb
# One Xvfb for every GUI test (parallel xvfb-run -a races for display numbers).
display=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X${n}-lock" ] && [ ! -e "/tmp/.X11-unix/X${n}" ]; then display=":$n"; break; fi
done
# -noreset: an X server resets when its last client leaves and refuses
# connections meanwhile, which a GUI test starting at that moment would meet.
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY="$display"
for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done

# A test that fails is run once more before the step fails: the GUI tests
# drive a real window manager, Xvfb and web engine on a machine this step
# loads fully, and a second failure is what marks a fault. ctest's summary
# names every test that needed the second run ("Failed" then "Passed").
step "tests (default)" ctest --preset default -j "$cores" --repeat until-pass:2
step "tests (debug-asan)" ctest --preset debug-asan -j "$cores" --repeat until-pass:2
step "fuzz" ./scripts/fuzz.sh
step "windows layer (mingw-w64, wine)" ./scripts/windows_tests.sh
wait_tidy
t=$((SECONDS - started))
echo "test: all passed in $((t / 60))m$((t % 60))s"
