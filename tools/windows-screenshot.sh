#!/bin/sh
# Takes docs/windows-wine.png: the desktop program built for Windows, run from
# the portable folder under Wine on a virtual X server, with a copy of the demo
# project (in a folder named in German and Japanese) given on its command line.
# The whole screen is taken, Wine's window frame included.
#
#   tools/windows-screenshot.sh [BUILD_DIR]    (default build-windows; run
#                                               tools/windows.sh first)
# Needs xvfb-run, xwd (x11-apps) and netpbm; installs what is missing.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-windows}
[ -f "$build/dist/tavrin-project-converter.exe" ] || { echo "no $build/dist: run tools/windows.sh first" >&2; exit 2; }
for p in xvfb xauth x11-apps netpbm; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$p"
done

work=$(mktemp -d /tmp/tavrin-wine-shot.XXXXXX)
trap 'WINEPREFIX="$work/prefix" wineserver --kill >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
project="$work/Aufnahme Grüße 東京"
cp -r "$root/examples/demo-project" "$project"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$root/docs"
xvfb-run -a -s "-screen 0 1100x760x24" sh -c '
    wine wineboot --init >/dev/null 2>&1
    wine "$1/dist/tavrin-project-converter.exe" "$2" >/dev/null 2>&1 &
    sleep 15
    xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > "$3"
    wineserver --kill
' sh "$build" "$(winepath -w "$project/DemoSong.xml" 2>/dev/null)" "$root/docs/windows-wine.png"
echo "wrote docs/windows-wine.png"
