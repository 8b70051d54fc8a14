#!/bin/sh
# Takes the screenshots in docs/ on a virtual X server (xvfb-run): the main
# window at its large size with a project loaded (docs/screenshot.png), and
# the preview window of a copy of the demo project in which one region file
# is missing, one target is taken and one recording was cut short, its data
# size never written (docs/preview.png).
#
#   tools/screenshot.sh [PROJECT.xml]
#
# Without an argument the first XML file of examples/demo-project/ is shown.
# BUILD_DIR names the build folder to use (default: build).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

xml=${1:-}
if [ -z "$xml" ]; then
    for candidate in "$root"/examples/demo-project/*.xml; do
        if [ -f "$candidate" ]; then
            xml=$candidate
            break
        fi
    done
fi
if [ -z "$xml" ] || [ ! -f "$xml" ]; then
    echo "usage: tools/screenshot.sh [PROJECT.xml]  (no project file found)" >&2
    exit 2
fi

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target tavrin-screenshot
mkdir -p "$root/docs"
xvfb-run -a -s "-screen 0 1280x1024x24" \
    env QT_QPA_PLATFORM=xcb "$build/tavrin-screenshot" "$xml" "$root/docs/screenshot.png"
echo "wrote docs/screenshot.png"

# The preview, from a neutral folder.
work=$(mktemp -d /tmp/tavrin-preview.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp -r "$root/examples/demo-project" "$work/DemoSong"
rm "$work/DemoSong/Ch2/Region_3.wav"
mkdir -p "$work/DemoSong/001"
printf 'someone else' >"$work/DemoSong/001/04 Lead Vox_1.wav"
python3 - "$work/DemoSong/Ch3/Region_2.wav" <<'EOF'
import sys
path = sys.argv[1]
wav = bytearray(open(path, "rb").read())
data = wav.find(b"data")
wav[data + 4:data + 8] = bytes(4)
open(path, "wb").write(wav)
EOF
xvfb-run -a -s "-screen 0 1280x1024x24" \
    env QT_QPA_PLATFORM=xcb "$build/tavrin-screenshot" --preview "$work/DemoSong/DemoSong.xml" "$root/docs/preview.png"
echo "wrote docs/preview.png"
