// Compressing ahead on a second thread.
//
// After each fill of the input buffer the driver hands the buffer's blocks
// (the same cut it makes itself: at most 2048 bytes, never across a file)
// to a worker that encodes them in order, while the driver's single flow
// goes on with headers, the CRC, the ring and the drive writes of the
// blocks already done. The driver takes each block's output when it gets
// to it, so the set, the screens and the order of events are those of the
// one-thread run. The worker touches nothing but the encoder, the input
// buffer (read only) and its own output area; the machine layer, the file
// list and the screen stay with the driver.
//
// On only with KSX_THREADS=2 (and when something is compressed): measured
// on a shared two-core machine it was no faster than one thread, since the
// driver waits for each block while the reading of the next fill cannot
// start before this one is written (see docs/backup-engine.md).
#pragma once

#include <cstdint>
#include <vector>

// One block of the fill: bytes at input_buffer + offset, encoded or not.
struct AheadBlock {
    uint32_t offset = 0;
    uint32_t len = 0;
    bool first = false;      // the file's first block
    bool last = false;       // its last
    bool compress = false;   // the file is one to compress
};

// True when the worker runs (decided once, at the first call).
bool pack_ahead_enabled();

// Starts encoding the fill's blocks (the previous fill's must all have been
// taken).
void pack_ahead_start(std::vector<AheadBlock> blocks);

// Block `index` of the current fill, waited for: its method (false once a
// file is stored as it is) and its output bytes, valid until the next
// pack_ahead_start.
struct AheadResult {
    bool compressed = false;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    uint32_t crc = 0;   // the file's CRC register once these bytes are fed in
};
AheadResult pack_ahead_take(uint32_t index);
