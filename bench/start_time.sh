#!/usr/bin/env bash
# The game's start-up and frame rate at 1280x720 under Xvfb (held to fewer
# cores with taskset, the first start takes fewer helpers):
#   cold: no "ShaderCache.sdc" in the write folder; every effect is compiled.
#   warm: the cache a cold start wrote, with its linked programs.
# The software game controller holds Start from the first frame, so the intro
# goes as soon as the level's effects are built behind it, after as many of
# its frames as the warm-up's time slices take (that differs between starts).
# Reported are the whole start to the intro's close (the moment its line is in
# the log) and the level's first three frames after it, summed from the wall
# seconds of each frame that the test trace logs, so that none of the
# intro's frames counts as the level's. Each figure is the best, the median
# and the worst of QM_STARTS starts (default 3): on a shared machine one
# start alone says more of the neighbours than of the game. Below each pair
# the machine's one-minute load average before each cold start and after the
# last, as best/median/worst, says how quiet the cores were.
# Mesa's own shader cache would hide the difference, so every start gets an
# empty one of its own (a warm start then takes helpers as a cold one does:
# that cache is not the one its write folder records; Mesa 22 hands out no
# linked programs at all with MESA_SHADER_CACHE_DISABLE=true; that pair is
# reported too), and last the
# pair with Mesa's cache kept from the cold start to the warm one.
# The frame rate is the wall time of the 300 level frames after the first
# three, warm (the trace's own cost, a log line a frame, is in it).
# Usage: bench/start_time.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
STARTS=${QM_STARTS:-3}
# shellcheck source=bench/support/game_run.sh
source bench/support/game_run.sh

now() { date +%s.%N; }

# The wall seconds of the traced frames after the intro closed, one a line.
level_walls() {
  awk '/Info,Quagmor\| Intro screen closed\./ { after = 1; next }
       after && /Info,Quagmor\| Test trace / { for (i = 1; i < NF; ++i) if ($i == "wall") print $(i + 1) }' "$1"
}

# Sum of lines <from> to <to> of the input.
sum_lines() { awk -v from="$1" -v to="$2" 'NR >= from && NR <= to { s += $1 } END { printf "%.3f\n", s }'; }

# The seconds between two of the start's steps the game logs ("Start: <step> at <s> s").
step_gap() {
  awk -v from="Start: $2 at" -v to="Start: $3 at" '
    function at(line, key) { sub(".*" key " ", "", line); return line + 0 }
    index($0, from) && a == "" { a = at($0, from) } index($0, to) && b == "" { b = at($0, to) }
    END { printf "%.2f\n", b - a }' "$1"
}

# One start, ended <frames> level frames after the intro: prints the seconds
# from the launch to the intro's close, of the level's first three frames,
# of the frames after them and from the engine's start to its GL device.
# start_once <write folder> <frames> [VAR=value...]
# Mesa's cache folder is a new empty one, or $MESA_KEEP when set.
start_once() {
  local data=$1 frames=$2
  shift 2
  local log="$data/Quagmor/Log.txt"
  # A copied folder's log would show the intro closed before this start has begun.
  rm -f "$log"
  echo "buttons 16" >"$data/pad"
  local mesa=${MESA_KEEP:-}
  [ -n "$mesa" ] || mesa=$(mktemp -d -p "$SCRATCH")
  local begin closed= pid
  begin=$(now)
  # shellcheck disable=SC2086 # GAME_ARGS: further options, split on spaces
  (cd "$RUN" && exec env XDG_DATA_HOME="$data" MESA_SHADER_CACHE_DIR="$mesa" QUAGMOR_TEST_PAD="$data/pad" \
     QUAGMOR_TEST_TRACE=1 "$@" "$GAME" -noerrormsgboxes -windowed -width:1280 -height:720 -quitafterframe:1000000 \
     ${GAME_ARGS:-} >/dev/null 2>&1) &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    if [ -z "$closed" ]; then
      if [ -f "$log" ] && grep -q "Info,Quagmor| Intro screen closed\." "$log"; then closed=$(now); fi
      # A grep each 50 ms: its own start-ups would take a share of the cores the start is held to.
      sleep 0.05
    else
      [ "$(level_walls "$log" | wc -l)" -lt "$frames" ] || break
      sleep 0.1
    fi
  done
  # The game ends as a closed window does, writing its caches.
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  local walls
  walls=$(level_walls "$log")
  if [ -z "$closed" ] || [ "$(printf '%s\n' "$walls" | wc -l)" -lt "$frames" ]; then
    echo "a start ended before $frames level frames (log: $log)" >&2
    cp "$log" "${TMPDIR:-/tmp}/start_time_failed_log.txt" 2>/dev/null || true
    exit 1
  fi
  printf '%s %s %s %s\n' "$(echo "$closed - $begin" | bc -l)" "$(printf '%s\n' "$walls" | sum_lines 1 3)" \
    "$(printf '%s\n' "$walls" | sum_lines 4 "$frames")" "$(step_gap "$log" "the engine starting" "the shader cache read")"
}

# "best/median/worst" of the numbers on the input, one a line.
spread() { sort -g | awk '{ v[NR] = $1 } END { printf "%.2f/%.2f/%.2f", v[1], v[int((NR + 1) / 2)], v[NR] }'; }

# One start's figures to <frames> level frames, cold (fresh write folder) or
# warm (a copy of the folder a cold start has written).
# start_to <cold|warm> <tag> <frames> [VAR=value...]
start_to() {
  local mode=$1 tag=$2 frames=$3
  shift 3
  local data="$SCRATCH/data$tag"
  rm -rf "$data"
  if [ "$mode" = warm ]; then
    [ -f "$SCRATCH/seed$tag/Quagmor/ShaderCache.sdc" ] || { echo "the cold start wrote no shader cache" >&2; exit 1; }
    cp -r "$SCRATCH/seed$tag" "$data"
  else
    mkdir -p "$data/Quagmor"
    returning_player "$data/Quagmor/UserConfig.xml"
  fi
  start_once "$data" "$frames" "$@"
  # The folder as the start left it, for the warm starts.
  if [ "$mode" = cold ]; then
    rm -rf "$SCRATCH/seed$tag"
    cp -r "$data" "$SCRATCH/seed$tag"
  fi
}

# The cold and warm figures with the given environment.
pair() {
  local label=$1
  shift
  local cs=() cl=() ws=() wl=() dev=() loads=() MESA_KEEP=
  for ((i = 0; i < STARTS; ++i)); do
    loads+=("$(cut -d' ' -f1 /proc/loadavg)")
    if [ -n "${KEEP_MESA:-}" ]; then
      MESA_KEEP="$SCRATCH/mesa$i$label"
      mkdir -p "$MESA_KEEP"
    fi
    local out start level rest device
    out=$(start_to cold "$i" 3 "$@")
    read -r start level rest device <<<"$out"
    cs+=("$start")
    cl+=("$level")
    dev+=("$device")
    out=$(start_to warm "$i" 3 "$@")
    read -r start level rest device <<<"$out"
    ws+=("$start")
    wl+=("$level")
    dev+=("$device")
  done
  printf '%-34s cold %s s + level %s s   warm %s s + level %s s\n' "$label" \
    "$(printf '%s\n' "${cs[@]}" | spread)" "$(printf '%s\n' "${cl[@]}" | spread)" \
    "$(printf '%s\n' "${ws[@]}" | spread)" "$(printf '%s\n' "${wl[@]}" | spread)"
  printf '%-34s window and GL device %s s\n' "" "$(printf '%s\n' "${dev[@]}" | spread)"
  loads+=("$(cut -d' ' -f1 /proc/loadavg)")
  printf '%-34s load %s\n' "" "$(printf '%s\n' "${loads[@]}" | spread)"
}

echo "start to the intro's close + the level's first 3 frames after it, best/median/worst of $STARTS ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
pair "start, empty Mesa cache"
# A first start shares its warm-up out to helper processes, one a core beside
# the game's; the same start on the game's thread alone, for comparison.
GAME_ARGS=-warmuphelpers:0 pair "start without helpers"
pair "start, MESA_SHADER_CACHE_DISABLE" MESA_SHADER_CACHE_DISABLE=true

# As a player sees it: Mesa's cache kept from the cold start to the warm one.
KEEP_MESA=1 pair "start, Mesa cache kept"

# Frame rate: the 300 level frames after the first three, warm.
start_to cold fps 3 >/dev/null
many=()
for ((i = 0; i < STARTS; ++i)); do
  out=$(start_to warm fps 303)
  read -r _ _ rest _ <<<"$out"
  many+=("$rest")
done
m=$(printf '%s\n' "${many[@]}" | sort -g | head -1)
printf '%-34s %6.1f fps (%.1f ms a frame)\n' "frames at 1280x720" "$(echo "300 / $m" | bc -l)" \
  "$(echo "$m * 1000 / 300" | bc -l)"

# The worst frame of play's first minute with the first bent plant, the
# drive map and the garage in it: the end-to-end run that drives the scout
# through a bush, opens and closes the map and then opens the garage
# (480x360, an empty Mesa cache of its own), as its test reports it. The
# tests' game draws on one thread; here QM_GAME_LP_NUM_THREADS gives its
# rasteriser a thread a core (at most 16), as it takes by itself for a player.
TEST_APP="$BUILD/tests/test_app"
if [ -x "$TEST_APP" ]; then
  mesa=$(mktemp -d -p "$SCRATCH")
  cores=$(getconf _NPROCESSORS_ONLN)
  worst=$(MESA_SHADER_CACHE_DIR="$mesa" QM_GAME_LP_NUM_THREADS=$((cores < 16 ? cores : 16)) "$TEST_APP" \
    --gtest_filter='ShaderWarmUp.BendingABushOpeningTheMapAndTheGarageBuildNothingAfterTheIntro' 2>/dev/null |
    sed -n 's/^the longest frame after the intro: \([0-9.]*\) s.*/\1/p')
  printf '%-34s %s\n' "worst frame, bush, map and garage" "${worst:-the run failed} s"
fi
