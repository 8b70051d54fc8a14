#!/bin/sh
# Takes the screenshots in docs/ on a virtual X server (xvfb-run): the main
# window at its large size with a project loaded (docs/screenshot.png), and
# the preview window of a copy of the demo project in which one region file
# is missing, one target is taken and one recording was cut short, its data
# size never written (docs/preview.png), and the Recordings window of a copy
# with a silent, a clipped and a 44.1 kHz take (docs/recordings.png).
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

# The Recordings window of a copy of the demo project in which one take is
# silent, one clipped and one recorded at 44.1 kHz (docs/recordings.png).
rec="$work/Recordings"
cp -r "$root/examples/demo-project" "$rec"
python3 - "$rec" <<'EOF2'
# Every take ten seconds of a sound of its own, as a gig's would look; then a
# spare input left silent, a kick driven into clipping, and a bass recorded
# at 44.1 kHz.
import array, math, random, sys, wave
root = sys.argv[1]
random.seed(7)
def write(path, rate, samples):
    data = array.array("h", (max(-32768, min(32767, int(s))) for s in samples))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(data.tobytes())
def kick(rate, gain, take):
    beat = rate // 2
    return [gain * 32767 * math.exp(-(i % beat) / (rate * 0.06)) * math.sin(2 * math.pi * 55 * (i % beat) / rate)
            for i in range(rate * 10)]
def snare(rate, gain, take):
    beat = rate
    return [gain * 32767 * math.exp(-((i + beat // 2) % beat) / (rate * 0.05)) * random.uniform(-1, 1)
            for i in range(rate * 10)]
def bass(rate, gain, take):
    return [gain * 32767 * math.sin(2 * math.pi * 82 * i / rate) * (0.4 + 0.6 * abs(math.sin(math.pi * i / (rate * (1.5 + take)))))
            for i in range(rate * 10)]
def vox(rate, gain, take):
    return [gain * 32767 * math.sin(2 * math.pi * 330 * i / rate) * max(0.0, math.sin(math.pi * i / (rate * (2.0 + 0.5 * take)))) ** 2
            for i in range(rate * 10)]
for take in (1, 2, 3):
    for track, sound, gain in ((1, kick, 0.7), (2, snare, 0.5), (3, bass, 0.45), (4, vox, 0.6)):
        write("%s/Ch%d/Region_%d.wav" % (root, track, take), 48000, sound(48000, gain, take))
write(root + "/Ch2/Region_2.wav", 48000, [2 * math.sin(i / 7.0) for i in range(480000)])  # a spare input
write(root + "/Ch1/Region_3.wav", 48000, kick(48000, 1.8, 3))                            # clipped
write(root + "/Ch3/Region_1.wav", 44100, bass(44100, 0.45, 1))                           # other rate
EOF2
xvfb-run -a -s "-screen 0 1280x1024x24" \
    env QT_QPA_PLATFORM=xcb "$build/tavrin-screenshot" --recordings "$rec/DemoSong.xml" "$root/docs/recordings.png"
echo "wrote docs/recordings.png"
