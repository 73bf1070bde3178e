#!/usr/bin/env bash
# Runs a Windows program under wine64, headless and quiet (no window, no
# debug channels). The caller sets WINEPREFIX to a private prefix.
set -euo pipefail
export WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
exec "$wine" "$@"
