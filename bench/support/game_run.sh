# What the scripts that run the game under Xvfb share; sourced from the
# checkout's top folder with the build folder as $1 (default build): BUILD,
# RUN and GAME, a scratch folder SCRATCH removed at the end (kept with
# QM_KEEP_LOGS set), and one X server for every start, so that its own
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
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$SCRATCH/display" >/dev/null 2>&1 &
  XVFB=$!
  for ((i = 0; i < 500; ++i)); do
    [ ! -s "$SCRATCH/display" ] || break
    sleep 0.01
  done
  [ -s "$SCRATCH/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -1 "$SCRATCH/display")"
fi

# A returning player's file (no help page over the level's first frames);
# with a place ("x; y; z" and a direction "x; 0; z"), the scout resumes there.
# returning_player <file> [origin direction]
returning_player() {
  {
    printf '%s\n' '<?xml version="1.0"?>' '<UserConfig>' '	<Default Version="20130604" IsFirstLaunch="false">'
    if [ $# -gt 1 ]; then
      printf '\t\t<Levels CurrentLevel="morvaska">\n\t\t\t<morvaska>\n'
      printf '\t\t\t\t<TruckPosition Name="first" Org="(%s)" Dir="(%s)" Up="(0; 1; 0)"/>\n' "$2" "$3"
      printf '\t\t\t</morvaska>\n\t\t</Levels>\n'
    fi
    printf '%s\n' '	</Default>' '</UserConfig>'
  } >"$1"
}
