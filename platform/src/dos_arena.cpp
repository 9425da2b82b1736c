// The far heap: one block of host memory with a first-fit allocator whose
// block headers carry a check word, so a damaged link is detected.
#include "dos_machine.h"

#include <cstring>
#include <new>

namespace dos::detail {

namespace {

// Each block starts with a 16-byte header holding its own size (header included), the previous
// block's size, the flags and a check word. Offsets and sizes are multiples of 16, and no block is
// smaller than k_min.
constexpr uint32_t k_head = 16;
constexpr uint32_t k_min = 32;
// The flags hold this fixed pattern, with k_used in bit 0 while the block is allocated.
constexpr uint32_t k_magic = 0x4B580000u;
constexpr uint32_t k_used = 1;

struct ArenaDeleter {
    void operator()(std::byte* p) const { ::operator delete[](p, std::align_val_t(4096)); }
};

std::unique_ptr<std::byte[], ArenaDeleter> g_mem;
uint32_t g_size = 0;
// The first block's prev is 0, which release reads as "no predecessor".
uint32_t g_top = 0;  // blocks tile [0, top); above it lies the core

struct Head { uint32_t size, prev, flags, check; };

// Changing size, prev or flags without rewriting the check word makes good() fail, which is how a
// damaged link is found.
uint32_t check_of(const Head& h) { return h.size ^ h.prev ^ h.flags ^ 0xA5C3E1F7u; }

Head get(uint32_t off) {
    // Fields are read and written byte-wise: the arena is plain bytes.
    Head h;
    std::memcpy(&h, g_mem.get() + off, sizeof h);
    return h;
}

void put(uint32_t off, uint32_t size, uint32_t prev, bool used) {
    Head h{size, prev, k_magic | (used ? k_used : 0), 0};
    h.check = check_of(h);
    std::memcpy(g_mem.get() + off, &h, sizeof h);
}

bool good(const Head& h) { return h.check == check_of(h) && (h.flags & ~k_used) == k_magic && h.size >= k_min; }

bool is_used(const Head& h) { return h.flags & k_used; }

// Rewrites the following block's header so its prev matches the new size; at the top nothing
// follows, so nothing is written.
void set_prev_of_next(uint32_t off, uint32_t size) {
    uint32_t next = off + size;
    if (next < g_top) {
        Head n = get(next);
        put(next, n.size, size, is_used(n));
    }
}

// Rounds the request up to 16 and adds the header, with k_min as the floor; 0 means it can never
// fit. For example, n = 20 gives 32 + 16 = 48, and n = 0 or 1 gives 32.
uint32_t need_of(size_t n) {
    if (n > g_size) return 0;
    uint64_t need = ((static_cast<uint64_t>(n) + 15) & ~15ull) + k_head;
    if (need < k_min) need = k_min;
    return need > g_size ? 0 : static_cast<uint32_t>(need);
}

// Puts a free block at off (size bytes), merged with free neighbours, or
// gives it back to the core when it ends at the top.
void release(uint32_t off, uint32_t size, uint32_t prev) {
    // Merges first with a free next block, then with a free previous one, so two free blocks never
    // stay adjacent; a neighbour whose header fails good() is not merged.
    uint32_t next = off + size;
    if (next < g_top) {
        Head n = get(next);
        if (good(n) && !is_used(n)) size += n.size;
    }
    if (prev && off >= prev) {
        Head p = get(off - prev);
        if (good(p) && !is_used(p)) {
            off -= prev;
            size += p.size;
            prev = p.prev;
        }
    }
    // A free block that reaches the top is not kept: the top drops to its start, so the heap never
    // ends in a free block.
    if (off + size >= g_top) {
        g_top = off;
        return;
    }
    put(off, size, prev, false);
    set_prev_of_next(off, size);
}

bool owned(void* p, uint32_t& off) {
    if (!g_mem || !p) return false;
    auto* b = static_cast<std::byte*>(p);
    // A pointer outside the tiled part, off the 16-byte grid or without a good used header is
    // refused, so far_free ignores it.
    if (b < g_mem.get() + k_head || b >= g_mem.get() + g_top) return false;
    off = static_cast<uint32_t>(b - g_mem.get()) - k_head;
    if (off % 16) return false;
    Head h = get(off);
    return good(h) && is_used(h);
}

} // namespace

bool arena_init(size_t bytes) {
    // Resetting g_mem frees any earlier arena; the aligned new here pairs with the aligned delete
    // in ArenaDeleter.
    g_mem.reset(static_cast<std::byte*>(::operator new[](bytes, std::align_val_t(4096), std::nothrow)));
    if (!g_mem) return false;
    g_size = static_cast<uint32_t>(bytes);
    g_top = 0;
    return true;
}

void arena_release() {
    g_mem.reset();
    g_size = 0;
    g_top = 0;
}

} // namespace dos::detail

namespace dos {

using namespace detail;

void* far_alloc(size_t n) {
    if (!g_mem) return nullptr;
    uint32_t need = need_of(n);
    if (!need) return nullptr;
    // First fit from the bottom; a damaged header ends the search with null instead of stepping by
    // a wrong size.
    for (uint32_t off = 0; off < g_top;) {
        Head h = get(off);
        if (!good(h)) return nullptr;
        if (!is_used(h) && h.size >= need) {
            // The block is split only when the remainder can form a block of k_min; otherwise the
            // whole block is handed out, slack included.
            if (h.size - need >= k_min) {
                put(off, need, h.prev, true);
                put(off + need, h.size - need, need, false);
                set_prev_of_next(off + need, h.size - need);
            } else {
                put(off, h.size, h.prev, true);
            }
            return g_mem.get() + off + k_head;
        }
        off += h.size;
    }
    // No free block fits, so the block comes from the core above the top; its prev needs the last
    // block's size, which the walk below finds.
    if (g_size - g_top < need) return nullptr;
    uint32_t prev = 0;
    if (g_top) {
        // The size of the last block, found by walking (blocks are few).
        for (uint32_t off = 0; off < g_top;) {
            Head h = get(off);
            if (off + h.size >= g_top) { prev = h.size; break; }
            off += h.size;
        }
    }
    uint32_t off = g_top;
    put(off, need, prev, true);
    g_top += need;
    return g_mem.get() + off + k_head;
}

void far_free(void* p) {
    uint32_t off = 0;
    if (!owned(p, off)) return;
    Head h = get(off);
    release(off, h.size, h.prev);
}

bool far_resize(void* p, size_t n) {
    uint32_t off = 0;
    if (!owned(p, off)) return false;
    uint32_t need = need_of(n);
    if (!need) return false;
    Head h = get(off);
    // Shrinking happens in place; the cut-off tail is released, so it merges with a free next
    // block or returns to the core.
    if (need <= h.size) {
        if (h.size - need >= k_min) {
            put(off, need, h.prev, true);
            set_prev_of_next(off, need);
            release(off + need, h.size - need, need);
        }
        return true;
    }
    uint32_t end = off + h.size;
    // The last block grows straight into the core, bounded only by the arena's size.
    if (end >= g_top) {
        if (off + need > g_size) return false;
        put(off, need, h.prev, true);
        g_top = off + need;
        return true;
    }
    Head nx = get(end);
    // A block in the middle can grow only into a free next block, and only when the two sizes
    // together cover the need.
    if (!good(nx) || is_used(nx) || h.size + nx.size < need) return false;
    uint32_t total = h.size + nx.size;
    if (total - need >= k_min) {
        put(off, need, h.prev, true);
        put(off + need, total - need, need, false);
        set_prev_of_next(off + need, total - need);
    } else {
        put(off, total, h.prev, true);
        set_prev_of_next(off, total);
    }
    return true;
}

size_t far_core_left() {
    // The core counts only when it can hold a minimal block; its first 16 bytes would become a
    // header, so they are not counted.
    if (!g_mem || g_size - g_top < k_min) return 0;
    return g_size - g_top - k_head;
}

size_t far_largest_free() {
    size_t best = far_core_left();
    for (uint32_t off = 0; off < g_top;) {
        Head h = get(off);
        if (!good(h)) break;
        if (!is_used(h) && h.size - k_head > best) best = h.size - k_head;
        off += h.size;
    }
    return best;
}

bool far_heap_ok() {
    if (!g_mem) return false;
    uint32_t prev = 0;
    bool prev_free = false;
    for (uint32_t off = 0; off < g_top;) {
        Head h = get(off);
        // A valid chain has matching prev links, sizes on the 16-byte grid and no block that
        // crosses the top.
        if (!good(h) || h.prev != prev || h.size % 16 || off + h.size > g_top) return false;
        if (!is_used(h) && prev_free) return false;  // free neighbours are always merged
        prev_free = !is_used(h);
        prev = h.size;
        off += h.size;
    }
    // release always returns a trailing free block to the core, so a free last block means a
    // damaged chain.
    return !prev_free || g_top == 0 ? true : false;
}

size_t far_arena_size() { return g_size; }

void test_corrupt_far_heap() {
    if (!g_mem) return;
    // An empty heap first gets one block so there is a header to damage; its check word is left
    // unchanged, so good() fails on it.
    if (g_top == 0) far_alloc(16);
    Head h = get(0);
    h.size ^= 0x40;  // a link that no longer adds up
    std::memcpy(g_mem.get(), &h, sizeof h);
}

} // namespace dos
