#!/usr/bin/env bash
# The synopsis in docs/usage.md is what tavrin-convert says: every command
# that `tavrin-convert --help` lists has its usage line, as
# `tavrin-convert COMMAND --help` prints it, on a line of its own there, and
# the synopsis names no command the program does not have.
#   docs_synopsis_test.sh TAVRIN_CONVERT USAGE_MD
set -u
program="$1"
page="$2"
failures=0
commands="$("$program" --help | sed -n 's/^  \([a-z][a-z]*\) \(FILE\|DEST\).*/\1/p')"
if [[ -z $commands ]]; then
    echo "FAIL: no commands found in '$program --help'"
    exit 1
fi
for command in $commands; do
    # The usage line, joined again where the program wraps it at 80
    # columns (its further lines indented).
    usage="$("$program" "$command" --help | awk 'NR == 1 { sub(/^Usage: /, ""); line = $0; next }
        /^ / { sub(/^ +/, ""); line = line " " $0; next } { exit } END { print line }')"
    if ! grep -Fxq -- "$usage" "$page"; then
        echo "FAIL: $page lacks the usage line of '$command': $usage"
        failures=$((failures + 1))
    fi
done
# Lines of the synopsis naming a command: each must be one of the program's.
while read -r documented; do
    grep -qx -- "$documented" <<<"$commands" || [[ $documented == COMMAND ]] || {
        echo "FAIL: $page names a command tavrin-convert does not have: $documented"
        failures=$((failures + 1))
    }
done < <(sed -n 's/^tavrin-convert \([A-Za-z][A-Za-z]*\) .*/\1/p' "$page" | sort -u)
if [[ $failures -gt 0 ]]; then
    exit 1
fi
echo "the synopsis has every command's usage line: $(echo $commands)"
