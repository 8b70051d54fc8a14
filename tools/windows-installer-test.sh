#!/usr/bin/env bash
# Tries the Windows installer as a user would, in a fresh Wine prefix: silent
# installs (/S) for every user and for the current user (/CurrentUser), each
# over a PATH with entries of its own: every notice beside the programs, both
# installed programs' --version, the Start-menu entry, the entries in "Apps &
# features", "Open with" for .xml (with .xml's default program left alone)
# and App Paths, in that mode's hive; the folder appended to that mode's
# PATH and tavrin-convert found through it by a new cmd (or, with /PATH=0
# or a PATH longer than the installer can read, PATH untouched); then a
# silent uninstall, after which nothing of the program is left and PATH is
# as it was, byte for byte. Also unpacks the zip file, looks for the same
# notices, runs the portable programs from it and reads their resources
# (version information, manifest, icon) with wrestool.
#   tools/windows-installer-test.sh [BUILD_DIR]    (default build-windows)
set -euo pipefail
PROJECT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$(cd "${1:-$PROJECT_DIR/build-windows}" && pwd)"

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

# Every notice the folder, the zip and the installer carry.
notices=(LICENSE README.txt licenses/LGPL-NOTICE.txt licenses/Qt/copyright licenses/Qt/LGPL-3.0-only.txt
    licenses/libsndfile/COPYING licenses/libsndfile/copyright licenses/expat/copyright licenses/xxHash/copyright
    licenses/nlohmann-json/copyright licenses/gcc-runtime/copyright licenses/mingw-w64/copyright)
has_notices() { # has_notices FOLDER: every notice there, and the LGPL notice names real source versions
    local file
    for file in "${notices[@]}"; do
        [ -s "$1/$file" ] || { echo "missing: $1/$file" >&2; return 1; }
    done
    grep -q 'GCC Runtime Library Exception' "$1/licenses/gcc-runtime/copyright" &&
        grep -q 'winpthreads' "$1/licenses/mingw-w64/copyright" &&
        grep -Eq 'qt6-base=[0-9][^ ;]*-[0-9]' "$1/licenses/LGPL-NOTICE.txt" &&
        grep -Eq 'libsndfile=[0-9][^ ;]*-[0-9]' "$1/licenses/LGPL-NOTICE.txt" &&
        grep -q 'snapshot.debian.org/package/libsndfile/[0-9]' "$1/licenses/LGPL-NOTICE.txt" &&
        ! grep -q '@' "$1/licenses/LGPL-NOTICE.txt"
}

system_env='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
user_env='HKCU\Environment'
local_appdata="$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')"
user_programs="$local_appdata\\Programs\\Tavrin Project Converter"
# The keys a per-user install writes under and must leave as they were.
# (Not the whole of HKCU\Software\Classes: Wine notes there each program it
# starts, under Local Settings.)
user_keys=('HKCU\Software\Classes\.xml' 'HKCU\Software\Classes\Applications'
    'HKCU\Software\Microsoft\Windows\CurrentVersion\App Paths'
    'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall')

# install_and_uninstall MODE PATH_BEFORE [OPTION...]: one install in MODE
# ("all": for every user, "user": for the current user) with those options
# over a PATH of that mode set to PATH_BEFORE, and its uninstall; checks
# what each leaves, .xml's key and the PATH afterwards as before, byte for
# byte. PATH_ADDED (set by the caller) says whether the install should add
# its folder to PATH.
install_and_uninstall() {
    local mode="$1" path_before="$2" hive folder start_menu env_key keys_before="" key
    shift 2
    if [ "$mode" = all ]; then
        hive=HKLM folder='C:\Program Files\Tavrin Project Converter' env_key="$system_env"
        start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tavrin Project Converter.lnk"
    else
        hive=HKCU folder="$user_programs" env_key="$user_env"
        start_menu="$(winepath -u "$(wine cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')" 2>/dev/null)/Microsoft/Windows/Start Menu/Programs/Tavrin Project Converter.lnk"
    fi
    local unix_folder uninstall_key="$hive\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TavrinProjectConverter"
    local app_paths="$hive\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\tavrin-convert.exe"
    local other_hive=HKCU
    [ "$hive" = HKLM ] || other_hive=HKLM
    unix_folder="$(winepath -u "$folder" 2>/dev/null)"
    unix_folder="${unix_folder%/}"
    wine reg add "$env_key" /v Path /t REG_EXPAND_SZ /d "$path_before" /f >/dev/null 2>&1
    wineserver -w
    check "$mode: PATH seeded" test "$(reg_value "$env_key" Path)" = "$path_before"
    local xml_before xml_default_before
    xml_before="$(reg_key_text "$hive\\Software\\Classes\\.xml")"
    xml_default_before="$(reg_value "$hive\\Software\\Classes\\.xml" '')"
    for key in "${user_keys[@]}"; do keys_before+="$(reg_key_text "$key")"; done

    echo "installing $setup silently: $*"
    wine "$setup" /S "$@"
    wineserver -w
    check "$mode: installed into $folder" test -f "$unix_folder/tavrin-project-converter.exe"
    check "$mode: installed: every notice" has_notices "$unix_folder"
    check "$mode: installed tavrin-convert --version" \
        test "$(first_line wine "$folder\\tavrin-convert.exe" --version)" = "tavrin-convert $version"
    check "$mode: installed tavrin-project-converter --version" \
        test "$(first_line wine "$folder\\tavrin-project-converter.exe" --version)" = \
        "tavrin-project-converter V $version"
    check "$mode: Start-menu entry" test -f "$start_menu"
    check "$mode: Apps & features: name" test "$(reg_value "$uninstall_key" DisplayName)" = "Tavrin Project Converter"
    check "$mode: Apps & features: version" test "$(reg_value "$uninstall_key" DisplayVersion)" = "$version"
    check "$mode: Apps & features: uninstaller" \
        test "$(reg_value "$uninstall_key" UninstallString)" = "\"$folder\\uninstall.exe\""
    check "$mode: Apps & features: quiet uninstaller" \
        test "$(reg_value "$uninstall_key" QuietUninstallString)" = "\"$folder\\uninstall.exe\" /S"
    check "$mode: nothing in the other hive ($other_hive)" \
        bash -c "! wine reg query '$other_hive\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TavrinProjectConverter' >/dev/null 2>&1 &&
                 ! wine reg query '$other_hive\\Software\\Classes\\TavrinProjectConverter.Project' >/dev/null 2>&1"
    check "$mode: Open with: offered for .xml" reg_key_exists "$hive\\Software\\Classes\\TavrinProjectConverter.Project\\shell\\open\\command"
    check "$mode: Open with: listed under .xml" \
        bash -c "wine reg query '$hive\\Software\\Classes\\.xml\\OpenWithProgids' /v TavrinProjectConverter.Project >/dev/null 2>&1"
    check "$mode: Open with: the command" \
        test "$(reg_value "$hive\\Software\\Classes\\TavrinProjectConverter.Project\\shell\\open\\command" '')" = \
        "\"$folder\\tavrin-project-converter.exe\" \"%1\""
    check "$mode: .xml keeps its default program" \
        test "$(reg_value "$hive\\Software\\Classes\\.xml" '')" = "$xml_default_before"
    check "$mode: App Paths: the program" test "$(reg_value "$app_paths" '')" = "$folder\\tavrin-convert.exe"
    check "$mode: App Paths: its folder" test "$(reg_value "$app_paths" Path)" = "$folder"
    if [ "$PATH_ADDED" = 1 ]; then
        check "$mode: PATH: the folder appended, the rest unchanged" \
            test "$(reg_value "$env_key" Path)" = "$path_before;$folder"
        # A new process reads PATH from the registry, as a new Command Prompt
        # does. Wine's cmd stops searching PATH at an empty entry (Windows's
        # skips it): not tried over such a PATH.
        local search_path user_part
        search_path="$(reg_value "$system_env" Path)"
        user_part="$(reg_value "$user_env" Path)"
        [ -z "$user_part" ] || search_path+=";$user_part"
        if [[ ";$search_path;" == *";;"* ]]; then
            echo "not tried: a new cmd finding tavrin-convert (an empty entry on PATH)"
        else
            check "$mode: a new cmd finds tavrin-convert through PATH" \
                test "$(first_line wine cmd /c tavrin-convert --version)" = "tavrin-convert $version"
        fi
    else
        check "$mode: PATH left as it was" test "$(reg_value "$env_key" Path)" = "$path_before"
        check "$mode: a new cmd does not find tavrin-convert" \
            bash -c "! wine cmd /c tavrin-convert --version 2>/dev/null | grep -q '^tavrin-convert'"
    fi

    echo "uninstalling silently"
    wine "$folder\\uninstall.exe" /S
    wineserver -w
    check "$mode: the program's folder is gone" test ! -e "$unix_folder"
    check "$mode: the Start-menu entry is gone" test ! -e "$start_menu"
    check "$mode: the Apps & features entry is gone" bash -c "! wine reg query '$uninstall_key' >/dev/null 2>&1"
    check "$mode: the program class is gone" \
        bash -c "! wine reg query '$hive\\Software\\Classes\\TavrinProjectConverter.Project' >/dev/null 2>&1"
    check "$mode: the Open with entry is gone" \
        bash -c "! wine reg query '$hive\\Software\\Classes\\.xml\\OpenWithProgids' /v TavrinProjectConverter.Project >/dev/null 2>&1"
    check "$mode: the application entry is gone" \
        bash -c "! wine reg query '$hive\\Software\\Classes\\Applications\\tavrin-project-converter.exe' >/dev/null 2>&1"
    check "$mode: the App Paths entry is gone" bash -c "! wine reg query '$app_paths' >/dev/null 2>&1"
    check "$mode: .xml is as it was before the install" \
        test "$(reg_key_text "$hive\\Software\\Classes\\.xml")" = "$xml_before"
    local keys_after=""
    for key in "${user_keys[@]}"; do keys_after+="$(reg_key_text "$key")"; done
    check "$mode: the user's classes, App Paths and uninstall keys are as they were" test "$keys_after" = "$keys_before"
    check "$mode: PATH is as it was, byte for byte" test "$(reg_value "$env_key" Path)" = "$path_before"
}

# PATHs as users have them: an entry with spaces, one with %SystemRoot% or
# %USERPROFILE% (kept unexpanded); and one with an empty entry and a
# trailing ";".
system_path='%SystemRoot%\system32;%SystemRoot%;C:\Program Files\Other App;%SystemRoot%\System32\Wbem'
odd_path='%SystemRoot%\system32;%SystemRoot%;;C:\Program Files\Other App;'
user_path='C:\Tools;%USERPROFILE%\AppData\Local\Microsoft\WindowsApps;C:\Program Files\Some Editor\bin'
# Longer than the installer's 1024-character strings: never to be touched.
long_path="C:\\Long Path Start"
while [ "${#long_path}" -le 1100 ]; do long_path+=";C:\\Program Files\\A Long Folder Name ${#long_path}"; done

echo "== for every user, on a fresh prefix"
PATH_ADDED=1 install_and_uninstall all "$system_path"
echo "== for every user, with an empty entry on PATH, a default program for .xml and another program offered for it"
wine reg add 'HKLM\Software\Classes\.xml' /ve /d xmlfile /f >/dev/null 2>&1
wine reg add 'HKLM\Software\Classes\.xml\OpenWithProgids' /v Other.Editor /d "" /f >/dev/null 2>&1
PATH_ADDED=1 install_and_uninstall all "$odd_path" /AllUsers
check "the other program is still offered for .xml" \
    bash -c "wine reg query 'HKLM\\Software\\Classes\\.xml\\OpenWithProgids' /v Other.Editor >/dev/null 2>&1"
echo "== for every user, without the PATH entry"
PATH_ADDED=0 install_and_uninstall all "$system_path" /PATH=0
echo "== for the current user"
PATH_ADDED=1 install_and_uninstall user "$user_path" /CurrentUser
echo "== for the current user, with a PATH longer than the installer's strings"
PATH_ADDED=0 install_and_uninstall user "$long_path" /CurrentUser /PATH=1

echo "running the portable programs from the zip file"
mkdir -p "$scratch/portable"
(cd "$scratch/portable" && cmake -E tar xf "$zip")
portable="$scratch/portable/tavrin-project-converter-$version"
check "zip: tavrin-convert --version" \
    test "$(first_line wine "$portable/tavrin-convert.exe" --version)" = "tavrin-convert $version"
check "zip: tavrin-project-converter --version" \
    test "$(first_line wine "$portable/tavrin-project-converter.exe" --version)" = "tavrin-project-converter V $version"
check "zip: the Windows platform plugin" test -f "$portable/platforms/qwindows.dll"
check "zip: every notice" has_notices "$portable"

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
