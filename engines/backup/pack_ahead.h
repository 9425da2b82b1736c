// Compressing ahead on a second thread.
//
// While the driver fills the input buffer, each block it will cut from the
// fill (at most 2048 bytes, never across a file) is handed to a worker as
// soon as its bytes are in the buffer and its cut is certain, so the worker
// encodes the files already read while the next ones are opened and read.
// A fill that came in one read (a large file) has nothing to overlap with
// and is encoded by the driver itself.
// The worker takes whole files of the fill (those that begin and end in
// it), in order, and encodes them with an encoder of its own into an
// output area of its own; the driver encodes the files it gets to before
// the worker does, and those that go on from or into another fill. The
// driver's single flow takes each block's output when it gets to it, so
// the set, the screens and the order of events are those of the one-thread
// run. The worker touches nothing but its encoder, a CRC register of its
// own, the input buffer (read only, bytes already read) and its output
// area; the machine layer, the file list and the screen stay with the
// driver.
//
// On only with KSX_THREADS=2 (and more than one CPU), and only when
// something is compressed. Whatever the worker has not claimed when the
// driver gets to it, the driver encodes itself, so a worker without a core
// costs little (see docs/backup-engine.md).
#pragma once

#include <cstdint>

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

// A new fill begins (every block of the one before has been taken).
void pack_ahead_begin();

// Drops the blocks added, none of them published, and ends the fill: the
// driver encodes this fill itself.
void pack_ahead_discard();

// Appends the fill's next block; the worker sees it once published.
void pack_ahead_add(const AheadBlock& block);

// Lets the worker have the files whose blocks are all added so far;
// `closed` once the fill's last block is added.
void pack_ahead_publish(bool closed);

// The blocks added to this fill so far, and one of them.
uint32_t pack_ahead_count();
const AheadBlock& pack_ahead_block(uint32_t index);

// Block `index` of the current fill, waited for if the worker is encoding
// its file: its method (false once a file is stored as it is), its output
// bytes, valid until the next pack_ahead_begin, and the file's CRC register
// once they are fed in. Not `encoded` when its file is the driver's (the
// worker had not got to it, or the file goes on from or into another
// fill): the driver encodes it as with one thread.
struct AheadResult {
    bool encoded = false;
    bool compressed = false;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    uint32_t crc = 0;
};
AheadResult pack_ahead_take(uint32_t index);
