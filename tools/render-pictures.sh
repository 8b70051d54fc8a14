#!/bin/sh
# Renders the hand-written SVG pictures in resources/pictures/ into the PNG
# files that the program embeds. Run it after editing an SVG and commit both.
# Needs rsvg-convert (Debian package librsvg2-bin) and the DejaVu fonts.
set -eu
cd "$(dirname "$0")/../resources/pictures"
for picture in xml-document banner donate; do
    rsvg-convert "$picture.svg" -o "$picture.png"
done
echo "rendered: xml-document.png banner.png donate.png"
