#!/usr/bin/env bash
# What CI costs on a small machine: a fresh clone of the committed tree, an
# empty compiler cache and an empty Mesa shader cache (as on a new machine),
# `.ci/run`'s two stages held to the given cores, each
# reported in wall minutes and CPU minutes (user + system of every process it
# waited for, games and compilers alike).
#   bench/ci_time.sh [cores, default 0,1] [commit, default HEAD]
# The clone and its build folders are left in a scratch folder, named at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
CORES=${1:-0,1}
COMMIT=$(git rev-parse "${2:-HEAD}")
JOBS=$(( $(echo "$CORES" | tr ',' '\n' | while read -r r; do
            if [[ $r == *-* ]]; then echo $(( ${r#*-} - ${r%-*} + 1 )); else echo 1; fi
          done | paste -sd+) ))
SCRATCH=$(mktemp -d)
git clone -q "$(pwd)" "$SCRATCH/src"
git -C "$SCRATCH/src" checkout -q "$COMMIT"
mkdir -p "$SCRATCH/ccache" "$SCRATCH/mesa"
export CI=true CMAKE_BUILD_PARALLEL_LEVEL=$JOBS CCACHE_DIR="$SCRATCH/ccache" CCACHE_DISABLE=1
export MESA_SHADER_CACHE_DIR="$SCRATCH/mesa"

stage() {
    local name=$1
    shift
    /usr/bin/time -f "$name %e %U %S" -o "$SCRATCH/$name.time" taskset -c "$CORES" "$@" \
        >"$SCRATCH/$name.log" 2>&1 || { echo "$name failed: see $SCRATCH/$name.log"; tail -n 30 "$SCRATCH/$name.log"; exit 1; }
    awk '{ printf "%-9s %6.1f min wall %7.1f CPU-min\n", $1, $2 / 60, ($3 + $4) / 60 }' "$SCRATCH/$name.time"
}
echo "CI of ${COMMIT:0:7} on cores $CORES ($JOBS jobs), empty compiler cache"
stage tests bash "$SCRATCH/src/scripts/test.sh"
stage checked bash "$SCRATCH/src/scripts/sanitize.sh"
cat "$SCRATCH"/tests.time "$SCRATCH"/checked.time |
    awk '{ w += $2; c += $3 + $4 } END { printf "all       %6.1f min wall %7.1f CPU-min\n", w / 60, c / 60 }'
grep -m1 "tests passed" "$SCRATCH/tests.log" || true
echo "logs and build folders: $SCRATCH"
