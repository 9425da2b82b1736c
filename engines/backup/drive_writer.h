// The writer for a DOS-drive target (media size 0): the stream goes into
// data files SETNAME._01, _02, ... in the target directory, one per medium,
// and the index into SETNAME.BK1 (and .BK2 ... when it does not fit).
#pragma once

#include <cstdint>

// Data is written once this many bytes are buffered: 32768, or less when
// the ring is smaller (see drive_write_threshold).
inline constexpr uint32_t DRIVE_WRITE_MINIMUM = 32768;
// The threshold the ring can hold: after a write the producer may append
// one more chunk before the next writer call, so the threshold leaves room
// for that chunk between ring_start and ring_end.
uint32_t drive_write_threshold();

// Creates the data file of the current disk (with the /D question).
void open_drive_data_file();
// Writes the buffered data when at least `minimum` bytes are buffered.
void drive_write_step(uint32_t minimum);
// Writes the rest of the stream and the index files.
void finish_drive_backup();
// Resets the writer (closes nothing; for a new run in tests).
void reset_drive_writer();
