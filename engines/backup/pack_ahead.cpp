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

// A fill has at most one block per byte.
constexpr uint32_t MAX_BLOCKS = INPUT_BUFFER_SIZE;
// The output area: lzw_out_room of every block of one fill, at most
// 10 bytes for each 1-byte block.
constexpr uint32_t OUT_SIZE = MAX_BLOCKS * lzw_out_room(1);
// In `next`: the driver encodes the rest of the fill itself.
constexpr uint64_t STOLEN = 0x80000000u;
// How long one side waits for the other before it sleeps, or before the
// driver encodes a block itself (a 2048-byte block takes about 10
// microseconds to encode).
constexpr int SPIN_MICROS = 50;

uint64_t stamp(uint32_t fill, uint32_t n) { return uint64_t{fill} << 32 | n; }
uint32_t fill_of(uint64_t v) { return static_cast<uint32_t>(v >> 32); }

// The worker and its handover. Extra memory: the output area (600 KB), the
// per-block records (1.7 MB, for a fill of 1-byte files) and the thread.
//
// Each block is claimed, by the worker or the driver, through `next`, which
// also names the fill: the worker claims the published blocks in order, and
// the driver, once it gets to a block nobody has claimed, claims that one
// and every later one of the fill and encodes them itself. So the driver
// never sleeps for a worker that has not been given a core; it waits only
// for a block the worker is encoding, and a worker that is late for a fill
// finds its claim refused.
struct Worker {
    struct Block {
        AheadBlock in;
        uint32_t out_at = 0;     // its output's offset
        uint32_t out_size = 0;
        uint32_t crc = 0;        // the CRC register after it
        bool compressed = false;
    };
    std::unique_ptr<Block[]> blocks;
    std::unique_ptr<uint8_t[]> out;
    std::thread thread;
    uint32_t fill = 0;                       // the driver's fill number
    uint32_t added = 0;                      // the driver's count of blocks
    uint32_t out_used = 0;                   // the driver's share of `out`
    bool published = false;                  // the worker was told of this fill
    bool closed = false;                     // the fill's last block is added
    std::atomic<uint64_t> avail{0};          // fill | blocks the worker may claim
    std::atomic<uint64_t> next{0};           // fill | the next block to claim | STOLEN
    std::atomic<uint32_t> done{0};           // blocks of the fill encoded, in order
    std::atomic<uint32_t> want{0};           // the driver sleeps until this many are done
    std::atomic<bool> quit{false};
    Gate worker_sleeps;                      // for blocks to claim
    Gate driver_sleeps;                      // for encoded blocks
    // The file in progress as the worker sees it; set by the driver at a
    // fill's start, used by the worker for the blocks it claims.
    bool stored_file = false;
    uint32_t crc_reg = CRC_START;

    ~Worker() {
        if (!thread.joinable())
            return;
        quit.store(true);
        worker_sleeps.wake();
        thread.join();
    }

    void run() {
        for (;;) {
            uint64_t n = 0;
            worker_sleeps.wait([&] {
                n = next.load();
                const uint64_t a = avail.load();
                return quit.load() ||
                       (fill_of(a) == fill_of(n) && !(n & STOLEN) && static_cast<uint32_t>(n) < static_cast<uint32_t>(a));
            });
            if (quit.load())
                return;
            // Refused when the driver took the block or moved on to a new fill.
            if (!next.compare_exchange_strong(n, n + 1))
                continue;
            const uint32_t i = static_cast<uint32_t>(n);
            encode(blocks[i]);
            done.store(i + 1);
            if (i + 1 >= want.load())
                driver_sleeps.wake();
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

    void begin(uint32_t crc, bool stored) {
        if (!thread.joinable()) {
            blocks.reset(new Block[MAX_BLOCKS]);
            out.reset(new uint8_t[OUT_SIZE]);
            thread = std::thread([this] { run(); });
        }
        // Every block of the fill before was taken or claimed by the
        // driver, so the worker is through with it; a claim it still tries
        // names that fill and is refused.
        ++fill;
        added = 0;
        out_used = 0;
        published = false;
        closed = false;
        crc_reg = crc;
        stored_file = stored;
        done.store(0);
        want.store(0);
        next.store(stamp(fill, 0));
        avail.store(stamp(fill, 0));
    }

    void add(const AheadBlock& b) {
        const uint32_t room = lzw_out_room(b.len);
        if (closed || added == MAX_BLOCKS || b.len == 0 || b.len > LZW_MAX_BLOCK || OUT_SIZE - out_used < room)
            fatal_exit(17, "Internal compression hand-over out of step");
        Block& k = blocks[added++];
        k.in = b;
        k.out_at = out_used;
        out_used += room;
    }

    void discard() {
        if (published)
            fatal_exit(17, "Internal compression hand-over out of step");
        added = 0;
        out_used = 0;
        closed = true;
        next.store(stamp(fill, 0) | STOLEN);
    }

    void publish(bool last) {
        published = true;
        closed = last;
        avail.store(stamp(fill, added));
        worker_sleeps.wake();
    }

    // Block `index`, encoded by the worker, or nothing once the driver has
    // claimed it (and the rest of the fill).
    bool wait_for(uint32_t index) {
        for (;;) {
            if (done.load() > index)
                return true;
            uint64_t n = next.load();
            if (n & STOLEN)
                return false;
            if (static_cast<uint32_t>(n) == index) {
                // Nobody has it yet: the driver would only wait for the
                // worker to do what it can do itself (the blocks of one
                // file follow each other; nothing is gained).
                if (next.compare_exchange_strong(n, n | STOLEN))
                    return false;
                continue;   // the worker claimed it just now
            }
            // The worker is encoding it.
            if (spin_until([&] { return done.load() > index; }, SPIN_MICROS))
                return true;
            want.store(index + 1);
            driver_sleeps.wait([&] { return done.load() > index; });
        }
    }
};

Worker& worker() {
    static Worker w;
    return w;
}

} // namespace

bool pack_ahead_enabled() {
    static const bool on = second_thread_wanted(false);
    return on;
}

void pack_ahead_begin(uint32_t crc, bool stored_file) { worker().begin(crc, stored_file); }

void pack_ahead_discard() { worker().discard(); }

void pack_ahead_add(const AheadBlock& block) { worker().add(block); }

void pack_ahead_publish(bool closed) { worker().publish(closed); }

uint32_t pack_ahead_count() { return worker().added; }

const AheadBlock& pack_ahead_block(uint32_t index) { return worker().blocks[index].in; }

AheadResult pack_ahead_take(uint32_t index) {
    Worker& w = worker();
    if (index >= w.added || !w.closed)
        fatal_exit(17, "Internal compression hand-over out of step");
    if (!w.wait_for(index))
        return {};
    const Worker::Block& k = w.blocks[index];
    return {true, k.compressed, w.out.get() + k.out_at, k.out_size, k.crc};
}
