// Host cost of the floppy machine (timing=fast, so no modelled waiting):
// interrupt 13h track reads, FAT12 file writes and reads through the BIOS
// service. The model's accounted drive time per run is reported as a
// counter (drive_s), so one run also shows what a real drive would take.
#include "platform/bios.h"
#include "platform/src/fat12_volume.h"
#include "platform/src/floppy_drive.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One k1440 disk in a fresh temporary box, attached as a drive; bd is the number attach returned
// and goes in DL for the BIOS calls.
struct Machine {
    fs::path dir;
    std::optional<floppy::Box> box;
    int bd = -1;
    Machine() {
        char tmpl[] = "/tmp/ksxbench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        std::string err;
        box = floppy::Box::open(dir.string(), err);
        std::string name = box->add_disk(floppy::Kind::k1440, true, err);
        // Detaching every drive first leaves this one as the only attached drive.
        floppy::detach_all();
        bd = floppy::attach(std::make_unique<floppy::Drive>(floppy::Kind::k1440, floppy::Timing{}, 1));
        floppy::drive(bd)->insert(floppy::Disk::open(box->fd(), name, err));
    }
    ~Machine() {
        // Drives are detached before the box is closed and the directory removed, the disk having
        // been opened through the box's descriptor.
        floppy::detach_all();
        box.reset();
        fs::remove_all(dir);
    }
    // busy_ns is the model's accounted drive time in nanoseconds: 1.5e9 gives 1.5 seconds.
    double drive_seconds() const { return static_cast<double>(bios::drive_stats(static_cast<uint8_t>(bd)).busy_ns) / 1e9; }
};

void BM_BiosTrackRead(benchmark::State& state) {
    Machine m;
    std::vector<uint8_t> buf(18 * 512);
    unsigned track = 0;
    for (auto _ : state) {
        bios::Regs r;
        // track walks head 0 then head 1 of each cylinder and wraps after 160 tracks; track 5
        // reads cylinder 2, head 1.
        unsigned cyl = track / 2 % 80, head = track % 2;
        // Function 02h reading AL = 12h = 18 sectors, the whole track, from sector 1 in CL, with
        // the cylinder in CH and the head in DH.
        r.ax = 0x0212;
        r.cx = static_cast<uint16_t>(cyl << 8 | 1);
        r.dx = static_cast<uint16_t>(head << 8 | m.bd);
        bios::int13(r, buf.data(), buf.size());
        benchmark::DoNotOptimize(buf.data());
        ++track;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 18 * 512);
    state.counters["drive_s"] = m.drive_seconds();
}
BENCHMARK(BM_BiosTrackRead);

void BM_Fat12WriteThenRead(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    const size_t chunk = static_cast<size_t>(state.range(1));
    Machine m;
    floppy::Fat12 v(m.bd);
    std::string data(size, '\0');
    // A varying pattern, so a chunk stored or read at the wrong offset fails the comparison below.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 131 + (i >> 8));
    std::string back(size, '\0');
    for (auto _ : state) {
        int fid = -1;
        v.create({}, "BENCH.DAT", 0, false, fid);
        for (size_t at = 0; at < size; at += chunk) {
            size_t w = 0;
            v.write(fid, data.data() + at, std::min(chunk, size - at), w);
        }
        v.close(fid);
        v.open({}, "BENCH.DAT", dos::OPEN_READ, fid);
        for (size_t at = 0; at < size; at += chunk) {
            size_t got = 0;
            v.read(fid, back.data() + at, std::min(chunk, size - at), got);
        }
        v.close(fid);
        if (back != data) state.SkipWithError("read back differs");
    }
    // Every byte is both written and read, hence size * 2.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size * 2));
    state.counters["drive_s_per_iter"] = m.drive_seconds() / static_cast<double>(state.iterations());
    state.counters["ops_per_iter"] =
        bios::drive_stats(static_cast<uint8_t>(m.bd)).operations / static_cast<double>(state.iterations());
}
// Pairs of file size and chunk size; 100000 bytes in 512-byte chunks leave a last chunk of 160
// bytes.
BENCHMARK(BM_Fat12WriteThenRead)->Args({1 << 20, 20480})->Args({1 << 20, 2048})->Args({100000, 512});

} // namespace

BENCHMARK_MAIN();
