#!/usr/bin/env bash
# The game's resident memory (VmRSS) each minute of driving round the demo
# level under Xvfb, from the moment the intro closes (the pedals go live):
# the software game controller drives the scout lap after lap along the road
# from past the start to short of the mud hole and back (about 170 m of road
# each way), steering by the position the test trace logs each frame, braking
# for the turns, backing out where it sticks, and opening the drive map for a
# few seconds at each end of the lap. The first lap drives new ground, the
# later ones ground already driven.
# Session kinds (QM_KINDS, run one after another; default all four):
#   first       a first start, empty caches, helpers as the game takes them
#   nohelpers   a first start with -warmuphelpers:0 (a player whose cache
#               folder cannot be used gets no helpers)
#   later       a start after a first start wrote the caches
#   first1080   a first start at 1920x1080
# QM_MINUTES minutes of driving each (default 10). Each line gives VmRSS,
# the heap's mapping, the other anonymous memory (the driver's and threads'
# arenas, large blocks), the files mapped, and the heap's in-use and free
# MiB that the game logs each minute, the metres driven and of them the metres
# of new ground (16 m squares not driven on before), and `uptime`'s load.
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

# Metres the scout has driven so far along its traced path, and of them
# the metres over new ground (16 m squares it had not been on before): "all new".
driven() {
  sed -n 's/.*Test trace [0-9]*: truck (\([-0-9.]*\); [-0-9.]*; \([-0-9.]*\)).*/\1 \2/p' "$1" |
    awk 'function cell(a, b) { return int((a + 10000) / 16) " " int((b + 10000) / 16) }
      NR > 1 { step = sqrt(($1 - x) ^ 2 + ($2 - z) ^ 2); d += step; if (!(cell($1, $2) in seen)) n += step
        if (cell($1, $2) != cell(x, z)) seen[cell(x, z)] = 1 }
      { x = $1; z = $2 } END { printf "%.0f %.0f", d, n }'
}

rss() { awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status" 2>/dev/null; }

# The last "heap N MiB in use, M MiB free" the game logged: "N M".
heap_logged() {
  sed -n 's/.*Memory: .*heap \([0-9.]*\) MiB in use, \([0-9.]*\) MiB free.*/\1 \2/p' "$1" | tail -1
}

# The lap, as world "x z" pairs: the demo level's road as tools/levelgen lays
# it (z = 0.15 s + 0.7 x + 0.05 s sin(x / 0.15 s) in the land's own frame, s
# metres on a side, centred on the world's origin), from past the start's lamps
# to short of the mud hole and back, keeping right of the road's middle, and
# turning where the road's sides are clear (trees and bushes stand 12 m or
# more from the middle, the start's crates and lamps on its far side). Empty
# when the start locator is not on that road.
route() {
  awk '/Test locator start_first / && !done {
      p = $0; sub(/.*Test locator start_first \(/, "", p); gsub(/[();,]/, " ", p); split(p, v, " ")
      s = -v[1] / 0.44; o = -s / 2; done = 1 }
    function road(x) { return 0.15 * s + 0.7 * x + 0.05 * s * sin(x / (0.15 * s)) }
    function at(x, across) { printf "%.1f %.1f ", o + x, o + road(x) + across }
    END {
      if (!done || (o + road(0.06 * s) - v[3]) ^ 2 > 1) exit
      for (x = 105; x <= 205; x += 20) at(x, -3)
      at(222, -12); at(226, 0); at(205, 4)
      for (x = 185; x >= 105; x -= 20) at(x, 3)
      at(86, -4); at(90, -16); print "" }' "$1"
}

# The scout's last traced "frame x z forward-x forward-z" in <log>.
traced() {
  tail -c 4096 "$1" | grep "Test trace" | tail -1 |
    sed -n 's/.*Test trace \([0-9]*\): truck (\([-0-9.]*\); [-0-9.]*; \([-0-9.]*\)) forward (\([-0-9.]*\); [-0-9.]*; \([-0-9.]*\)).*/\1 \2 \3 \4 \5/p'
}

# Waits while <pid> lives until the trace has gone <frames> frames past <frame>.
wait_frames() {
  local pid=$1 log=$2 from=$3 frames=$4 now
  now=$from
  while kill -0 "$pid" 2>/dev/null && ((now - from < frames)); do
    sleep 0.25
    read -r now _ < <(traced "$log") || true
    now=${now:-$from}
  done
}

# Steers the scout round the lap while <pid> lives, by its place and heading
# in the trace's last line: full throttle while the next place lies ahead,
# braking to a crawl for a turn; opens the drive map at each end of the lap.
# Where it has not gone 3 m in 150 frames (a bank, a prop) it backs out with
# the wheel the other way for 80 frames and goes on; a place passed within
# 20 m, or not reached in 400 frames, is passed over.
drive() {
  local pid=$1 log=$2 pad=$3 wp
  read -r -a wp < <(route "$log")
  local n=$((${#wp[@]} / 2))
  ((n > 2)) || { echo "the trace gave no lap (not the demo level's road?)" >&2; return; }
  local at=0 since='' bx='' bz='' aimed='' steer=0 pf='' px='' pz='' frame x z fx fz
  while kill -0 "$pid" 2>/dev/null; do
    sleep 0.25
    read -r frame x z fx fz < <(traced "$log") || continue
    [ -n "${fz:-}" ] || continue
    [ -n "$since" ] || { since=$frame bx=$x bz=$z aimed=$frame; }
    local tx=${wp[$((2 * at))]} tz=${wp[$((2 * at + 1))]}
    # Reached, or passed close by: on to the next place.
    if awk -v x="$x" -v z="$z" -v fx="$fx" -v fz="$fz" -v tx="$tx" -v tz="$tz" 'BEGIN {
      d = (tx - x) ^ 2 + (tz - z) ^ 2; exit !(d < 36 || (d < 400 && fx * (tx - x) + fz * (tz - z) < 0)) }' ||
      ((frame - aimed > 400)); then
      at=$(((at + 1) % n)) aimed=$frame
      if ((at == n / 2 || at == 0)); then
        { echo "buttons 1000"; sleep 0.3; echo "buttons 0"; sleep 4; echo "buttons 1000"; sleep 0.3; echo "buttons 0"; } >>"$pad"
      fi
      continue
    fi
    if awk -v x="$x" -v z="$z" -v bx="$bx" -v bz="$bz" 'BEGIN { exit !((bx - x) ^ 2 + (bz - z) ^ 2 > 9) }'; then
      since=$frame bx=$x bz=$z
    elif ((frame - since > 150)); then
      { echo "axis right_trigger -32768"; echo "axis left_trigger 32767"; echo "axis left_x $((steer < 0 ? 30000 : -30000))"; } >>"$pad"
      wait_frames "$pid" "$log" "$frame" 80
      echo "axis left_trigger -32768" >>"$pad"
      since='' aimed='' pf=''
      continue
    fi
    # Left of the heading (looking down) steers left: the stick's negative
    # side. Metres a frame since the last look give the speed.
    local pedals
    read -r steer pedals < <(awk -v x="$x" -v z="$z" -v fx="$fx" -v fz="$fz" -v tx="$tx" -v tz="$tz" \
      -v f="$frame" -v pf="${pf:-$frame}" -v px="${px:-$x}" -v pz="${pz:-$z}" 'BEGIN {
      dx = tx - x; dz = tz - z; cross = fx * dz - fz * dx; dot = fx * dx + fz * dz
      a = atan2(cross, dot); s = -a * 40000; if (s > 30000) s = 30000; if (s < -30000) s = -30000
      speed = (f > pf) ? sqrt((x - px) ^ 2 + (z - pz) ^ 2) / (f - pf) : 0
      if (a < 0) a = -a
      p = (a > 0.4 && speed > 0.25) ? "-32768 32767" : "32767 -32768"
      printf "%d %s\n", s, p }')
    read -r right left <<<"$pedals"
    if ((frame > ${pf:-0})); then pf=$frame px=$x pz=$z; fi
    { echo "axis left_x $steer"; echo "axis right_trigger $right"; echo "axis left_trigger $left"; } >>"$pad"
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
  printf '  %-6s %7s %6s %6s %6s %13s %11s  %s\n' minute VmRSS heap anon files "heap use/free" "driven/new" load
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
    printf '  %-6s %7s %s %13s %10sm  %s\n' "$m" "$now" "$(mappings "$pid")" "$(heap_logged "$log" | tr ' ' /)" \
      "$(driven "$log" | tr ' ' /)" "$(uptime | sed 's/.*load average: //')"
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
