#!/usr/bin/env bash
# Sources tavrin-convert's bash completion and checks what it offers for a
# few command lines, in a scratch folder with project files and others.
#   completion_test.sh COMPLETION_FILE
set -u
completion="$(realpath "$1")"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/song" "$scratch/empty"
touch "$scratch/song/Song.xml" "$scratch/Other.XML" "$scratch/notes.txt" "$scratch/song/Region_1.wav"
cd "$scratch" || exit 1
# shellcheck source=/dev/null
source "$completion"

failures=0
# expect "WORDS..." "OFFERED..."  (the last word is the one being completed)
expect() {
    read -r -a COMP_WORDS <<<"$1"
    [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _tavrin_convert
    local got
    got="$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ *$//')"
    if [[ $got != "$2" ]]; then
        echo "FAIL: '$1' offered '$got', expected '$2'"
        failures=$((failures + 1))
    fi
}

expect "tavrin-convert " "convert export levels restore session tree"
expect "tavrin-convert re" "restore"
expect "tavrin-convert --" "--dry-run --help --json --quiet --recursive --version"
expect "tavrin-convert export --v" "--verify --version"
expect "tavrin-convert export --re" "--recursive --repair-headers"
expect "tavrin-convert convert --re" "--recursive"
expect "tavrin-convert tree -" "--help --version -V -h"
expect "tavrin-convert convert --d" "--dry-run"
expect "tavrin-convert convert " "Other.XML empty song"
expect "tavrin-convert restore song/" "song/Song.xml"
expect "tavrin-convert -n convert s" "song"
expect "tavrin-convert convert song/Song.xml s" "song"
expect "tavrin-convert export song/Song.xml e" "empty"
expect "tavrin-convert tree -- -" ""
expect "tavrin-convert session --f" "--format"
expect "tavrin-convert session --format " "all ardour reaper"
expect "tavrin-convert export --session re" "reaper"
# --opt=value, as bash splits it (at "=", its default word breaks) and not.
expect "tavrin-convert session --format = " "all ardour reaper"
expect "tavrin-convert session --format = re" "reaper"
expect "tavrin-convert session --format =" "all ardour reaper"
expect "tavrin-convert export --session=a" "--session=all --session=ardour"
expect "tavrin-convert session --format=all s" "song"
expect "tavrin-convert session --format = all s" "song"
expect "tavrin-convert export --s" "--session"
expect "tavrin-convert session --format ardour s" "song"
expect "tavrin-convert levels -" "--clear-cache --help --html --json --quiet --recursive --version -V -h -q -r"
expect "tavrin-convert levels --c" "--clear-cache"
expect "tavrin-convert levels s" "song"
expect "tavrin-convert levels --h" "--help --html"
expect "tavrin-convert levels --html O" "Other.XML"
expect "tavrin-convert levels --html out.html s" "song"
expect "tavrin-convert session --s" "--skip-silent"
expect "tavrin-convert export --g" "--gig-sheet"
[[ $(complete -p tavrin-convert) == *"-F _tavrin_convert"* ]] || { echo "FAIL: not registered"; failures=$((failures + 1)); }

if [[ $failures -ne 0 ]]; then
    echo "$failures completion checks failed"
    exit 1
fi
echo "completion checks passed"
