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
// Each side sleeps until this many chunks are ready for it (or the read is
// done), so that a wake-up serves several chunks.
constexpr uint32_t BATCH = SLOTS / 2;
// Smaller files are decoded by the loop: one or two chunks do not pay for
// the hand-over.
constexpr uint32_t SMALLEST = 2 * CHUNK;
constexpr uint32_t DONE = 0x80000000u;   // in `state`: the read is finished

struct Slot {
    const uint8_t* in = nullptr;
    uint32_t in_count = 0;
    uint32_t out_count = 0;
    uint32_t crc = 0;   // the CRC register after this chunk
    bool malformed = false;
    std::unique_ptr<uint8_t[]> out{new uint8_t[LZW_DECODE_OUT_SIZE]};
};

struct Worker : JobThread {
    // The read handed over (written by the loop before `job` moves on).
    uint8_t* in = nullptr;
    uint32_t count = 0;
    uint32_t remaining = 0;
    bool first = false;
    Slot slots[SLOTS];
    uint32_t crc = 0;   // the file's CRC register, carried from read to read

    std::atomic<uint32_t> state{DONE};   // chunks decoded of this read, | DONE at its end
    std::atomic<uint32_t> released{0};   // chunks of this read the loop gave back
    std::atomic<uint32_t> want{0};       // the loop sleeps until this many are decoded
    std::atomic<bool> cancel{false};
    Gate loop_sleeps;                    // for decoded chunks
    uint32_t taken = 0;                  // the loop's next chunk
    bool busy = false;                   // a read was handed over and not finished with

    ~Worker() {
        if (!thread.joinable())
            return;
        drop();
        stop();
    }

    // Each job is a read; worker_sleeps also waits for a free slot.
    void run() {
        for (uint32_t seen = 0; next_job(seen);)
            decode_read();
    }

    // The restore loop's chunk walk over one read; `state` is written last
    // (with DONE once), after which the worker leaves every shared area.
    void decode_read() {
        uint8_t* p = in;
        uint32_t left = count, rest = remaining;
        bool f = first;
        uint32_t i = 0;
        while (left != 0 && rest != 0) {
            if (i - released.load() >= SLOTS)
                worker_sleeps.wait([&] { return i - released.load() <= SLOTS - BATCH || cancel.load(); });
            if (cancel.load())
                break;
            Slot& s = slots[i % SLOTS];
            uint32_t n = std::min({left, rest, CHUNK});
            s.in = p;
            s.out_count = lzw_decode(p, s.out.get(), n, f);
            s.in_count = n;
            s.malformed = lzw_stop == LzwStop::malformed;
            if (f)
                crc = CRC_START;
            crc = ~static_cast<uint32_t>(crc32(~crc & 0xFFFFFFFFu, p, n));
            s.crc = crc;
            f = false;
            p += n;
            left -= n;
            rest -= n;
            ++i;
            if (left == 0 || rest == 0)
                break;   // the last chunk goes out with DONE
            state.store(i);
            if (i >= want.load())
                loop_sleeps.wake();
        }
        state.store(i | DONE);
        loop_sleeps.wake();
    }

    void start(uint8_t* at, uint32_t n, uint32_t rest, bool f) {
        if (!thread.joinable())
            thread = std::thread([this] { run(); });
        if (busy)
            drop();
        in = at;
        count = n;
        remaining = rest;
        first = f;
        taken = 0;
        state.store(0);
        released.store(0);
        want.store(0);
        cancel.store(false);
        busy = true;
        job.fetch_add(1);
        worker_sleeps.wake();
    }

    DecodedChunk take() {
        if (!busy)
            fatal_exit(39, "Internal decode hand-over out of step");
        if (taken != 0) {
            released.store(taken);
            // A worker waiting for slots is woken once a batch is free.
            if ((state.load() & ~DONE) - taken <= SLOTS - BATCH)
                worker_sleeps.wake();
        }
        const uint32_t index = taken;
        uint32_t st = state.load();
        if ((st & ~DONE) <= index && !(st & DONE)) {
            want.store(index + BATCH);
            loop_sleeps.wait([&] {
                st = state.load();
                return (st & ~DONE) >= index + BATCH || (st & DONE);
            });
        }
        if ((st & ~DONE) <= index)
            fatal_exit(39, "Internal decode hand-over out of step");
        if ((st & DONE) && (st & ~DONE) == index + 1)
            busy = false;   // the last chunk: the worker is done with the read
        ++taken;
        const Slot& s = slots[index % SLOTS];
        return {s.in, s.in_count, s.out.get(), s.out_count, s.crc, s.malformed};
    }

    void drop() {
        if (!busy)
            return;
        cancel.store(true);
        worker_sleeps.wake();
        loop_sleeps.wait([&] { return (state.load() & DONE) != 0; });
        busy = false;
    }
};

Worker& worker() {
    static Worker w;
    return w;
}

} // namespace

bool decode_ahead_enabled() { return second_thread_wanted(); }

bool decode_ahead_wanted(uint32_t stored) { return stored > SMALLEST && decode_ahead_enabled(); }

void decode_ahead_start(uint8_t* in, uint32_t count, uint32_t remaining, bool first) {
    worker().start(in, count, remaining, first);
}

DecodedChunk decode_ahead_take() { return worker().take(); }

void decode_ahead_drop() { worker().drop(); }
