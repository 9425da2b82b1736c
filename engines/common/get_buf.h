// The engines' large memory blocks, allocated once from the far arena.
#pragma once

#include "engines/common/bytes.h"

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t DIR_SLOTS = 1000;           // directory table slots
inline constexpr uint32_t TRACK_BUFFER_SIZE = 17408;
inline constexpr uint32_t INPUT_BUFFER_SIZE = 61440;
inline constexpr uint32_t RING_BLOCK_SIZE = 32768;
// The restore engine places up to 32768 bytes plus one decoded string
// (at most 8192 - 256) from ring_base, which may lie 512 bytes into the
// block.
inline constexpr uint32_t RESTORE_RING_BLOCK_SIZE = 32768 + 8192 + 512;
inline constexpr uint32_t VERIFY_BUFFER_SIZE = 17408;
inline constexpr uint32_t RING_RESERVE = 10240;
inline constexpr uint32_t INDEX_HEADER_SIZE = 32;


// Directory table: DIR_SLOTS path pointers (slot 0 the empty path, slots
// 1 and 501 null) and their 16-bit lengths.
extern uint16_t* dir_lengths;
extern char** dir_table;

extern uint8_t* track_buffer;     // usable start, on a 512-byte boundary
extern uint8_t* input_buffer;     // INPUT_BUFFER_SIZE bytes
extern uint8_t* file_list;        // 32-byte index header, then list entries
extern uint32_t file_list_size;   // bytes in the file list block
// Positions in the file list; all start right after the index header.
extern uint8_t* list_end;
extern uint8_t* dir_queue_pos;
extern uint8_t* walk_pos;
extern uint8_t* list_cursor;

extern uint8_t* verify_buffer;    // VERIFY_BUFFER_SIZE bytes, or null

// Output ring (see the ring module for its use).
extern uint8_t* ring_base;
extern uint8_t* ring_start;
extern uint8_t* ring_end;
extern uint8_t* put;
extern uint8_t* take;
extern uint8_t* keep;
extern uint8_t* upper_end;

// Start-up blocks. `ring_bytes` is the ring block's size: RING_BLOCK_SIZE for
// the backup engine, RESTORE_RING_BLOCK_SIZE for the restore engine.
void allocate_buffers(uint32_t ring_bytes = RING_BLOCK_SIZE);
// Verify buffer and the ring's memory and pointers; with `totals` the file
// list is shrunk to its length and the ring takes all memory but 1 KB.
void allocate_output_ring(int totals);
// Frees every block (the caller releases the selection tables first).
void free_buffers();
uint32_t largest_free_block();
// Size of the memory the ring pointers lie in (for tests and the writer).
uint32_t ring_memory_size();
