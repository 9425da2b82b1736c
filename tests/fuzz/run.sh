#!/usr/bin/env bash
# Runs the fuzzers for a bounded time; fails on a crash.
#   tests/fuzz/run.sh BUILD_DIR [SECONDS]   (default 40 seconds in all)
# The codec gets three quarters of the time, the record parsers the rest.
# The seed corpora are made here in a temporary directory; a crashing input
# is kept in BUILD_DIR/fuzz-artifacts.
set -euo pipefail
build=${1:?usage: tests/fuzz/run.sh BUILD_DIR [SECONDS]}
seconds=${2:-40}
for f in fuzz_lzw_decode fuzz_set_parsers; do
    [[ -x $build/tests/fuzz/$f ]] || { echo "no fuzzer at $build/tests/fuzz/$f (build target 'fuzzers' with clang)" >&2; exit 2; }
done
parser_seconds=$(( seconds / 4 > 5 ? seconds / 4 : 5 ))
codec_seconds=$(( seconds - parser_seconds > 5 ? seconds - parser_seconds : 5 ))

work=$(mktemp -d "${TMPDIR:-/tmp}/ksxfuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lzw" "$work/set" "$build/fuzz-artifacts"

# Codec seeds: round trips of short texts (mode byte odd) and a few raw
# streams (mode byte even): the one-byte file 'A', CLEAR then END, a
# truncated start.
corpus=$work/lzw
printf '\001backup restore backup restore backup' >"$corpus/rt-text"
printf '\377aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa' >"$corpus/rt-run"
printf '\005\000\001\002\003\004\005\006\007\010\011\012\013\014\015\016\017' >"$corpus/rt-bytes"
printf '\000\000\203\004\004' >"$corpus/raw-one-byte"
printf '\002\000\003\004' >"$corpus/raw-clear-end"
printf '\376\000\001' >"$corpus/raw-short"
head -c 3000 /usr/include/stdio.h 2>/dev/null | { printf '\177'; cat; } >"$corpus/rt-header" || true

# Record seeds: an index image of one entry (A.TXT, 63 bytes), and a file
# header for C:\A.TXT with a CRC after it.
corpus=$work/set
{
    printf '\000\001\006\026\077\000\000\000\001\000\001'
    head -c 21 /dev/zero
    printf '\001\040\000\120\161\030\350\003\000\000\274\002\000\000\004\003\002\001\001\000\000\000\000\000\000A.TXT\000'
} >"$corpus/index-one"
printf 'QZ\001\001\001\040\000\120\161\030\350\003\000\000C:\\A.TXT\000\004\003\002\001' >"$corpus/header"

run() {   # NAME CORPUS SECONDS MAX_LEN
    local fuzzer=$build/tests/fuzz/$1
    "$fuzzer" "$2" -max_total_time="$3" -timeout=20 -rss_limit_mb=2048 -max_len="$4" \
        -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/" 2>"$work/log-$1" || {
        tail -40 "$work/log-$1" >&2
        echo "$1 found a failure; input kept in $build/fuzz-artifacts" >&2
        exit 1
    }
    echo "$1: $(grep -E "stat::number_of_executed_units" "$work/log-$1" || true)"
}
run fuzz_lzw_decode "$work/lzw" "$codec_seconds" 16384
run fuzz_set_parsers "$work/set" "$parser_seconds" 4096
