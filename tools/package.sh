#!/usr/bin/env bash
# Builds the Debian source and binary packages from debian/ with
# dpkg-buildpackage, in a copy of the source tree, checks them with lintian
# --pedantic, installs the program's package for real with apt-get, runs the
# installed programs' --version and manual pages and the autopkgtest tests
# (debian/tests/) against it, and removes it again. Installs what is missing.
#   tools/package.sh [--check] [OUT_DIR]      (default build-deb)
# The package is built with DEB_BUILD_OPTIONS=nocheck (no tests compiled):
# tools/test.sh has run the whole suite on the same sources already. With
# --check the package build compiles the tests and runs them (dh_auto_test).
# OUT_DIR receives the source tree's copy (OUT_DIR/src/<package>-<version>/),
# next to it the .dsc, the .tar.xz, the .debs, the .buildinfo and the
# .changes, and the logs.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
source "$PROJECT_DIR/tools/debian-build.sh"

check=0
if [ "${1:-}" = "--check" ]; then
    check=1
    shift
fi
install_missing_packages "${PACKAGE_PACKAGES[@]}"
out_dir="$(realpath -m "${1:-$PROJECT_DIR/build-deb}")"

started=$SECONDS
if [ "$check" -eq 1 ]; then
    build_debian_package "$out_dir" ""
else
    build_debian_package "$out_dir" nocheck
fi
echo "package built in $((SECONDS - started)) s"
changes="$DEBIAN_CHANGES"
deb="$(dirname "$changes")/$(debian_deb_name tavrin-project-converter)"
dbgsym="$(dirname "$changes")/$(debian_deb_name tavrin-project-converter-dbgsym ddeb)"
[ -f "$dbgsym" ] || dbgsym="${dbgsym%.ddeb}.deb"
for file in "$deb" "$dbgsym"; do
    [ -f "$file" ] || { echo "no $file" >&2; exit 1; }
    echo "== $(basename "$file")"
    dpkg-deb --info "$file" | sed -n 's/^ \(Version\|Depends\|Section\):/  \1:/p'
done

# The debug symbols are the programs' own: dh_strip moved them into the
# -dbgsym package, keyed by build ID.
rm -rf "$out_dir/contents"
dpkg-deb --extract "$deb" "$out_dir/contents"
dpkg-deb --contents "$dbgsym" >"$out_dir/dbgsym-contents.txt"
for program in tavrin-convert tavrin-project-converter; do
    id="$(file -b "$out_dir/contents/usr/bin/$program" | sed -n 's/.*BuildID\[sha1\]=\([0-9a-f]*\).*/\1/p')"
    [ -n "$id" ] || { echo "$program has no build ID" >&2; exit 1; }
    grep -q "/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug$" "$out_dir/dbgsym-contents.txt" ||
        { echo "the -dbgsym package lacks $program's symbols (build ID $id)" >&2; exit 1; }
    file -b "$out_dir/contents/usr/bin/$program" | grep -q ', stripped$' ||
        { echo "$program is not stripped" >&2; exit 1; }
done
echo "-dbgsym holds both programs' debug symbols"

# lintian on the source and binary packages together, pedantic tags and
# information included: anything it prints fails the check. What it should
# not report is overridden in debian/*lintian-overrides, each with its reason.
# Hardening is checked there too (no bindnow, no fortified functions).
# Its one remark on standard error when run as root is not about the package.
lintian_status=0
# The report decides, not the exit status: with --fail-on below error,
# lintian 2.116 fails on overridden tags too.
lintian --pedantic --display-info --display-experimental "$changes" >"$out_dir/lintian.txt" 2>&1 || lintian_status=$?
report="$(grep -vx 'running with root privileges is not recommended!' "$out_dir/lintian.txt" || true)"
if [ -n "$report" ] || [ "$lintian_status" -ne 0 ]; then
    echo "$report"
    echo "lintian (exit status $lintian_status): the report above is not empty" >&2
    exit 1
fi
echo "lintian --pedantic: nothing to report"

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
echo "installed package checked"

# The autopkgtest tests, on this machine (the null virtualisation server)
# against the package installed above.
autopkgtest_log="$out_dir/autopkgtest"
rm -rf "$autopkgtest_log"
autopkgtest --no-built-binaries --output-dir "$autopkgtest_log" "$DEBIAN_SOURCE_TREE/" -- null >"$out_dir/autopkgtest.log" 2>&1 || {
    cat "$out_dir/autopkgtest.log"
    exit 1
}
sed -n '/@@@@@@@@@@@@@@@@@@@@ summary/,$p' "$out_dir/autopkgtest.log"
echo "removing the package"
