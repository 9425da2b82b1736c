#!/usr/bin/env bash
# Counts the system calls kessave and kesload make per file, with strace -c.
#
#   bench/syscalls_per_file.sh [BUILD_DIR] [FILES_PER_DIR]
#
# BUILD_DIR (default build) must hold kessave and kesload. A tree of 100
# directories three levels deep with FILES_PER_DIR (default 30) files of
# 100-3000 random bytes each is generated in a temporary directory (removed
# at the end), backed up with kessave /TF /NV to D:\SET (the first backup,
# which clears every archive bit), backed up again (the bits are clear
# now), moved aside and restored with kesload; the restored tree must equal
# the original. tar c and tar x of the same tree are counted alongside.
# Each program's table of calls is printed; the last line is
#   backup_calls_per_file=X repeat_backup_calls_per_file=R restore_calls_per_file=Y tar_c_calls_per_file=T tar_x_calls_per_file=U
# Needs strace (and tar for its columns).
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
per_dir=${2:-30}
command -v strace >/dev/null || { echo "strace is not installed" >&2; exit 2; }
[ -x "$build/kessave" ] && [ -x "$build/kesload" ] || { echo "no kessave/kesload in $build" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/c" "$work/d"
python3 - "$work/c/DATA" "$per_dir" <<'PY'
import os, random, sys
root, per_dir = sys.argv[1], int(sys.argv[2])
random.seed(1)
for t in range(10):
    for s in range(10):
        d = os.path.join(root, "D%02d" % t, "S%02d" % s)
        os.makedirs(d, exist_ok=True)
        for f in range(per_dir):
            with open(os.path.join(d, "F%03d.TXT" % f), "wb") as out:
                out.write(os.urandom(random.randint(100, 3000)))
PY
files=$((100 * per_dir))
# A directory changed less than 100 ms ago is listed again at each lookup
# (its stamp may still change unseen): let the fresh tree settle.
sleep 0.3
printf 'C: c\nD: d\n' >"$work/drives.map"
printf 'D:\\SET /TF /NV\r\nC:\\DATA\\*.* /S\r\n' >"$work/save.ksx"
printf 'D:\\SET\r\nC:\\DATA\\*.* /S\r\n' >"$work/load.ksx"

# calls_in TRACE: the calls a full trace (strace -f -C) holds. Counted from
# the trace lines, not the summary: an older strace leaves calls it has no
# name for (getxattrat) out of its summary table.
calls_in() {
    grep -cE '^[0-9]+ +[A-Za-z_0-9]+\(' "$1" || true
}

# count PROGRAM JOB: runs it under strace; prints the total number of calls.
count() {
    (cd "$work" && KSX_DRIVES="$work/drives.map" KSX_CONSOLE=headless KSX_CLOCK=2024-01-02T03:04:05 \
        strace -f -C -o "$work/$1.strace" "$build/$1" "$2" >/dev/null 2>&1) || true
    sed -n '/^% time/,$p' "$work/$1.strace" | sed -n '1,20p' >&2
    calls_in "$work/$1.strace"
}

# tar_count ARGS...: the calls of tar with ARGS, run in $work.
tar_count() {
    (cd "$work" && strace -f -C -o "$work/tar.strace" tar "$@" >/dev/null 2>&1) || true
    calls_in "$work/tar.strace"
}

per() { awk -v n="$1" -v f="$files" 'BEGIN { printf "%.1f", n / f }'; }

backup=$(count kessave save.ksx)
rm -rf "$work/d" && mkdir "$work/d"
repeat=$(count kessave save.ksx)
mv "$work/c/DATA" "$work/c/ORIG"
restore=$(count kesload load.ksx)
diff -r "$work/c/ORIG" "$work/c/DATA" >/dev/null || { echo "the restored tree differs" >&2; exit 1; }
tar_c=0 tar_x=0
if command -v tar >/dev/null; then
    tar_c=$(tar_count -C c/ORIG -cf "$work/t.tar" .)
    mkdir "$work/tx"
    tar_x=$(tar_count -C tx -xf "$work/t.tar")
fi
echo "backup_calls_per_file=$(per "$backup") repeat_backup_calls_per_file=$(per "$repeat")" \
     "restore_calls_per_file=$(per "$restore") tar_c_calls_per_file=$(per "$tar_c")" \
     "tar_x_calls_per_file=$(per "$tar_x")"
