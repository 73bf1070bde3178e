#!/usr/bin/env bash
# Runs a Windows program under wine64, headless and quiet (no window, no
# debug channels). The caller sets WINEPREFIX to a private prefix.
set -euo pipefail
export WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || { [ -x /usr/lib/wine/wineserver ] && echo /usr/lib/wine/wineserver; } || echo wineserver)
status=0
"$wine" "$@" || status=$?
# The console host wine starts for the program's console children can stay
# after the program, holding our output pipes, so whoever reads them (ctest)
# would wait for ever: the prefix's processes end with the program.
"$wineserver" -k 2>/dev/null || true
exit "$status"
