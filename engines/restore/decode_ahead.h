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
// Small files go to the worker a batch at a time instead: the files whose
// stored bytes the loop has already read ahead are published at once, and
// the worker decodes them whole, in order, with a decoder of its own, while
// the loop creates and writes the files before them. The loop takes each
// file's output when it gets to it, or decodes the file itself when the
// worker has not claimed it yet.
//
// On wherever the process may use two CPUs (KSX_THREADS=1 turns it off);
// large files go chunk by chunk only with KSX_THREADS=2, which was not
// faster. See docs/restore-engine.md for the figures.
#pragma once

#include <cstdint>

// True when the worker is to be used (decided once, at the first call).
bool decode_ahead_enabled();

// Whether a file of `stored` compressed bytes goes to the worker chunk by
// chunk (only with KSX_THREADS=2).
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

// ---------------------------------------------------------------------------
// Whole small files, a batch at a time

// Files and output bytes one batch may hold: the extra memory is the
// output area (the sizes' sum plus the decoder's output area) and a table
// of chunks.
inline constexpr uint32_t AHEAD_FILES = 128;
inline constexpr uint32_t AHEAD_FILE_OUT = 256 * 1024;

// Whether a compressed file of `size` bytes may go into a batch (with the
// worker enabled).
bool decode_files_wanted(uint32_t size);

// Drops the batch before (waiting until the worker has left it) and starts
// a new one.
void decode_files_begin();

// Adds a file whose `stored` bytes lie at `in` (read only, and left alone by
// the loop until the batch is dropped). False when the batch is full.
bool decode_files_add(const uint8_t* in, uint32_t stored, uint32_t size);

// Hands the files added since decode_files_begin to the worker.
void decode_files_publish();

// One chunk of a file as the loop cuts it: the stored bytes it consumed,
// what the decoder gave, how much of that the loop keeps (never past the
// file's size), and whether the decoder found the stream malformed.
struct FileChunk {
    uint32_t in_count = 0;
    uint32_t out_count = 0;
    uint32_t kept = 0;
    bool malformed = false;
};

// A file of the batch: with `decoded` false the loop decodes it itself
// (the worker had not claimed it, or gave it up); else its chunks, their
// kept bytes one after the other at `out`, and the CRC register after all
// its stored bytes (from CRC_START). Valid until the batch is dropped.
struct DecodedFile {
    bool decoded = false;
    const FileChunk* chunks = nullptr;
    uint32_t chunk_count = 0;
    const uint8_t* out = nullptr;
    uint32_t crc = 0;
};

// File `index` of the batch, waited for if the worker is decoding it. Files
// are taken in increasing order; those passed over are claimed so the
// worker leaves them.
DecodedFile decode_files_take(uint32_t index);

// Stops the batch and waits until the worker has left its files.
void decode_files_drop();
