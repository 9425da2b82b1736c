#!/usr/bin/env bash
# Times kessave backing up a tree to a DOS drive against tar | compress -b13
# (and zip -r on the mixed tree), workload by workload, in interleaved runs.
#
#   bench/backup_vs_peers.sh [--big] [--only W,..] [BUILD_DIR]
#   bench/backup_vs_peers.sh --corpus DIR     only build the mixed tree in DIR
#   bench/backup_vs_peers.sh --workload W DIR only build workload W in DIR
#
# Workloads (bench/workloads.sh): mixed and small by default; --big adds big
# (one 1 GiB file) and many (2 GiB of files). BUILD_DIR (default
# build-backup-bench) is configured as a Release build if kessave is not
# there yet. Each workload is generated in a temporary directory (removed at
# the end; nothing is committed), synced, its page cache warmed; then
# KSX_BENCH_RUNS rounds (default 5) each run every row once, in order:
#   kessave /TF /NV        the ratio's numerator (the peers do not verify),
#                          as users run it (KSX_THREADS unset)
#   kessave /TF            DOS verify on: its own row, over /NV
#   kessave /TF /NV        with KSX_THREADS=1 (no second thread, for comparison)
#   tar -cf - . | compress -b13 > out.tar.Z
#   zip -r -q out.zip .    (mixed only)
#   tar -cf - . | cat      floor: the kernel's work of reading every file,
#                          with tar's own calls and nothing compressed
#   ksxlzw -c BIG.DAT      floor (big only): the set's encoder alone over
#                          the file's one stream. Over a tree it would not
#                          be a floor: kessave stores files that do not
#                          shrink, one stream would encode them all
# and every row's median wall clock counts. CPU seconds (user + system) of
# the row's last run are printed beside it: on a shared machine they show
# what the wall clock hides. The last line is
#   backup_worst_ratio=X verify_over_nv=Y
# X: the largest over the workloads of kessave /NV's median over tar |
# compress's (below 1 means kessave is faster); Y: the largest of the
# verifying run's median over the /NV one's. Each workload's floors are
# printed over tar | compress too: kessave must read every file and encode
# every byte, so what either floor takes alone is more than a second core
# can hide.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=workloads.sh
source "$here/bench/workloads.sh"

case ${1:-} in
    --corpus) build_workload mixed "${2:?usage: $0 --corpus DIR}"; exit 0 ;;
    --workload) build_workload "${2:?usage: $0 --workload NAME DIR}" "${3:?usage: $0 --workload NAME DIR}"; exit 0 ;;
esac

bench_options build-backup-bench "$@"
bench_build "$build" kessave ksxlzw
command -v compress >/dev/null || { echo "compress not found (Debian package ncompress)" >&2; exit 2; }
command -v zip >/dev/null || { echo "zip not found" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/ksxbackup.XXXXXX")
trap 'rm -rf "$work"' EXIT
printf 'C: c\nD: d\nprogram D:\\KESTRIX\n' >"$work/drives.map"

cpu_of() { tail -1 "$work/cpu" | awk '{ printf "%.3f", $1 + $2 }'; }
timed() { /usr/bin/time -f '%U %S' -o "$work/cpu" "$@"; }
declare -A cpu

# kessave_with OPTIONS [THREADS]: one backup of C:\ into a fresh D:\SET;
# ns in bench_t.
kessave_with() {
    rm -rf "$work/d/SET"
    printf 'D:\\SET /TF %s\r\nC:\\*.* /S\r\n' "$1" >"$work/JOB.KSX"
    local t0 t1 code
    t0=$(bench_now)
    set +e
    (cd "$work" && KSX_DRIVES="$work/drives.map" KSX_CONSOLE=headless KSX_THREADS=${2:-} \
        timed "$build/kessave" JOB.KSX >/dev/null 2>"$work/kessave.out")
    code=$?
    set -e
    t1=$(bench_now)
    if [[ $code != 1 ]]; then
        echo "kessave ended with code $code:" >&2
        cat "$work/kessave.out" >&2
        exit 1
    fi
    bench_t=$((t1 - t0))
}
kessave_nv() { kessave_with /NV; cpu[kessave_nv]=$(cpu_of); }
kessave_verify() { kessave_with ""; cpu[kessave_verify]=$(cpu_of); }
kessave_nv_1() { kessave_with /NV 1; cpu[kessave_nv_1]=$(cpu_of); }
# peer_row ROW COMMAND...: one timed run of COMMAND in the tree's directory.
peer_row() {
    local row=$1 t0 t1
    shift
    t0=$(bench_now)
    (cd "$work/c" && timed "$@")
    t1=$(bench_now)
    cpu[$row]=$(cpu_of)
    bench_t=$((t1 - t0))
}
# compress ends with 2 when the data did not shrink, which is no error.
tar_compress() {
    rm -f "$work/peers/out.tar.Z"
    peer_row tar_compress bash -c 'set -o pipefail; tar -cf - DIR* | { compress -b13 || [[ $? == 2 ]]; } >"$1"' - "$work/peers/out.tar.Z"
}
tar_alone() { peer_row tar_alone bash -c 'set -o pipefail; tar -cf - DIR* | cat >/dev/null'; }
encode_alone() {
    rm -f "$work/peers/out.k"
    peer_row encode_alone "$build/bench/ksxlzw" -c "$work/c/DIR000/BIG.DAT" "$work/peers/out.k"
}
zip_r() {
    rm -f "$work/peers/out.zip"
    peer_row zip_r bash -c 'zip -r -q "$1" DIR*' - "$work/peers/out.zip"
}

declare -A label=([kessave_nv]="kessave /NV" [kessave_verify]="kessave (verify)"
    [kessave_nv_1]="kessave /NV 1 thread" [tar_compress]="tar | compress -b13" [zip_r]="zip -r -q"
    [tar_alone]="floor: tar -c alone" [encode_alone]="floor: encoder alone")
worst=0 worst_verify=0
printf '%-8s %-22s %9s %8s %12s   (median of %d interleaved runs)\n' workload "" "wall s" "cpu s" bytes "$runs"
for w in $workloads; do
    rm -rf "$work/c" "$work/d" "$work/peers"
    mkdir -p "$work/d" "$work/peers"
    build_workload "$w" "$work/c" 2>"$work/gen.log"
    find "$work/c" -type f -exec cat {} + >/dev/null   # warm the page cache
    rows="kessave_nv kessave_verify kessave_nv_1 tar_compress"
    [[ $w == mixed ]] && rows="$rows zip_r"
    rows="$rows tar_alone"
    [[ $w == big ]] && rows="$rows encode_alone"
    # shellcheck disable=SC2086
    interleave "$runs" $rows
    # The /NV set, for its size: the rounds ended with the verifying run's.
    kessave_nv
    set_bytes=$(find "$work/d/SET" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
    declare -A bytes=([kessave_nv]=$set_bytes [tar_compress]=$(stat -c %s "$work/peers/out.tar.Z"))
    [[ $w == mixed ]] && bytes[zip_r]=$(stat -c %s "$work/peers/out.zip")
    echo "$(cat "$work/gen.log"); kessave: $(grep -o '[0-9]* files' "$work/kessave.out" | tail -1)"
    for row in $rows; do
        printf '%-8s %-22s %9s %8s %12s\n' "$w" "${label[$row]}" "$(bench_secs "${bench_med[$row]}")" \
            "${cpu[$row]}" "${bytes[$row]:-}"
    done
    read -r ratio vratio < <(awk -v k="${bench_med[kessave_nv]}" -v t="${bench_med[tar_compress]}" \
        -v v="${bench_med[kessave_verify]}" 'BEGIN { printf "%.2f %.2f\n", k / t, v / k }')
    printf '%-8s ratio /NV over tar | compress %s, verify over /NV %s, size over compress %s, 2 threads over 1 %s\n' "$w" \
        "$ratio" "$vratio" "$(awk -v s="$set_bytes" -v c="${bytes[tar_compress]}" 'BEGIN { printf "%.3f", s / c }')" \
        "$(awk -v k="${bench_med[kessave_nv]}" -v o="${bench_med[kessave_nv_1]}" 'BEGIN { printf "%.2f", k / o }')"
    awk -v r="${bench_med[tar_alone]}" -v e="${bench_med[encode_alone]:-0}" -v t="${bench_med[tar_compress]}" -v w="$w" \
        'BEGIN { printf "%-8s floors over tar | compress: reading alone %.2f", w, r / t
                 if (e > 0) printf ", encoding alone %.2f", e / t
                 printf "\n" }'
    rm -f "$work/peers/out.k"
    unset 'bench_med[encode_alone]'
    worst=$(awk -v a="$worst" -v b="$ratio" 'BEGIN { print (b > a ? b : a) }')
    worst_verify=$(awk -v a="$worst_verify" -v b="$vratio" 'BEGIN { print (b > a ? b : a) }')
    unset bytes
done
echo "backup_worst_ratio=$worst verify_over_nv=$worst_verify"
