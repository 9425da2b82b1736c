#!/usr/bin/env bash
# Times our LZW encoder and decoder (bench/ksxlzw: one stream per file, the
# backup engine's 2048-byte blocks, the restore engine's 4000-byte chunks)
# against compress -b13 / uncompress on the same data, and compares sizes.
#
#   bench/codec_vs_compress.sh [BUILD_DIR] [REPEATS]
#
# BUILD_DIR (default build-bench) is configured as a Release build with
# KSX_BENCH=ON if ksxlzw is not there yet. Corpora are made in a temporary
# directory and removed: a tar of /usr/include (text) and an executable from
# /usr/bin (binary). Each timing is the best of REPEATS runs (default 3) in
# CPU time (user + system; the wall-clock ratio is printed too), whole files
# in and out, round trips checked with cmp. The last line is
#   encode_speed_ratio=X decode_speed_ratio=Y size_ratio=Z
# ours over theirs (speeds over all corpora together; above 1 means faster
# for speed and larger output for size).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-bench}
repeats=${2:-3}
case $build in /*) ;; *) build=$here/$build ;; esac
ksxlzw=$build/bench/ksxlzw

command -v compress >/dev/null || { echo "compress not found (Debian package ncompress)" >&2; exit 2; }
if [[ ! -x $ksxlzw ]]; then
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKSX_BENCH=ON -DKSX_TESTS=OFF >/dev/null
    cmake --build "$build" --target ksxlzw -j2 >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/ksxbench.XXXXXX")
trap 'rm -rf "$work"' EXIT

tar -cf "$work/text.tar" -C /usr include 2>/dev/null || true
binary=""
for b in /usr/bin/cmake /usr/bin/gdb /usr/bin/python3 /usr/bin/perl /usr/bin/git /usr/bin/bash; do
    if [[ -f $b ]]; then binary=$b; break; fi
done
[[ -n $binary ]] || { echo "no executable found in /usr/bin" >&2; exit 2; }
cp "$binary" "$work/binary.exe"

# measure CMD...: runs it REPEATS times; prints the best CPU time (user +
# system, the command's processes) and the best wall time, in nanoseconds.
# CPU time is the figure compared: the machine may be shared, and both tools
# do the same file I/O.
measure() {
    local best_cpu=0 best_wall=0 t0 t1 cpu wall i TIMEFORMAT='%3U %3S'
    for ((i = 0; i < repeats; i++)); do
        t0=$(date +%s%N)
        cpu=$({ time "$@" 2>/dev/null; } 2>&1 | awk '{ printf "%d", ($1 + $2) * 1e9 }')
        t1=$(date +%s%N)
        wall=$((t1 - t0))
        if ((best_cpu == 0 || cpu < best_cpu)); then best_cpu=$cpu; fi
        if ((best_wall == 0 || wall < best_wall)); then best_wall=$wall; fi
    done
    echo "$best_cpu $best_wall"
}
mbs() { awk -v b="$1" -v ns="$2" 'BEGIN { if (ns <= 0) ns = 1e6; printf "%.1f", b / 1e6 / (ns / 1e9) }'; }

sum_in=0 sum_ours=0 sum_theirs=0 wall_o=0 wall_t=0
sum_enc_ours=0 sum_dec_ours=0 sum_enc_theirs=0 sum_dec_theirs=0
printf '%-24s %10s %10s %10s %10s %12s %12s\n' corpus "enc MB/s" "dec MB/s" "cmp MB/s" "unc MB/s" "ours bytes" "Z bytes"
for name in text.tar binary.exe; do
    in=$work/$name
    size=$(stat -c %s "$in")
    run_enc_ours() { "$ksxlzw" -c "$in" "$work/o.lzw"; }
    run_dec_ours() { "$ksxlzw" -d "$work/o.lzw" "$work/o.back"; }
    run_enc_theirs() { compress -b13 -c <"$in" >"$work/t.Z" || [[ $? == 2 ]]; }
    run_dec_theirs() { uncompress -c <"$work/t.Z" >"$work/t.back"; }
    read -r e_o we_o < <(measure run_enc_ours)
    read -r d_o wd_o < <(measure run_dec_ours)
    read -r e_t we_t < <(measure run_enc_theirs)
    read -r d_t wd_t < <(measure run_dec_theirs)
    cmp -s "$in" "$work/o.back" || { echo "ksxlzw round trip differs on $name" >&2; exit 1; }
    cmp -s "$in" "$work/t.back" || { echo "compress round trip differs on $name" >&2; exit 1; }
    s_o=$(stat -c %s "$work/o.lzw")
    s_t=$(stat -c %s "$work/t.Z")
    label="$name ($((size / 1000000)) MB)"
    printf '%-24s %10s %10s %10s %10s %12d %12d\n' "$label" "$(mbs "$size" "$e_o")" "$(mbs "$size" "$d_o")" \
        "$(mbs "$size" "$e_t")" "$(mbs "$size" "$d_t")" "$s_o" "$s_t"
    sum_in=$((sum_in + size)); sum_ours=$((sum_ours + s_o)); sum_theirs=$((sum_theirs + s_t))
    sum_enc_ours=$((sum_enc_ours + e_o)); sum_dec_ours=$((sum_dec_ours + d_o))
    sum_enc_theirs=$((sum_enc_theirs + e_t)); sum_dec_theirs=$((sum_dec_theirs + d_t))
    wall_o=$((wall_o + we_o + wd_o)); wall_t=$((wall_t + we_t + wd_t))
    rm -f "$work/o.lzw" "$work/o.back" "$work/t.Z" "$work/t.back"
done
echo "binary corpus: $binary; enc/dec: ours (ksxlzw), cmp/unc: compress -b13 / uncompress"
echo "MB/s of input per CPU second (user+system), best of $repeats runs; wall-clock encode+decode ours/theirs: $(awk -v a="$wall_o" -v b="$wall_t" 'BEGIN { printf "%.2f", b / a }') speed ratio"
awk -v eo="$sum_enc_ours" -v et="$sum_enc_theirs" -v do_="$sum_dec_ours" -v dt="$sum_dec_theirs" \
    -v so="$sum_ours" -v st="$sum_theirs" \
    'BEGIN { printf "encode_speed_ratio=%.2f decode_speed_ratio=%.2f size_ratio=%.3f\n", et / eo, dt / do_, so / st }'
