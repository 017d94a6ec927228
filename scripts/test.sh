#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD=${QM_BUILD_DIR:-build}
# The job count of the build and of ctest; every core unless set.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
WERROR=OFF
[ -n "${CI:-}" ] && WERROR=ON
cmake -S . -B "$BUILD" -DQM_WERROR=$WERROR >/dev/null
cmake --build "$BUILD"
cd "$BUILD"
ctest --output-on-failure -j "$CMAKE_BUILD_PARALLEL_LEVEL" --timeout 300
