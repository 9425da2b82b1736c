#!/usr/bin/env bash
# The bundled example: backs up the example tree with kessave, headless, and
# shows where the set landed; then restores it with kesload (when built) into
# C:\RESTORED and compares it with the originals.
#
#   examples/run-demo.sh BUILD_DIR
#
# Builds nothing. The example machine (examples/machine: drives.map with
# host paths relative to it, the tree of drive C:, the jobs BACKUP.KSX and
# RESTORE.KSX) is copied to a temporary directory first, so the repository
# stays untouched; that directory is kept and named at the end.
set -euo pipefail

build=${1:?usage: examples/run-demo.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)
[[ -x $build/kessave ]] || { echo "no kessave in $build: build the target kessave first" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrix-demo.XXXXXX")
cp -r "$here/machine/." "$work/"
mkdir -p "$work/d"
cd "$work"
export KSX_DRIVES="$work/drives.map" KSX_CONSOLE=headless

echo "== kessave BACKUP.KSX (C:\\WORK, C:\\AUTOEXEC.BAT, C:\\CONFIG.SYS -> D:\\BACKUP)"
sed 's/^/   /' BACKUP.KSX | tr -d '\r'
set +e
"$build/kessave" BACKUP.KSX >"$work/kessave.log" 2>&1
code=$?
set -e
echo "kessave exit code: $code (1 = backup done)"
if [[ $code != 1 ]]; then
    echo "the backup did not finish; its screen log is $work/kessave.log" >&2
    exit 1
fi
echo
echo "== the backup set in D:\\BACKUP ($work/d/BACKUP)"
ls -l "$work/d/BACKUP"

if [[ -x $build/kesload ]]; then
    echo
    echo "== kesload RESTORE.KSX (D:\\BACKUP -> C:\\RESTORED)"
    set +e
    "$build/kesload" RESTORE.KSX >"$work/kesload.log" 2>&1
    rcode=$?
    set -e
    echo "kesload exit code: $rcode (3 = restore done)"
    if [[ $rcode == 3 ]] && diff -r -x '*.BAK' "$work/c/WORK" "$work/c/RESTORED"; then
        echo "C:\\RESTORED matches C:\\WORK (the *.BAK files were left out of the backup)"
    else
        echo "the restore did not reproduce C:\\WORK; see $work/kesload.log"
    fi
fi
echo
echo "demo machine kept in $work"
