# What the scripts that run the game under Xvfb share; sourced from the
# checkout's top folder with the build folder as $1 (default build): BUILD,
# RUN and GAME, a scratch folder SCRATCH removed at the end (kept with
# QM_KEEP_LOGS set), and one X server (its screen QM_SCREEN, by default
# 1280x1024x24) for every start, so that its own
# start-up is not counted, unless DISPLAY is set.
BUILD=${1:-build}
RUN="$BUILD/run"
GAME="$(cd "$BUILD" && pwd)/quagmor"
[ -x "$GAME" ] && [ -d "$RUN" ] || { echo "build the game first ($GAME)" >&2; exit 1; }

SCRATCH=$(mktemp -d)
XVFB=
cleanup() {
  [ -z "$XVFB" ] || kill "$XVFB" 2>/dev/null || true
  if [ -n "${QM_KEEP_LOGS:-}" ]; then echo "logs kept in $SCRATCH" >&2; else rm -rf "$SCRATCH"; fi
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  Xvfb -displayfd 3 -screen 0 "${QM_SCREEN:-1280x1024x24}" -nolisten tcp 3>"$SCRATCH/display" >/dev/null 2>&1 &
  XVFB=$!
  for ((i = 0; i < 500; ++i)); do
    [ ! -s "$SCRATCH/display" ] || break
    sleep 0.01
  done
  [ -s "$SCRATCH/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -1 "$SCRATCH/display")"
fi

# A level locator's ground point and heading from a traced start's log, as
# "x; y; z|x; z" (the trace's first frame logs them): locator <log> <id>
locator() {
  sed -n "s/.*Test locator $2 (\([^)]*\)) facing (\([^)]*\)).*/\1|\2/p" "$1" | head -1
}

# A truck's saved place: the trace's "x; y; z" and the way it heads "x; z".
# The pose's "Dir" is its z axis, the truck's left side; it heads along x.
truck_position() {
  local name=$1 at=$2 heading=$3 hx hz
  IFS='; ' read -r hx hz <<<"$heading"
  printf '\t\t\t\t<TruckPosition Name="%s" Org="(%s)" Dir="(%s; 0; %s)" Up="(0; 1; 0)"/>\n' "$name" "$at" \
    "$(awk -v z="$hz" 'BEGIN { printf "%.4f", -z }')" "$hx"
}

# A returning player's file (no help page over the level's first frames);
# with places, the scout and the hauler resume there. The game takes saved
# places only when it has both (else both start at their locators).
# returning_player <file> [<scout x; y; z> <heading x; z> <hauler x; y; z> <heading x; z>]
returning_player() {
  [ $# -eq 1 ] || [ $# -eq 5 ] || { echo "returning_player: a file, or a file and both trucks' places" >&2; exit 1; }
  {
    printf '%s\n' '<?xml version="1.0"?>' '<UserConfig>' '	<Default Version="20130604" IsFirstLaunch="false">'
    if [ $# -gt 1 ]; then
      printf '\t\t<Levels CurrentLevel="morvaska">\n\t\t\t<morvaska>\n'
      truck_position first "$2" "$3"
      truck_position second "$4" "$5"
      printf '\t\t\t</morvaska>\n\t\t</Levels>\n'
    fi
    printf '%s\n' '	</Default>' '</UserConfig>'
  } >"$1"
}
