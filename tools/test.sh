#!/usr/bin/env bash
# Sets up the machine, checks the commit subjects and the docs' links, builds,
# and runs the whole test suite twice: once in a normal build, once built with
# AddressSanitizer and UndefinedBehaviorSanitizer; then builds and checks the
# Debian package, cross-builds both programs and their tests for Windows (with
# Qt built from Debian's source once per machine and cached), runs the tests
# under Wine and tries the installer there, and runs the fuzzers for a minute
# each.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

started=$SECONDS
stage() { echo "== $1 (at $((SECONDS - started)) s)"; }

# Everything the whole run needs, in one go.
stage "installing what is missing"
install_missing_packages "${PACKAGE_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}" "${CARD_PACKAGES[@]}" \
    "${LOOP_PACKAGES[@]}" "${AUDIO_PACKAGES[@]}" "${PAGE_PACKAGES[@]}"

# Qt for Windows takes longest and needs nothing the native stages make: it
# is built (or found in its cache) in the background, at a lower priority,
# while they run; the Windows stage waits for it (tools/windows-qt.sh holds
# the cache's lock, so windows.sh's own call waits too).
stage "Qt for Windows, in the background"
qt_log="$PROJECT_DIR/build-qt-windows.log"
setsid nice -n 10 bash "$PROJECT_DIR/tools/windows-qt.sh" >"$qt_log" 2>&1 &
qt_job=$!
# A run that stops early stops it too (its whole process group); the cache
# goes on from there next time.
trap 'kill -- "-$qt_job" 2>/dev/null || kill "$qt_job" 2>/dev/null || true' EXIT

stage "commit subjects"
bash "$PROJECT_DIR/tools/check-commit-subjects.sh"

stage "links in the README and docs/"
python3 "$PROJECT_DIR/tools/check-links.py"

export QT_QPA_PLATFORM=offscreen
jobs="$(nproc)"
# Many tests wait on the programs they start or on the disk: ctest runs a
# few more of them at once than there are cores.
test_jobs=$((jobs + 2))

stage "normal build and tests"
build_project "$PROJECT_DIR/build"
(cd "$PROJECT_DIR/build" && ctest --output-on-failure -j"$test_jobs")

# Every AddressSanitizer finding, leaks included, fails the run.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
stage "sanitized build and tests"
build_project "$PROJECT_DIR/build-asan" -DTAVRIN_SANITIZE=ON -DTAVRIN_BUILD_BENCH=OFF
(cd "$PROJECT_DIR/build-asan" && ctest --output-on-failure -j"$test_jobs")

# The Debian source and binary packages, built from debian/ without the tests
# (they ran above): lintian, installed for real, the autopkgtest tests,
# removed again.
stage "Debian package"
package_started=$SECONDS
bash "$PROJECT_DIR/tools/package.sh" "$PROJECT_DIR/build-deb"
echo "Debian package: $((SECONDS - package_started)) s"

# Both programs and their tests built for Windows and run under Wine, the
# portable folder, the zip file and the installer, tried in a fresh prefix.
stage "Windows build under Wine"
qt_status=0
wait "$qt_job" || qt_status=$?
cat "$qt_log"
[ "$qt_status" -eq 0 ] || echo "Qt for Windows in the background ended with $qt_status; windows.sh tries again"
bash "$PROJECT_DIR/tools/windows.sh"

# The fuzzers, a minute each, so that a regression in the parser or the name
# rules shows here too.
stage "fuzzers"
bash "$PROJECT_DIR/tools/fuzz.sh" 60
stage "done"
