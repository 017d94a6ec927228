#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD=${QM_BUILD_DIR:-build}
# The job count of the build and of ctest; every core unless set.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
FLAGS=(-DQM_WERROR=OFF)
if [ -n "${CI:-}" ]; then
  # CI: warnings are errors, and line tables stand in for full debug
  # information (a backtrace still names files and lines): about a third less
  # compiling on the two cores CI may have.
  FLAGS=(-DQM_WERROR=ON "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
         "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
fi
cmake -S . -B "$BUILD" "${FLAGS[@]}" >/dev/null
cmake --build "$BUILD"
cd "$BUILD"
ctest --output-on-failure -j "$CMAKE_BUILD_PARALLEL_LEVEL" --timeout 300
