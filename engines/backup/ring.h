// The output ring between the backup loop and the writers, and the writer
// state both writers share. The ring's memory and pointers (ring_base,
// ring_start, ring_end, put, take, keep, upper_end) belong to the buffer
// manager (engines/common/get_buf.h).
#pragma once

#include <cstdint>

// Writer state.
extern uint16_t disk_number;      // current disk (or data file), from 1
extern uint32_t bytes_on_disk;    // stream bytes on the current disk
extern uint16_t index_part;       // index files made so far
// The newest entry whose header has been appended to the stream (null
// before the first); entries after it have no disk and offset yet.
extern uint8_t* last_started_entry;

// Bytes in the ring not yet on disk.
uint32_t buffered_bytes();
// Offset in the current disk's data file at which the next appended byte
// will lie.
uint32_t stream_position();
// After a disk was closed with bytes_on_disk bytes: entries whose header
// lies beyond them move to the next disk, their offsets made relative to it.
void rebase_index();

// Largest chunk the producer appends between two writer calls: a file
// header with its path, one encoded block and a CRC.
inline constexpr uint32_t MAX_PATH_IN_HEADER = 127;
inline constexpr uint32_t MAX_CHUNK = 15 + MAX_PATH_IN_HEADER + 1 + 3336 + 4;

// Resets the writer state for a new run.
void reset_ring_state();
