#include "engines/backup/pack_ahead.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>


#include "engines/backup/crc32.h"
#include "engines/backup/lzw.h"
#include "engines/common/console.h"
#include "engines/common/get_buf.h"
#include "engines/common/handoff.h"

namespace {

// A fill has at most one block per byte, and one file per block.
constexpr uint32_t MAX_BLOCKS = INPUT_BUFFER_SIZE;
// The output area: lzw_out_room of every block of one fill, at most
// 10 bytes for each 1-byte block.
constexpr uint32_t OUT_SIZE = MAX_BLOCKS * lzw_out_room(1);
// Who encodes a file of the fill (the low bits of its `owner`): nobody yet,
// the worker, the driver when it gets to it, or the driver ahead of that
// (into the output area, while it waited for the worker).
constexpr uint64_t FREE = 0, WORKER = 1, DRIVER = 2, DRIVER_AHEAD = 3;
// How long the driver waits for a block the worker is encoding before it
// sleeps (a 2048-byte block takes about 10 microseconds to encode).
constexpr int SPIN_MICROS = 50;

uint64_t stamp(uint32_t fill, uint64_t who) { return uint64_t{fill} << 2 | who; }

// The worker and its handover. Extra memory: the output area (600 KB), the
// per-block and per-file records (1.7 and 1.5 MB, for a fill of 1-byte
// files), the worker's encoder tables (320 KB) and the thread.
//
// The unit of work is a file's blocks in one fill. The worker takes whole
// files that begin and end in the fill, in order, each claimed through its
// `owner` word, which also names the fill; the driver, when it gets to a
// file nobody has claimed, claims it and encodes it itself while the
// worker goes on with the next ones. The two use encoders of their own
// (lzw_use_second_encoder), so two files are encoded at once. A file that
// goes on from the fill before or into the next is always the driver's,
// so its encoder state stays in one encoder. The driver never sleeps for
// a worker that has not been given a core; it waits only for a file the
// worker is encoding, and a worker late for a fill finds its claims
// refused.
struct Worker {
    struct Block {
        AheadBlock in;
        uint32_t unit = 0;       // its file in the fill
        uint32_t out_at = 0;     // its output's offset
        uint32_t out_size = 0;
        uint32_t crc = 0;        // the CRC register after it
        bool compressed = false;
    };
    struct Unit {
        uint32_t first = 0;               // its first block
        uint32_t end = 0;                 // past its last block
        bool whole = false;               // begins and ends in this fill
        std::atomic<uint64_t> owner{0};   // fill | FREE, WORKER or DRIVER
        std::atomic<uint32_t> done{0};    // its blocks encoded, in order
    };
    std::unique_ptr<Block[]> blocks;
    std::unique_ptr<Unit[]> units;
    std::unique_ptr<uint8_t[]> out;
    std::thread thread;
    uint32_t fill = 0;                       // the driver's fill number
    uint32_t added = 0;                      // the driver's count of blocks
    uint32_t unit_count = 0;                 // and of files
    uint32_t out_used = 0;                   // the driver's share of `out`
    bool published = false;                  // the worker was told of this fill
    bool closed = false;                     // the fill's last block is added
    std::atomic<uint64_t> avail{0};          // fill << 32 | files the worker may claim
    std::atomic<bool> quit{false};
    Gate worker_sleeps;                      // for files to claim
    Gate driver_sleeps;                      // for encoded blocks

    ~Worker() {
        if (!thread.joinable())
            return;
        quit.store(true);
        worker_sleeps.wake();
        thread.join();
    }

    void run() {
        lzw_use_second_encoder();
        uint32_t my_fill = 0, cursor = 0;
        for (;;) {
            uint64_t a = 0;
            worker_sleeps.wait([&] {
                a = avail.load();
                if (static_cast<uint32_t>(a >> 32) != my_fill)
                    return true;
                return quit.load() || cursor < static_cast<uint32_t>(a);
            });
            if (quit.load())
                return;
            if (static_cast<uint32_t>(a >> 32) != my_fill) {
                my_fill = static_cast<uint32_t>(a >> 32);
                cursor = 0;
                continue;
            }
            Unit& u = units[cursor++];
            uint64_t o = stamp(my_fill, FREE);
            // Refused when the driver took the file, or moved on to a new fill.
            if (!u.owner.compare_exchange_strong(o, stamp(my_fill, WORKER)))
                continue;
            encode(u);
        }
    }

    // As the driver would: a file whose first block does not shrink is
    // stored as it is from there on.
    void encode(Unit& u) {
        bool stored_file = false;
        uint32_t crc_reg = CRC_START;
        // Read once: after the last block is done the driver may go on to
        // the next fill and reuse the record.
        const uint32_t first = u.first, end = u.end;
        for (uint32_t i = first; i < end; ++i) {
            Block& k = blocks[i];
            const AheadBlock& b = k.in;
            if (b.first)
                stored_file = !b.compress;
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
            crc_reg = crc32_step(crc_reg, o, stored);
            k.crc = crc_reg;
            u.done.store(i - first + 1);
            driver_sleeps.wake();
        }
    }

    void begin() {
        if (!thread.joinable()) {
            blocks.reset(new Block[MAX_BLOCKS]);
            units.reset(new Unit[MAX_BLOCKS]);
            out.reset(new uint8_t[OUT_SIZE]);
            thread = std::thread([this] { run(); });
        }
        // Every file of the fill before was taken, so the worker is
        // through with it; a claim it still tries names that fill and is
        // refused.
        ++fill;
        added = 0;
        unit_count = 0;
        out_used = 0;
        published = false;
        closed = false;
        avail.store(uint64_t{fill} << 32);
    }

    void add(const AheadBlock& b) {
        const uint32_t room = lzw_out_room(b.len);
        if (closed || added == MAX_BLOCKS || b.len == 0 || b.len > LZW_MAX_BLOCK || OUT_SIZE - out_used < room)
            fatal_exit(17, "Internal compression hand-over out of step");
        if (b.first || unit_count == 0) {
            Unit& u = units[unit_count++];
            u.first = added;
            u.whole = false;
            u.done.store(0);
            // A file going on from the fill before is the driver's.
            u.owner.store(stamp(fill, b.first ? FREE : DRIVER));
        }
        Block& k = blocks[added];
        k.in = b;
        k.unit = unit_count - 1;
        k.out_at = out_used;
        out_used += room;
        ++added;
        Unit& u = units[unit_count - 1];
        u.end = added;
        u.whole = b.last && blocks[u.first].in.first;
    }

    void discard() {
        if (published)
            fatal_exit(17, "Internal compression hand-over out of step");
        added = 0;
        unit_count = 0;
        out_used = 0;
        closed = true;
    }

    // The worker may have the files up to the first that does not end in
    // the fill (yet).
    void publish(bool last) {
        published = true;
        closed = last;
        uint32_t n = unit_count;
        if (n != 0 && !units[n - 1].whole)
            --n;
        avail.store(uint64_t{fill} << 32 | n);
        worker_sleeps.wake();
    }

    // Block `index`, encoded by the worker (or by the driver ahead), or
    // nothing when its file is the driver's.
    bool wait_for(uint32_t index) {
        Unit& u = units[blocks[index].unit];
        const uint32_t k = index - u.first;
        for (;;) {
            uint64_t o = u.owner.load();
            if ((o & 3) == DRIVER)
                return false;
            if ((o & 3) == FREE) {
                if (u.owner.compare_exchange_strong(o, stamp(fill, DRIVER)))
                    return false;
                continue;   // the worker claimed it just now
            }
            if (u.done.load() > k)
                return true;
            // The worker is on this file: rather than wait, the driver
            // encodes a later file nobody has claimed, from the back.
            if (encode_from_back(blocks[index].unit))
                continue;
            if (spin_until([&] { return u.done.load() > k; }, SPIN_MICROS))
                return true;
            driver_sleeps.wait([&] { return u.done.load() > k; });
        }
    }

    // Encodes the last whole file after `after` that nobody has claimed;
    // false when there is none. Only whole files: one that goes on into
    // the next fill keeps its state in the driver's encoder, and is
    // encoded when the driver gets to it, after every file before it.
    bool encode_from_back(uint32_t after) {
        const uint32_t published_units = static_cast<uint32_t>(avail.load());
        for (uint32_t i = published_units; i-- > after + 1;) {
            Unit& v = units[i];
            uint64_t o = v.owner.load();
            if ((o & 3) == WORKER)
                break;   // the worker has come this far
            if ((o & 3) != FREE || !v.whole)
                continue;
            if (!v.owner.compare_exchange_strong(o, stamp(fill, DRIVER_AHEAD)))
                break;   // the worker claimed it just now
            encode(v);
            return true;
        }
        return false;
    }
};

Worker& worker() {
    static Worker w;
    return w;
}

} // namespace

bool pack_ahead_enabled() {
    static const bool on = second_thread_wanted(true);
    return on;
}

void pack_ahead_begin() { worker().begin(); }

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
