#!/usr/bin/env bash
# Installs what is missing on a Debian machine and builds the project.
# Sourced by run.sh and test.sh; usable on its own: tools/setup.sh [BUILD_DIR] [cmake options...]
set -euo pipefail

PROJECT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PACKAGES=(cmake g++ make pkg-config libexpat1-dev nlohmann-json3-dev libxxhash-dev libsndfile1-dev googletest libgtest-dev qt6-base-dev fonts-dejavu-core xvfb xauth
    scdoc man-db bash-completion desktop-file-utils appstream shared-mime-info
    python3-jsonschema libglib2.0-bin xdg-utils libfile-mimeinfo-perl binutils)
# What the audio layer's tests compare its facts with (they skip a tool that is
# missing).
PACKAGES+=(sox ffmpeg)
# For the Debian package and its checks (tools/package.sh).
PACKAGE_PACKAGES=(dpkg-dev file lintian)
# For the Windows build, run under Wine (tools/windows.sh).
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine wine64 dpkg-dev ninja-build nsis icoutils fonts-wine fonts-liberation)
# For the tests on real card file systems: FAT through fusefat, exFAT
# through exfat-fuse from a loop device.
CARD_PACKAGES=(dosfstools fusefat exfatprogs exfat-fuse)
# For the fuzzers (tools/fuzz.sh), which need clang and its libFuzzer.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)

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

# build_project BUILD_DIR [cmake options...]
build_project() {
    local build_dir="$1"
    shift
    cmake -S "$PROJECT_DIR" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    cmake --build "$build_dir" -j"$(nproc)"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    install_missing_packages
    build_project "${1:-$PROJECT_DIR/build}" "${@:2}"
fi
