#!/usr/bin/env bash
# Tries the Windows installer as a user would, in a fresh Wine prefix: a
# silent install (/S), the licenses of Qt and libsndfile beside the programs,
# both installed programs' --version, the Start-menu entry, the entry in
# "Apps & features" and the "Open with" entry for .xml (with .xml's default
# program left alone); then a silent uninstall, after which nothing of the
# program is left. Also unpacks the zip file, looks for the same licenses,
# runs the portable programs from it and reads their resources (version
# information, manifest, icon) with wrestool.
#   tools/windows-installer-test.sh [BUILD_DIR]    (default build-windows)
set -euo pipefail
PROJECT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$PROJECT_DIR/build-windows}"

setup="$(ls "$build_dir"/tavrin-project-converter-*-setup.exe)"
zip="$(ls "$build_dir"/tavrin-project-converter-*-windows-x64.zip)"
version="${setup##*/tavrin-project-converter-}"
version="${version%-setup.exe}"

scratch="$(mktemp -d)"
trap 'WINEPREFIX="$scratch/prefix" wineserver --kill >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH
wine wineboot --init >/dev/null 2>&1 || true
wineserver -w

failures=0
check() { # check DESCRIPTION COMMAND...
    if "${@:2}"; then
        echo "ok: $1"
    else
        echo "FAILED: $1" >&2
        failures=$((failures + 1))
    fi
}
reg_value() { # reg_value KEY NAME: the value's data, empty when absent; NAME "" for the default
    if [ -z "$2" ]; then
        { wine reg query "$1" /ve 2>/dev/null || true; } | tr -d '\r' | sed -n "s/^ *(Default) *REG_[A-Z_]* *//p" |
            sed -e 's/^(value not set)$//'
    else
        { wine reg query "$1" /v "$2" 2>/dev/null || true; } | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
    fi
}
reg_key_exists() { wine reg query "$1" >/dev/null 2>&1; }
# What a key holds, as reg prints it; empty when there is no such key.
reg_key_text() { { wine reg query "$1" /s 2>/dev/null || true; } | tr -d '\r'; }
first_line() { "$@" 2>/dev/null | tr -d '\r' | head -n 1; }

program_files="$WINEPREFIX/drive_c/Program Files/Tavrin Project Converter"
start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tavrin Project Converter.lnk"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TavrinProjectConverter'
# One install and uninstall; what .xml holds must be the same afterwards.
install_and_uninstall() {
    local xml_before xml_default_before
    xml_before="$(reg_key_text 'HKLM\Software\Classes\.xml')"
    xml_default_before="$(reg_value 'HKLM\Software\Classes\.xml' '')"

    echo "installing $setup silently"
    wine "$setup" /S
    wineserver -w
    check "installed into Program Files" test -f "$program_files/tavrin-project-converter.exe"
    check "installed: Qt's and libsndfile's licenses" \
        test -f "$program_files/licenses/Qt/copyright" -a -f "$program_files/licenses/libsndfile/COPYING" \
        -a -f "$program_files/licenses/libsndfile/copyright"
    check "installed tavrin-convert --version" \
        test "$(first_line wine "C:\\Program Files\\Tavrin Project Converter\\tavrin-convert.exe" --version)" = \
        "tavrin-convert $version"
    check "installed tavrin-project-converter --version" \
        test "$(first_line wine "C:\\Program Files\\Tavrin Project Converter\\tavrin-project-converter.exe" --version)" = \
        "tavrin-project-converter V $version"
    check "Start-menu entry" test -f "$start_menu"
    check "Apps & features: name" test "$(reg_value "$uninstall_key" DisplayName)" = "Tavrin Project Converter"
    check "Apps & features: version" test "$(reg_value "$uninstall_key" DisplayVersion)" = "$version"
    check "Apps & features: uninstaller" \
        test "$(reg_value "$uninstall_key" UninstallString)" = '"C:\Program Files\Tavrin Project Converter\uninstall.exe"'
    check "Apps & features: quiet uninstaller" \
        test "$(reg_value "$uninstall_key" QuietUninstallString)" = '"C:\Program Files\Tavrin Project Converter\uninstall.exe" /S'
    check "Open with: offered for .xml" reg_key_exists 'HKLM\Software\Classes\TavrinProjectConverter.Project\shell\open\command'
    check "Open with: listed under .xml" \
        bash -c "wine reg query 'HKLM\\Software\\Classes\\.xml\\OpenWithProgids' /v TavrinProjectConverter.Project >/dev/null 2>&1"
    check "Open with: the command" \
        test "$(reg_value 'HKLM\Software\Classes\TavrinProjectConverter.Project\shell\open\command' '')" = \
        '"C:\Program Files\Tavrin Project Converter\tavrin-project-converter.exe" "%1"'
    check ".xml keeps its default program" \
        test "$(reg_value 'HKLM\Software\Classes\.xml' '')" = "$xml_default_before"

    echo "uninstalling silently"
    wine "C:\\Program Files\\Tavrin Project Converter\\uninstall.exe" /S
    wineserver -w
    check "the program's folder is gone" test ! -e "$program_files"
    check "the Start-menu entry is gone" test ! -e "$start_menu"
    check "the Apps & features entry is gone" bash -c "! wine reg query '$uninstall_key' >/dev/null 2>&1"
    check "the program class is gone" bash -c "! wine reg query 'HKLM\\Software\\Classes\\TavrinProjectConverter.Project' >/dev/null 2>&1"
    check "the Open with entry is gone" \
        bash -c "! wine reg query 'HKLM\\Software\\Classes\\.xml\\OpenWithProgids' /v TavrinProjectConverter.Project >/dev/null 2>&1"
    check "the application entry is gone" \
        bash -c "! wine reg query 'HKLM\\Software\\Classes\\Applications\\tavrin-project-converter.exe' >/dev/null 2>&1"
    check ".xml is as it was before the install" test "$(reg_key_text 'HKLM\Software\Classes\.xml')" = "$xml_before"
}

echo "== on a fresh prefix"
install_and_uninstall
echo "== with a default program for .xml and another program offered for it"
wine reg add 'HKLM\Software\Classes\.xml' /ve /d xmlfile /f >/dev/null 2>&1
wine reg add 'HKLM\Software\Classes\.xml\OpenWithProgids' /v Other.Editor /d "" /f >/dev/null 2>&1
install_and_uninstall
check "the other program is still offered for .xml" \
    bash -c "wine reg query 'HKLM\\Software\\Classes\\.xml\\OpenWithProgids' /v Other.Editor >/dev/null 2>&1"

echo "running the portable programs from the zip file"
mkdir -p "$scratch/portable"
(cd "$scratch/portable" && cmake -E tar xf "$zip")
portable="$scratch/portable/tavrin-project-converter-$version"
check "zip: tavrin-convert --version" \
    test "$(first_line wine "$portable/tavrin-convert.exe" --version)" = "tavrin-convert $version"
check "zip: tavrin-project-converter --version" \
    test "$(first_line wine "$portable/tavrin-project-converter.exe" --version)" = "tavrin-project-converter V $version"
check "zip: the Windows platform plugin" test -f "$portable/platforms/qwindows.dll"
check "zip: LICENSE and README" test -f "$portable/LICENSE" -a -f "$portable/README.txt"
check "zip: Qt's and libsndfile's licenses" \
    test -f "$portable/licenses/Qt/copyright" -a -f "$portable/licenses/libsndfile/COPYING" \
    -a -f "$portable/licenses/libsndfile/copyright"

echo "the programs' resources"
for exe in tavrin-project-converter tavrin-convert; do
    file="$portable/$exe.exe"
    check "$exe: version information $version" \
        bash -c "wrestool -x --raw --type=16 '$file' | strings -el | grep -qx '$version'"
    check "$exe: a manifest that never asks for elevation" \
        bash -c "wrestool -x --raw --type=24 '$file' | grep -q 'level=\"asInvoker\"'"
    check "$exe: its icon" bash -c "wrestool -l --type=14 '$file' | grep -q group_icon"
done
check "the desktop program is per-monitor DPI aware" \
    bash -c "wrestool -x --raw --type=24 '$portable/tavrin-project-converter.exe' | grep -q 'PerMonitorV2'"
check "the desktop program asks for common controls 6" \
    bash -c "wrestool -x --raw --type=24 '$portable/tavrin-project-converter.exe' | grep -q 'Microsoft.Windows.Common-Controls\" version=\"6.0.0.0'"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) of the installer failed" >&2
    exit 1
fi
echo "installer and zip: all checks passed"
