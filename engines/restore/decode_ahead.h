// Decoding ahead on a second thread.
//
// After each read of a compressed file's stored bytes the restore loop
// hands the read to a worker that cuts it into the chunks the loop would
// cut (at most 4000 bytes, never past the file's stored size, shorter where
// the decoder stops at its output limit) and decodes them in order into a
// ring of output slots. The loop takes each chunk's output when it gets to
// it and writes or compares it as before, so every DOS call, screen line,
// prompt and message comes where it comes with one thread. The worker
// touches nothing but the decoder, a CRC register of its own, the read buffer (read only) and its
// slots; the machine layer and the screen stay with the loop.
//
// On only with KSX_THREADS=2 (and more than one CPU): for a large file the
// overlap needs both threads running all along, and on a shared two-core
// machine it was not reliably faster than one thread (see
// docs/restore-engine.md). Small files, where a hand-over would cost more
// than it saves, are decoded by the loop itself.
#pragma once

#include <cstdint>

// True when the worker is to be used (decided once, at the first call).
bool decode_ahead_enabled();

// Whether a file of `stored` compressed bytes goes to the worker.
bool decode_ahead_wanted(uint32_t stored);

// Starts decoding `count` bytes at `in` (the read buffer; the two bytes in
// front of it belong to the buffer), of which at most `remaining` are the
// file's; `first` starts the file, else `crc` is the file's CRC register so
// far. The previous read must be done with (every chunk taken, an empty one
// taken, or decode_ahead_drop).
void decode_ahead_start(uint8_t* in, uint32_t count, uint32_t remaining, bool first, uint32_t crc);

// The next chunk of the current read, waited for if the worker is decoding
// it: where its input began, the bytes it consumed, its output (valid until
// the next take or drop), the file's CRC register once its bytes are fed
// in, and whether the decoder found the stream malformed. The chunk taken
// before is given back. An empty chunk (`in` null) when the worker had not
// got to it: the loop decodes that chunk and the rest of the read itself,
// the decoder being where the worker left it. (Handing the rest back
// chunk by chunk was slower: the decoder's tables then move between the
// cores.)
struct DecodedChunk {
    const uint8_t* in = nullptr;
    uint32_t in_count = 0;
    const uint8_t* out = nullptr;
    uint32_t out_count = 0;
    uint32_t crc = 0;
    bool malformed = false;
};
DecodedChunk decode_ahead_take();

// Stops the current read (its chunks not taken are dropped) and waits until
// the worker has left the read buffer and the decoder.
void decode_ahead_drop();
