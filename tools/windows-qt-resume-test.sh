#!/usr/bin/env bash
# Shows that the Qt-for-Windows cache survives a killed run: builds it from
# one clone of this repository, kills that run (kill -9, its whole process
# group) once the build has been configured and has started compiling,
# removes that clone, and builds again from a second clone in another folder,
# which must go on from the cache. Prints the figures. Takes as long as a Qt
# build; not part of the test suite.
#   tools/windows-qt-resume-test.sh [CACHE_DIR]   (default: $TAVRIN_CACHE or /var/cache/tavrin)
set -euo pipefail
PROJECT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export TAVRIN_CACHE="${1:-${TAVRIN_CACHE:-/var/cache/tavrin}}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

git clone -q "$PROJECT_DIR" "$work/first"
started=$SECONDS
setsid bash "$work/first/tools/windows-qt.sh" >"$work/first.log" 2>&1 &
first=$!
# Wait until some compile steps have finished after the configure.
until compgen -G "$TAVRIN_CACHE/qt6-base-*/build/.ninja_log" >/dev/null &&
      [ "$(wc -l <"$(compgen -G "$TAVRIN_CACHE/qt6-base-*/build/.ninja_log" | head -n 1)")" -gt 20 ]; do
    kill -0 "$first" 2>/dev/null || { cat "$work/first.log"; echo "the first run ended by itself" >&2; exit 1; }
    sleep 5
done
kill -9 -- "-$first"
wait "$first" 2>/dev/null || true
echo "first run killed after $((SECONDS - started)) s:"
cat "$work/first.log"
rm -rf "$work/first"

git clone -q "$PROJECT_DIR" "$work/second"
resumed=$SECONDS
bash "$work/second/tools/windows-qt.sh" | tee "$work/second.log"
grep -q "going on with the build" "$work/second.log" ||
    { echo "the second run did not go on with the first one's build" >&2; exit 1; }
echo "second run, from another clone: $((SECONDS - resumed)) s"
