#!/usr/bin/env bash
# The launcher as the desktop's handler of "velmora://" links: registers it for a private user
# (XDG folders under build/demo-handler), starts the stand-in client, opens a link with xdg-open as
# a browser would, shows what the client received, and removes the registration again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux --target VelmoraLauncher velmora-peer velmora-register >/dev/null

demo=$PWD/build/demo-handler
rm -rf "$demo"
mkdir -p "$demo/tmp" "$demo/data" "$demo/config"
export TMPDIR=$demo/tmp XDG_DATA_HOME=$demo/data XDG_CONFIG_HOME=$demo/config
export VELMORA_REGISTRY_DIR=$demo/registry VELMORA_OBJECT_DIR=$demo/objects
# Without a desktop environment xdg-open asks the MIME defaults only when a display is named;
# nothing connects to this one.
export DISPLAY=${DISPLAY:-:velmora-demo}
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION BROWSER
bin=$PWD/build/linux/bin

echo "\$ velmora-register.exe install"
"$bin/velmora-register.exe" install
echo "\$ xdg-mime query default x-scheme-handler/velmora"
xdg-mime query default x-scheme-handler/velmora

"$bin/velmora-peer.exe" --role client --quiet --out "$demo/client.jsonl" &
peer=$!
trap 'kill $peer 2>/dev/null || true; "$bin/velmora-register.exe" uninstall >/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q '"event":"ready"' "$demo/client.jsonl" 2>/dev/null && break
  sleep 0.1
done

link='velmora://search?q=Grüße "quoted" & more;x=%41'
echo
echo "\$ xdg-open '$link'"
xdg-open "$link"
echo
echo "--- packet received by the client"
grep '"event":"packet"' "$demo/client.jsonl" || true
echo
echo "--- $TMPDIR/Quorlen/Velmora/launcher.log"
cat "$TMPDIR/Quorlen/Velmora/launcher.log"
echo
echo "\$ velmora-register.exe uninstall"
"$bin/velmora-register.exe" uninstall
