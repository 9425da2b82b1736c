#!/usr/bin/env bash
# How much of a floppy backup's time the drive is working: kessave backs a
# tree of about 5 MB of mixed files up to 1.44 MB disks on a drive run by
# the timing model at N times its real speed (timing=real/N), with
# verification, without it (/NV) and synchronously (/SLOW).
#
#   bench/floppy_overlap.sh [BUILD_DIR]          the measurement (N=25)
#   bench/floppy_overlap.sh --smoke [BUILD_DIR]  a small tree, N=2000: checks
#                                                the script and the figures
#
# The drive model accounts its mechanical busy time (motor start, seeks,
# settle, rotation, transfer) in model time; with real/N the model runs N
# times faster than the wall clock. The busy ratio is
#   busy model time / (wall time * N)
# of the normal (verified, background) run: 1.0 means the disk never waited
# for the program. The last line is
#   floppy_busy_ratio=X slow_over_normal=Y nv_busy_ratio=Z
# with Y the wall time of /SLOW over the normal run's.
set -euo pipefail

smoke=0
if [[ ${1:-} == --smoke ]]; then
    smoke=1
    shift
fi
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
if [[ ! -x $build/kessave ]]; then
    echo "no kessave in $build (build it first)" >&2
    exit 2
fi
if ((smoke)); then
    speed=2000
    tree_kb=900
else
    speed=25
    tree_kb=5000
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/c/DATA"

# A mixed tree: text that compresses, random bytes that do not.
python3 - "$work/c/DATA" "$tree_kb" <<'PY'
import os, random, sys
dest, kb = sys.argv[1], int(sys.argv[2])
rnd = random.Random(7)
total, i = 0, 0
while total < kb * 1024:
    d = os.path.join(dest, "DIR%02d" % (i // 12))
    os.makedirs(d, exist_ok=True)
    size = rnd.choice([3000, 20000, 90000, 250000])
    if i % 2:
        data = rnd.randbytes(size)
    else:
        words = ["floppy", "track", "sector", "cluster", "backup", "restore", "index", "disk"]
        text = " ".join(rnd.choice(words) for _ in range(size // 6))
        data = text.encode()[:size]
    with open(os.path.join(d, "F%04d.%s" % (i, "BIN" if i % 2 else "TXT")), "wb") as f:
        f.write(data)
    total += size
    i += 1
PY

now() { date +%s%N; }

# run NAME OPTIONS: one backup onto a fresh box; prints "wall_ns busy_ns".
run() {
    rm -rf "$work/box"
    mkdir -p "$work/box"
    printf 'C: %s\nA: floppy 1.44M %s feed=auto timing=real/%s\n' "$work/c" "$work/box" "$speed" >"$work/drives.map"
    printf 'A: /TF /M:4 %s\r\nC:\\DATA\\*.* /S\r\n' "$2" >"$work/JOB.KSX"
    rm -f "$work/stats"
    local t0 t1 code
    t0=$(now)
    set +e
    (cd "$work" && KSX_DRIVES="$work/drives.map" KSX_CONSOLE=headless KSX_FLOPPY_STATS="$work/stats" \
        "$build/kessave" JOB.KSX >"$work/out.$1" 2>/dev/null)
    code=$?
    set -e
    t1=$(now)
    if [[ $code != 1 ]]; then
        echo "kessave ($1) ended with code $code:" >&2
        cat "$work/out.$1" >&2
        exit 1
    fi
    local busy
    busy=$(sed -n 's/.*busy_ns=\([0-9]*\).*/\1/p' "$work/stats" | head -1)
    local disks
    disks=$(ls "$work/box"/*.IMG | wc -l)
    echo "$1: wall $(((t1 - t0) / 1000000)) ms, drive busy $((busy / 1000000)) model ms, $disks disks" >&2
    echo "$((t1 - t0)) $busy"
}

read -r normal_wall normal_busy < <(run normal "")
read -r nv_wall nv_busy < <(run nv "/NV")
read -r slow_wall slow_busy < <(run slow "/SLOW")

python3 - "$speed" "$normal_wall" "$normal_busy" "$nv_wall" "$nv_busy" "$slow_wall" <<'PY'
import sys
n, nw, nb, vw, vb, sw = map(int, sys.argv[1:])
print("floppy_busy_ratio=%.3f slow_over_normal=%.3f nv_busy_ratio=%.3f" % (nb / (nw * n), sw / nw, vb / (vw * n)))
PY
