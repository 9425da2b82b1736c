# Shared by bench/backup_vs_peers.sh and bench/restore_vs_peers.sh (sourced):
# the workloads, generated in a directory the caller removes, and the
# interleaved timing loop.
#
# Workloads (each a tree of DOS-style 8.3 upper-case names):
#   mixed  at least 52 MB of real files copied from /usr/share, /usr/lib and
#          /usr/bin, 60 files to a directory, nested two levels
#   small  60,000 generated files of 200 to 2,300 bytes (slices of real text
#          and binaries, so they compress as such files do), 200 to a directory
#   big    one file of 1 GiB made of real files end to end          (--big)
#   many   2 GiB of real files of 16 KB to 64 MB, 250 to a directory,
#          taken again under new names once /usr runs out            (--big)
# KSX_BENCH_SMALL_FILES (default 60000) and KSX_BENCH_MIXED_MB (default 52)
# shrink the default workloads for a smoke run; KSX_BENCH_BIG_MB (default
# 1024) sizes the one file of big.

bench_lib_here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# build_workload NAME DIR: writes the workload's tree into DIR (created).
build_workload() {
    local name=$1 dir=$2
    mkdir -p "$dir"
    python3 - "$name" "$dir" "${KSX_BENCH_SMALL_FILES:-60000}" "${KSX_BENCH_MIXED_MB:-52}" "${KSX_BENCH_BIG_MB:-1024}" <<'PY'
import os, random, re, shutil, sys
name, dest = sys.argv[1], sys.argv[2]
small_files, mixed_mb, big_mb = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
roots = ["/usr/share", "/usr/lib", "/usr/bin"]

def real_files(max_size, min_size=1):
    for root in roots:
        for path, dirs, names in os.walk(root):
            dirs.sort()
            for n in sorted(names):
                p = os.path.join(path, n)
                try:
                    if os.path.islink(p) or not os.path.isfile(p):
                        continue
                    size = os.path.getsize(p)
                except OSError:
                    continue
                if min_size <= size <= max_size:
                    yield p, n, size

def dos(name):
    base, dot, ext = name.rpartition(".")
    if not dot:
        base, ext = name, ""
    base = re.sub(r"[^A-Z0-9_]", "", base.upper())[:8] or "FILE"
    ext = re.sub(r"[^A-Z0-9_]", "", ext.upper())[:3]
    return base, ext

class Tree:
    """Directories DIRnnn\\SUBnn, `per_dir` files each, unique 8.3 names."""
    def __init__(self, per_dir):
        self.per_dir, self.top, self.sub, self.count = per_dir, 0, 0, 0
        self.used = set()
        self.next_dir()
    def next_dir(self):
        self.sub += 1
        if self.sub > 12:
            self.top, self.sub = self.top + 1, 1
        self.cur = os.path.join(dest, "DIR%03d" % self.top, "SUB%02d" % self.sub)
        os.makedirs(self.cur, exist_ok=True)
        self.in_dir = 0
    def path_for(self, n):
        base, ext = dos(n)
        name = base + ("." + ext if ext else "")
        k = 0
        while (self.cur, name) in self.used:
            k += 1
            name = base[: 8 - len(str(k)) - 1] + "~" + str(k) + ("." + ext if ext else "")
        self.used.add((self.cur, name))
        return os.path.join(self.cur, name)
    def placed(self):
        self.count += 1
        self.in_dir += 1
        if self.in_dir >= self.per_dir:
            self.next_dir()

def copy_real(need, max_size, per_dir, min_size=1):
    tree, total, rounds = Tree(per_dir), 0, 0
    while total < need:
        rounds += 1
        before = total
        for p, n, size in real_files(max_size, min_size):
            try:
                shutil.copyfile(p, tree.path_for(n))
            except OSError:
                continue
            total += size
            tree.placed()
            if total >= need:
                break
        if total == before:
            sys.exit("no real files to copy")
    return total, tree.count

if name == "mixed":
    total, count = copy_real(mixed_mb << 20, 4 << 20, 60)
elif name == "many":
    # Files of 16 KB and more, 250 to a directory: a set holds at most
    # 65,534 entries and 500 directories.
    total, count = copy_real(2 << 30, 64 << 20, 250, 16 << 10)
elif name == "big":
    need, total = big_mb << 20, 0
    os.makedirs(os.path.join(dest, "DIR000"))
    with open(os.path.join(dest, "DIR000", "BIG.DAT"), "wb") as out:
        while total < need:
            for p, n, size in real_files(64 << 20):
                try:
                    with open(p, "rb") as f:
                        data = f.read(need - total)
                except OSError:
                    continue
                out.write(data)
                total += len(data)
                if total >= need:
                    break
    count = 1
elif name == "small":
    # A pool of real bytes to cut the files from: text and binaries.
    pool = bytearray()
    for p, n, size in real_files(1 << 20):
        try:
            with open(p, "rb") as f:
                pool += f.read()
        except OSError:
            continue
        if len(pool) >= 16 << 20:
            break
    rng = random.Random(17)
    tree, total = Tree(200), 0
    for i in range(small_files):
        size = rng.randint(200, 2300)
        at = rng.randrange(0, len(pool) - size)
        with open(tree.path_for("F%05d.%s" % (i, ("TXT", "DAT", "BIN")[i % 3])), "wb") as f:
            f.write(pool[at:at + size])
        total += size
        tree.placed()
    count = small_files
else:
    sys.exit("unknown workload " + name)
print("%s: %d bytes in %d files" % (name, total, count), file=sys.stderr)
PY
    # Let the new pages reach the disk before anything is timed.
    sync
}

bench_now() { date +%s%N; }
bench_secs() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }

# bench_median NS...: the median (the lower middle of an even count).
bench_median() {
    printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# interleave RUNS ROW...: each round runs every row's function once, in
# order, so a busy neighbour slows all rows alike; a row's function leaves
# its nanoseconds in bench_t (it runs in this shell, so what else it
# records stays). Leaves the median of each row in bench_med[ROW] and every
# time in bench_all[ROW].
declare -A bench_med bench_all
interleave() {
    local runs=$1 r row
    shift
    for row in "$@"; do bench_all[$row]=; done
    for ((r = 0; r < runs; r++)); do
        for row in "$@"; do
            "$row"
            bench_all[$row]+="$bench_t "
        done
    done
    for row in "$@"; do
        # shellcheck disable=SC2086
        bench_med[$row]=$(bench_median ${bench_all[$row]})
    done
}

# bench_build BUILD_DIR TARGET...: configures a Release build there if a
# target is missing (an existing build keeps its type and options; the
# benchmarks are turned on in it). ksxlzw (the codec alone, for the floor
# rows) lives in bench/ and needs them.
bench_build() {
    local build=$1 t missing=
    shift
    for t in "$@"; do
        [[ -x $build/$t || -x $build/bench/$t ]] || missing=1
    done
    if [[ -n $missing ]]; then
        if [[ -f $build/CMakeCache.txt ]]; then
            # A build of the caller's: keep its type and options.
            cmake -S "$bench_lib_here" -B "$build" -DKSX_BENCH=ON >/dev/null
        else
            cmake -S "$bench_lib_here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKSX_TESTS=OFF -DKSX_BENCH=ON >/dev/null
        fi
        cmake --build "$build" --target "$@" -j2 >/dev/null
    fi
}

# bench_workloads ARGS...: the workload names the options ask for.
#   --big           adds big and many
#   --only NAME,..  exactly these
bench_workloads() {
    local list="mixed small"
    while [[ $# -gt 0 ]]; do
        case $1 in
            --big) list="$list big many" ;;
            --only) list=${2//,/ }; shift ;;
        esac
        shift
    done
    echo "$list"
}

# bench_options DEFAULT_BUILD ARGS...: reads the scripts' common options
# ([--big] [--only W,..] [BUILD_DIR]) into `build` (absolute), `workloads`
# and `runs` (KSX_BENCH_RUNS, default 5).
bench_options() {
    build=$1
    shift
    local args=()
    while [[ $# -gt 0 ]]; do
        case $1 in
            --big) args+=("$1") ;;
            --only) args+=("$1" "${2:?}"); shift ;;
            -*) echo "unknown option $1" >&2; exit 2 ;;
            *) build=$1 ;;
        esac
        shift
    done
    workloads=$(bench_workloads "${args[@]}")
    runs=${KSX_BENCH_RUNS:-5}
    case $build in /*) ;; *) build=$bench_lib_here/$build ;; esac
}
