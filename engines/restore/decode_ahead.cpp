#include "engines/restore/decode_ahead.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>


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

// Chunks of a batch of small files, and of one file: a file that needs
// more (a stream the decoder stops on over and over) is left to the loop.
constexpr uint32_t FILE_CHUNKS = 4 * AHEAD_FILES;
constexpr uint32_t FILE_MAX_CHUNKS = 64;
// In `file_next`: the batch is closed, nothing more is claimed.
constexpr uint32_t CLOSED = UINT32_MAX;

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

// A small file of the batch: published by the loop, decoded by the worker.
struct FileSlot {
    const uint8_t* in = nullptr;
    uint32_t stored = 0;
    uint32_t size = 0;
    uint32_t first_chunk = 0;
    uint32_t chunk_count = 0;
    uint32_t out_at = 0;
    uint32_t crc = 0;
    bool decoded = false;            // false: given up, the loop decodes it
    std::atomic<bool> ready{false};  // the worker is done with it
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

    // The batch of small files. Files are claimed in order through
    // `file_next` (batch | next file | CLOSED): the worker takes the next
    // one whenever it is free, the loop the one it has got to (with any it
    // passed over) when the worker has not. The worker decodes with the
    // second decoder, so the loop may decode a file of its own meanwhile.
    FileSlot files[AHEAD_FILES];
    FileChunk chunks[FILE_CHUNKS];
    std::unique_ptr<uint8_t[]> file_out{new uint8_t[AHEAD_FILE_OUT + LZW_DECODE_OUT_SIZE]};
    std::atomic<uint64_t> file_next{stamp(0, CLOSED)};
    std::atomic<uint32_t> file_count{0};
    std::atomic<bool> file_working{false}; // the worker is on a file of the batch
    uint32_t file_batch = 0;               // the loop's batch number
    uint32_t files_added = 0;
    uint32_t files_out = 0;                // the added files' sizes
    bool files_live = false;
    uint32_t worker_batch = CLOSED;        // the worker's: the batch its tables are of
    uint32_t chunks_used = 0;
    uint32_t out_used = 0;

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
            bool chunk = false;
            wait_for_work(worker_sleeps, awake, [&] {
                if (quit.load())
                    return true;
                n = next.load();
                chunk = chunk_claimable(n, w);
                return chunk || file_claimable();
            }, SPIN_MICROS);
            if (quit.load())
                return;
            if (!chunk) {
                claim_file();
                continue;
            }
            lzw_use_second_decoder(false);   // the loop takes the decoder over where this leaves it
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
            w.crc = crc32_step(w.crc, w.p, k);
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

    // A chunk is left of the read, and a slot is free for it.
    bool chunk_claimable(uint64_t n, const Walk& w) {
        if (n & STOLEN)
            return false;
        const uint32_t i = static_cast<uint32_t>(n);
        return (read_of(n) != w.read || (w.left != 0 && w.rest != 0)) && i - released.load() < SLOTS;
    }

    bool file_claimable() {
        const auto i = static_cast<uint32_t>(file_next.load());
        return i != CLOSED && i < file_count.load();
    }

    // The worker claims the batch's next file and decodes it. `file_working`
    // goes up before the claim, so a loop that closes the batch and then
    // sees it down knows the worker is off the batch.
    void claim_file() {
        file_working.store(true);
        uint64_t n = file_next.load();
        const auto i = static_cast<uint32_t>(n);
        if (i == CLOSED || i >= file_count.load() || !file_next.compare_exchange_strong(n, n + 1)) {
            file_working.store(false);
            loop_sleeps.wake();
            return;
        }
        if (read_of(n) != worker_batch) {
            worker_batch = read_of(n);
            chunks_used = 0;
            out_used = 0;
        }
        decode_file(files[i]);
        files[i].ready.store(true);
        file_working.store(false);
        loop_sleeps.wake();
    }

    // Cuts and decodes a whole file as the loop would: chunks of at most
    // CHUNK stored bytes, shorter where the decoder stops at its output
    // limit, output kept up to the file's size.
    void decode_file(FileSlot& f) {
        lzw_use_second_decoder(true);
        const uint32_t chunk0 = chunks_used, out0 = out_used;
        f.first_chunk = chunk0;
        f.out_at = out0;
        f.decoded = false;
        // The decoder takes its input as writable; it reads it only.
        auto* p = const_cast<uint8_t*>(f.in);
        uint32_t left = f.stored;
        uint64_t produced = 0;
        uint32_t crc = CRC_START;
        bool opening = true;
        while (left != 0) {
            if (chunks_used == FILE_CHUNKS || chunks_used - chunk0 == FILE_MAX_CHUNKS) {
                chunks_used = chunk0;   // the loop decodes this one
                out_used = out0;
                return;
            }
            uint32_t k = std::min(left, CHUNK);
            const uint32_t made = lzw_decode(p, file_out.get() + out_used, k, opening);
            FileChunk& c = chunks[chunks_used++];
            c.in_count = k;
            c.out_count = made;
            c.malformed = lzw_stop == LzwStop::malformed;
            c.kept = produced + made > f.size ? static_cast<uint32_t>(f.size > produced ? f.size - produced : 0) : made;
            crc = crc32_step(crc, p, k);
            opening = false;
            if (k == 0) {
                chunks_used = chunk0;
                out_used = out0;
                return;
            }
            p += k;
            left -= k;
            produced += c.kept;
            out_used += c.kept;
        }
        f.chunk_count = chunks_used - chunk0;
        f.crc = crc;
        f.decoded = true;
    }

    void ensure_thread() {
        if (!thread.joinable())
            thread = std::thread([this] { run(); });
    }

    void files_begin() {
        files_drop();
        ensure_thread();
        ++file_batch;
        if (file_batch == CLOSED)
            file_batch = 0;
        files_added = 0;
        files_out = 0;
        files_live = true;
    }

    bool files_add(const uint8_t* bytes, uint32_t stored, uint32_t size) {
        if (!files_live || files_added == AHEAD_FILES || size > AHEAD_FILE_OUT - files_out)
            return false;
        FileSlot& f = files[files_added++];
        f.in = bytes;
        f.stored = stored;
        f.size = size;
        f.decoded = false;
        f.ready.store(false);
        files_out += size;
        return true;
    }

    void files_publish() {
        if (!files_live)
            return;
        file_count.store(files_added);
        file_next.store(stamp(file_batch, 0));
        worker_sleeps.wake();
    }

    DecodedFile files_take(uint32_t index) {
        if (!files_live || index >= files_added)
            return {};
        for (;;) {
            uint64_t n = file_next.load();
            const auto i = static_cast<uint32_t>(n);
            if (i == CLOSED)
                return {};
            if (i > index)
                break;   // the worker has it
            // Not claimed yet: the loop decodes it itself (and leaves those
            // before it, which it passed over).
            if (file_next.compare_exchange_strong(n, stamp(file_batch, index + 1)))
                return {};
        }
        FileSlot& f = files[index];
        if (!spin_until([&] { return f.ready.load(); }, SPIN_MICROS))
            loop_sleeps.wait([&] { return f.ready.load(); });
        if (!f.decoded)
            return {};
        return {true, chunks + f.first_chunk, f.chunk_count, file_out.get() + f.out_at, f.crc};
    }

    void files_drop() {
        if (!files_live)
            return;
        files_live = false;
        file_next.store(stamp(file_batch, CLOSED));
        if (!spin_until([&] { return !file_working.load(); }, SPIN_MICROS))
            loop_sleeps.wait([&] { return !file_working.load(); });
    }

    void start(uint8_t* at, uint32_t n, uint32_t rest, bool f, uint32_t crc) {
        ensure_thread();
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

// Small files in batches are faster with two threads and the rest is
// level, so the worker is on wherever two CPUs may be used. Large files
// chunk by chunk were measured slower: only an explicit KSX_THREADS=2 asks
// for that too, for comparison.
bool decode_ahead_enabled() {
    static const bool on = second_thread_wanted(true);
    return on;
}

bool decode_ahead_wanted(uint32_t stored) {
    static const bool chunks = [] {
        const char* t = std::getenv("KSX_THREADS");
        return t && std::strcmp(t, "2") == 0 && decode_ahead_enabled();
    }();
    return stored > SMALLEST && chunks;
}

void decode_ahead_start(uint8_t* in, uint32_t count, uint32_t remaining, bool first, uint32_t crc) {
    worker().start(in, count, remaining, first, crc);
}

DecodedChunk decode_ahead_take() { return worker().take(); }

void decode_ahead_drop() { worker().drop(); }

bool decode_files_wanted(uint32_t size) { return size <= AHEAD_FILE_OUT; }

void decode_files_begin() { worker().files_begin(); }

bool decode_files_add(const uint8_t* in, uint32_t stored, uint32_t size) { return worker().files_add(in, stored, size); }

void decode_files_publish() { worker().files_publish(); }

DecodedFile decode_files_take(uint32_t index) { return worker().files_take(index); }

void decode_files_drop() { worker().files_drop(); }
