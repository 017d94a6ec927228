#!/usr/bin/env bash
# The checked build: the loaders' suites under AddressSanitizer and
# UndefinedBehaviorSanitizer, then every fuzz target of tests/fuzz/ for a
# bounded time on its seed corpus. Any finding fails the script.
#   QM_SAN_BUILD_DIR            build folder (default build-san)
#   QM_FUZZ_BUDGET              wall seconds for the whole fuzzing stage (default 150):
#                               each target gets its share of the jobs' time, 10 to 60 s
#   QM_FUZZ_SECONDS             seconds per fuzz target, in place of the budget's share;
#                               long fuzzing is a local run, e.g. QM_FUZZ_SECONDS=1800
#   CMAKE_BUILD_PARALLEL_LEVEL  build and run jobs (default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
ROOT=$(pwd)
BUILD=${QM_SAN_BUILD_DIR:-build-san}
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
JOBS=$CMAKE_BUILD_PARALLEL_LEVEL
# The suites that read files from outside (tests/checked_suites.txt).
mapfile -t SUITES < <(grep '^[a-z]' tests/checked_suites.txt)

# The test build's run folder, brought up to date, when there is one: its data
# is the same, and the tools need not make it again under the sanitizers.
DATA_FROM=""
TEST_BUILD=${QM_BUILD_DIR:-build}
if [ -f "$TEST_BUILD/CMakeCache.txt" ]; then
  cmake --build "$TEST_BUILD" --target qm_run_folder >/dev/null
  DATA_FROM=$(cd "$TEST_BUILD" && pwd)
fi

# -O1 and line tables: the usual trade for sanitized code, which compiles much
# faster than -O2 with full debug information and still reports files and lines.
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DQM_FUZZ=ON -DQM_BENCH=OFF -DQM_DATA_FROM="$DATA_FROM" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" >/dev/null
targets=(qm_fuzz)
for s in "${SUITES[@]}"; do targets+=("test_$s"); done
cmake --build "$BUILD" -j "$JOBS" --target "${targets[@]}"

# Mesa and the other system libraries are not built with the sanitizers: their
# own leaks are not ours to fix.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Each suite once, in one process and a random order (its ".shuffled" entry):
# the sanitizers see every test, and state one test leaves for another shows.
pattern="^test_($(IFS='|'; echo "${SUITES[*]}"))\\.shuffled$"
(cd "$BUILD" && ctest --output-on-failure -j "$JOBS" --timeout 600 -R "$pattern")

# Each target gets a scratch corpus (the seeds stay as they are) and writes
# any crashing input next to its log. Memory: the targets peak at 170 to 780 MB
# (the video target the most) after a minute; a process past 1.5 GB, or one
# allocation of 1 GB, is a runaway input, such as one record asking for
# millions of anything.
OUT="$BUILD/fuzz-runs"
rm -rf "$OUT"
mkdir -p "$OUT"
run_one() {
    local exe=$1 name
    name=$(basename "$exe")
    name=${name#fuzz_}
    mkdir -p "$OUT/$name/corpus"
    local seeds="$ROOT/tests/fuzz/corpus/$name"
    [ -d "$seeds" ] || seeds=""
    if "$exe" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=1536 -malloc_limit_mb=1024 \
        -artifact_prefix="$OUT/$name/" -print_final_stats=1 -close_fd_mask=2 \
        "$OUT/$name/corpus" $seeds >"$OUT/$name/log.txt" 2>&1; then
        echo "fuzz $name: clean ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$OUT/$name/log.txt" | grep -o '[0-9]*$') runs)"
    else
        echo "fuzz $name: FAILED, see $OUT/$name/log.txt"
        tail -n 60 "$OUT/$name/log.txt"
        return 1
    fi
}
export -f run_one
shopt -s nullglob
exes=("$BUILD"/tests/fuzz/fuzz_*)
[ ${#exes[@]} -gt 0 ] || { echo "no fuzz targets built"; exit 1; }
# The targets run JOBS at a time, so a fixed budget buys each of them more
# seconds on a machine with more cores; a two-core CI run stays short.
budget=${QM_FUZZ_BUDGET:-150}
share=$(( budget * JOBS / ${#exes[@]} ))
share=$(( share < 10 ? 10 : share > 60 ? 60 : share ))
SECONDS_EACH=${QM_FUZZ_SECONDS:-$share}
export OUT ROOT SECONDS_EACH
echo "fuzz: ${#exes[@]} targets, ${SECONDS_EACH} s each, $JOBS at a time"
printf '%s\n' "${exes[@]}" | xargs -P "$JOBS" -I{} bash -c 'run_one "$@"' _ {}
