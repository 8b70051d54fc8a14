#!/usr/bin/env bash
# Cross-compiles the core, tavrin-convert and the core's tests for 64-bit
# Windows with Debian's MinGW-w64 toolchain and runs the tests under Wine.
# expat and GoogleTest are built for Windows from Debian's own sources (expat
# through `apt-get source`, GoogleTest from libgtest-dev's /usr/src/googletest);
# nlohmann-json is the system's, header-only. Installs what is missing.
#   tools/windows.sh [BUILD_DIR]    (default build-windows)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

install_missing_packages "${WINDOWS_PACKAGES[@]}"

build_dir="${1:-$PROJECT_DIR/build-windows}"
deps="$build_dir/deps"
prefix="$deps/prefix"
toolchain="$PROJECT_DIR/cmake/mingw-w64-x86_64.cmake"
jobs="$(nproc)"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
mkdir -p "$deps"

# apt-get source needs a deb-src entry; without one, the machine's own
# entries are copied as source entries.
ensure_source_entries() {
    if apt-get source --print-uris expat >/dev/null 2>&1; then
        return
    fi
    echo "Adding deb-src entries for the machine's Debian release"
    local list=/etc/apt/sources.list.d/tavrin-deb-src
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed -e 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $sudo tee "$list.sources" >/dev/null
    elif grep -q '^deb ' /etc/apt/sources.list 2>/dev/null; then
        sed -n -e 's/^deb /deb-src /p' /etc/apt/sources.list | $sudo tee "$list.list" >/dev/null
    else
        local codename
        codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
        echo "deb-src http://deb.debian.org/debian $codename main" | $sudo tee "$list.list" >/dev/null
    fi
    $sudo apt-get update -qq
}

# expat, static, from Debian's source package.
if [ ! -f "$prefix/.expat-built" ]; then
    ensure_source_entries
    rm -rf "$deps/expat-source"
    mkdir -p "$deps/expat-source"
    # The newest source first; a mirror that lacks it (security updates are
    # not on every mirror) is asked for the next older one.
    local_versions="$(apt-cache showsrc expat | sed -n 's/^Version: //p' | sort -rV | uniq)"
    for version in $local_versions; do
        if (cd "$deps/expat-source" && apt-get source -qq "expat=$version" >/dev/null 2>&1); then
            echo "expat $version from Debian's sources"
            break
        fi
        rm -rf "${deps:?}/expat-source/"*
    done
    expat_src="$(find "$deps/expat-source" -mindepth 1 -maxdepth 1 -type d -name 'expat-*' | head -n 1)"
    [ -n "$expat_src" ] || { echo "apt-get source expat gave no source folder" >&2; exit 1; }
    # The library's CMake project sits at the top, or in expat/ in newer releases.
    [ -f "$expat_src/CMakeLists.txt" ] || expat_src="$expat_src/expat"
    # Debian's patches test `XML_DTD == 1`, as its autotools build defines
    # it; expat's CMake build defines it empty unless told the value.
    sed -i -e 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' "$expat_src/expat_config.h.cmake"
    cmake -S "$expat_src" -B "$deps/expat-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF \
        -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF >/dev/null
    cmake --build "$deps/expat-build" -j"$jobs" >/dev/null
    cmake --install "$deps/expat-build" >/dev/null
    touch "$prefix/.expat-built"
fi

# GoogleTest, static, from the sources libgtest-dev ships.
if [ ! -f "$prefix/.gtest-built" ]; then
    cmake -S /usr/src/googletest -B "$deps/gtest-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=OFF -Dgtest_force_shared_crt=ON \
        >/dev/null
    cmake --build "$deps/gtest-build" -j"$jobs" >/dev/null
    cmake --install "$deps/gtest-build" >/dev/null
    touch "$prefix/.gtest-built"
fi

# nlohmann-json: the system's headers and package files, laid into the prefix
# so that nothing else of /usr/include is seen by the Windows compiler.
if [ ! -f "$prefix/.json-copied" ]; then
    mkdir -p "$prefix/include" "$prefix/share/cmake"
    cp -r /usr/include/nlohmann "$prefix/include/"
    cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
    touch "$prefix/.json-copied"
fi

# xxHash: used from its header alone.
if [ ! -f "$prefix/.xxhash-copied" ]; then
    mkdir -p "$prefix/include"
    cp /usr/include/xxhash.h "$prefix/include/"
    touch "$prefix/.xxhash-copied"
fi

# expat is linked statically: XML_STATIC keeps its declarations from asking
# for a DLL. This build tests behaviour, not speed: -O1 without debugging
# information builds in half the time.
cmake -S "$PROJECT_DIR" -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="-DXML_STATIC" \
    -DTAVRIN_BUILD_GUI=OFF -DTAVRIN_BUILD_BENCH=OFF -DTAVRIN_BUILD_TESTS=ON
cmake --build "$build_dir" -j"$jobs" --target tavrin-convert core_tests

export WINEPREFIX="$build_dir/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The first start makes the prefix; one server for all the tests after it.
wine wineboot --init >/dev/null 2>&1 || true
wineserver --persistent=60 || true
status=0
(cd "$build_dir" && ctest --output-on-failure -j"$jobs") || status=$?
wineserver --kill || true
exit $status
