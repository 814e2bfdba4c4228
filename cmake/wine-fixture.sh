#!/bin/sh
# The Wine session of a `ctest --preset windows` run, as the ctest fixture "wine_session":
#   wine-fixture.sh start <prefix>   runs before the first Windows test
#   wine-fixture.sh stop <prefix>    runs after the last one
# When no wineserver runs for the prefix, start starts one (persistent) and boots the prefix, and
# stop ends it. When one already runs (scripts/wine-session.sh, or a session left open), both leave
# it alone: its owner stops it. Every Wine process gets /dev/null for its standard streams, or
# Wine's helper processes keep ctest's pipes open and the run never ends.
set -u
action=${1:?usage: wine-fixture.sh start|stop <prefix>}
export WINEPREFIX="${2:?usage: wine-fixture.sh start|stop <prefix>}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" # no Mono or Gecko installers
owned="$WINEPREFIX/.velmora-fixture-session"
case "$action" in
  start)
    mkdir -p "$WINEPREFIX"
    # Exits with a failure, changing nothing, when a server already runs for the prefix.
    if wineserver -p </dev/null >/dev/null 2>&1; then
      touch "$owned"
      echo "wine-fixture.sh: started a wineserver for $WINEPREFIX"
    else
      rm -f "$owned"
      echo "wine-fixture.sh: a wineserver already runs for $WINEPREFIX; left to its owner"
    fi
    wineboot -i </dev/null >/dev/null 2>&1 || true
    ;;
  stop)
    if [ -e "$owned" ]; then
      wineserver -k </dev/null >/dev/null 2>&1 || true
      rm -f "$owned"
      echo "wine-fixture.sh: stopped the wineserver for $WINEPREFIX"
    fi
    ;;
  *)
    echo "wine-fixture.sh: unknown action $action" >&2
    exit 2
    ;;
esac
exit 0
