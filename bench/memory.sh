#!/usr/bin/env bash
# The game's resident memory (VmRSS) each minute of driving round the demo
# level under Xvfb, from the moment the intro closes (the pedals go live):
# the software game controller drives the scout from the start down the road
# through the mud hole and the ford, 60 m on, and back to the start, lap
# after lap, steering by the position the test trace logs each frame, and
# opens the drive map for a few seconds at each turn.
# Session kinds (QM_KINDS, run one after another; default all four):
#   first       a first start, empty caches, helpers as the game takes them
#   nohelpers   a first start with -warmuphelpers:0 (a player whose cache
#               folder cannot be used gets no helpers)
#   later       a start after a first start wrote the caches
#   first1080   a first start at 1920x1080
# QM_MINUTES minutes of driving each (default 10). Each line gives VmRSS,
# the heap's mapping, the other anonymous memory (the driver's and threads'
# arenas, large blocks), the files mapped, and the heap's in-use and free
# MiB that the game logs each minute, the metres driven, and `uptime`'s load.
# Run it pinned to two cores, several kinds at once on different cores:
#   QM_KINDS=first taskset -c 2,3 bench/memory.sh & QM_KINDS=later taskset -c 4,5 bench/memory.sh
# Usage: bench/memory.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
MINUTES=${QM_MINUTES:-10}
KINDS=${QM_KINDS:-first nohelpers later first1080}

# A screen a 1920x1080 window fits on, unless a display is given.
QM_SCREEN=1920x1200x24
# shellcheck source=bench/support/game_run.sh
source bench/support/game_run.sh

# MiB of the mappings of <pid>: "heap anon file" (anon: every anonymous
# mapping but the heap's).
mappings() {
  awk '/^[0-9a-f]+-[0-9a-f]+ / { kind = ($6 == "[heap]") ? "heap" : ($6 == "" || $6 ~ /^\[anon/) ? "anon" : ($6 ~ /^\//) ? "file" : "other"; next }
       /^Rss:/ { s[kind] += $2 }
       END { printf "%6.1f %6.1f %6.1f", s["heap"] / 1024, s["anon"] / 1024, s["file"] / 1024 }' "/proc/$1/smaps" 2>/dev/null
}

# Metres the scout has driven so far, along its traced path.
driven() {
  sed -n 's/.*Test trace [0-9]*: truck (\([-0-9.]*\); [-0-9.]*; \([-0-9.]*\)).*/\1 \2/p' "$1" |
    awk 'NR > 1 { d += sqrt(($1 - x) ^ 2 + ($2 - z) ^ 2) } { x = $1; z = $2 } END { printf "%.0f", d }'
}

rss() { awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status" 2>/dev/null; }

# The last "heap N MiB in use, M MiB free" the game logged: "N M".
heap_logged() {
  sed -n 's/.*Memory: .*heap \([0-9.]*\) MiB in use, \([0-9.]*\) MiB free.*/\1 \2/p' "$1" | tail -1
}

# Steers the scout round the route while <pid> lives: the locators' places
# from the trace, the truck's place and heading from its last line.
drive() {
  local pid=$1 log=$2 pad=$3
  local route
  route=$(awk '/Test locator / {
      id = $0; sub(/.*Test locator /, "", id); sub(/ .*/, "", id)
      p = $0; sub(/.*Test locator [^ ]* \(/, "", p); gsub(/[();,]/, " ", p); split(p, v, " ")
      x[id] = v[1]; z[id] = v[3]; fx[id] = v[5]; fz[id] = v[6] }
    END {
      printf "%s %s %s %s %s %s %.2f %.2f %s %s %s %s %.2f %.2f\n", x["start_first"], z["start_first"],
        x["mud_hole"], z["mud_hole"], x["ford"], z["ford"], x["ford"] + 60 * fx["ford"], z["ford"] + 60 * fz["ford"],
        x["ford"], z["ford"], x["mud_hole"], z["mud_hole"],
        x["start_first"] - 30 * fx["start_first"], z["start_first"] - 30 * fz["start_first"] }' "$log")
  read -r -a wp <<<"$route"
  [ "${#wp[@]}" -eq 14 ] || { echo "the trace gave no route: $route" >&2; return; }
  local n=7 at=1 since='' bx='' bz='' line frame x z fx fz
  echo "axis right_trigger 32767" >>"$pad"
  while kill -0 "$pid" 2>/dev/null; do
    sleep 0.25
    line=$(tail -c 4096 "$log" | grep "Test trace" | tail -1) || continue
    read -r frame x z fx fz < <(sed -n 's/.*Test trace \([0-9]*\): truck (\([-0-9.]*\); [-0-9.]*; \([-0-9.]*\)) forward (\([-0-9.]*\); [-0-9.]*; \([-0-9.]*\)).*/\1 \2 \3 \4 \5/p' <<<"$line")
    [ -n "${fz:-}" ] || continue
    local tx=${wp[$((2 * at))]} tz=${wp[$((2 * at + 1))]}
    # Reached: on to the next place, with a look at the map at the turns.
    if awk -v x="$x" -v z="$z" -v tx="$tx" -v tz="$tz" 'BEGIN { exit !((tx - x) ^ 2 + (tz - z) ^ 2 < 64) }'; then
      at=$(((at + 1) % n))
      since=$frame bx=$x bz=$z
      if [ "$at" -eq 4 ] || [ "$at" -eq 0 ]; then
        { echo "buttons 1000"; sleep 0.3; echo "buttons 0"; sleep 4; echo "buttons 1000"; sleep 0.3; echo "buttons 0"; } >>"$pad"
      fi
      continue
    fi
    # Stuck (3 m in 600 frames, counted from its first move): back out with
    # the wheel the other way for 60 frames, and try the next place.
    if [ -z "$bx" ]; then bx=$x bz=$z; fi
    if awk -v x="$x" -v z="$z" -v bx="$bx" -v bz="$bz" 'BEGIN { exit !((bx - x) ^ 2 + (bz - z) ^ 2 > 9) }'; then
      bx=$x bz=$z since=$frame
    elif [ -n "$since" ] && ((frame - since > 600)); then
      { echo "axis right_trigger -32768"; echo "axis left_trigger 32767"; echo "axis left_x 20000"; } >>"$pad"
      local back=$frame
      local now=$frame
      while kill -0 "$pid" 2>/dev/null && ((now - back < 60)); do
        sleep 0.25
        now=$(tail -c 4096 "$log" | sed -n 's/.*Test trace \([0-9]*\):.*/\1/p' | tail -1)
        now=${now:-$back}
      done
      { echo "axis left_trigger -32768"; echo "axis right_trigger 32767"; } >>"$pad"
      at=$(((at + 1) % n))
      since='' bx=''
      continue
    fi
    # Left of the heading (looking down) steers left: the stick's negative side.
    awk -v x="$x" -v z="$z" -v fx="$fx" -v fz="$fz" -v tx="$tx" -v tz="$tz" 'BEGIN {
      dx = tx - x; dz = tz - z; cross = fx * dz - fz * dx; dot = fx * dx + fz * dz
      a = atan2(cross, dot); s = -a * 40000; if (s > 30000) s = 30000; if (s < -30000) s = -30000
      printf "axis left_x %d\n", s }' >>"$pad"
  done
}

# One session of <kind>: VmRSS each minute of driving.
session() {
  local kind=$1 data="$SCRATCH/$1" width=1280 height=720 args=
  local mesa="$SCRATCH/mesa-$1"
  rm -rf "$data" "$mesa"
  mkdir -p "$data/Quagmor" "$mesa"
  returning_player "$data/Quagmor/UserConfig.xml"
  case $kind in
    first) ;;
    nohelpers) args=-warmuphelpers:0 ;;
    first1080) width=1920 height=1080 ;;
    later) run_game "$data" "$mesa" 1280 720 "" 0 >/dev/null ;;
    *) echo "no session kind '$kind'" >&2; exit 1 ;;
  esac
  echo "$kind: ${width}x$height, $MINUTES minutes, cores $(taskset -pc $$ | sed 's/.*: //')"
  run_game "$data" "$mesa" "$width" "$height" "$args" "$MINUTES"
}

# run_game <data> <mesa cache> <width> <height> <args> <minutes>: prints a
# line at the intro's close and each minute after it.
run_game() {
  local data=$1 mesa=$2 width=$3 height=$4 args=$5 minutes=$6
  local log="$data/Quagmor/Log.txt" pad="$data/pad"
  rm -f "$log"
  echo "buttons 16" >"$pad"
  # shellcheck disable=SC2086 # args: further options, split on spaces
  (cd "$RUN" && exec env XDG_DATA_HOME="$data" MESA_SHADER_CACHE_DIR="$mesa" QUAGMOR_TEST_PAD="$pad" \
     QUAGMOR_TEST_TRACE=1 "$GAME" -noerrormsgboxes -windowed -width:"$width" -height:"$height" \
     -quitafterframe:100000000 $args >/dev/null 2>&1) &
  local pid=$!
  until [ -f "$log" ] && grep -q "Info,Quagmor| Intro screen closed\." "$log"; do
    kill -0 "$pid" 2>/dev/null || { echo "the game ended before the intro closed ($log)" >&2; exit 1; }
    sleep 0.2
  done
  echo "buttons 0" >>"$pad"
  printf '  %-6s %7s %6s %6s %6s %13s %7s  %s\n' minute VmRSS heap anon files "heap use/free" driven load
  local begin=$SECONDS peak=0 driver=
  if ((minutes > 0)); then
    drive "$pid" "$log" "$pad" &
    driver=$!
  fi
  for ((m = 0; m <= minutes; ++m)); do
    while ((SECONDS - begin < 60 * m)); do
      kill -0 "$pid" 2>/dev/null || { echo "the game ended at minute $m ($log)" >&2; exit 1; }
      sleep 1
    done
    local now
    now=$(rss "$pid")
    printf '  %-6s %7s %s %13s %6sm  %s\n' "$m" "$now" "$(mappings "$pid")" "$(heap_logged "$log" | tr ' ' /)" \
      "$(driven "$log")" "$(uptime | sed 's/.*load average: //')"
    peak=$(awk -v a="$peak" -v b="$now" 'BEGIN { print (b > a) ? b : a }')
  done
  ((minutes == 0)) || printf '  peak of the minutes %s MiB, VmHWM %s\n' "$peak" \
    "$(awk '/^VmHWM:/ { printf "%.1f MiB", $2 / 1024 }' "/proc/$pid/status")"
  [ -z "$driver" ] || kill "$driver" 2>/dev/null || true
  # The game ends as a closed window makes it, writing its caches.
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ -z "$driver" ] || wait "$driver" 2>/dev/null || true
}

for kind in $KINDS; do session "$kind"; done
