#!/usr/bin/env bash
# Refuses commit subjects longer than 72 characters: the subject says what
# changed in a line a log view shows whole; the detail goes in the body.
# Checked from the commit that brought this rule in (older subjects stay as
# they are: history is not rewritten).
#   tools/check-commit-subjects.sh [REVISION]   (default HEAD)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
since=1ea69336e3aa4343eb8afe34df9a41bb0986a0ad
limit=72
head="${1:-HEAD}"
if ! git cat-file -e "$since^{commit}" 2>/dev/null; then
    echo "commit subjects: $since is not in this clone (a shallow one?); not checked"
    exit 0
fi
long="$(git log --format='%h%x09%s' "$since..$head" | awk -F '\t' -v limit="$limit" 'length($2) > limit')"
if [ -n "$long" ]; then
    echo "commit subjects longer than $limit characters:" >&2
    echo "$long" >&2
    exit 1
fi
echo "commit subjects: all within $limit characters"
