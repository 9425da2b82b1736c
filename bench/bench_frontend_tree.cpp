// The tree selector on a large drive: build_tree over 1,000 directories
// holding 50,000 files, and the files window rebuilt for a directory of
// 5,000 files (names read from the disk, and names held). Everything runs
// through the DOS machine on a temporary drive map, as kestrix does.
#include "frontend/core/tree.h"

#include <platform/dos.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace {

// C:\BIG: 10 directories of 99 subdirectories (1,000 directories), 50
// files in each. C:\FILL: 1,300 files, so that a tree of C:\ holds no more
// names when it reaches C:\WIDE: 5,000 files.
class Drive {
public:
    Drive() {
        std::string tmpl = (fs::temp_directory_path() / "ksxbench-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        root_ = tmpl;
        fs::path c = root_ / "c";
        for (int i = 0; i < 10; ++i) {
            for (int j = 0; j <= 99; ++j) {
                fs::path d = c / "BIG" / ("T" + std::to_string(i));
                if (j > 0)
                    d /= "S" + std::to_string(j);
                fs::create_directories(d);
                for (int f = 0; f < 50; ++f)
                    std::ofstream(d / ("F" + std::to_string(f) + ".DAT"));
            }
        }
        fs::create_directories(c / "FILL");
        for (int f = 0; f < 1300; ++f)
            std::ofstream(c / "FILL" / ("F" + std::to_string(f) + ".DAT"));
        fs::create_directories(c / "WIDE");
        for (int f = 0; f < 5000; ++f)
            std::ofstream(c / "WIDE" / ("W" + std::to_string(f) + ".DAT"));
        std::ofstream(root_ / "drives.map") << "C: c\n";
        setenv("KSX_DRIVES", (root_ / "drives.map").c_str(), 1);
    }
    ~Drive() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    static void boot() {
        dos::shutdown();
        std::string err;
        if (!dos::boot(0, nullptr, err))
            throw std::runtime_error(err);
    }

private:
    fs::path root_;
};

Drive& drive() {
    static Drive d;
    return d;
}

void BM_BuildTree(benchmark::State& state) {
    drive();
    Drive::boot();
    fe::Tree t;
    for (auto _ : state) {
        int r = t.build("C:\\BIG", false);
        if (r != 1 || t.size() != 1001)
            state.SkipWithError("unexpected tree");
        benchmark::DoNotOptimize(t.item_texts());
    }
    state.counters["directories"] = static_cast<double>(t.size() - 1);
}
BENCHMARK(BM_BuildTree)->Unit(benchmark::kMillisecond);

// The same with a machine booted afresh each time (no directory caches).
void BM_BuildTreeFreshMachine(benchmark::State& state) {
    drive();
    fe::Tree t;
    for (auto _ : state) {
        state.PauseTiming();
        Drive::boot();
        state.ResumeTiming();
        int r = t.build("C:\\BIG", false);
        if (r != 1)
            state.SkipWithError("unexpected tree");
    }
}
BENCHMARK(BM_BuildTreeFreshMachine)->Unit(benchmark::kMillisecond)->Iterations(5);

// Focusing C:\WIDE in a tree of C:\ (no names held there): the names are
// read from the disk, sorted and turned into rows.
void BM_FilesWindowFromDisk(benchmark::State& state) {
    drive();
    Drive::boot();
    fe::Tree t;
    t.build("C:\\", false);
    std::size_t wide = t.find("C:\\WIDE\\");
    if (wide == std::string::npos || t.entries()[wide].names_held) {
        state.SkipWithError("C:\\WIDE should hold no names");
        return;
    }
    for (auto _ : state) {
        auto rows = t.file_rows(wide);
        if (rows.size() != 5000)
            state.SkipWithError("unexpected rows");
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_FilesWindowFromDisk)->Unit(benchmark::kMillisecond);

// The same directory as the root of a tree: its names are held.
void BM_FilesWindowHeld(benchmark::State& state) {
    drive();
    Drive::boot();
    fe::Tree t;
    t.build("C:\\WIDE", false);
    for (auto _ : state) {
        auto rows = t.file_rows(0);
        if (rows.size() != 5000)
            state.SkipWithError("unexpected rows");
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_FilesWindowHeld)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
