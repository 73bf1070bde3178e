#!/usr/bin/env bash
# Builds the Windows layer and its test program with mingw-w64 (preset
# "windows", build-windows/) and runs the tests under wine64, headless, in a
# private prefix under the build folder. When wine cannot start at all here,
# the build still counts and the run is skipped with one clear line.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
cmake --preset windows >/dev/null
cmake --build --preset windows -j "${JOBS:-$(nproc)}"

export WINEPREFIX="$PWD/build-windows/wineprefix" WINEDEBUG=-all
# Debian's wine64 package keeps its programs in /usr/lib/wine (the "wine"
# package adds the links on PATH).
wine=$(command -v wine64 || command -v wine || { [ -x /usr/lib/wine/wine64 ] && echo /usr/lib/wine/wine64; } || true)
wineserver=$(command -v wineserver || { [ -x /usr/lib/wine/wineserver ] && echo /usr/lib/wine/wineserver; } || echo wineserver)
if [ -z "$wine" ]; then
  echo "test: windows layer: wine is not installed; the Windows test program was built but not run"
  exit 0
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # The prefix is made once; without a display wine needs no window for it.
  if ! (unset DISPLAY WAYLAND_DISPLAY && timeout 180 "$wine" wineboot -i >build-windows/wineboot.log 2>&1); then
    echo "test: windows layer: wine cannot start here (see build-windows/wineboot.log);" \
      "the Windows test program was built but not run"
    exit 0
  fi
fi
# Tests that make windows (the notification-area icon, the notification card,
# shell events) need a display driver: the null one, so none needs a display.
# The server is ended so that the next program starts with it.
if ! grep -q '"Graphics"="null"' "$WINEPREFIX/user.reg"; then
  (unset DISPLAY WAYLAND_DISPLAY && "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f \
    >>build-windows/wineboot.log 2>&1) || true
  "$wineserver" -k 2>/dev/null || true
fi
status=0
ctest --test-dir build-windows --output-on-failure || status=$?
# The prefix's server lingers a few seconds after the last program: end it now.
"$wineserver" -k 2>/dev/null || true
exit "$status"
