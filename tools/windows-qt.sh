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

# The toolchain file the cache is configured with. It is copied into the
# cache (HOME/toolchain.cmake), so that nothing a cached build refers to lives
# in a clone that may be gone by the next run.
QT_WINDOWS_TOOLCHAIN="$PROJECT_DIR/cmake/mingw-w64-x86_64.cmake"

# windows_qt_key VERSION: the cache's key for that source version, the
# options, the toolchain file and the compiler: what a build folder is
# configured with.
windows_qt_key() {
    { echo "$1"; printf '%s\n' "${QT_WINDOWS_OPTIONS[@]}"; cat "$QT_WINDOWS_TOOLCHAIN";
      x86_64-w64-mingw32-g++-posix --version | head -n 1; } | sha256sum | cut -c1-12
}

# These functions run where `set -e` does not hold (in conditions), so each
# chains its steps and fails as soon as one does.

# windows_qt_licenses HOME: what is shipped with Qt's DLLs, from its source
# in HOME: Qt's license texts and Debian's copyright file, which names the
# licenses of what Qt bundles. Laid out anew each time (a copy cut short by
# a killed run is never taken for a whole one).
windows_qt_licenses() {
    local src
    src="$(windows_qt_source "$1")"
    rm -rf "$1/licenses.tmp" && mkdir -p "$1/licenses.tmp" &&
        cp "$src"/LICENSES/*.txt "$1/licenses.tmp/" &&
        cp "$src/debian/copyright" "$1/licenses.tmp/copyright" &&
        rm -rf "$1/licenses" && mv "$1/licenses.tmp" "$1/licenses"
}

# windows_qt_source HOME: the unpacked source folder in HOME.
windows_qt_source() {
    find "$1/source" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' 2>/dev/null | head -n 1
}

# windows_qt_build HOME: builds the targets in HOME/build (nothing when they
# are up to date). Ninja rebuilds whatever a killed run left half written:
# an output without its line in .ninja_log counts as out of date.
windows_qt_build() {
    cmake --build "$1/build" -j"$(nproc)" --target "${QT_WINDOWS_TARGETS[@]}" >"$1/build.log" 2>&1 ||
        { tail -n 40 "$1/build.log" >&2; return 1; }
}

# windows_qt_configure HOME: configures HOME/build afresh from the source and
# the toolchain file in HOME.
windows_qt_configure() {
    rm -rf "$1/build" || return 1
    cmake -S "$(windows_qt_source "$1")" -B "$1/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$1/toolchain.cmake" \
        -DCMAKE_INSTALL_PREFIX="$1/build" "${QT_WINDOWS_OPTIONS[@]}" >"$1/configure.log" 2>&1 ||
        { tail -n 40 "$1/configure.log" >&2; return 1; }
    touch "$1/.configured"
}

# windows_qt_configured HOME: whether HOME/build holds a whole configuration
# that refers to nothing outside HOME: configure ran to its end, and the
# source and toolchain file it names are HOME's own and still there.
windows_qt_configured() {
    local cache_file="$1/build/CMakeCache.txt"
    [ -f "$1/.configured" ] && [ -f "$1/build/build.ninja" ] && [ -f "$cache_file" ] || return 1
    local toolchain home_dir
    toolchain="$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$cache_file")"
    home_dir="$(sed -n 's/^CMAKE_HOME_DIRECTORY:[A-Z]*=//p' "$cache_file")"
    [ "$toolchain" = "$1/toolchain.cmake" ] && [ -f "$toolchain" ] || return 1
    [ -n "$home_dir" ] && [ "$home_dir" = "$(windows_qt_source "$1")" ] && [ -d "$home_dir" ]
}

# windows_qt_fetch HOME VERSION: HOME laid out anew with that version's
# source and our toolchain file; fails when the source does not download.
windows_qt_fetch() {
    rm -rf "$1" && mkdir -p "$1/source" || return 1
    fetch_debian_source qt6-base "$2" "$1/source" || { rm -rf "$1"; return 1; }
    cp "$QT_WINDOWS_TOOLCHAIN" "$1/toolchain.cmake" && touch "$1/.fetched"
}

# windows_qt_finish HOME: builds what is missing in a configured HOME and
# marks it complete.
windows_qt_finish() {
    windows_qt_build "$1" && windows_qt_licenses "$1" && touch "$1/.complete"
}

# windows_qt_resume HOME: carries on from whatever state a run left HOME in:
# built and whole; configured (go on building); fetched but not configured,
# or configured against something gone (configure afresh). Returns 0 when
# HOME is whole; 1 when HOME is not even fetched or its source does not
# configure (start over); 2 when the build itself fails, twice: the cache is
# kept as it is, never thrown away for a build that may have failed for a
# passing reason (a signal, a full disk), and the run fails.
windows_qt_resume() {
    [ -f "$1/.fetched" ] && [ -f "$1/toolchain.cmake" ] && [ -n "$(windows_qt_source "$1")" ] || return 1
    if windows_qt_configured "$1"; then
        if [ -f "$1/.complete" ]; then
            echo "Qt for Windows: $1/build (cached)"
        else
            echo "Qt for Windows: going on with the build in $1"
        fi
    else
        echo "Qt for Windows: configuring $1 afresh (its configuration was unfinished or refers to what is gone)"
        rm -f "$1/.complete" "$1/.configured"
        windows_qt_configure "$1" || return 1
    fi
    windows_qt_finish "$1" && return 0
    echo "Qt for Windows: the build in $1 stopped; going on once more"
    windows_qt_finish "$1" && return 0
    echo "Qt for Windows: the build in $1 failed (see $1/build.log); the cache is kept" >&2
    return 2
}

# windows_qt_prefix: builds Qt for Windows unless the cache has it, and sets
# QT_WINDOWS_PREFIX to the folder to give CMake as a prefix path and
# QT_WINDOWS_LICENSES to the folder of the license texts shipped with it,
# QT_WINDOWS_VERSION to the Debian source version it is built from.
#
# The cache survives a run killed at any point: each step marks its end in
# HOME (.fetched, .configured, .complete), a step not marked is done again,
# a build is never thrown away because it failed (only a configuration that
# is unfinished or refers to what is gone is made afresh), and everything
# the configuration refers to lies inside HOME. A second run
# waits for the first (a lock beside HOME, released by the system when its
# holder dies).
windows_qt_prefix() {
    local cache="${TAVRIN_CACHE:-/var/cache/tavrin}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    if ! mkdir -p "$cache" 2>/dev/null || [ ! -w "$cache" ]; then
        $sudo mkdir -p "$cache"
        $sudo chown "$(id -u):$(id -g)" "$cache"
    fi

    local lock_fd
    exec {lock_fd}>>"$cache/qt6-base-mingw-w64.lock"
    if ! flock -n "$lock_fd"; then
        echo "Qt for Windows: waiting for another run that builds it"
        flock "$lock_fd"
    fi

    ensure_source_entries
    # The newest source that is cached or downloads.
    local version home started=$SECONDS found=""
    for version in $(source_versions qt6-base); do
        home="$cache/qt6-base-${version//[:+~]/_}-mingw-w64-$(windows_qt_key "$version")"
        local resumed=0
        windows_qt_resume "$home" || resumed=$?
        if [ "$resumed" -eq 0 ]; then
            found=1
            break
        fi
        [ "$resumed" -eq 1 ] || { exec {lock_fd}>&-; return 1; }
        [ ! -f "$home/.fetched" ] || { echo "Qt for Windows: starting $home over" >&2; }
        echo "Qt for Windows: building qt6-base $version into $home"
        if windows_qt_fetch "$home" "$version"; then
            windows_qt_configure "$home" && windows_qt_finish "$home" ||
                { exec {lock_fd}>&-; return 1; }
            echo "Qt for Windows: built in $(( (SECONDS - started) / 60 )) min $(( (SECONDS - started) % 60 )) s"
            found=1
            break
        fi
    done
    exec {lock_fd}>&-
    [ -n "$found" ] || { echo "no qt6-base source could be downloaded" >&2; return 1; }
    QT_WINDOWS_PREFIX="$home/build"
    QT_WINDOWS_LICENSES="$home/licenses"
    QT_WINDOWS_VERSION="$version"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    install_missing_packages "${WINDOWS_PACKAGES[@]}"
    windows_qt_prefix
    echo "$QT_WINDOWS_PREFIX"
fi
