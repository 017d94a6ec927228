#!/usr/bin/env bash
# The game's start-up and frame rate at 1280x720 under Xvfb:
#   cold: no "ShaderCache.sdc" in the write folder; every effect is compiled.
#   warm: the cache the cold start wrote, with its linked programs.
# Each start runs to the level's first frame: the software game controller
# holds Start, which ends the intro at the second frame, so the third frame
# (-quitafterframe:3) is the level's. The best of QM_STARTS starts (default 3)
# is reported, so a busy machine counts less.
# Mesa's own shader cache would hide the difference, so every start gets an
# empty one of its own (Mesa 22 hands out no linked programs at all with
# MESA_SHADER_CACHE_DISABLE=true; that pair is reported too), and last the
# pair with Mesa's cache kept from the cold start to the warm one.
# The frame rate is the time of 300 more level frames after the first.
# Usage: bench/start_time.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
RUN="$BUILD/run"
GAME="$(cd "$BUILD" && pwd)/quagmor"
STARTS=${QM_STARTS:-3}
[ -x "$GAME" ] && [ -d "$RUN" ] || { echo "build the game first ($GAME)" >&2; exit 1; }

SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT

if [ -z "${DISPLAY:-}" ]; then
  LAUNCH=(xvfb-run -a -s "-screen 0 1280x1024x24")
else
  LAUNCH=()
fi

# Seconds one start takes: start_once <write folder> <frames> [VAR=value...]
# Mesa's cache folder is a new empty one, or $MESA_KEEP when set.
start_once() {
  local data=$1 frames=$2
  shift 2
  echo "buttons 16" >"$data/pad"
  local mesa=${MESA_KEEP:-}
  [ -n "$mesa" ] || mesa=$(mktemp -d -p "$SCRATCH")
  local begin end
  begin=$(date +%s.%N)
  (cd "$RUN" && env XDG_DATA_HOME="$data" MESA_SHADER_CACHE_DIR="$mesa" QUAGMOR_TEST_PAD="$data/pad" "$@" \
     "${LAUNCH[@]}" "$GAME" -noerrormsgboxes -windowed -width:1280 -height:720 -quitafterframe:"$frames" \
     >/dev/null 2>&1)
  end=$(date +%s.%N)
  echo "$end - $begin" | bc -l
}

best() { sort -g | head -1; }

# The best cold and warm start with the given environment.
pair() {
  local label=$1
  shift
  local cold=() warm=() MESA_KEEP=
  for ((i = 0; i < STARTS; ++i)); do
    local data="$SCRATCH/data$i$label"
    mkdir -p "$data"
    if [ -n "${KEEP_MESA:-}" ]; then
      MESA_KEEP="$SCRATCH/mesa$i$label"
      mkdir -p "$MESA_KEEP"
    fi
    cold+=("$(start_once "$data" 3 "$@")")
    warm+=("$(start_once "$data" 3 "$@")")
  done
  local c w
  c=$(printf '%s\n' "${cold[@]}" | best)
  w=$(printf '%s\n' "${warm[@]}" | best)
  printf '%-34s cold %6.2f s   warm %6.2f s   %5.2fx\n' "$label" "$c" "$w" "$(echo "$c / $w" | bc -l)"
}

pair "start, empty Mesa cache"
pair "start, MESA_SHADER_CACHE_DISABLE" MESA_SHADER_CACHE_DISABLE=true

# As a player sees it: Mesa's cache kept from the cold start to the warm one.
KEEP_MESA=1 pair "start, Mesa cache kept"

# Frame rate: 303 frames against 3, both warm.
data="$SCRATCH/frames"
mkdir -p "$data"
start_once "$data" 3 >/dev/null
one=() many=()
for ((i = 0; i < STARTS; ++i)); do
  one+=("$(start_once "$data" 3)")
  many+=("$(start_once "$data" 303)")
done
o=$(printf '%s\n' "${one[@]}" | best)
m=$(printf '%s\n' "${many[@]}" | best)
printf '%-34s %6.1f fps (%.1f ms a frame)\n' "frames at 1280x720" "$(echo "300 / ($m - $o)" | bc -l)" \
  "$(echo "($m - $o) * 1000 / 300" | bc -l)"
