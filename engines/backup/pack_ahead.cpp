#include "engines/backup/pack_ahead.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include <zlib.h>

#include "engines/backup/crc32.h"
#include "engines/backup/lzw.h"
#include "engines/common/console.h"
#include "engines/common/get_buf.h"
#include "engines/common/handoff.h"

namespace {

// Blocks the driver sleeps for at a time (of about 30 to a fill of large
// files).
constexpr uint32_t BATCH = 8;
// A fill has at most one block per byte.
constexpr uint32_t MAX_BLOCKS = INPUT_BUFFER_SIZE;
// The output area: lzw_out_room of every block of one fill, at most
// 10 bytes for each 1-byte block.
constexpr uint32_t OUT_SIZE = MAX_BLOCKS * lzw_out_room(1);
constexpr uint32_t CLOSED = 0x80000000u;   // in `planned`: the fill is complete

// The worker and its handover. Extra memory: the output area (600 KB), the
// per-block records (1.7 MB, for a fill of 1-byte files) and the thread.
struct Worker : JobThread {
    struct Block {
        AheadBlock in;
        uint32_t out_at = 0;     // its output's offset
        uint32_t out_size = 0;
        uint32_t crc = 0;        // the CRC register after it
        bool compressed = false;
    };
    std::unique_ptr<Block[]> blocks;
    std::unique_ptr<uint8_t[]> out;
    uint32_t added = 0;                      // the driver's count of blocks
    uint32_t out_used = 0;                   // the driver's share of `out`
    bool job_open = false;                   // the worker has the current fill
    std::atomic<uint32_t> left{0};           // fills the worker is through with
    std::atomic<uint32_t> planned{CLOSED};   // blocks the worker may encode | CLOSED
    std::atomic<uint32_t> done{0};           // blocks of the current fill encoded
    std::atomic<uint32_t> want{0};           // the driver sleeps until this many are done
    Gate driver_sleeps;                      // for encoded blocks
    bool stored_file = false;                // the file went to storing
    uint32_t crc_reg = CRC_START;            // the file's CRC register

    ~Worker() {
        if (!thread.joinable())
            return;
        close_and_wait();
        stop();
    }

    // Each job is a fill; worker_sleeps also waits for planned blocks.
    void run() {
        for (uint32_t seen = 0; next_job(seen);) {
            for (uint32_t i = 0;; ++i) {
                uint32_t p = 0;
                worker_sleeps.wait([&] {
                    p = planned.load();
                    return (p & ~CLOSED) > i || (p & CLOSED);
                });
                if ((p & ~CLOSED) <= i) {
                    // Closed, and every block is done.
                    left.store(seen);
                    driver_sleeps.wake();
                    break;
                }
                encode(blocks[i]);
                done.store(i + 1);
                // Only a driver asleep for this many is woken.
                if (i + 1 >= want.load())
                    driver_sleeps.wake();
            }
        }
    }

    // As the driver would: a file whose first block does not shrink is
    // stored as it is from there on.
    void encode(Block& k) {
        const AheadBlock& b = k.in;
        if (b.first) {
            stored_file = !b.compress;
            crc_reg = CRC_START;
        }
        uint8_t* o = out.get() + k.out_at;
        uint32_t stored = 0;
        if (!stored_file)
            stored = lzw_encode_block(input_buffer + b.offset, o, b.len, b.first, b.last);
        if (stored_file || (b.first && stored >= b.len)) {
            std::memcpy(o, input_buffer + b.offset, b.len);
            stored = b.len;
            stored_file = true;
        }
        k.compressed = !stored_file;
        k.out_size = stored;
        crc_reg = ~static_cast<uint32_t>(crc32(~crc_reg & 0xFFFFFFFFu, o, stored));
        k.crc = crc_reg;
    }

    // Sleeps until `until` blocks of the fill are done.
    void wait_for(uint32_t until) {
        want.store(until);
        driver_sleeps.wait([&] { return done.load() >= until; });
    }

    // Ends the current fill and waits until the worker has left it.
    void close_and_wait() {
        if (!job_open)
            return;
        job_open = false;
        planned.store(added | CLOSED);
        worker_sleeps.wake();
        const uint32_t fill = job.load();
        want.store(UINT32_MAX);   // woken when it leaves, not per block
        driver_sleeps.wait([&] { return left.load() == fill; });
    }

    void begin(uint32_t crc, bool stored) {
        if (!thread.joinable()) {
            blocks.reset(new Block[MAX_BLOCKS]);
            out.reset(new uint8_t[OUT_SIZE]);
            thread = std::thread([this] { run(); });
        }
        // The driver takes every block before it fills again; should the
        // fill be left open or a block be left, the worker still finishes
        // with them before their areas change.
        close_and_wait();
        added = 0;
        out_used = 0;
        // The driver's flow may have encoded blocks itself since.
        crc_reg = crc;
        stored_file = stored;
    }

    void add(const AheadBlock& b) {
        const uint32_t room = lzw_out_room(b.len);
        if (added == MAX_BLOCKS || b.len == 0 || b.len > LZW_MAX_BLOCK || OUT_SIZE - out_used < room)
            fatal_exit(17, "Internal compression hand-over out of step");
        Block& k = blocks[added++];
        k.in = b;
        k.out_at = out_used;
        out_used += room;
    }

    void discard() {
        if (job_open)
            fatal_exit(17, "Internal compression hand-over out of step");
        added = 0;
        out_used = 0;
    }

    // The worker hears of a fill only at its first blocks.
    void publish(bool closed) {
        if (!job_open) {
            done.store(0);
            want.store(0);
            planned.store(added | (closed ? CLOSED : 0));
            job_open = true;
            job.fetch_add(1);
        } else {
            planned.store(added | (closed ? CLOSED : 0));
        }
        worker_sleeps.wake();
    }
};

Worker& worker() {
    static Worker w;
    return w;
}

} // namespace

bool pack_ahead_enabled() { return second_thread_wanted(); }

void pack_ahead_begin(uint32_t crc, bool stored_file) { worker().begin(crc, stored_file); }

void pack_ahead_discard() { worker().discard(); }

void pack_ahead_add(const AheadBlock& block) { worker().add(block); }

void pack_ahead_publish(bool closed) { worker().publish(closed); }

uint32_t pack_ahead_count() { return worker().added; }

const AheadBlock& pack_ahead_block(uint32_t index) { return worker().blocks[index].in; }

AheadResult pack_ahead_take(uint32_t index) {
    Worker& w = worker();
    if (index >= w.added || !(w.planned.load() & CLOSED))
        fatal_exit(17, "Internal compression hand-over out of step");
    // Sleep until a batch is ready: a block takes the worker microseconds,
    // a wake-up for each would cost as much.
    if (w.done.load() <= index)
        w.wait_for(std::min(index + BATCH, w.added));
    const Worker::Block& k = w.blocks[index];
    return {k.compressed, w.out.get() + k.out_at, k.out_size, k.crc};
}
