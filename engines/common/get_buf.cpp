/*
 * Allocates the backup engine's buffers from the far heap and ends the run through fatal_exit with
 * a distinct code for each failure. allocate_buffers takes the directory tables, an aligned track
 * buffer, the input buffer, a file list holding all but 64 KB of the largest free block with its
 * header written, and an aligned ring whose pointers all start at one position.
 * allocate_output_ring later rebuilds the ring, either inside that block or after shrinking the
 * file list and taking the largest free block. free_buffers releases everything and nulls each
 * pointer.
 */
#include "engines/common/get_buf.h"

#include <cstring>

#include "engines/common/console.h"
#include "platform/dos.h"

uint16_t* dir_lengths = nullptr;
char** dir_table = nullptr;
uint8_t* track_buffer = nullptr;
uint8_t* input_buffer = nullptr;
uint8_t* file_list = nullptr;
uint32_t file_list_size = 0;
uint8_t* list_end = nullptr;
uint8_t* dir_queue_pos = nullptr;
uint8_t* walk_pos = nullptr;
uint8_t* list_cursor = nullptr;
uint8_t* verify_buffer = nullptr;
uint8_t* ring_base = nullptr;
uint8_t* ring_start = nullptr;
uint8_t* ring_end = nullptr;
uint8_t* put = nullptr;
uint8_t* take = nullptr;
uint8_t* keep = nullptr;
uint8_t* upper_end = nullptr;

namespace {

char empty_name[1] = {0};
// Kept for freeing, since the aligned track_buffer may point past its start.
void* track_block = nullptr;     // as allocated; track_buffer is aligned in it
void* ring_memory = nullptr;     // the ring block, or the large ring
uint32_t ring_memory_bytes = 0;

void* must_alloc(size_t n, int code) {
    void* p = dos::far_alloc(n);
    if (!p)
        fatal_exit(code, "Out of memory");
    return p;
}

void release(void* p) {
    if (p)
        dos::far_free(p);
}

uint8_t* align512(void* p) {
    auto a = reinterpret_cast<uintptr_t>(p);
    // Rounds up to the next multiple of 512: 1234h becomes 1400h, and an already aligned address
    // stays put.
    return reinterpret_cast<uint8_t*>((a + 511) & ~uintptr_t{511});
}

} // namespace

uint32_t largest_free_block() {
    if (!dos::far_heap_ok())
        fatal_exit(28, "Corrupt ememory");
    size_t best = dos::far_core_left();
    size_t largest = dos::far_largest_free();
    if (largest > best)
        best = largest;
    // Sizes above 32 bits are clamped to FFFFFFFFh.
    return best > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(best);
}

void allocate_buffers(uint32_t ring_bytes) {
    dir_lengths = static_cast<uint16_t*>(must_alloc(DIR_SLOTS * sizeof(uint16_t), 26));
    std::memset(dir_lengths, 0, DIR_SLOTS * sizeof(uint16_t));
    dir_table = static_cast<char**>(must_alloc(DIR_SLOTS * sizeof(char*), 26));
    for (uint32_t i = 0; i < DIR_SLOTS; ++i)
        dir_table[i] = nullptr;
    // Slot 0 points at a static one-byte name, which free_buffers never frees; only the table
    // itself is released.
    dir_table[0] = empty_name;

    // One extra sector so the usable start can move to a sector boundary.
    track_block = must_alloc(TRACK_BUFFER_SIZE + 512, 26);
    track_buffer = align512(track_block);

    input_buffer = static_cast<uint8_t*>(must_alloc(INPUT_BUFFER_SIZE, 27));

    // The file list takes what is left but 64 KB.
    uint32_t largest = largest_free_block();
    // More than 64 KB plus the header must be free: a largest block of 100000 gives a list of
    // 34464 bytes.
    if (largest <= 65536u + INDEX_HEADER_SIZE)
        fatal_exit(29, "Out of memory");
    file_list_size = largest - 65536u;
    file_list = static_cast<uint8_t*>(dos::far_alloc(file_list_size));
    if (!file_list) {
        file_list_size = 0;
        fatal_exit(29, "Out of memory");
    }
    std::memset(file_list, 0, INDEX_HEADER_SIZE);
    dos::Version v = dos::version();
    // Header: 0100h at offset 0, the DOS version with major in the low byte at 2, the list length
    // at 4 (the header alone at first) and 0 at 8.
    put16(file_list + 0, 0x0100);
    put16(file_list + 2, static_cast<uint16_t>(v.major | v.minor << 8));
    put32(file_list + 4, INDEX_HEADER_SIZE);
    put16(file_list + 8, 0);
    list_end = dir_queue_pos = walk_pos = list_cursor = file_list + INDEX_HEADER_SIZE;

    // A ring block that cannot be had ends the run like the others.
    ring_memory = must_alloc(ring_bytes, 28);
    ring_memory_bytes = ring_bytes;
    ring_base = align512(ring_memory);
    ring_start = ring_base + RING_RESERVE;
    put = take = keep = upper_end = ring_start;
    // The end sits 512 bytes below the block's end because alignment can move the base up by 511:
    // a block at 1010h of 4000h bytes gives base 1200h and end 5000h, inside the block end 5010h.
    ring_end = ring_base + (ring_bytes - 512);
}

void allocate_output_ring(int totals) {
    uint32_t usable = RING_BLOCK_SIZE;
    // With totals 0 the ring from allocate_buffers is kept; only its pointers are reset and a
    // verify buffer is added.
    if (!totals) {
        usable = ring_memory_bytes;
        verify_buffer = static_cast<uint8_t*>(must_alloc(VERIFY_BUFFER_SIZE, 26));
    } else {
        // The header's total length, but never less than the entries
        // already in the block: a short field must not cut the list.
        uint32_t length = get32(file_list + 4);
        if (list_end > file_list) {
            auto used = static_cast<uint32_t>(list_end - file_list);
            if (used > length)
                length = used;
        }
        // A size of 200000 and a length of 5000 shrink the list to 5256; the resize is tried only
        // when that is smaller.
        uint32_t shrunk = length > file_list_size ? file_list_size : length + 256;
        if (shrunk < file_list_size && dos::far_resize(file_list, shrunk))
            file_list_size = shrunk;
        // The old ring is freed before the verify buffer and the size query, so its space counts
        // toward the new ring.
        release(ring_memory);
        ring_memory = nullptr;
        ring_memory_bytes = 0;
        verify_buffer = static_cast<uint8_t*>(must_alloc(VERIFY_BUFFER_SIZE, 26));
        uint32_t largest = largest_free_block();
        // At least 33792 bytes must be free; 1 KB of it is left unallocated.
        if (largest < 1024u + 32768u)
            fatal_exit(28, "Out of memory");
        usable = largest - 1024u;
        ring_memory = must_alloc(usable, 28);
        ring_memory_bytes = usable;
    }
    ring_base = align512(ring_memory);
    ring_start = ring_base + RING_RESERVE;
    put = take = keep = upper_end = ring_start;
    ring_end = ring_base + (usable - 512);
}

uint32_t ring_memory_size() {
    return ring_memory_bytes;
}

void free_buffers() {
    release(dir_lengths);
    dir_lengths = nullptr;
    release(dir_table);
    dir_table = nullptr;
    release(track_block);
    track_block = nullptr;
    track_buffer = nullptr;
    release(input_buffer);
    input_buffer = nullptr;
    release(file_list);
    file_list = nullptr;
    file_list_size = 0;
    list_end = dir_queue_pos = walk_pos = list_cursor = nullptr;
    release(ring_memory);
    ring_memory = nullptr;
    ring_memory_bytes = 0;
    // Every pointer is nulled, so a second call frees nothing.
    if (verify_buffer) {
        dos::far_free(verify_buffer);
        verify_buffer = nullptr;
    }
    ring_base = ring_start = ring_end = put = take = keep = upper_end = nullptr;
}
