#!/usr/bin/env bash
# Installs what is missing, builds the game and its run folder, and starts it.
# Extra arguments go to the game (for example -quitafterframe:300).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD=${QM_BUILD_DIR:-build}
# cmake --build reads the job count from here; every core unless set.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake -S . -B "$BUILD" >/dev/null
# Only the game, the tools that make its data and the run folder: the tests
# and benchmarks are the test command's.
cmake --build "$BUILD" --target qm_tools
# The run folder (Media/, Shaders.zip and the user/ seeds) is the working directory.
cd "$BUILD/run"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # Nobody could close a message box on the virtual screen: errors go to the terminal.
  exec xvfb-run -a -s "-screen 0 1280x1024x24" ../quagmor -noerrormsgboxes "$@"
fi
exec ../quagmor "$@"
