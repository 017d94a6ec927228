#!/usr/bin/env bash
# Installs what is missing, builds the game and its run folder, and starts it.
# Extra arguments go to the game (for example -quitafterframe:300).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD=${QM_BUILD_DIR:-build}
cmake -S . -B "$BUILD" >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
cd "$BUILD/run" 2>/dev/null || { mkdir -p "$BUILD/run"; cd "$BUILD/run"; }
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" ../quagmor "$@"
fi
exec ../quagmor "$@"
