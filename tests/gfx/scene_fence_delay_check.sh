#!/bin/sh
# Runs a GL suite with the scene fence delay preloaded and a count of the
# rasteriser's threads exported, as a machine may: the test contexts draw on
# their own thread all the same, so the suite passes and no unlock waited.
# Usage: scene_fence_delay_check.sh <library> <suite> [suite arguments...]
set -u
library=$1
suite=$2
shift 2
err=$(mktemp)
trap 'rm -f "$err"' EXIT
LP_NUM_THREADS=4 LD_PRELOAD="$library" "$suite" "$@" 2>"$err"
code=$?
cat "$err" >&2
if [ "$code" -ne 0 ]; then
  echo "the suite failed under the scene fence delay (exit code $code)"
  exit 1
fi
if ! grep -q '^scene fence delay: 0 unlocks delayed' "$err"; then
  echo "the delay was not loaded, or a rasteriser thread of the driver drew"
  exit 1
fi
