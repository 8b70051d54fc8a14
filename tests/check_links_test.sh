#!/usr/bin/env bash
# Runs tools/check-links.py over small pages, each with one kind of link, and
# checks what it says: a page whose links all lead somewhere passes, and each
# kind of broken link is named with its line.
#   check_links_test.sh CHECK_LINKS_SCRIPT
set -u
checker="$(realpath "$1")"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/docs/pictures" "$scratch/src"
cat >"$scratch/docs/other.md" <<'PAGE'
# Other page

## The manifest

## `tavrin-convert --json` output

## Repeated

## Repeated
PAGE
touch "$scratch/docs/pictures/shot.png" "$scratch/src/main.cpp" "$scratch/docs/with space.md"

failures=0
# expect STATUS "PAGE TEXT" [EXPECTED OUTPUT]: the page is written as
# docs/page.md and checked alone; STATUS is the checker's exit status and the
# output, when given, must be found in what it prints.
expect() {
    printf '%s\n' "$2" >"$scratch/docs/page.md"
    local out status
    out="$(python3 "$checker" "$scratch/docs/page.md" 2>&1)"
    status=$?
    if [[ $status != "$1" ]] || [[ -n ${3:-} && $out != *"$3"* ]]; then
        echo "FAIL: page '$2': exit status $status, expected $1${3:+ with '$3'}; it said:"
        echo "$out"
        failures=$((failures + 1))
    fi
}

# Links that lead somewhere.
expect 0 "See [the other page](other.md), ![a shot](pictures/shot.png) and [the code](../src/)."
expect 0 "[a file](../src/main.cpp) and [a heading](other.md#the-manifest)"
expect 0 "[code in a heading](other.md#tavrin-convert---json-output)"
expect 0 "[the second of two](other.md#repeated-1)"
expect 0 "[own heading](#top)
# Top"
expect 0 "[escaped](with%20space.md)"
expect 0 "[web](https://example.org/missing.md) [mail](mailto:someone@example.org)"
expect 0 "[reference]: other.md"
# Links in code are examples, not links.
expect 0 '```
[in a fence](missing.md)
```'
expect 0 'In a span: `[text](missing.md)`.'
expect 0 '~~~
```
[in a tilde fence that holds a backtick fence](missing.md)
~~~'

# Links that lead nowhere: each named with its line.
expect 1 "[missing](missing.md)" "page.md:1: broken link 'missing.md': no such file"
expect 1 "fine line
![missing picture](pictures/none.png)" "page.md:2: broken link 'pictures/none.png'"
expect 1 "[wrong folder](../docs/other.md) [up too far](../../other.md)" "'../../other.md': no such file"
expect 1 "[missing heading](other.md#the-manifests)" "no heading 'the-manifests' in other.md"
expect 1 "[no third](other.md#repeated-2)" "no heading 'repeated-2'"
expect 1 "[own missing heading](#nowhere)" "no heading 'nowhere' in page.md"
expect 1 "[reference]: gone.md" "'gone.md': no such file"
expect 1 '```
[in a fence](missing.md)
```
[after the fence](after.md)' "page.md:4: broken link 'after.md'"
expect 1 "[one](a.md) and [two](b.md)" "2 of 2 links broken"

if [[ $failures -gt 0 ]]; then
    echo "$failures case(s) failed"
    exit 1
fi
echo "every case as expected"
