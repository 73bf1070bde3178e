#!/usr/bin/env bash
# Installs what is missing, builds the application alone (preset "app": the
# vesk executable and its runtime files, in build-app/), and starts it.
# Extra arguments go to vesk.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
./scripts/setup.sh
./scripts/build.sh app
if [ "$(id -u)" -eq 0 ]; then
  # Chromium refuses to run its sandbox as root.
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run: no display found; starting headless (QT_QPA_PLATFORM=offscreen)"
  export QT_QPA_PLATFORM=offscreen
fi
exec ./build-app/vesk "$@"
