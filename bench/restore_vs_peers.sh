#!/usr/bin/env bash
# Times kesload restoring the corpus set of bench/backup_vs_peers.sh against
# uncompress | tar -x and unzip -q of the same data.
#
#   bench/restore_vs_peers.sh [BUILD_DIR]
#
# BUILD_DIR (default build-restore-bench) is configured as a Release build if
# kesload or kessave is not there yet. The corpus comes from
# bench/backup_vs_peers.sh --corpus (at least 50 MB of real files under
# DOS-style names) in a temporary directory that is removed at the end.
# kessave /TF /NV writes the set to D:\SET; tar | compress -b13 and zip -r
# make the peers' archives. Then, with the page cache warm, each of
#   kesload         C:\*.* /S into an empty C:
#   uncompress < out.tar.Z | tar -xf -
#   unzip -q out.zip
# runs three times into an empty directory, and its best wall clock counts
# (the machine is shared; the best run is the least disturbed one). The
# restored tree is checked against the corpus once. The last line is
#   restore_time_ratio_vs_tar_compress=X restore_time_ratio_vs_unzip=Y
# kesload's time over theirs (below 1 means kesload is faster).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-restore-bench}
case $build in /*) ;; *) build=$here/$build ;; esac
if [[ ! -x $build/kesload || ! -x $build/kessave ]]; then
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKSX_TESTS=OFF >/dev/null
    cmake --build "$build" --target kesload kessave -j2 >/dev/null
fi
for tool in compress uncompress zip unzip; do
    command -v $tool >/dev/null || { echo "$tool not found" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/ksxrestore.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/d" "$work/peers"
"$here/bench/backup_vs_peers.sh" --corpus "$work/corpus"
corpus_bytes=$(du -sb "$work/corpus" | cut -f1)
files=$(find "$work/corpus" -type f | wc -l)
printf 'C: c\nD: d\nprogram D:\\KESTRIX\n' >"$work/drives.map"

# The set: the corpus backed up from C:\ as kessave does it.
mv "$work/corpus" "$work/c"
printf 'D:\\SET /TF /NV\r\nC:\\*.* /S\r\n' >"$work/SAVE.KSX"
set +e
(cd "$work" && KSX_DRIVES="$work/drives.map" KSX_CONSOLE=headless "$build/kessave" SAVE.KSX >"$work/kessave.out" 2>&1)
code=$?
set -e
[[ $code == 1 ]] || { echo "kessave ended with code $code" >&2; cat "$work/kessave.out" >&2; exit 1; }
mv "$work/c" "$work/corpus"
set_bytes=$(find "$work/d/SET" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
(cd "$work/corpus" && tar -cf - DIR* | compress -b13 >"$work/peers/out.tar.Z")
(cd "$work/corpus" && zip -r -q "$work/peers/out.zip" DIR*)
cat "$work/d/SET/"* "$work/peers/"* >/dev/null   # warm the page cache

now() { date +%s%N; }
secs() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }
cpu_of() { tail -1 "$work/cpu" | awk '{ printf "%.3f", $1 + $2 }'; }
timed() { /usr/bin/time -f '%U %S' -o "$work/cpu" "$@"; }

printf 'D:\\SET\r\nC:\\*.* /S\r\n' >"$work/LOAD.KSX"
# run_kesload: one restore into an empty C:; prints ns and leaves cpu.
run_kesload() {
    rm -rf "$work/c"
    mkdir "$work/c"
    local t0 t1 code
    t0=$(now)
    set +e
    (cd "$work" && KSX_DRIVES="$work/drives.map" KSX_CONSOLE=headless \
        timed "$build/kesload" LOAD.KSX >"$work/kesload.out" 2>&1)
    code=$?
    set -e
    t1=$(now)
    if [[ $code != 3 ]]; then
        echo "kesload ended with code $code:" >&2
        cat "$work/kesload.out" >&2
        exit 1
    fi
    echo $((t1 - t0))
}
# run_peer DIR CMD...: CMD run in an empty $work/peers/DIR; prints ns and
# leaves cpu.
run_peer() {
    local dir=$work/peers/$1 t0 t1
    shift
    rm -rf "$dir"
    mkdir "$dir"
    t0=$(now)
    (cd "$dir" && timed "$@")
    t1=$(now)
    echo $((t1 - t0))
}
run_tar() { run_peer t bash -c 'uncompress <"$1" | tar -xf -' - "$work/peers/out.tar.Z"; }
run_unzip() { run_peer z unzip -q "$work/peers/out.zip"; }
# best RUNNER VAR: the least of three runs into $VAR, its cpu into ${VAR}_cpu.
best() {
    local runner=$1 var=$2 b="" c="" t
    for _ in 1 2 3; do
        t=$($runner)
        if [[ -z $b || $t -lt $b ]]; then
            b=$t
            c=$(cpu_of)
        fi
    done
    printf -v "$var" '%s' "$b"
    printf -v "${var}_cpu" '%s' "$c"
}

best run_kesload t_ksx
diff -r "$work/corpus" "$work/c" >/dev/null || { echo "restored tree differs from the corpus" >&2; exit 1; }
grep -q "CRC value did not check" "$work/kesload.out" && { echo "CRC failures" >&2; exit 1; }
best run_tar t_tar
best run_unzip t_zip

printf 'corpus                  %12d bytes, %d files; set %d bytes\n' "$corpus_bytes" "$files" "$set_bytes"
printf '%-24s %8s %8s\n' "best of 3" "wall s" "cpu s"
printf '%-24s %8s %8s\n' "kesload" "$(secs "$t_ksx")" "$t_ksx_cpu"
printf '%-24s %8s %8s\n' "uncompress | tar -x" "$(secs "$t_tar")" "$t_tar_cpu"
printf '%-24s %8s %8s\n' "unzip -q" "$(secs "$t_zip")" "$t_zip_cpu"
awk -v k="$t_ksx" -v t="$t_tar" -v z="$t_zip" 'BEGIN {
    printf "restore_time_ratio_vs_tar_compress=%.2f restore_time_ratio_vs_unzip=%.2f\n", k / t, k / z }'
