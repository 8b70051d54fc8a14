#!/usr/bin/env bash
# Sets up the machine, builds, and starts the desktop program. A fresh copy of
# the demo project is laid next to the program, where its open-file dialog
# starts.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

install_missing_packages
build_project "$PROJECT_DIR/build"

rm -rf "$PROJECT_DIR/build/demo-project"
cp -r "$PROJECT_DIR/examples/demo-project" "$PROJECT_DIR/build/demo-project"
echo "Demo project to try: $PROJECT_DIR/build/demo-project/DemoSong.xml"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting the program under xvfb-run (nothing will be visible)." >&2
    exec xvfb-run -a "$PROJECT_DIR/build/tavrin-project-converter"
fi
exec "$PROJECT_DIR/build/tavrin-project-converter"
