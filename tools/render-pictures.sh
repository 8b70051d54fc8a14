#!/bin/sh
# Renders the hand-written SVG pictures in resources/pictures/ into the PNG
# files that the program embeds, and the program's icon for Windows (an ICO
# file with the sizes Explorer and the taskbar ask for). Run it after editing
# an SVG and commit what it writes. Needs rsvg-convert (Debian package
# librsvg2-bin), icotool (icoutils) and the DejaVu fonts.
set -eu
cd "$(dirname "$0")/../resources/pictures"
for picture in xml-document banner donate; do
    rsvg-convert "$picture.svg" -o "$picture.png"
done
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
for size in 16 24 32 48 64 256; do
    rsvg-convert -w "$size" -h "$size" xml-document.svg -o "$scratch/icon-$size.png"
done
# The large size stays PNG inside the ICO file, the small ones bitmaps.
icotool -c -o tavrin-project-converter.ico "$scratch"/icon-16.png "$scratch"/icon-24.png "$scratch"/icon-32.png \
    "$scratch"/icon-48.png "$scratch"/icon-64.png -r "$scratch"/icon-256.png
echo "rendered: xml-document.png banner.png donate.png tavrin-project-converter.ico"
