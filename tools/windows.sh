#!/usr/bin/env bash
# Cross-compiles both programs and their tests for 64-bit Windows with
# Debian's MinGW-w64 toolchain, runs the tests under Wine, lays out the
# portable program (BUILD_DIR/dist and its zip file), makes the installer and
# tries it in a fresh Wine prefix.
# Qt is built for Windows from Debian's source once per machine and cached
# (tools/windows-qt.sh); expat, libsndfile and GoogleTest are built from
# Debian's own sources (expat and libsndfile through `apt-get source`,
# GoogleTest from libgtest-dev's /usr/src/googletest), static, once per build
# folder; nlohmann-json is the system's, header-only. Installs what is
# missing. Prints each stage's time.
#   tools/windows.sh [BUILD_DIR]    (default build-windows)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
source "$(dirname "${BASH_SOURCE[0]}")/debian-source.sh"
source "$(dirname "${BASH_SOURCE[0]}")/windows-qt.sh"

started=$SECONDS
stage() { echo "== windows: $1 (at $((SECONDS - started)) s)"; }

install_missing_packages "${WINDOWS_PACKAGES[@]}"

build_dir="${1:-$PROJECT_DIR/build-windows}"
deps="$build_dir/deps"
prefix="$deps/prefix"
toolchain="$PROJECT_DIR/cmake/mingw-w64-x86_64.cmake"
jobs="$(nproc)"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
mkdir -p "$deps"

stage "libraries"
# expat, static, from Debian's source package.
if [ ! -f "$prefix/.expat-built" ]; then
    ensure_source_entries
    rm -rf "$deps/expat-source"
    mkdir -p "$deps/expat-source"
    fetch_newest_source expat "$deps/expat-source"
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

# libsndfile, static, from Debian's source package (with Debian's patches, as
# apt-get source applies them): the WAV, RF64, W64 and AIFF containers need
# no codec library, so the external codecs are off. Its build asks for a
# policy that CMake calls deprecated (-Wno-deprecated keeps that quiet). Its
# license and Debian's copyright file go with the programs (licenses/libsndfile
# in the portable folder).
sndfile_licenses="$prefix/share/licenses/libsndfile"
if [ ! -f "$prefix/.sndfile-built" ]; then
    sndfile_started=$SECONDS
    ensure_source_entries
    rm -rf "$deps/sndfile-source" "$deps/sndfile-build"
    mkdir -p "$deps/sndfile-source"
    fetch_newest_source libsndfile "$deps/sndfile-source"
    sndfile_src="$(find "$deps/sndfile-source" -mindepth 1 -maxdepth 1 -type d -name 'libsndfile-*' | head -n 1)"
    [ -n "$sndfile_src" ] || { echo "apt-get source libsndfile gave no source folder" >&2; exit 1; }
    cmake -S "$sndfile_src" -B "$deps/sndfile-build" -Wno-deprecated -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
        -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF \
        -DENABLE_CPACK=OFF -DENABLE_PACKAGE_CONFIG=ON -DINSTALL_PKGCONFIG_MODULE=OFF >"$deps/sndfile-configure.log" 2>&1 ||
        { tail -n 40 "$deps/sndfile-configure.log" >&2; exit 1; }
    cmake --build "$deps/sndfile-build" -j"$jobs" >/dev/null
    cmake --install "$deps/sndfile-build" >/dev/null
    rm -rf "$sndfile_licenses"
    mkdir -p "$sndfile_licenses"
    cp "$sndfile_src/COPYING" "$sndfile_licenses/COPYING"
    cp "$sndfile_src/debian/copyright" "$sndfile_licenses/copyright"
    touch "$prefix/.sndfile-built"
    echo "libsndfile: built in $((SECONDS - sndfile_started)) s"
fi

# The source version libsndfile was built from, named in the LGPL notice: read
# from the source kept in the build folder.
sndfile_changelog="$(find "$deps/sndfile-source" -mindepth 3 -maxdepth 3 -path '*/debian/changelog' | head -n 1)"
sndfile_version="$(dpkg-parsechangelog -l "$sndfile_changelog" -S Version)"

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

stage "Qt"
qt_started=$SECONDS
windows_qt_prefix
echo "Qt stage: $((SECONDS - qt_started)) s"

# The runtime DLLs of the compiler, which Qt's DLLs and the programs that load
# them use.
gcc_runtime="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")"

# expat is linked statically: XML_STATIC keeps its declarations from asking
# for a DLL. libsndfile's header declares no DLL imports and needs nothing
# of the kind. Qt's host tools (moc, rcc, uic) are the machine's own.
stage "build"
set_compiler_launcher
cmake -S "$PROJECT_DIR" -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release "${COMPILER_LAUNCHER_OPTIONS[@]}" \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_PREFIX_PATH="$prefix;$QT_WINDOWS_PREFIX" -DCMAKE_CXX_FLAGS="-DXML_STATIC" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DTAVRIN_QT_LICENSES="$QT_WINDOWS_LICENSES" -DTAVRIN_SNDFILE_LICENSES="$sndfile_licenses" \
    -DTAVRIN_QT_SOURCE_VERSION="$QT_WINDOWS_VERSION" -DTAVRIN_SNDFILE_SOURCE_VERSION="$sndfile_version" \
    -DTAVRIN_BUILD_GUI=ON -DTAVRIN_BUILD_BENCH=OFF -DTAVRIN_BUILD_TESTS=ON
cmake --build "$build_dir" -j"$jobs" --target tavrin-convert tavrin-project-converter core_tests ui_tests

export WINEPREFIX="$build_dir/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The first start makes the prefix; one server for all the tests after it.
wine wineboot --init >/dev/null 2>&1 || true
wineserver --persistent=60 || true
# The programs that load Qt find its DLLs and the compiler's runtime here
# (libstdc++ and libgcc with the compiler, winpthread with MinGW's libraries).
WINEPATH=""
for folder in "$QT_WINDOWS_PREFIX/bin" "$gcc_runtime" /usr/x86_64-w64-mingw32/lib; do
    WINEPATH="$WINEPATH${WINEPATH:+;}$(winepath -w "$folder" 2>/dev/null)"
done
export WINEPATH
stage "tests under Wine"
status=0
# Wine now and then fails to start a process at all (the test "fails" in a
# hundredth of a second, with no output) when several start at once: a test
# runs up to three times, and one that fails for real fails every time.
(cd "$build_dir" && ctest --output-on-failure -j"$jobs" --repeat until-pass:3) || status=$?
wineserver --kill || true
[ "$status" -eq 0 ] || exit "$status"

stage "portable folder, zip and installer"
cmake --build "$build_dir" --target windows-zip windows-installer
unset WINEPATH
stage "installer under Wine"
bash "$PROJECT_DIR/tools/windows-installer-test.sh" "$build_dir"
stage "done"
