#!/usr/bin/env bash
# Qt for 64-bit Windows, cross-built with Debian's MinGW-w64 from Debian's own
# qt6-base source package, using the machine's Qt (qt6-base-dev) as the host
# tools. Built once per machine into a cache folder outside the clone, keyed by
# the source version and the options; reused while that folder is complete.
#
#   tools/windows-qt.sh            builds (or finds) it and prints its prefix
#   source tools/windows-qt.sh     defines windows_qt_prefix for windows.sh
#
# The cache lives under $TAVRIN_CACHE (default /var/cache/tavrin). The build
# folder is the prefix itself (Qt's build without an install step), so only the
# targets this project needs are built: about 900 compile steps, close to an
# hour on two cores.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
source "$(dirname "${BASH_SOURCE[0]}")/debian-source.sh"

# What the desktop program and its tests need of Qt, and nothing more: the
# libraries, the entry point of a Windows GUI program (WinMain calling main)
# and the plugins. Not part of the cache's key: a target added later is built
# into the cached build folder, as an increment.
QT_WINDOWS_TARGETS=(Widgets Test EntryPointImplementation QWindowsIntegrationPlugin QOffscreenIntegrationPlugin
    QWindowsVistaStylePlugin)

# The options, in one list: they are part of the cache's key. Two are needed
# by this Qt version's Windows plugin on Debian's source: the repacked source
# has no wintab.h (so no tablet events), and the plugin does not compile with
# OpenGL off (so desktop OpenGL, loaded at run time).
QT_WINDOWS_OPTIONS=(
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=ON
    -DQT_HOST_PATH=/usr
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_icu=OFF
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
    -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
    -DFEATURE_tabletevent=OFF
    -DFEATURE_opengl=ON -DFEATURE_opengl_desktop=ON
)

# windows_qt_key VERSION: the cache's key for that source version, the
# options and the compiler: what a build folder is configured with.
windows_qt_key() {
    { echo "$1"; printf '%s\n' "${QT_WINDOWS_OPTIONS[@]}";
      x86_64-w64-mingw32-g++-posix --version | head -n 1; } | sha256sum | cut -c1-12
}

# windows_qt_licenses HOME: what is shipped with Qt's DLLs, from its source
# in HOME: Qt's license texts and Debian's copyright file, which names the
# licenses of what Qt bundles.
windows_qt_licenses() {
    local src
    src="$(find "$1/source" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)"
    mkdir -p "$1/licenses"
    cp "$src"/LICENSES/*.txt "$1/licenses/"
    cp "$src/debian/copyright" "$1/licenses/copyright"
}

# windows_qt_build HOME: builds the targets in HOME/build (nothing when they
# are up to date).
windows_qt_build() {
    cmake --build "$1/build" -j"$(nproc)" --target "${QT_WINDOWS_TARGETS[@]}" >"$1/build.log" 2>&1 ||
        { tail -n 40 "$1/build.log" >&2; return 1; }
}

# windows_qt_prefix: builds Qt for Windows unless the cache has it, and sets
# QT_WINDOWS_PREFIX to the folder to give CMake as a prefix path and
# QT_WINDOWS_LICENSES to the folder of the license texts shipped with it.
windows_qt_prefix() {
    local toolchain="$PROJECT_DIR/cmake/mingw-w64-x86_64.cmake"
    local cache="${TAVRIN_CACHE:-/var/cache/tavrin}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    if ! mkdir -p "$cache" 2>/dev/null || [ ! -w "$cache" ]; then
        $sudo mkdir -p "$cache"
        $sudo chown "$(id -u):$(id -g)" "$cache"
    fi

    ensure_source_entries
    # The newest source that is cached or downloads.
    local version home src=""
    for version in $(source_versions qt6-base); do
        home="$cache/qt6-base-${version//[:+~]/_}-mingw-w64-$(windows_qt_key "$version")"
        QT_WINDOWS_PREFIX="$home/build"
        QT_WINDOWS_LICENSES="$home/licenses"
        if [ -f "$home/.complete" ]; then
            echo "Qt for Windows: $QT_WINDOWS_PREFIX (cached)"
            [ -d "$QT_WINDOWS_LICENSES" ] || windows_qt_licenses "$home"
            windows_qt_build "$home"
            return
        fi
        # A build that was stopped goes on where it stood.
        if [ -f "$home/build/build.ninja" ]; then
            echo "Qt for Windows: going on with the build in $home"
            windows_qt_build "$home"
            windows_qt_licenses "$home"
            touch "$home/.complete"
            return
        fi
        rm -rf "$home"
        mkdir -p "$home/source"
        if fetch_debian_source qt6-base "$version" "$home/source"; then
            src="$(find "$home/source" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)"
            break
        fi
        rm -rf "$home"
    done
    [ -n "$src" ] || { echo "no qt6-base source could be downloaded" >&2; return 1; }

    local started=$SECONDS
    echo "Qt for Windows: building qt6-base $version into $home"
    # The prefix is the build folder: Qt then lays its libraries, plugins and
    # CMake packages out in place, and no install step builds what is unused.
    cmake -S "$src" -B "$QT_WINDOWS_PREFIX" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_INSTALL_PREFIX="$QT_WINDOWS_PREFIX" "${QT_WINDOWS_OPTIONS[@]}" >"$home/configure.log" 2>&1 ||
        { tail -n 40 "$home/configure.log" >&2; return 1; }
    windows_qt_build "$home"
    windows_qt_licenses "$home"
    touch "$home/.complete"
    echo "Qt for Windows: built in $(( (SECONDS - started) / 60 )) min $(( (SECONDS - started) % 60 )) s"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    install_missing_packages "${WINDOWS_PACKAGES[@]}"
    windows_qt_prefix
    echo "$QT_WINDOWS_PREFIX"
fi
