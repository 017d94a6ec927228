#!/usr/bin/env bash
# The game's start-up and frame rate at 1280x720 under Xvfb:
#   cold: no "ShaderCache.sdc" in the write folder; every effect is compiled.
#   warm: the cache a cold start wrote, with its linked programs.
# The software game controller holds Start from the first frame, so the intro
# goes as soon as the level's effects are built behind it; the log says after
# how many frames (W). Reported are the whole start to the intro's last frame
# and the level's first three frames after it: a start quitting after frame
# W + 3 against one quitting after frame W, so the intro's frames, paused
# under the intro, are not counted as the level's. Each figure is the best of
# QM_STARTS starts (default 3), so a busy machine counts less.
# Mesa's own shader cache would hide the difference, so every start gets an
# empty one of its own (Mesa 22 hands out no linked programs at all with
# MESA_SHADER_CACHE_DISABLE=true; that pair is reported too), and last the
# pair with Mesa's cache kept from the cold start to the warm one.
# The frame rate is the time of 300 more level frames after the first three.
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

# Frames the intro stayed for its warm-up, from a start's log.
warm_frames() {
  sed -n 's/.*Warmed up behind the intro in \([0-9]*\) frames.*/\1/p' "$1/Quagmor/Log.txt" | tail -1
}

# A probe start tells W (it does not change between starts of one build).
probe="$SCRATCH/probe"
mkdir -p "$probe"
start_once "$probe" 60 >/dev/null
W=$(warm_frames "$probe")
[ -n "$W" ] || { echo "the probe start logged no warm-up" >&2; exit 1; }
echo "the intro stays $W frames for the warm-up"

# One start's seconds to frame <frames>, cold (fresh write folder) or warm (a
# copy of the folder a start has written). start_to <cold|warm> <tag> <frames> [VAR=value...]
start_to() {
  local mode=$1 tag=$2 frames=$3
  shift 3
  local data="$SCRATCH/data$tag"
  rm -rf "$data"
  if [ "$mode" = warm ]; then cp -r "$SCRATCH/seed$tag" "$data"; else mkdir -p "$data"; fi
  start_once "$data" "$frames" "$@"
}

# The best cold and warm figures with the given environment.
pair() {
  local label=$1
  shift
  local cs=() cl=() ws=() wl=() MESA_KEEP=
  for ((i = 0; i < STARTS; ++i)); do
    if [ -n "${KEEP_MESA:-}" ]; then
      MESA_KEEP="$SCRATCH/mesa$i$label"
      mkdir -p "$MESA_KEEP"
    fi
    local seed="$SCRATCH/seed$i"
    rm -rf "$seed"
    mkdir -p "$seed"
    local a b
    a=$(start_to cold "$i" "$W" "$@")
    b=$(start_to cold "$i" "$((W + 3))" "$@")
    cs+=("$a")
    cl+=("$(echo "$b - $a" | bc -l)")
    start_once "$seed" "$W" "$@" >/dev/null  # writes the cache the warm starts read
    a=$(start_to warm "$i" "$W" "$@")
    b=$(start_to warm "$i" "$((W + 3))" "$@")
    ws+=("$a")
    wl+=("$(echo "$b - $a" | bc -l)")
  done
  printf '%-34s cold %6.2f s + level %5.2f s   warm %6.2f s + level %5.2f s\n' "$label" \
    "$(printf '%s\n' "${cs[@]}" | best)" "$(printf '%s\n' "${cl[@]}" | best)" \
    "$(printf '%s\n' "${ws[@]}" | best)" "$(printf '%s\n' "${wl[@]}" | best)"
}

echo "start to the intro's close + the level's first 3 frames after it"
pair "start, empty Mesa cache"
pair "start, MESA_SHADER_CACHE_DISABLE" MESA_SHADER_CACHE_DISABLE=true

# As a player sees it: Mesa's cache kept from the cold start to the warm one.
KEEP_MESA=1 pair "start, Mesa cache kept"

# Frame rate: 303 level frames after the intro against 3, both warm.
data="$SCRATCH/frames"
mkdir -p "$data"
start_once "$data" "$W" >/dev/null
one=() many=()
for ((i = 0; i < STARTS; ++i)); do
  one+=("$(start_once "$data" "$((W + 3))")")
  many+=("$(start_once "$data" "$((W + 303))")")
done
o=$(printf '%s\n' "${one[@]}" | best)
m=$(printf '%s\n' "${many[@]}" | best)
printf '%-34s %6.1f fps (%.1f ms a frame)\n' "frames at 1280x720" "$(echo "300 / ($m - $o)" | bc -l)" \
  "$(echo "($m - $o) * 1000 / 300" | bc -l)"
