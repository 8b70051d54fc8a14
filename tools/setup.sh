#!/usr/bin/env bash
# Installs what is missing on a Debian machine and builds the project.
# Sourced by run.sh and test.sh; usable on its own: tools/setup.sh [BUILD_DIR] [cmake options...]
set -euo pipefail

PROJECT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PACKAGES=(cmake g++ make pkg-config libexpat1-dev libsndfile1-dev nlohmann-json3-dev libxxhash-dev googletest libgtest-dev qt6-base-dev fonts-dejavu-core xvfb xauth
    scdoc man-db bash-completion desktop-file-utils appstream shared-mime-info
    python3-jsonschema libglib2.0-bin xdg-utils libfile-mimeinfo-perl binutils ccache
    expat # xmlwf, the peer tree_bench measures against
    xxhash libxml2-utils) # xxhsum and xmllint, which check the export's checksum files
# For the Debian package, built from debian/ (Build-Depends lists the rest),
# and its checks (tools/package.sh).
PACKAGE_PACKAGES=(dpkg-dev debhelper file lintian autopkgtest)
# For the Windows build, run under Wine (tools/windows.sh).
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine wine64 dpkg-dev ninja-build nsis icoutils fonts-wine fonts-liberation)
# For the tests on real card file systems: FAT through fusefat, exFAT
# through exfat-fuse from a loop device.
CARD_PACKAGES=(dosfstools fusefat exfatprogs exfat-fuse)
# For the tests that read a copy back from the drive: an ext4 image
# (mkfs.ext4) on a loop device (losetup, mount). Most systems have them;
# a trimmed container image may not.
LOOP_PACKAGES=(mount e2fsprogs)
# For the fuzzers (tools/fuzz.sh), which need clang and its libFuzzer.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# For the audio tests: sox and ffmpeg, the reference tools for recordings,
# and Ardour, whose package holds its headless Lua interpreter ardour7-lua.
# The programs need none of them at run time.
AUDIO_PACKAGES=(sox ffmpeg ardour)
# For the gig sheet's test (tests/GigSheetPageTest.cpp): headless Chromium
# renders the page to a screenshot and to a PDF, which pdftotext reads back.
# The programs need none of them at run time.
PAGE_PACKAGES=(chromium poppler-utils)

# install_missing_packages [more packages...]
install_missing_packages() {
    local missing=()
    for p in "${PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo="sudo"
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

# Compiled objects are kept outside the clone by ccache, under $TAVRIN_CACHE
# (default /var/cache/tavrin), keyed by what is compiled and not by where the
# clone lies: a fresh clone in another folder compiles only what changed.
# ccache writes each entry whole, so a run killed halfway leaves nothing that
# breaks the next. TAVRIN_CCACHE=0 builds without it.
use_compiler_cache() {
    [ "${TAVRIN_CCACHE:-1}" != 0 ] && command -v ccache >/dev/null || return 1
    local dir="${TAVRIN_CACHE:-/var/cache/tavrin}/ccache"
    mkdir -p "$dir" 2>/dev/null && [ -w "$dir" ] || return 1
    export CCACHE_DIR="$dir" CCACHE_BASEDIR="$PROJECT_DIR" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
}

# set_compiler_launcher: sets COMPILER_LAUNCHER_OPTIONS to the CMake options
# that build through ccache where use_compiler_cache allows it (its settings
# exported, so every build of this shell sees them), else to none. Called
# after the packages are installed.
set_compiler_launcher() {
    if use_compiler_cache; then
        COMPILER_LAUNCHER_OPTIONS=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    else
        COMPILER_LAUNCHER_OPTIONS=(-DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER=)
    fi
}

# build_project BUILD_DIR [cmake options...]
build_project() {
    local build_dir="$1"
    shift
    set_compiler_launcher
    cmake -S "$PROJECT_DIR" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${COMPILER_LAUNCHER_OPTIONS[@]}" "$@"
    cmake --build "$build_dir" -j"$(nproc)"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    install_missing_packages
    build_project "${1:-$PROJECT_DIR/build}" "${@:2}"
fi
