#!/usr/bin/env bash
# Builds the Debian source and binary packages twice from the same tree, in
# two folders, with another umask and time zone the second time, and checks
# that every package is byte for byte the same: the .debs (the -dbgsym one
# included), the .dsc and the source tarball. The .buildinfo and .changes
# files are left out: they record the build's environment by design. Prints
# each build's time. Installs what is missing.
#   tools/package-reproducible-test.sh [OUT_DIR]   (default build-deb-reproducible)
# Compiles without ccache unless TAVRIN_CCACHE=1: objects taken from the
# cache would make the second build repeat the first instead of doing it.
set -euo pipefail
export TAVRIN_CCACHE="${TAVRIN_CCACHE:-0}"
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
source "$PROJECT_DIR/tools/debian-build.sh"

install_missing_packages "${PACKAGE_PACKAGES[@]}"
out_dir="$(realpath -m "${1:-$PROJECT_DIR/build-deb-reproducible}")"

build() {
    local run="$1" started=$SECONDS
    build_debian_package "$out_dir/$run" nocheck
    echo "build $run ($(umask), TZ=${TZ:-unset}): $((SECONDS - started)) s"
}
(umask 022 && TZ=UTC build a)
(umask 002 && TZ=Asia/Kathmandu build b)

status=0
compared=0
for file in "$out_dir/a/src/"*.deb "$out_dir/a/src/"*.ddeb "$out_dir/a/src/"*.dsc "$out_dir/a/src/"*.tar.*; do
    [ -f "$file" ] || continue
    name="$(basename "$file")"
    other="$out_dir/b/src/$name"
    compared=$((compared + 1))
    if [ ! -f "$other" ]; then
        echo "DIFFERS  $name: not made by the second build"
        status=1
    elif cmp -s "$file" "$other"; then
        echo "same     $(sha256sum "$file" | cut -c1-16)  $name"
    else
        echo "DIFFERS  $name"
        status=1
    fi
done
# The packages the builds made: the program's, its -dbgsym and the source.
[ "$compared" -ge 4 ] || { echo "only $compared files made by the first build" >&2; exit 1; }
if [ "$status" -ne 0 ]; then
    echo "the two builds differ; diffoscope (package diffoscope) shows where" >&2
    exit 1
fi
echo "reproducible: $compared files byte for byte the same"
