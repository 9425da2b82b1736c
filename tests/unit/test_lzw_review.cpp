// The code stream as another reader of our sets would read it: a decoder
// written step by step from the stream's definition (two carried bytes in
// front of each chunk, a bit position counted from them, rounding at the
// output stop) must read what lzw_encode_block writes, in chunks of any
// size, and agree with lzw_decode.
#include "engines/backup/lzw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Decoder state that lasts from one call to the next, so that a code split across chunks is read
// whole on the following call.
struct PlainDecoder {
    // Codes start at 9 bits and grow by one when next_free reaches width_limit; 256 is the clear
    // code and 257 the end code, so new entries start at 258.
    uint32_t width = 9, width_limit = 512, next_free = 258;
    // Counted from the start of the two carried bytes, so 16 is the first bit of the chunk itself.
    uint32_t bit_position = 16;
    uint8_t carried[2] = {0, 0};
    // old_code and first_byte hold the previous code and the first byte of the last string, which
    // the next dictionary entry and a not-yet-defined code both need.
    uint32_t old_code = 0;
    uint8_t first_byte = 0;
    bool after_clear = false;
    bool end_seen = false;
    // 8192 entries is every 13-bit code, the widest the decoder lets codes grow.
    uint16_t prefix[8192] = {};
    uint8_t suffix[8192] = {};

    // `chunk` has two writable bytes in front and two readable ones after
    // (a code read takes three bytes). Returns the bytes produced.
    uint32_t decode(uint8_t* chunk, uint8_t* out, uint32_t& count, bool first) {
        uint8_t* buf = chunk - 2;
        buf[0] = carried[0];
        buf[1] = carried[1];
        // Example: a 5-byte chunk gives 56 bits, the first 16 being the carried bytes.
        const uint32_t total_bits = count * 8 + 16;
        // Only the position, width and after_clear are reset here; next_free and width_limit
        // change only on a clear code.
        if (first) {
            bit_position = 16;
            width = 9;
            after_clear = false;
        }
        uint32_t produced = 0;
        // Stops once the output passes 32768 bytes, or when the next code would run past the bits
        // present: with 56 bits, position 48 and width 9, the code needs bit 57.
        while (produced <= 32768 && bit_position + width <= total_bits) {
            const uint32_t k = bit_position / 8;
            // Three little-endian bytes hold any code of up to 13 bits at a bit offset of up to 7,
            // since 7 + 13 is at most 24; that is why two readable bytes must follow the chunk.
            const uint32_t three = buf[k] | (buf[k + 1] << 8) | (buf[k + 2] << 16);
            const uint32_t code = (three >> (bit_position % 8)) & ((1u << width) - 1);
            bit_position += width;
            // The code after a clear is a literal byte; no dictionary entry is made for it.
            if (after_clear) {
                out[produced++] = static_cast<uint8_t>(code);
                old_code = first_byte = static_cast<uint8_t>(code);
                after_clear = false;
                continue;
            }
            if (code == 256) {
                width = 9;
                width_limit = 512;
                next_free = 258;
                after_clear = true;
                continue;
            }
            if (code == 257) {
                end_seen = true;
                return produced;
            }
            uint8_t stack[8192];
            uint32_t depth = 0;
            uint32_t c = code;
            // A code not yet in the table is the previous string followed by that string's first
            // byte, so that byte is pushed first and therefore comes out last.
            if (c >= next_free) {
                stack[depth++] = first_byte;
                c = old_code;
            }
            while (c > 255) {
                stack[depth++] = suffix[c];
                c = prefix[c];
            }
            first_byte = static_cast<uint8_t>(c);
            stack[depth++] = first_byte;
            while (depth)
                out[produced++] = stack[--depth];
            // The new entry is the previous string plus the first byte of the string just written.
            prefix[next_free] = static_cast<uint16_t>(old_code);
            suffix[next_free] = first_byte;
            ++next_free;
            old_code = code;
            // Example: when next_free reaches 512, width becomes 10 and the limit 1024; growth
            // stops at 13 bits.
            if (next_free >= width_limit && width != 13) {
                ++width;
                width_limit *= 2;
            }
        }
        uint32_t keep_from;   // buffer index of the first unconsumed byte
        // The bits left unread lie in the last two bytes of buf: all count bytes are consumed, and
        // the position is rebased onto them. Example: count 5 and position 45 give position 5,
        // carrying buf[5] and buf[6].
        if (bit_position >= total_bits - 16) {
            bit_position = bit_position + 16 - total_bits;
            keep_from = count + 2;
        } else {
            // Output was full earlier: the position is rounded up to a byte and count is lowered
            // to the bytes consumed. Example: position 100 gives boundary 13, count 11 and
            // position 12 in the carried bytes buf[11] and buf[12], which is still old bit 100.
            const uint32_t boundary = (bit_position + 7) / 8;
            const uint32_t rounded = boundary * 8 - bit_position;
            count = boundary - 2;
            bit_position = 16 - rounded;
            keep_from = boundary;
        }
        carried[0] = buf[keep_from - 2];
        carried[1] = buf[keep_from - 1];
        return produced;
    }
};

// Encodes data in pieces of at most `block` bytes. Each piece is marked first if it is the opening
// one and last if it reaches the end; empty data gives an empty stream.
Bytes encode(const Bytes& data, uint32_t block) {
    Bytes stream;
    bool first = true;
    for (size_t pos = 0; pos < data.size();) {
        const auto n = static_cast<uint32_t>(std::min<size_t>(block, data.size() - pos));
        Bytes out(lzw_out_room(n));
        const uint32_t got = lzw_encode_block(data.data() + pos, out.data(), n, first, pos + n == data.size());
        stream.insert(stream.end(), out.begin(), out.begin() + got);
        first = false;
        pos += n;
    }
    return stream;
}

// Feeds `stream` in chunks of `chunk` bytes, presenting again what a call
// leaves unconsumed, as a restore does.
template <typename Decode>
Bytes decode_in_chunks(const Bytes& stream, size_t chunk, Decode&& decode) {
    Bytes data;
    Bytes area(LZW_DECODE_OUT_SIZE);
    size_t pos = 0;
    bool first = true;
    int rounds = 0;
    // The round limit ends a decoder that never finishes.
    while (pos < stream.size() && ++rounds < 1000000) {
        const size_t n = std::min(chunk, stream.size() - pos);
        // Two zeroed bytes in front take the carried bytes, and two after serve the three-byte
        // read.
        Bytes buf(n + 4, 0);
        std::memcpy(buf.data() + 2, stream.data() + pos, n);
        // The decoder may lower count to the bytes it consumed; pos advances only by that, so the
        // rest is presented again.
        auto count = static_cast<uint32_t>(n);
        bool done = false;
        const uint32_t got = decode(buf.data() + 2, area.data(), count, first, done);
        first = false;
        data.insert(data.end(), area.begin(), area.begin() + got);
        // Stops before advancing, so bytes after the end code are never fed.
        if (done)
            break;
        pos += count;
    }
    return data;
}

Bytes corpus(int kind, size_t n) {
    // The seed depends on kind and size, so every case is repeatable.
    std::mt19937 rng(static_cast<uint32_t>(kind * 7919 + n));
    Bytes b(n);
    const std::string words = "backup restore index volume directory archive ";
    for (size_t i = 0; i < n; ++i) {
        switch (kind) {
        case 0: b[i] = 'x'; break;                                             // one byte repeated
        case 1: b[i] = static_cast<uint8_t>(rng()); break;                      // noise: fills the dictionary
        case 2: b[i] = static_cast<uint8_t>(words[(i * 7 + i / 13) % words.size()]); break;
        // Mostly runs that change every 50 bytes, with about a third of the bytes random.
        default: b[i] = static_cast<uint8_t>(rng() % 3 == 0 ? rng() : i / 50); break;
        }
    }
    return b;
}

} // namespace

TEST(LzwReview, PlainDecoderReadsTheEncodersStream) {
    struct Case { int kind; size_t size; uint32_t block; };
    const std::vector<Case> cases = {
        {2, 1, 2048},    {0, 2, 2048},     {2, 2048, 2048}, {2, 2049, 2048}, {0, 100000, 2048},
        {1, 20000, 2048}, {1, 70000, 1000}, {3, 50000, 777}, {2, 120000, 2048}, {0, 5000, 1},
    };
    // On the heap: the two tables take 24 KB.
    auto plain = std::make_unique<PlainDecoder>();
    for (const auto& c : cases) {
        const Bytes data = corpus(c.kind, c.size);
        const Bytes stream = encode(data, c.block);
        // Chunks of 1 to 5 bytes split nearly every code between calls; the last size feeds the
        // whole stream in one call.
        for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{64}, size_t{4000}, stream.size()}) {
            SCOPED_TRACE("kind " + std::to_string(c.kind) + " size " + std::to_string(c.size) + " chunk " +
                         std::to_string(chunk));
            const Bytes by_plain = decode_in_chunks(stream, chunk, [&](uint8_t* in, uint8_t* out, uint32_t& count,
                                                                       bool first, bool& done) {
                const uint32_t got = plain->decode(in, out, count, first);
                done = plain->end_seen;
                // Cleared so the next run does not stop at once on a stale end.
                plain->end_seen = false;
                return got;
            });
            EXPECT_TRUE(by_plain == data) << "plain decoder: " << by_plain.size() << " of " << data.size();
            const Bytes by_ours = decode_in_chunks(stream, chunk, [](uint8_t* in, uint8_t* out, uint32_t& count,
                                                                     bool first, bool& done) {
                const uint32_t got = lzw_decode(in, out, count, first);
                // lzw_decode reports its stop in lzw_stop; a malformed stream also ends the loop,
                // so the comparison below catches it.
                done = lzw_stop == LzwStop::end_code || lzw_stop == LzwStop::malformed;
                return got;
            });
            EXPECT_TRUE(by_ours == data) << "lzw_decode: " << by_ours.size() << " of " << data.size();
        }
    }
}
