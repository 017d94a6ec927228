#!/usr/bin/env bash
# Remakes the README's screenshots: the end-to-end effects run drives the scout
# along the road and into the mud hole under its own X server, and keeps the
# frames the game's screenshot key saved there in docs/shots/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD=${QM_BUILD_DIR:-build}
cmake -S . -B "$BUILD" >/dev/null
cmake --build "$BUILD"
QM_README_SHOTS="$PWD/docs/shots" "$BUILD/tests/test_app" --gtest_filter='DrivenEffects.*'
ls -l docs/shots
