#!/usr/bin/env bash
# Times kesload restoring a set against uncompress | tar -x (and unzip -q on
# the mixed tree) of the same data, workload by workload, in interleaved runs.
#
#   bench/restore_vs_peers.sh [--big] [--only W,..] [BUILD_DIR]
#
# Workloads (bench/workloads.sh): mixed and small by default; --big adds big
# (one 1 GiB file) and many (2 GiB of files). BUILD_DIR (default
# build-restore-bench) is configured as a Release build if kesload or
# kessave is not there yet. Each workload is generated in a temporary
# directory (removed at the end); kessave /TF /NV writes its set to D:\SET,
# tar | compress -b13 (and zip -r) make the peers' archives. With the page
# cache warm, KSX_BENCH_RUNS rounds (default 5) each run every row once, in
# order, into an empty directory:
#   kesload         C:\*.* /S into an empty C:, as users run it (KSX_THREADS
#                   unset: small files decoded ahead on a second thread)
#   kesload         the same with KSX_THREADS=1 (one thread, for comparison)
#   kesload         the same with KSX_THREADS=2 (large files chunk by chunk
#                   on the second thread too)
#   uncompress < out.tar.Z | tar -xf -
#   unzip -q out.zip          (mixed only)
#   tar -xf out.tar           floor: the kernel's work of making every file,
#                             with tar's own calls and nothing decoded
#   ksxlzw -d                 floor (big only): the set's decoder alone over
#                             the file's one stream, into /dev/null (over a
#                             tree one stream would decode the files the set
#                             stores as they are)
# and every row's median wall clock counts. The tree kesload restored is
# checked against the workload. The last line is
#   restore_worst_ratio=X
# the largest over the workloads of kesload's median over uncompress |
# tar's (below 1 means kesload is faster). Each workload's floors are
# printed over uncompress | tar too: kesload must make every file and
# decode every byte.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=workloads.sh
source "$here/bench/workloads.sh"

bench_options build-restore-bench "$@"
bench_build "$build" kesload kessave ksxlzw
for tool in compress uncompress zip unzip; do
    command -v $tool >/dev/null || { echo "$tool not found" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/ksxrestore.XXXXXX")
trap 'rm -rf "$work"' EXIT
printf 'C: c\nD: d\nprogram D:\\KESTRIX\n' >"$work/drives.map"
printf 'D:\\SET /TF /NV\r\nC:\\*.* /S\r\n' >"$work/SAVE.KSX"
printf 'D:\\SET\r\nC:\\*.* /S\r\n' >"$work/LOAD.KSX"

cpu_of() { tail -1 "$work/cpu" | awk '{ printf "%.3f", $1 + $2 }'; }
timed() { /usr/bin/time -f '%U %S' -o "$work/cpu" "$@"; }
declare -A cpu

# kesload_all [THREADS]: one restore into an empty C:; ns in bench_t.
kesload_all() {
    rm -rf "$work/c"
    mkdir "$work/c"
    local t0 t1 code
    t0=$(bench_now)
    set +e
    (cd "$work" && KSX_DRIVES="$work/drives.map" KSX_CONSOLE=headless KSX_THREADS=${1:-} \
        timed "$build/kesload" LOAD.KSX >"$work/kesload.out" 2>&1)
    code=$?
    set -e
    t1=$(bench_now)
    if [[ $code != 3 ]]; then
        echo "kesload ended with code $code:" >&2
        cat "$work/kesload.out" >&2
        exit 1
    fi
    if [[ -z ${1:-} ]]; then
        cpu[kesload_all]=$(cpu_of)
    fi
    bench_t=$((t1 - t0))
}
kesload_one() { kesload_all 1; cpu[kesload_one]=$(cpu_of); }
kesload_two() { kesload_all 2; cpu[kesload_two]=$(cpu_of); }
# run_peer ROW DIR CMD...: CMD run in an empty $work/peers/DIR; ns in bench_t.
run_peer() {
    local row=$1 dir=$work/peers/$2 t0 t1
    shift 2
    rm -rf "$dir"
    mkdir "$dir"
    t0=$(bench_now)
    (cd "$dir" && timed "$@")
    t1=$(bench_now)
    cpu[$row]=$(cpu_of)
    bench_t=$((t1 - t0))
}
uncompress_tar() { run_peer uncompress_tar t bash -c 'uncompress <"$1" | tar -xf -' - "$work/peers/out.tar.Z"; }
tar_x_alone() { run_peer tar_x_alone x tar -xf "$work/peers/out.tar"; }
decode_alone() { run_peer decode_alone k "$build/bench/ksxlzw" -d "$work/peers/out.k" /dev/null; }
unzip_q() { run_peer unzip_q z unzip -q "$work/peers/out.zip"; }

declare -A label=([kesload_all]="kesload" [kesload_one]="kesload KSX_THREADS=1" [kesload_two]="kesload KSX_THREADS=2" [uncompress_tar]="uncompress | tar -x" [unzip_q]="unzip -q"
    [tar_x_alone]="floor: tar -x alone" [decode_alone]="floor: decoder alone")
worst=0
printf '%-8s %-22s %9s %8s   (median of %d interleaved runs)\n' workload "" "wall s" "cpu s" "$runs"
for w in $workloads; do
    rm -rf "$work/c" "$work/d" "$work/peers" "$work/corpus"
    mkdir -p "$work/d" "$work/peers"
    build_workload "$w" "$work/c" 2>"$work/gen.log"
    set +e
    (cd "$work" && KSX_DRIVES="$work/drives.map" KSX_CONSOLE=headless "$build/kessave" SAVE.KSX >"$work/kessave.out" 2>&1)
    code=$?
    set -e
    [[ $code == 1 ]] || { echo "kessave ended with code $code" >&2; cat "$work/kessave.out" >&2; exit 1; }
    mv "$work/c" "$work/corpus"
    # compress ends with 2 when the data did not shrink, which is no error.
    (cd "$work/corpus" && tar -cf - DIR* | { compress -b13 || [[ $? == 2 ]]; } >"$work/peers/out.tar.Z")
    rows="kesload_all kesload_one kesload_two uncompress_tar"
    if [[ $w == mixed ]]; then
        (cd "$work/corpus" && zip -r -q "$work/peers/out.zip" DIR*)
        rows="$rows unzip_q"
    fi
    (cd "$work/corpus" && tar -cf "$work/peers/out.tar" DIR*)
    rows="$rows tar_x_alone"
    if [[ $w == big ]]; then
        "$build/bench/ksxlzw" -c "$work/corpus/DIR000/BIG.DAT" "$work/peers/out.k"
        rows="$rows decode_alone"
    fi
    sync
    cat "$work/d/SET/"* "$work/peers/"out.* >/dev/null   # warm the page cache
    # shellcheck disable=SC2086
    interleave "$runs" $rows
    # The last round's restore is the one checked.
    diff -r "$work/corpus" "$work/c" >/dev/null || { echo "$w: restored tree differs from the workload" >&2; exit 1; }
    grep -q "CRC value did not check" "$work/kesload.out" && { echo "$w: CRC failures" >&2; exit 1; }
    set_bytes=$(find "$work/d/SET" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
    echo "$(cat "$work/gen.log"); set $set_bytes bytes"
    for row in $rows; do
        printf '%-8s %-22s %9s %8s\n' "$w" "${label[$row]}" "$(bench_secs "${bench_med[$row]}")" "${cpu[$row]}"
    done
    ratio=$(awk -v k="${bench_med[kesload_all]}" -v t="${bench_med[uncompress_tar]}" 'BEGIN { printf "%.2f", k / t }')
    printf '%-8s ratio kesload over uncompress | tar %s; over KSX_THREADS=1: kesload %s, KSX_THREADS=2 %s\n' "$w" "$ratio" \
        "$(awk -v k="${bench_med[kesload_all]}" -v o="${bench_med[kesload_one]}" 'BEGIN { printf "%.2f", k / o }')" \
        "$(awk -v k="${bench_med[kesload_two]}" -v o="${bench_med[kesload_one]}" 'BEGIN { printf "%.2f", k / o }')"
    awk -v x="${bench_med[tar_x_alone]}" -v d="${bench_med[decode_alone]:-0}" -v t="${bench_med[uncompress_tar]}" -v w="$w" \
        'BEGIN { printf "%-8s floors over uncompress | tar: making files alone %.2f", w, x / t
                 if (d > 0) printf ", decoding alone %.2f", d / t
                 printf "\n" }'
    rm -f "$work/peers/out.tar" "$work/peers/out.k"
    unset 'bench_med[decode_alone]'
    worst=$(awk -v a="$worst" -v b="$ratio" 'BEGIN { print (b > a ? b : a) }')
done
echo "restore_worst_ratio=$worst"
