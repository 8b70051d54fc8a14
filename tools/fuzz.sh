#!/usr/bin/env bash
# Builds the libFuzzer programs with clang and runs each for a while, all at
# once, starting from the kept corpus. Any finding fails the run; the input
# that found it is left in build-fuzz/findings/.
#   tools/fuzz.sh [SECONDS_EACH]    (default 60)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

seconds="${1:-60}"
install_missing_packages "${FUZZ_PACKAGES[@]}"

build_dir="$PROJECT_DIR/build-fuzz"
CXX=clang++ build_project "$build_dir" -DTAVRIN_FUZZ=ON -DTAVRIN_BUILD_GUI=OFF -DTAVRIN_BUILD_TESTS=OFF \
    -DTAVRIN_BUILD_BENCH=OFF

fuzz_dir="$PROJECT_DIR/tests/fuzz"
findings="$build_dir/findings"
mkdir -p "$findings"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# run_fuzzer NAME CORPUS_NAME [libFuzzer options...]
run_fuzzer() {
    local name="$1" corpus="$2"
    shift 2
    mkdir -p "$work/$corpus"
    "$build_dir/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$findings/$name-" -print_final_stats=1 "$@" \
        "$work/$corpus" "$fuzz_dir/corpus/$corpus" "$fuzz_dir/regressions/$corpus" >"$work/$name.log" 2>&1
}

status=0
run_fuzzer ProjectFile project-file -max_len=16384 -dict="$fuzz_dir/xml.dict" &
pf=$!
run_fuzzer NameRules name-rules -max_len=4096 &
nr=$!
run_fuzzer WavHeader wav-header -max_len=8192 -dict="$fuzz_dir/wav.dict" &
wh=$!
wait $pf || status=1
wait $nr || status=1
wait $wh || status=1
for name in ProjectFile NameRules WavHeader; do
    echo "== fuzz_$name"
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$work/$name.log" || true
done
if [ $status -ne 0 ]; then
    for name in ProjectFile NameRules WavHeader; do
        tail -n 60 "$work/$name.log"
    done
    echo "A fuzzer found a fault; its input is in $findings" >&2
fi
exit $status
