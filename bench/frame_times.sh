#!/usr/bin/env bash
# The wall and CPU time of each frame of play at 1280x720 under Xvfb, as a
# returning player meets them: a first start at the level's start writes the
# game's and Mesa's shader caches, then each measured start reads them, once
# at the level's own start and once resumed with the scout past the river's
# ford, facing on up the road with the river behind it in view (the hauler
# parked at its own start; the bench checks from the trace where the scout stood). After the
# intro (the software game controller holds Start until it closes) the scout
# stands for the first QM_FIRST frames (default 120), then QM_STAND seconds
# more (default 20), then drives on at full throttle for QM_DRIVE seconds
# (default 40). Reported per start: the worst frame, the 95th percentile and
# the mean of the wall and the CPU seconds (every thread of the game) that
# the test trace logs for each frame, for the first frames and for the rest,
# the frames over 0.5 s, the frame that first draws the wheels' dust (with
# the draw setups it built itself), how many rasteriser threads the driver
# took (it picks its own count for the cores it may use; nothing here forces
# one) and the load average at the start's begin and end; and before them the
# first start's first frame of the level after the intro.
# Run it under taskset to play on fewer cores, e.g.
#   taskset -c 6,7 bench/frame_times.sh
# Usage: bench/frame_times.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
FIRST=${QM_FIRST:-120}
STAND=${QM_STAND:-20}
DRIVE=${QM_DRIVE:-40}
# shellcheck source=bench/support/game_run.sh
source bench/support/game_run.sh

# "wall cpu" of each traced frame after the intro closed, one a line.
level_frames() {
  awk '/Info,Quagmor\| Intro screen closed\./ { after = 1; next }
       after && /Info,Quagmor\| Test trace / {
         w = ""; c = ""
         for (i = 1; i < NF; ++i) { if ($i == "wall") w = $(i + 1); if ($i == "cpu") c = $(i + 1) }
         print w, c }' "$1"
}

# One start in <data>: the intro passed, FIRST frames standing, STAND
# seconds standing, DRIVE seconds driving; then the game ends as a closed
# window makes it.
play() {
  local data=$1 frames=${2:-$FIRST} stand=${3:-$STAND} drive=${4:-$DRIVE}
  local log="$data/Quagmor/Log.txt" pad="$data/pad"
  rm -f "$log"
  echo "buttons 16" >"$pad"
  (cd "$RUN" && exec env XDG_DATA_HOME="$data" MESA_SHADER_CACHE_DIR="$SCRATCH/mesa" QUAGMOR_TEST_PAD="$pad" \
     QUAGMOR_TEST_TRACE=1 "$GAME" -noerrormsgboxes -windowed -width:1280 -height:720 -quitafterframe:1000000 \
     >/dev/null 2>&1) &
  local pid=$! threads=0
  cut -d' ' -f1-3 /proc/loadavg >"$data/load"
  until [ -f "$log" ] && grep -q "Info,Quagmor| Intro screen closed\." "$log"; do
    kill -0 "$pid" 2>/dev/null || { echo "the game ended before the intro closed ($log)" >&2; exit 1; }
    sleep 0.05
  done
  echo "buttons 0" >>"$pad"
  while kill -0 "$pid" 2>/dev/null && [ "$(level_frames "$log" | wc -l)" -lt "$frames" ]; do sleep 0.1; done
  threads=$(cat /proc/"$pid"/task/*/comm 2>/dev/null | grep -c '^llvmpipe' || true)
  sleep "$stand"
  echo "axis right_trigger 32767" >>"$pad"
  sleep "$drive"
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$threads" >"$data/threads"
  echo "$(cat "$data/load") to $(cut -d' ' -f1-3 /proc/loadavg)" >"$data/load"
}

# Worst, 95th percentile and mean of column <col> of lines <from>..<to> (to 0: the end).
stats() {
  local col=$1 from=$2 to=$3
  awk -v c="$col" -v from="$from" -v to="$to" 'NR >= from && (to == 0 || NR <= to) { print $c }' |
    sort -g | awk '{ v[NR] = $1; s += $1 } END {
      if (NR == 0) { print "no frames"; exit }
      i = int(NR * 0.95 + 0.999); if (i < 1) i = 1; if (i > NR) i = NR
      printf "worst %.3f  p95 %.3f  mean %.3f s (%d frames)", v[NR], v[i], s / NR, NR }'
}

# The frame that first draws the wheels' dust after the intro: its number, its
# wall and CPU seconds and the draw setups it built itself. The particle trace
# before a traced frame gives what the frame before left alive, and that
# frame's time is the one that trace logs.
first_dust() {
  awk '/Info,Quagmor\| Intro screen closed\./ { after = 1; next }
       !after { if (/Info,Quagmor\| Test trace /) setups = field("setups"); next }
       /Info,Quagmor\| Test particles [0-9]+:.* wheel_dust [1-9]/ && !seen { seen = 1; next }
       /Info,Quagmor\| Test trace / {
         s = field("setups")
         if (seen) { frame = $0; sub(/.*Test trace /, "", frame); sub(/:.*/, "", frame)
           printf "frame %d: wall %.3f s, cpu %.3f s, %d draw setups built there", frame, field("wall"), field("cpu"), s - setups
           found = 1; exit }
         setups = s }
       function field(name,   i) { for (i = 1; i < NF; ++i) if ($i == name) return $(i + 1); return 0 }
       END { if (!found) printf "none raised" }' "$1"
}

report() {
  local label=$1 data=$2 frames
  frames=$(level_frames "$data/Quagmor/Log.txt")
  echo "$label ($(cat "$data/threads") rasteriser threads, $(nproc) cores, load $(cat "$data/load"))"
  for part in "first $FIRST frames:1:$FIRST" "then ${STAND} s standing, ${DRIVE} s driving:$((FIRST + 1)):0"; do
    IFS=: read -r name from to <<<"$part"
    printf '  %-34s wall %s\n  %-34s cpu  %s\n' "$name" "$(printf '%s\n' "$frames" | stats 1 "$from" "$to")" "" \
      "$(printf '%s\n' "$frames" | stats 2 "$from" "$to")"
  done
  local over
  over=$(printf '%s\n' "$frames" | awk '$1 > 0.5 { printf "%s%d (%.3f s, %.0f CPU-ms)", sep, NR, $1, $2 * 1000; sep = ", " }')
  printf '  frames over 0.5 s: %s\n' "${over:-none}"
  printf '  the wheels'"'"' first dust: %s\n' "$(first_dust "$data/Quagmor/Log.txt")"
}

mkdir -p "$SCRATCH/mesa" "$SCRATCH/seed/Quagmor"
returning_player "$SCRATCH/seed/Quagmor/UserConfig.xml"
play "$SCRATCH/seed" 30 0 1
[ -f "$SCRATCH/seed/Quagmor/ShaderCache.sdc" ] || { echo "the first start wrote no shader cache" >&2; exit 1; }
read -r wall cpu < <(level_frames "$SCRATCH/seed/Quagmor/Log.txt" | head -1)
printf 'a first start'"'"'s first frame of the level behind the intro: wall %s s, cpu %s s (load %s)\n' "$wall" "$cpu" \
  "$(cat "$SCRATCH/seed/load")"

# The ford's locator, from the first start's trace: 30 m on up the road,
# the hauler parked at its own locator as the game would have it.
log="$SCRATCH/seed/Quagmor/Log.txt"
IFS='|' read -r ford way < <(locator "$log" ford)
IFS='|' read -r hauler hauler_way < <(locator "$log" start_second)
[ -n "${way:-}" ] && [ -n "${hauler_way:-}" ] || { echo "the trace gave no ford or no hauler's start" >&2; exit 1; }
past="$(awk -v at="$ford" -v way="$way" 'BEGIN { split(at, p, "; "); split(way, d, "; ")
  printf "%.2f; 14.0; %.2f", p[1] + 30 * d[1], p[3] + 30 * d[2] }')"

for start in level ford; do
  data="$SCRATCH/$start"
  cp -r "$SCRATCH/seed" "$data"
  if [ "$start" = ford ]; then returning_player "$data/Quagmor/UserConfig.xml" "$past" "$way" "$hauler" "$hauler_way"
  else returning_player "$data/Quagmor/UserConfig.xml"; fi
  play "$data"
done
report "the level's start" "$SCRATCH/level"
report "resumed past the ford ($past)" "$SCRATCH/ford"
# Where the scout stood at its first traced frame and which way it faced: a
# saved place the game did not take would measure the level's start again.
read -r at_x at_z f_x f_z < <(sed -n 's/.*Test trace 0: truck (\([^;]*\); [^;]*; \([^)]*\)) forward (\([^;]*\); [^;]*; \([^)]*\)).*/\1 \2 \3 \4/p' \
  "$SCRATCH/ford/Quagmor/Log.txt")
awk -v x="$at_x" -v z="$at_z" -v fx="$f_x" -v fz="$f_z" -v past="$past" -v way="$way" 'BEGIN {
  split(past, p, "; "); split(way, d, "; ")
  off = sqrt((x - p[1]) ^ 2 + (z - p[3]) ^ 2); along = fx * d[1] + fz * d[2]
  printf "  the scout stood %.1f m from that place, heading %.2f along the road\n", off, along
  exit !(off < 3 && along > 0.9) }' || { echo "the scout did not resume past the ford, facing up the road" >&2; exit 1; }
