#include "engines/backup/pack_ahead.h"

#include <atomic>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <zlib.h>

#include "engines/backup/crc32.h"
#include "engines/backup/lzw.h"
#include "engines/common/get_buf.h"
#include "engines/common/handoff.h"

namespace {

// Blocks the driver sleeps for at a time (of about 30 to a fill).
constexpr uint32_t BATCH = 8;

// The worker and its handover. Extra memory: the output area, at most
// lzw_out_room of every block of one fill (about 1.7 times the 60 KB input
// buffer for blocks of 2048 bytes; at worst 10 bytes for each 1-byte file,
// 600 KB), and the thread's stack.
struct Worker {
    std::vector<AheadBlock> blocks;          // the fill being encoded
    std::vector<uint32_t> out_at;            // per block: its output's offset
    std::vector<uint32_t> out_size;          // per block: its output's size
    std::vector<uint32_t> crc;               // per block: the CRC register after it
    std::vector<uint8_t> compressed;         // per block: the file's method
    std::vector<uint8_t> out;
    std::atomic<uint32_t> job{0};            // fills handed over
    std::atomic<uint32_t> done{0};           // blocks of the current fill encoded
    std::atomic<uint32_t> want{0};           // the driver sleeps until this many are done
    std::atomic<bool> quit{false};
    Gate worker_sleeps;                      // for a fill
    Gate driver_sleeps;                      // for encoded blocks
    bool stored_file = false;                // the file went to storing
    uint32_t crc_reg = CRC_START;            // the file's CRC register
    std::thread thread;

    ~Worker() {
        if (!thread.joinable())
            return;
        wait_for(static_cast<uint32_t>(blocks.size()));
        quit.store(true);
        job.fetch_add(1);
        worker_sleeps.wake();
        thread.join();
    }

    void run() {
        uint32_t seen = 0;
        for (;;) {
            worker_sleeps.wait([&] { return job.load() != seen; });
            seen = job.load();
            if (quit.load())
                return;
            const auto n = static_cast<uint32_t>(blocks.size());
            for (uint32_t i = 0; i < n; ++i) {
                encode(i);
                done.store(i + 1);
                // Only a driver asleep for this many is woken.
                if (i + 1 == n || i + 1 >= want.load())
                    driver_sleeps.wake();
            }
        }
    }

    // Sleeps until `until` blocks of the fill are done.
    void wait_for(uint32_t until) {
        want.store(until);
        driver_sleeps.wait([&] { return done.load() >= until; });
    }

    // As the driver would: a file whose first block does not shrink is
    // stored as it is from there on.
    void encode(uint32_t i) {
        const AheadBlock& b = blocks[i];
        if (b.first) {
            stored_file = !b.compress;
            crc_reg = CRC_START;
        }
        uint8_t* o = out.data() + out_at[i];
        uint32_t stored = 0;
        if (!stored_file)
            stored = lzw_encode_block(input_buffer + b.offset, o, b.len, b.first, b.last);
        if (stored_file || (b.first && stored >= b.len)) {
            std::memcpy(o, input_buffer + b.offset, b.len);
            stored = b.len;
            stored_file = true;
        }
        compressed[i] = !stored_file;
        out_size[i] = stored;
        crc_reg = ~static_cast<uint32_t>(crc32(~crc_reg & 0xFFFFFFFFu, o, stored));
        crc[i] = crc_reg;
    }
};

Worker& worker() {
    static Worker w;
    return w;
}

int enabled = -1;

} // namespace

bool pack_ahead_enabled() {
    if (enabled < 0) {
        const char* t = std::getenv("KSX_THREADS");
        enabled = t && std::strcmp(t, "2") == 0 && std::thread::hardware_concurrency() != 1;
    }
    return enabled != 0;
}

void pack_ahead_start(std::vector<AheadBlock> blocks) {
    Worker& w = worker();
    if (!w.thread.joinable())
        w.thread = std::thread([&w] { w.run(); });
    // The driver takes every block before it fills again; should one be
    // left, the worker still finishes it before its areas change.
    w.wait_for(static_cast<uint32_t>(w.blocks.size()));
    const size_t n = blocks.size();
    w.out_at.resize(n);
    w.out_size.assign(n, 0);
    w.crc.assign(n, 0);
    w.compressed.assign(n, 0);
    uint32_t at = 0;
    for (size_t i = 0; i < n; ++i) {
        w.out_at[i] = at;
        at += lzw_out_room(blocks[i].len);
    }
    if (w.out.size() < at)
        w.out.resize(at);
    w.blocks = std::move(blocks);
    w.done.store(0);
    w.want.store(0);
    w.job.fetch_add(1);
    w.worker_sleeps.wake();
}

AheadResult pack_ahead_take(uint32_t index) {
    Worker& w = worker();
    // Sleep until a batch is ready: a block takes the worker microseconds,
    // a wake-up for each would cost as much.
    if (w.done.load() <= index)
        w.wait_for(std::min(index + BATCH, static_cast<uint32_t>(w.blocks.size())));
    return {w.compressed[index] != 0, w.out.data() + w.out_at[index], w.out_size[index], w.crc[index]};
}
