#!/bin/sh
# Takes docs/windows-wine.png: the desktop program built for Windows, run from
# the portable folder under Wine on a virtual X server, with a copy of the demo
# project (in a folder named in German and Japanese) given on its command line.
# The whole screen is taken, with the window frame Wine draws itself (as
# Windows would) instead of leaving it to an X window manager.
#
#   tools/windows-screenshot.sh [BUILD_DIR]    (default build-windows; run
#                                               tools/windows.sh first)
# Needs Xvfb, xwd (x11-apps), netpbm and a font with Japanese characters
# (fonts-wqy-microhei; Windows has its own); installs what is missing.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-windows}
[ -f "$build/dist/tavrin-project-converter.exe" ] || { echo "no $build/dist: run tools/windows.sh first" >&2; exit 2; }
for p in xvfb x11-apps netpbm fonts-wqy-microhei; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$p" >/dev/null
done

work=$(mktemp -d /tmp/tavrin-wine-shot.XXXXXX)
display=:57
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=$display
Xvfb $display -screen 0 1000x640x24 >/dev/null 2>&1 &
xvfb=$!
trap 'wineserver --kill >/dev/null 2>&1 || true; kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT

project="$work/Aufnahme Grüße 東京"
cp -r "$root/examples/demo-project" "$project"
wine wineboot --init >/dev/null 2>&1
wineserver -w
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
wine "$build/dist/tavrin-project-converter.exe" "$(winepath -w "$project/DemoSong.xml")" >/dev/null 2>&1 &
sleep 20
mkdir -p "$root/docs"
xwd -root -silent | xwdtopnm 2>/dev/null | pnmcut -left 0 -top 0 -width 652 -height 169 | pnmtopng > "$root/docs/windows-wine.png"
echo "wrote docs/windows-wine.png"
