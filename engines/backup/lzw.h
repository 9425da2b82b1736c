// Variable-width LZW code of the backup set (method 1).
//
// Stream: codes of 9 to 13 bits, least significant bit first; 256 CLEAR,
// 257 END, 258 and up dictionary strings. Every file's stream starts with
// CLEAR at 9 bits and ends with END, padded with zero bits to a byte.
//
// Both sides keep process-wide state between calls of one file: the encoder
// (one per thread, see lzw_use_second_encoder) across the 2048-byte blocks
// of the backup engine, the decoder (two, see lzw_use_second_decoder) across the
// chunks in which the restore engine reads stored bytes off its disks.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint16_t LZW_CLEAR = 256;
inline constexpr uint16_t LZW_END = 257;
inline constexpr uint16_t LZW_FIRST_FREE = 258;
inline constexpr unsigned LZW_MAX_BITS = 13;
inline constexpr unsigned LZW_TABLE_SIZE = 1u << LZW_MAX_BITS;   // 8192 codes

// Largest block the encoder takes, and the output room one block may need:
// (n + 3) codes of 13 bits, 7 carried bits and two scratch bytes.
inline constexpr uint32_t LZW_MAX_BLOCK = 2048;
inline constexpr uint32_t lzw_out_room(uint32_t n) { return ((n + 3) * 13 + 7 + 7) / 8 + 2; }
inline constexpr uint32_t LZW_BLOCK_OUT_SIZE = lzw_out_room(LZW_MAX_BLOCK);   // 3336

// The decoder stops once it has produced more than this many bytes in one
// call; its output area must hold that plus the longest string, and it may
// use all of LZW_DECODE_OUT_SIZE as scratch.
inline constexpr uint32_t LZW_OUTPUT_STOP = 32768;
inline constexpr uint32_t LZW_DECODE_OUT_SIZE = LZW_OUTPUT_STOP + LZW_TABLE_SIZE;

// Encodes n (1..2048) bytes of a file. `first` starts a new file (resets the
// dictionary and emits CLEAR), `last` ends it (emits the pending string and
// END, pads the last byte). Returns the number of output bytes that are final:
// for a block that is not the last, the partly filled byte is carried into
// the next call, which starts its output with it (so a block may return 0).
// `out` must have room for lzw_out_room(n) bytes; up to two bytes past the
// returned length may be written as scratch.
uint32_t lzw_encode_block(const uint8_t* in, uint8_t* out, uint32_t n, bool first, bool last);

// The calling thread encodes from here on with a second encoder of its own
// (the backup engine's second thread), so that two files can be encoded at
// once. Each thread's files carry their state only in its own encoder.
void lzw_use_second_encoder();

// Why the calling thread's last lzw_decode call returned.
enum class LzwStop : uint8_t {
    chunk_end,     // the chunk is used up; more input is wanted
    output_limit,  // over LZW_OUTPUT_STOP bytes produced; `count` was lowered
    end_code,      // END met: the file's stream is complete
    malformed,     // not a stream this encoder writes; nothing more is decoded
};
extern thread_local LzwStop lzw_stop;

// Decodes one chunk of a file's stored bytes. `in` points at the chunk (the
// two bytes in front of it must be writable; this decoder keeps its carried
// bits itself and leaves them alone). `count` is in-out: on entry the chunk's
// length; lowered to the bytes consumed when the output limit stops the call
// (the caller presents the rest again), otherwise left as it was. `first`
// starts a new file. Returns the bytes written to `out`, which must have room
// for LZW_DECODE_OUT_SIZE bytes. After END or a malformed code every further
// call for the same file returns 0 with the same lzw_stop.
//
// A stream may end without END being found: the decoder defines one entry
// after the last data code that the encoder never did, so it may read END
// one bit wider than it was written, or, when END ended on a byte boundary,
// not at all. Callers judge a file by its size and CRC, not by END.
uint32_t lzw_decode(uint8_t* in, uint8_t* out, uint32_t& count, bool first);

// The calling thread decodes from here on with the second decoder (`on`)
// or the first: the restore engine's second thread decodes whole small
// files with the second while the loop decodes others with the first, and
// the chunks of a large file with the first, whose state the loop takes
// over where the worker left it.
void lzw_use_second_decoder(bool on);
