#!/usr/bin/env bash
# Times kessave backing up a tree to a DOS drive against tar | compress -b13
# and zip -r on the same tree.
#
#   bench/backup_vs_peers.sh [BUILD_DIR]       the whole comparison
#   bench/backup_vs_peers.sh --corpus DIR      only build the corpus in DIR
#
# BUILD_DIR (default build-backup-bench) is configured as a Release build if
# kessave is not there yet. The corpus is built in a temporary directory
# (removed at the end; nothing is committed): at least 50 MB of real files
# copied from /usr/share, /usr/lib and /usr/bin, under DOS-style 8.3 upper-case
# names in fewer than 500 directories (nested two levels). The corpus is
# synced and the page cache warmed, then each program runs KSX_BENCH_RUNS
# times (default 3) and its shortest wall clock counts:
#   kessave /TF /NV   (the peers do not verify)     -> the ratios
#   kessave /TF       (DOS verify on, reported only)
#   tar -cf - . | compress -b13 > out.tar.Z
#   zip -r -q out.zip .
# The last line is
#   backup_time_ratio_vs_tar_compress=X backup_time_ratio_vs_zip=Y size_ratio_vs_compress=Z
# kessave's time over theirs (below 1 means kessave is faster) and the set's
# size (data files and index) over the size of out.tar.Z.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
min_bytes=$((52 * 1024 * 1024))

# build_corpus DIR: DOS-style tree of real system files.
build_corpus() {
    local dir=$1
    mkdir -p "$dir"
    python3 - "$dir" "$min_bytes" <<'PY'
import os, re, shutil, sys
dest, need = sys.argv[1], int(sys.argv[2])
roots = ["/usr/share", "/usr/lib", "/usr/bin"]
total, files_in_dir, top, sub = 0, 0, 0, 0
used = set()
def dos(name):
    base, dot, ext = name.rpartition(".")
    if not dot:
        base, ext = name, ""
    base = re.sub(r"[^A-Z0-9_]", "", base.upper())[:8] or "FILE"
    ext = re.sub(r"[^A-Z0-9_]", "", ext.upper())[:3]
    return base, ext
cur = None
def next_dir():
    global top, sub, cur, files_in_dir
    sub += 1
    if sub > 12:
        top, sub = top + 1, 1
    cur = os.path.join(dest, "DIR%03d" % top, "SUB%02d" % sub)
    os.makedirs(cur, exist_ok=True)
    files_in_dir = 0
next_dir()
done = False
for root in roots:
    for path, dirs, names in os.walk(root):
        dirs.sort()
        for n in sorted(names):
            p = os.path.join(path, n)
            try:
                if os.path.islink(p) or not os.path.isfile(p):
                    continue
                size = os.path.getsize(p)
                if size == 0 or size > 4 * 1024 * 1024:
                    continue
                base, ext = dos(n)
                name = base + ("." + ext if ext else "")
                k = 0
                while (cur, name) in used:
                    k += 1
                    b = base[: 8 - len(str(k)) - 1] + "~" + str(k)
                    name = b + ("." + ext if ext else "")
                shutil.copyfile(p, os.path.join(cur, name))
            except OSError:
                continue
            used.add((cur, name))
            total += size
            files_in_dir += 1
            if files_in_dir >= 60:
                next_dir()
            if total >= need:
                done = True
                break
        if done:
            break
    if done:
        break
dirs = sum(len(d) for _, d, _ in os.walk(dest))
print("corpus: %d bytes in %d files, %d directories" % (total, len(used), dirs), file=sys.stderr)
if total < need or dirs >= 500:
    sys.exit("corpus does not meet the size or directory limits")
PY
}

if [[ ${1:-} == --corpus ]]; then
    build_corpus "${2:?usage: $0 --corpus DIR}"
    exit 0
fi

build=${1:-build-backup-bench}
runs=${KSX_BENCH_RUNS:-3}
case $build in /*) ;; *) build=$here/$build ;; esac
if [[ ! -x $build/kessave ]]; then
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKSX_TESTS=OFF >/dev/null
    cmake --build "$build" --target kessave -j2 >/dev/null
fi
command -v compress >/dev/null || { echo "compress not found (Debian package ncompress)" >&2; exit 2; }
command -v zip >/dev/null || { echo "zip not found" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/ksxbackup.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/c" "$work/d" "$work/peers"
build_corpus "$work/c"
corpus_bytes=$(du -sb "$work/c" | cut -f1)
printf 'C: c\nD: d\nprogram D:\\KESTRIX\n' >"$work/drives.map"
# The corpus was just written: let its pages reach the disk before anything
# is timed, then warm the page cache.
sync
find "$work/c" -type f -exec cat {} + >/dev/null

now() { date +%s%N; }
secs() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }
# CPU seconds (user + system, children included) of the last timed command,
# printed beside the wall clock: on a shared machine they show what the
# wall clock hides.
cpu_of() { tail -1 "$work/cpu" | awk '{ printf "%.3f", $1 + $2 }'; }
timed() { /usr/bin/time -f '%U %S' -o "$work/cpu" "$@"; }

# run_kessave OPTIONS: one backup of C:\ into a fresh D:\SET; prints ns.
run_kessave() {
    rm -rf "$work/d/SET"
    printf 'D:\\SET /TF %s\r\nC:\\*.* /S\r\n' "$1" >"$work/JOB.KSX"
    local t0 t1 code
    t0=$(now)
    set +e
    (cd "$work" && KSX_DRIVES="$work/drives.map" KSX_CONSOLE=headless \
        timed "$build/kessave" JOB.KSX >/dev/null 2>"$work/kessave.out")
    code=$?
    set -e
    t1=$(now)
    if [[ $code != 1 ]]; then
        echo "kessave ended with code $code:" >&2
        cat "$work/kessave.out" >&2
        exit 1
    fi
    echo $((t1 - t0))
}

# best OUT_VAR CPU_VAR CMD...: runs CMD $runs times; keeps the shortest wall
# clock and the CPU time of that run (on a shared machine the slowest runs
# measure the neighbours).
best() {
    local -n out=$1 cpu=$2
    shift 2
    local i t
    out=
    for ((i = 0; i < runs; i++)); do
        t=$("$@")
        if [[ -z $out || $t -lt $out ]]; then
            out=$t
            cpu=$(cpu_of)
        fi
    done
}
run_tar() {
    rm -f "$work/peers/out.tar.Z"
    local t0 t1
    t0=$(now)
    (cd "$work/c" && timed bash -c 'tar -cf - DIR* | compress -b13 >"$1"' - "$work/peers/out.tar.Z")
    t1=$(now)
    echo $((t1 - t0))
}
run_zip() {
    rm -f "$work/peers/out.zip"
    local t0 t1
    t0=$(now)
    (cd "$work/c" && timed zip -r -q "$work/peers/out.zip" DIR*)
    t1=$(now)
    echo $((t1 - t0))
}

best t_ksx c_ksx run_kessave /NV
set_bytes=$(find "$work/d/SET" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
files=$(grep -o '[0-9]* files' "$work/kessave.out" | head -1)
best t_ksx_verify c_ksx_verify run_kessave ""
best t_tar c_tar run_tar
z_bytes=$(stat -c %s "$work/peers/out.tar.Z")
best t_zip c_zip run_zip
zip_bytes=$(stat -c %s "$work/peers/out.zip")

printf 'corpus                 %12d bytes, %s\n' "$corpus_bytes" "$files"
printf '%-22s %8s %8s %12s\n' "" "wall s" "cpu s" "bytes"
printf '%-22s %8s %8s %12d\n' "kessave /NV" "$(secs "$t_ksx")" "$c_ksx" "$set_bytes"
printf '%-22s %8s %8s\n' "kessave (verify)" "$(secs "$t_ksx_verify")" "$c_ksx_verify"
printf '%-22s %8s %8s %12d\n' "tar | compress -b13" "$(secs "$t_tar")" "$c_tar" "$z_bytes"
printf '%-22s %8s %8s %12d\n' "zip -r -q" "$(secs "$t_zip")" "$c_zip" "$zip_bytes"
awk -v k="$t_ksx" -v t="$t_tar" -v z="$t_zip" -v s="$set_bytes" -v c="$z_bytes" 'BEGIN {
    printf "backup_time_ratio_vs_tar_compress=%.2f backup_time_ratio_vs_zip=%.2f size_ratio_vs_compress=%.3f\n",
        k / t, k / z, s / c }'
