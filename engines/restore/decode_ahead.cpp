#include "engines/restore/decode_ahead.h"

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
#include "engines/common/handoff.h"

namespace {

constexpr uint32_t CHUNK = 4000;   // the restore loop's chunk
// Output slots the worker may fill ahead of the loop: the extra memory is
// SLOTS times the decoder's output area (40 KB), 640 KB in all.
constexpr uint32_t SLOTS = 16;
// Smaller files are decoded by the loop: one or two chunks do not pay for
// the hand-over.
constexpr uint32_t SMALLEST = 2 * CHUNK;
// In `next`: the loop decodes the rest of the read itself.
constexpr uint64_t STOLEN = 0x80000000u;
// How long one side waits for the other before it sleeps, or before the
// loop decodes a chunk itself (a chunk takes some 10 to 30 microseconds).
constexpr int SPIN_MICROS = 50;

uint64_t stamp(uint32_t read, uint32_t n) { return uint64_t{read} << 32 | n; }
uint32_t read_of(uint64_t v) { return static_cast<uint32_t>(v >> 32); }

struct Slot {
    const uint8_t* in = nullptr;
    uint32_t in_count = 0;
    uint32_t out_count = 0;
    uint32_t crc = 0;   // the CRC register after this chunk
    bool malformed = false;
    std::unique_ptr<uint8_t[]> out{new uint8_t[LZW_DECODE_OUT_SIZE]};
};

// Each chunk is claimed, by the worker or the loop, through `next`, which
// also names the read: the worker claims the chunks in order while it has
// free slots, and the loop, once it gets to a chunk nobody has claimed and
// the worker is not about to, claims that one and every later one of the
// read and decodes them itself (the decoder's state is where the worker
// left it). So the loop never sleeps for a worker that has not been given
// a core, and a worker late for a read finds its claim refused.
struct Worker {
    // The read handed over (written by the loop before `next` names it).
    uint8_t* in = nullptr;
    uint32_t count = 0;
    uint32_t remaining = 0;
    bool first = false;
    uint32_t crc_start = 0;
    Slot slots[SLOTS];
    std::thread thread;

    uint32_t read = 0;                     // the loop's read number
    std::atomic<uint64_t> next{STOLEN};    // read | the next chunk to claim | STOLEN
    std::atomic<uint32_t> done{0};         // chunks of the read decoded, in order
    std::atomic<uint32_t> last{UINT32_MAX};// the read's last chunk, once decoded
    std::atomic<uint32_t> released{0};     // chunks of this read the loop gave back
    std::atomic<uint32_t> want{0};         // the loop sleeps until this many are decoded
    std::atomic<bool> quit{false};
    std::atomic<bool> awake{true};         // the worker spins or works, it does not sleep
    Gate worker_sleeps;                    // for a chunk to claim and a free slot
    Gate loop_sleeps;                      // for decoded chunks
    uint32_t taken = 0;                    // the loop's next chunk
    bool busy = false;                     // a read was handed over and not finished with

    ~Worker() {
        if (!thread.joinable())
            return;
        quit.store(true);
        worker_sleeps.wake();
        thread.join();
    }

    // The worker's walk over the read it works on.
    struct Walk {
        uint32_t read = 0;
        uint8_t* p = nullptr;
        uint32_t left = 0, rest = 0, crc = 0;
        bool first = false;
    };

    void run() {
        Walk w;
        for (;;) {
            uint64_t n = 0;
            wait_for_work(worker_sleeps, awake, [&] {
                n = next.load();
                if (quit.load())
                    return true;
                if (n & STOLEN)
                    return false;
                const uint32_t i = static_cast<uint32_t>(n);
                // A chunk is left of the read, and a slot is free for it.
                return (read_of(n) != w.read || (w.left != 0 && w.rest != 0)) && i - released.load() < SLOTS;
            }, SPIN_MICROS);
            if (quit.load())
                return;
            const bool new_read = read_of(n) != w.read;
            if (!next.compare_exchange_strong(n, n + 1))
                continue;   // the loop took it, or moved on to a new read
            if (new_read)
                w = {read_of(n), in, count, remaining, crc_start, first};
            const uint32_t i = static_cast<uint32_t>(n);
            Slot& s = slots[i % SLOTS];
            uint32_t k = std::min({w.left, w.rest, CHUNK});
            s.in = w.p;
            s.out_count = lzw_decode(w.p, s.out.get(), k, w.first);
            s.in_count = k;
            s.malformed = lzw_stop == LzwStop::malformed;
            if (w.first)
                w.crc = CRC_START;
            w.crc = ~static_cast<uint32_t>(crc32(~w.crc & 0xFFFFFFFFu, w.p, k));
            s.crc = w.crc;
            w.first = false;
            w.p += k;
            w.left -= k;
            w.rest -= k;
            if (w.left == 0 || w.rest == 0)
                last.store(i);
            done.store(i + 1);
            if (i + 1 >= want.load())
                loop_sleeps.wake();
        }
    }

    void start(uint8_t* at, uint32_t n, uint32_t rest, bool f, uint32_t crc) {
        if (!thread.joinable())
            thread = std::thread([this] { run(); });
        if (busy)
            drop();
        in = at;
        count = n;
        remaining = rest;
        first = f;
        crc_start = crc;
        taken = 0;
        ++read;
        done.store(0);
        last.store(UINT32_MAX);
        released.store(0);
        want.store(0);
        busy = true;
        next.store(stamp(read, 0));
        worker_sleeps.wake();
    }

    // True once chunk `index` is decoded; false when the loop has claimed
    // it and the rest of the read.
    bool wait_for(uint32_t index) {
        bool spun = false;
        for (;;) {
            if (done.load() > index)
                return true;
            uint64_t n = next.load();
            if (n & STOLEN)
                return false;
            if (static_cast<uint32_t>(n) == index) {
                if (!spun && awake.load()) {
                    spun = true;
                    spin_until([&] { return next.load() != n || !awake.load(); }, SPIN_MICROS);
                    continue;
                }
                if (next.compare_exchange_strong(n, n | STOLEN))
                    return false;
                continue;
            }
            if (spin_until([&] { return done.load() > index; }, SPIN_MICROS))
                return true;
            want.store(index + 1);
            loop_sleeps.wait([&] { return done.load() > index; });
        }
    }

    // The next chunk, or an empty one (in == nullptr) once the loop is to
    // decode the rest of the read itself.
    DecodedChunk take() {
        if (!busy)
            fatal_exit(39, "Internal decode hand-over out of step");
        if (taken != 0) {
            released.store(taken);
            worker_sleeps.wake();
        }
        const uint32_t index = taken;
        if (!wait_for(index)) {
            busy = false;
            return {};
        }
        if (last.load() == index)
            busy = false;   // the worker is done with the read
        ++taken;
        const Slot& s = slots[index % SLOTS];
        return {s.in, s.in_count, s.out.get(), s.out_count, s.crc, s.malformed};
    }

    // Claims what is left of the read and waits until the worker has
    // finished the chunks it claimed, so that the decoder and the read
    // buffer are the loop's again.
    void drop() {
        if (!busy)
            return;
        busy = false;
        uint64_t n = next.load();
        while (!(n & STOLEN) && !next.compare_exchange_strong(n, n | STOLEN)) {
        }
        const uint32_t claimed = static_cast<uint32_t>(n & ~STOLEN);
        want.store(claimed);
        loop_sleeps.wait([&] { return done.load() >= claimed; });
    }
};

Worker& worker() {
    static Worker w;
    return w;
}

} // namespace

bool decode_ahead_enabled() {
    static const bool on = second_thread_wanted(false);
    return on;
}

bool decode_ahead_wanted(uint32_t stored) { return stored > SMALLEST && decode_ahead_enabled(); }

void decode_ahead_start(uint8_t* in, uint32_t count, uint32_t remaining, bool first, uint32_t crc) {
    worker().start(in, count, remaining, first, crc);
}

DecodedChunk decode_ahead_take() { return worker().take(); }

void decode_ahead_drop() { worker().drop(); }
