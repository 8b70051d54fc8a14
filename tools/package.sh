#!/usr/bin/env bash
# Builds the Debian package from the build folder (cpack -G DEB), checks it
# with lintian, installs it for real with apt-get, runs the installed
# programs' --version and manual pages, and removes it again. Installs what is
# missing.
#   tools/package.sh [BUILD_DIR]    (default build)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

install_missing_packages "${PACKAGE_PACKAGES[@]}"
# An absolute path: apt-get installs a package file only when named by one.
build_dir="$(realpath -m "${1:-$PROJECT_DIR/build}")"
[ -f "$build_dir/CMakeCache.txt" ] || build_project "$build_dir"
cmake --build "$build_dir" -j"$(nproc)" --target tavrin-convert tavrin-project-converter tavrin_man_pages tavrin_changelog

rm -f "$build_dir"/tavrin-project-converter_*.deb
(cd "$build_dir" && cpack -G DEB >/dev/null)
deb="$(ls "$build_dir"/tavrin-project-converter_*.deb)"
echo "== $(basename "$deb")"
dpkg-deb --info "$deb" | sed -n 's/^ \(Version\|Depends\|Section\):/  \1:/p'

# Everything lintian reports at error or warning level fails the check, but
# for the one tag about Debian's archive: this package is built by the
# project itself and closes no bug in Debian's tracker. So does any hardening
# tag, even those lintian reports only as information (no bindnow, no
# fortified functions): the programs are built hardened.
status=0
report="$(lintian --fail-on error,warning --display-info --suppress-tags initial-upload-closes-no-bugs "$deb")" || status=$?
[ -z "$report" ] || echo "$report"
[ "$status" -eq 0 ] || exit "$status"
if grep -q ' hardening-' <<<"$report"; then
    echo "lintian: the programs lack hardening" >&2
    exit 1
fi
echo "lintian: no errors or warnings, no hardening tags"

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if dpkg-query -W -f='${Status}' tavrin-project-converter 2>/dev/null | grep -q "install ok installed"; then
    echo "tavrin-project-converter is installed already; not installing the package over it" >&2
    exit 1
fi
trap '$sudo apt-get remove -y -qq tavrin-project-converter >/dev/null 2>&1 || true' EXIT
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$deb" >/dev/null
version="$(/usr/bin/tavrin-convert --version | sed -n 1p)"
expected="tavrin-convert $(dpkg-deb --field "$deb" Version | sed 's/-[^-]*$//')"
[ "$version" = "$expected" ] || { echo "installed tavrin-convert says '$version', expected '$expected'" >&2; exit 1; }
echo "installed: $version"
for page in tavrin-convert tavrin-project-converter; do
    out="$(MANWIDTH=80 man --warnings "$page" 2>&1 >/dev/null)"
    [ -z "$out" ] || { echo "man $page: $out" >&2; exit 1; }
done
[ -f /usr/share/bash-completion/completions/tavrin-convert ] || { echo "completion not installed" >&2; exit 1; }
grep -q "application/x-tavrin-project" /usr/share/mime/subclasses || { echo "MIME type not registered" >&2; exit 1; }
# The type as a file manager finds it, in the system's database the package's
# trigger rebuilt: what "Open with" offers the desktop program for.
type="$(gio info -a standard::content-type "$PROJECT_DIR/examples/demo-project/DemoSong.xml" | sed -n 's/^ *standard::content-type: //p')"
[ "$type" = application/x-tavrin-project ] || { echo "the installed MIME type: the demo project is '$type'" >&2; exit 1; }
echo "installed package checked; removing it"
