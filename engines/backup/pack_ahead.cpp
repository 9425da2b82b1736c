#include "engines/backup/pack_ahead.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stop_token>
#include <thread>

#include "engines/backup/lzw.h"
#include "engines/common/get_buf.h"

namespace {

// The worker and its handover. Extra memory: the output area, at most
// lzw_out_room of every block of one fill (about 1.7 times the 60 KB input
// buffer for blocks of 2048 bytes; at worst 10 bytes for each 1-byte file,
// 600 KB), and the thread's stack.
struct Worker {
    std::mutex lock;
    std::condition_variable_any wake;
    std::vector<AheadBlock> blocks;          // the fill being encoded
    std::vector<uint32_t> out_at;            // per block: its output's offset
    std::vector<uint32_t> out_size;          // per block: its output's size
    std::vector<uint8_t> compressed;         // per block: the file's method
    std::vector<uint8_t> out;
    uint64_t job = 0;                        // fills handed over
    std::atomic<uint32_t> done{0};           // blocks of the current fill encoded
    bool stored_file = false;                // the file went to storing
    std::jthread thread;                     // last: stopped and joined first

    void run(std::stop_token stop) {
        uint64_t seen = 0;
        uint32_t n = 0;
        for (;;) {
            {
                std::unique_lock l(lock);
                if (!wake.wait(l, stop, [&] { return job != seen; }))
                    return;
                seen = job;
                n = static_cast<uint32_t>(blocks.size());
            }
            for (uint32_t i = 0; i < n; ++i) {
                encode(i);
                done.store(i + 1, std::memory_order_release);
                done.notify_one();
            }
        }
    }

    // As the driver would: a file whose first block does not shrink is
    // stored as it is from there on.
    void encode(uint32_t i) {
        const AheadBlock& b = blocks[i];
        if (b.first)
            stored_file = !b.compress;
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
        w.thread = std::jthread([&w](std::stop_token s) { w.run(s); });
    // The driver takes every block before it fills again; should one be
    // left, the worker still finishes it before its areas change.
    if (!w.blocks.empty())
        pack_ahead_take(static_cast<uint32_t>(w.blocks.size() - 1));
    {
        std::lock_guard l(w.lock);
        const size_t n = blocks.size();
        w.out_at.resize(n);
        w.out_size.assign(n, 0);
        w.compressed.assign(n, 0);
        uint32_t at = 0;
        for (size_t i = 0; i < n; ++i) {
            w.out_at[i] = at;
            at += lzw_out_room(blocks[i].len);
        }
        if (w.out.size() < at)
            w.out.resize(at);
        w.blocks = std::move(blocks);
        w.done.store(0, std::memory_order_relaxed);
        ++w.job;
    }
    w.wake.notify_one();
}

AheadResult pack_ahead_take(uint32_t index) {
    Worker& w = worker();
    // A block takes the worker microseconds: look again a while before
    // sleeping, which would cost a wake-up per small file.
    uint32_t d = w.done.load(std::memory_order_acquire);
    for (int spin = 0; d <= index && spin < 4000; ++spin) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        d = w.done.load(std::memory_order_acquire);
    }
    for (; d <= index; d = w.done.load(std::memory_order_acquire))
        w.done.wait(d, std::memory_order_acquire);
    return {w.compressed[index] != 0, w.out.data() + w.out_at[index], w.out_size[index]};
}
