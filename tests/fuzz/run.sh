#!/usr/bin/env bash
# Runs the codec fuzzers for a bounded time; fails on a crash.
#   tests/fuzz/run.sh BUILD_DIR [SECONDS]   (default 40 seconds in all)
# The seed corpus is made here in a temporary directory; a crashing input
# is kept in BUILD_DIR/fuzz-artifacts.
set -euo pipefail
build=${1:?usage: tests/fuzz/run.sh BUILD_DIR [SECONDS]}
seconds=${2:-40}
fuzzer=$build/tests/fuzz/fuzz_lzw_decode
[[ -x $fuzzer ]] || { echo "no fuzzer at $fuzzer (build target 'fuzzers' with clang)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/ksxfuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
corpus=$work/corpus
mkdir -p "$corpus" "$build/fuzz-artifacts"

# Seeds: round trips of short texts (mode byte odd) and a few raw streams
# (mode byte even): the one-byte file 'A', CLEAR then END, a truncated start.
printf '\001backup restore backup restore backup' >"$corpus/rt-text"
printf '\377aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa' >"$corpus/rt-run"
printf '\005\000\001\002\003\004\005\006\007\010\011\012\013\014\015\016\017' >"$corpus/rt-bytes"
printf '\000\000\203\004\004' >"$corpus/raw-one-byte"
printf '\002\000\003\004' >"$corpus/raw-clear-end"
printf '\376\000\001' >"$corpus/raw-short"
head -c 3000 /usr/include/stdio.h 2>/dev/null | { printf '\177'; cat; } >"$corpus/rt-header" || true

"$fuzzer" "$corpus" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=16384 \
    -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/" 2>"$work/log" || {
    tail -40 "$work/log" >&2
    echo "fuzz_lzw_decode found a failure; input kept in $build/fuzz-artifacts" >&2
    exit 1
}
grep -E "stat::number_of_executed_units|Done" "$work/log" || true
