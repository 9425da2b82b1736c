// LZW code stream: exact bits for small cases, agreement with the plain
// tree encoder, round trips through the resumable decoder in chunks of
// every size, and malformed streams.
#include "engines/backup/lzw.h"
#include "bench/lzw_tree_ref.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Encodes a file the way the backup engine does: blocks of at most 2048
// bytes, the stored bytes being the concatenation of the returns.
Bytes encode(const Bytes& data, uint32_t block = 2048) {
    Bytes stream;
    size_t pos = 0;
    // The first flag is true only for the first block of a file, and the last flag is set on the
    // block that reaches the end of the data. Empty data runs no block at all and gives an empty
    // stream, with no CLEAR or END.
    bool first = true;
    while (pos < data.size()) {
        // Each block is the smaller of the block size and what is left. For example, 5000 bytes at
        // 2048 give blocks of 2048, 2048 and 904, and only the third has last set.
        const auto n = static_cast<uint32_t>(std::min<size_t>(block, data.size() - pos));
        const bool last = pos + n == data.size();
        // Exactly the room the encoder asks for: a write past it is caught.
        std::vector<uint8_t> out(lzw_out_room(n));
        const uint32_t got = lzw_encode_block(data.data() + pos, out.data(), n, first, last);
        // The encoder may return fewer bytes than the room it asked for, never more. Only the
        // first got bytes are appended, so codes that end partway through a block's last byte must
        // be carried into the next call by the encoder itself.
        EXPECT_LE(got, lzw_out_room(n));
        stream.insert(stream.end(), out.begin(), out.begin() + got);
        first = false;
        pos += n;
    }
    return stream;
}

// Holds the reference encoder's output for one file, plus two facts about its state after the last
// block. The end-of-stream tests use these facts to pick inputs whose END falls at a chosen width
// and bit position.
struct RefRun {
    Bytes stream;
    uint32_t end_bits = 0;        // stream bits up to the end of END
    bool width_steps_at_end = false;
};

// Splits the data into blocks exactly as encode does, but feeds them to a TreeEncoder built fresh
// for each call. Its result therefore depends only on this file and never on any file encoded
// before it.
RefRun encode_ref(const Bytes& data, uint32_t block = 2048) {
    auto enc = std::make_unique<ksxref::TreeEncoder>();
    RefRun r;
    std::vector<uint8_t> out(LZW_BLOCK_OUT_SIZE);
    size_t pos = 0;
    bool first = true;
    while (pos < data.size()) {
        const auto n = static_cast<uint32_t>(std::min<size_t>(block, data.size() - pos));
        const bool last = pos + n == data.size();
        const uint32_t got = enc->encode_block(data.data() + pos, out.data(), n, first, last);
        r.stream.insert(r.stream.end(), out.begin(), out.begin() + got);
        // Only the state after the final block is kept. By then END has been written, so the bit
        // position and the dictionary counters describe the whole file.
        if (last) {
            r.end_bits = enc->bit_position;
            // The decoder defines one entry after the last data code; it
            // widens when that entry reaches the limit.
            r.width_steps_at_end = enc->width < 13 && enc->next_code >= enc->width_limit;
        }
        first = false;
        pos += n;
    }
    return r;
}

// Gathers what decode saw: all output bytes in order, the stop reason of the last call, and how
// many calls stopped because of the output limit.
struct Decoded {
    Bytes data;
    LzwStop stop = LzwStop::chunk_end;
    int output_limit_stops = 0;
};

// Decodes a stream fed in chunks of `chunk` bytes, each in a buffer with
// exactly two spare bytes in front, re-presenting what the decoder hands
// back after an output-limit stop.
Decoded decode(const Bytes& stream, size_t chunk) {
    Decoded d;
    std::vector<uint8_t> out(LZW_DECODE_OUT_SIZE);
    size_t pos = 0;
    bool first = true;
    int guard = 0;
    // The loop runs at least once, even for an empty stream, so the decoder always receives a call
    // with first set. With a non-empty stream, n reaches zero only when the stream is empty,
    // because a consumed stream ends the loop through its condition.
    while (pos < stream.size() || first) {
        const size_t n = std::min(chunk, stream.size() - pos);
        // A new buffer is built on every call, so bytes handed back after an output-limit stop are
        // copied again rather than left in place. Only the two bytes in front of the data belong
        // to the vector.
        std::vector<uint8_t> buf(n + 2);
        if (n)
            std::memcpy(buf.data() + 2, stream.data() + pos, n);
        // count works in both directions. It goes in as the number of bytes offered and comes back
        // as the number consumed, and pos advances by the returned value.
        auto count = static_cast<uint32_t>(n);
        const uint32_t got = lzw_decode(buf.data() + 2, out.data(), count, first);
        first = false;
        EXPECT_LE(got, LZW_DECODE_OUT_SIZE);
        d.data.insert(d.data.end(), out.begin(), out.begin() + got);
        d.stop = lzw_stop;
        // After an output-limit stop the decoder must have produced more than LZW_OUTPUT_STOP
        // bytes and consumed between one byte and the whole chunk. The rest of the chunk is
        // offered again on the next pass. Any other stop must have consumed the whole chunk.
        if (lzw_stop == LzwStop::output_limit) {
            ++d.output_limit_stops;
            EXPECT_GT(got, LZW_OUTPUT_STOP);
            EXPECT_GE(count, 1u);
            EXPECT_LE(count, n);
        } else {
            EXPECT_EQ(count, n);
        }
        pos += count;
        // END and a malformed stream both end the file. After a chunk_end stop the loop simply
        // feeds the next chunk.
        if (lzw_stop == LzwStop::end_code || lzw_stop == LzwStop::malformed)
            break;
        if (++guard > 10'000'000)
            ADD_FAILURE() << "decoder makes no progress";
        // Reached only for an empty stream. Its single call offered nothing, and there is nothing
        // more to offer.
        if (n == 0)
            break;
    }
    return d;
}

// Builds deterministic, repetitive text for a given seed. Each step picks one of the 16 words and
// sometimes puts a digit before it. The result is then cut to exactly n bytes, so a word may be
// split at the end.
Bytes text_data(size_t n, uint32_t seed) {
    static const char* words[] = {"backup ", "restore ", "disk ", "the ", "file ", "index ",
                                  "of ", "and ", "set ", "drive ", "copy ", "\r\n", "data ",
                                  "compress ", "KESTRIX ", "floppy "};
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        const char* w = words[rng() % 16];
        if (rng() % 7 == 0) {
            b.push_back(static_cast<uint8_t>('0' + rng() % 10));
        }
        b.insert(b.end(), w, w + std::strlen(w));
    }
    b.resize(n);
    return b;
}

// Gives uniformly random bytes for a seed. Pairs seldom repeat, so nearly every input byte becomes
// its own code.
Bytes noise_data(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

// Lists the codes of a stream by the decoder's width rule alone.
struct CodeAt { uint32_t code, width, bit; };
std::vector<CodeAt> list_codes(const Bytes& s) {
    std::vector<CodeAt> codes;
    uint64_t bit = 0;
    const uint64_t total = s.size() * 8;
    // The first code after a CLEAR defines no entry. Each later data code adds one entry, and the
    // width grows when next reaches the limit. For example, 254 data codes after that first one
    // take next from 258 to 512, so the following code is read at 10 bits.
    uint32_t width = 9, next = 258, limit = 512;
    bool after_clear = false;
    // Stops once fewer than width bits remain, so zero padding after the last code is never listed
    // as a code.
    while (bit + width <= total) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < width; ++i)
            v |= ((s[(bit + i) / 8] >> ((bit + i) % 8)) & 1u) << i;
        codes.push_back({v, width, static_cast<uint32_t>(bit)});
        bit += width;
        // END ends the listing, so any bytes after it are ignored.
        if (v == 256) {
            width = 9; next = 258; limit = 512; after_clear = true;
        } else if (v == 257) {
            break;
        } else if (after_clear) {
            after_clear = false;
        } else {
            ++next;
            // Once the width is 13, next keeps counting but the width stays at 13.
            if (next >= limit && width < 13) { ++width; limit *= 2; }
        }
    }
    return codes;
}

// Writes codes at the widths the decoder expects; for malformed streams.
struct StreamBuilder {
    Bytes bytes;
    uint64_t bit = 0;
    uint32_t width = 9, next = 258, limit = 512;
    bool after_clear = false;
    // Writes w bits least significant first and appends a zero byte whenever a bit falls past the
    // end. The last byte is therefore padded with zero bits.
    void put(uint32_t code, uint32_t w) {
        for (uint32_t i = 0; i < w; ++i, ++bit) {
            if (bit / 8 >= bytes.size())
                bytes.push_back(0);
            if ((code >> i) & 1u)
                bytes[bit / 8] = static_cast<uint8_t>(bytes[bit / 8] | (1u << (bit % 8)));
        }
    }
    // Writes c at the current width, then moves the state on. Unlike list_codes, it keeps going
    // after 257, so codes can still be added after END. It returns the builder so calls can be
    // chained.
    StreamBuilder& code(uint32_t c) {
        put(c, width);
        if (c == 256) {
            width = 9; next = 258; limit = 512; after_clear = true;
        } else if (after_clear) {
            after_clear = false;
        } else if (c != 257) {
            ++next;
            if (next >= limit && width < 13) { ++width; limit *= 2; }
        }
        return *this;
    }
};

} // namespace

TEST(Lzw, OneByteFileIsFourBytes) {
    const Bytes one{0x41};
    const Bytes s = encode(one);
    // CLEAR, 41h, END at 9 bits each, least significant bit first, padded.
    const uint32_t v = 256u | (0x41u << 9) | (257u << 18);
    // The three 9-bit codes take 27 bits. That rounds up to 4 bytes, with the top 5 bits of the
    // last byte left zero.
    EXPECT_EQ(s, (Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)}));
    const Decoded d = decode(s, 4);
    EXPECT_EQ(d.data, one);
    EXPECT_EQ(d.stop, LzwStop::end_code);
}

TEST(Lzw, TwoEqualBytes) {
    // CLEAR, 'a', 'a' (defines 258), END: the last code is a literal.
    const Bytes s = encode(Bytes{'a', 'a'});
    const auto codes = list_codes(s);
    ASSERT_EQ(codes.size(), 4u);
    EXPECT_EQ(codes[0].code, 256u);
    EXPECT_EQ(codes[1].code, 'a');
    EXPECT_EQ(codes[2].code, 'a');
    EXPECT_EQ(codes[3].code, 257u);
    // Four codes of 9 bits each make 36 bits, which rounds up to 5 bytes. It is 5 bytes and not 4
    // because END is still written at 9 bits.
    EXPECT_EQ(s.size(), 5u);   // 36 bits
}

TEST(Lzw, RepeatedByteUsesTheStringBeingDefined) {
    // aaaa...: codes a, 258, 259, ... each one the string being defined.
    const Bytes s = encode(Bytes(10, 'a'));
    const auto codes = list_codes(s);
    ASSERT_GE(codes.size(), 5u);
    EXPECT_EQ(codes[1].code, 'a');
    EXPECT_EQ(codes[2].code, 258u);
    EXPECT_EQ(codes[3].code, 259u);
    // Feeding one byte per call splits every code across calls, including the codes that refer to
    // the entry still being defined.
    EXPECT_EQ(decode(s, 1).data, Bytes(10, 'a'));
}

struct RoundTripCase {
    const char* name;
    Bytes data;
};

// The parameter is an index into round_trip_cases(), which is rebuilt for each test instance.
class LzwRoundTrip : public ::testing::TestWithParam<int> {};

// The sizes sit on both sides of the 2048-byte block. The data ranges from long runs that make
// very long strings, to noise that makes short ones, to large text that fills the dictionary.
static std::vector<RoundTripCase> round_trip_cases() {
    std::vector<RoundTripCase> v;
    v.push_back({"one", Bytes{7}});
    v.push_back({"two", Bytes{0, 255}});
    v.push_back({"2047 text", text_data(2047, 1)});
    v.push_back({"2048 text", text_data(2048, 2)});
    v.push_back({"2049 text", text_data(2049, 3)});
    v.push_back({"2049 random", noise_data(2049, 4)});
    v.push_back({"4097 random", noise_data(4097, 5)});
    v.push_back({"run 100000", Bytes(100000, 0xE5)});
    v.push_back({"zeros 70000", Bytes(70000, 0)});
    Bytes all;
    for (int r = 0; r < 40; ++r)
        for (int c = 0; c < 256; ++c)
            all.push_back(static_cast<uint8_t>(c));
    v.push_back({"all byte values", all});
    v.push_back({"text 200000", text_data(200000, 6)});
    v.push_back({"random 60000", noise_data(60000, 7)});
    Bytes mixed = text_data(30000, 8);
    const Bytes r = noise_data(30000, 9);
    mixed.insert(mixed.end(), r.begin(), r.end());
    mixed.insert(mixed.end(), 20000, 'x');
    v.push_back({"mixed", mixed});
    return v;
}

TEST_P(LzwRoundTrip, MatchesTreeEncoderAndDecodes) {
    const auto c = round_trip_cases()[static_cast<size_t>(GetParam())];
    SCOPED_TRACE(c.name);
    const Bytes s = encode(c.data);
    const RefRun ref = encode_ref(c.data);
    ASSERT_EQ(s.size(), ref.stream.size());
    EXPECT_TRUE(s == ref.stream) << "stream differs from the tree encoder";
    // A chunk of 4000 splits the stream across calls. A chunk of 1 << 30 is cut down to the stream
    // size, so the whole stream goes in one call.
    for (size_t chunk : {size_t{4000}, size_t{1} << 30}) {
        const Decoded d = decode(s, chunk);
        EXPECT_NE(d.stop, LzwStop::malformed);
        ASSERT_EQ(d.data.size(), c.data.size());
        EXPECT_TRUE(d.data == c.data);
    }
    // Odd block lengths give the same stream: blocks are invisible in it.
    if (c.data.size() > 1) {
        EXPECT_TRUE(encode(c.data, 777) == s);
        // The check with 1-byte blocks only has force for data of at most 5000 bytes. For larger
        // data the condition passes either way.
        EXPECT_TRUE(encode(c.data, 1) == s || c.data.size() > 5000);
    }
}

// The range must match the 13 entries pushed in round_trip_cases.
INSTANTIATE_TEST_SUITE_P(Cases, LzwRoundTrip, ::testing::Range(0, 13));

TEST(Lzw, SmallBlocksGiveTheSameStream) {
    const Bytes data = text_data(3000, 11);
    EXPECT_TRUE(encode(data, 1) == encode(data));
    EXPECT_TRUE(encode(data, 3) == encode(data));
}

// 200000 bytes of text fill the dictionary, so the encoder must write CLEAR in the middle of the
// stream. That CLEAR is read at 13 bits, and the literal after it is read at 9.
TEST(Lzw, FullDictionaryClearsAtThirteenBits) {
    const Bytes data = text_data(200000, 6);
    const Bytes s = encode(data);
    const auto codes = list_codes(s);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front().code, 256u);
    EXPECT_EQ(codes.back().code, 257u);
    int mid_clears = 0;
    // The first and last codes are skipped, which leaves the opening CLEAR and END out of the
    // count.
    for (size_t i = 1; i + 1 < codes.size(); ++i) {
        if (codes[i].code != 256)
            continue;
        ++mid_clears;
        EXPECT_EQ(codes[i].width, 13u);
        EXPECT_LT(codes[i + 1].code, 256u) << "a literal follows CLEAR";
        EXPECT_EQ(codes[i + 1].width, 9u);
    }
    EXPECT_GE(mid_clears, 1);
    // Every width from 9 to 13 is used.
    for (uint32_t w = 9; w <= 13; ++w)
        EXPECT_TRUE(std::any_of(codes.begin(), codes.end(), [w](const CodeAt& c) { return c.width == w; }));
}

TEST(Lzw, EndAfterAWidthStepInsideAByte) {
    // The last data code makes the decoder widen: END is read one bit wider
    // than written, the padding bit keeping it 257.
    bool seen = false;
    // Searches seeds and lengths for a stream whose last data code widens the decoder. Lengths
    // around 254 bytes of noise bring next near the first step, 512, because each random byte
    // yields nearly one code.
    for (uint32_t seed = 0; seed < 400 && !seen; ++seed) {
        for (size_t len = 250; len < 262 && !seen; ++len) {
            const Bytes data = noise_data(len, seed);
            const RefRun ref = encode_ref(data);
            if (!ref.width_steps_at_end)
                continue;
            // END must not end on a byte boundary, so that a padding bit exists for the wider
            // read.
            ASSERT_NE(ref.end_bits % 8, 0u);
            const Bytes s = encode(data);
            ASSERT_TRUE(s == ref.stream);
            // Chunks of 1 to 3 bytes split the final code and END across calls.
            for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{4000}}) {
                const Decoded d = decode(s, chunk);
                EXPECT_TRUE(d.data == data) << "len " << len << " chunk " << chunk;
                EXPECT_EQ(d.stop, LzwStop::end_code);
            }
            seen = true;
        }
    }
    EXPECT_TRUE(seen);
}

TEST(Lzw, EndOnAByteBoundaryAfterAWidthStep) {
    // Bit counts are fixed by the width rule: END ends on a byte boundary
    // right after a width step only when the step to 13 bits ends a stream
    // after one full dictionary. Find the length that stops there.
    const Bytes noise = noise_data(40000, 77);
    // Encodes the first len bytes of the noise in 2048-byte blocks and reports the number of
    // mid-stream clears and the next code. Both counts never fall as len grows, so pairs compared
    // in order can be searched by bisection.
    auto state = [&](size_t len) {
        const Bytes data(noise.begin(), noise.begin() + static_cast<long>(len));
        auto enc = std::make_unique<ksxref::TreeEncoder>();
        std::vector<uint8_t> out(LZW_BLOCK_OUT_SIZE);
        for (size_t pos = 0; pos < len; pos += 2048) {
            const auto n = static_cast<uint32_t>(std::min<size_t>(2048, len - pos));
            enc->encode_block(data.data() + pos, out.data(), n, pos == 0, pos + n == len);
        }
        return std::make_pair(enc->mid_clears, static_cast<uint32_t>(enc->next_code));
    };
    size_t lo = 1, hi = noise.size();
    // The target means one full dictionary has been cleared and the next code has just reached
    // 4096, the step to 13 bits.
    const auto target = std::make_pair(1u, 4096u);
    ASSERT_GE(state(hi), target);
    // Lower-bound bisection finds the shortest length whose state is at least the target. The
    // equality check after it confirms that some length lands on the target exactly.
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (state(mid) < target)
            lo = mid + 1;
        else
            hi = mid;
    }
    ASSERT_EQ(state(lo), target);
    const Bytes data(noise.begin(), noise.begin() + static_cast<long>(lo));
    const RefRun ref = encode_ref(data);
    ASSERT_TRUE(ref.width_steps_at_end);
    ASSERT_EQ(ref.end_bits % 8, 0u);
    const Bytes s = encode(data);
    ASSERT_TRUE(s == ref.stream);
    // The last chunk size feeds the whole stream in one call. All the data must still come out,
    // even though no END is decoded.
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{4000}, s.size()}) {
        const Decoded d = decode(s, chunk);
        EXPECT_TRUE(d.data == data) << "chunk " << chunk;
        EXPECT_EQ(d.stop, LzwStop::chunk_end) << "END lies one bit past the stream";
    }
}

TEST(Lzw, EveryChunkSizeGivesTheSameOutput) {
    Bytes data = text_data(12000, 21);
    data.insert(data.end(), 3000, 'z');
    const Bytes r = noise_data(4000, 22);
    data.insert(data.end(), r.begin(), r.end());
    const Bytes s = encode(data);
    // Chunk sizes from 1 to 300 place chunk edges at every offset within the codes of the text,
    // the run and the noise.
    for (size_t chunk = 1; chunk <= 300; ++chunk) {
        const Decoded d = decode(s, chunk);
        ASSERT_TRUE(d.data == data) << "chunk " << chunk;
        ASSERT_NE(d.stop, LzwStop::malformed);
    }
}

TEST(Lzw, ChunkBoundariesAroundAMidStreamClear) {
    const Bytes data = text_data(120000, 31);
    const Bytes s = encode(data);
    const auto codes = list_codes(s);
    const Decoded whole = decode(s, s.size());
    ASSERT_TRUE(whole.data == data);
    int clears = 0;
    for (size_t i = 1; i + 1 < codes.size() && clears < 2; ++i) {
        if (codes[i].code != 256)
            continue;
        ++clears;
        // This is the byte holding the first bit of the CLEAR. The cuts range from 3 bytes before
        // it to 4 bytes after it.
        const size_t at = codes[i].bit / 8;
        // Split the stream in three around the CLEAR's bytes.
        for (size_t cut = at - 3; cut <= at + 4; ++cut) {
            std::vector<uint8_t> out(LZW_DECODE_OUT_SIZE);
            Bytes got;
            size_t pos = 0;
            bool first = true;
            // The single-byte middle part forces the bytes around the CLEAR to be split across
            // separate calls.
            for (size_t part : {cut, size_t{1}, s.size() - cut - 1}) {
                size_t left = part;
                // Each part is offered again until it is consumed, since an output-limit stop
                // leaves part of it unread.
                while (left > 0) {
                    std::vector<uint8_t> buf(left + 2);
                    std::memcpy(buf.data() + 2, s.data() + pos, left);
                    auto count = static_cast<uint32_t>(left);
                    const uint32_t n = lzw_decode(buf.data() + 2, out.data(), count, first);
                    first = false;
                    got.insert(got.end(), out.begin(), out.begin() + n);
                    pos += count;
                    left -= count;
                    ASSERT_NE(lzw_stop, LzwStop::malformed);
                    if (lzw_stop == LzwStop::end_code)
                        left = 0;
                }
            }
            EXPECT_TRUE(got == data) << "cut at byte " << cut;
        }
    }
    // 120000 bytes of this text must fill the dictionary at least twice.
    EXPECT_EQ(clears, 2);
}

TEST(Lzw, OutputLimitLowersTheCount) {
    // A run of one byte value gives codes for ever longer strings. A few input bytes then expand
    // past LZW_OUTPUT_STOP, so one call stops before consuming its whole input.
    const Bytes data(200000, 'q');
    const Bytes s = encode(data);
    std::vector<uint8_t> buf(s.size() + 2);
    std::memcpy(buf.data() + 2, s.data(), s.size());
    std::vector<uint8_t> out(LZW_DECODE_OUT_SIZE);
    auto count = static_cast<uint32_t>(s.size());
    const uint32_t n = lzw_decode(buf.data() + 2, out.data(), count, true);
    EXPECT_EQ(lzw_stop, LzwStop::output_limit);
    EXPECT_GT(n, LZW_OUTPUT_STOP);
    EXPECT_LE(n, LZW_DECODE_OUT_SIZE);
    EXPECT_GT(count, 0u);
    EXPECT_LT(count, s.size());
    const Decoded d = decode(s, s.size());
    // Even fed as a single chunk, the whole run needs at least five output-limit stops.
    EXPECT_GE(d.output_limit_stops, 5);
    EXPECT_TRUE(d.data == data);
    EXPECT_EQ(d.stop, LzwStop::end_code);
}

TEST(Lzw, NewFileAfterEndStartsAfresh) {
    const Bytes a = text_data(5000, 41), b = noise_data(3000, 42);
    const Bytes sa = encode(a), sb = encode(b);
    EXPECT_TRUE(decode(sa, 100).data == a);
    EXPECT_TRUE(decode(sb, 7).data == b);
    // A second encode of the same file must give the same bytes. This holds only if no entries
    // remain from the files encoded in between.
    EXPECT_TRUE(encode(a) == sa) << "the encoder's dictionary is reset per file";
}

// One encoder serves file after file: each new dictionary must forget the
// strings of the last one (the same text again, a part of it, other data),
// whether the last file filled the dictionary or left it half full.
TEST(Lzw, SequenceOfFilesMatchesTheTreeEncoder) {
    const Bytes big = text_data(200000, 51);
    const std::vector<Bytes> files = {
        big,
        Bytes(big.begin(), big.begin() + 9000),
        text_data(700, 52),
        Bytes(big.begin() + 100, big.begin() + 40000),
        noise_data(5000, 53),
        Bytes{9},
        Bytes(big.begin(), big.begin() + 9000),
    };
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        const Bytes s = encode(files[i]);
        // encode reuses the engine's one encoder, while encode_ref builds a new TreeEncoder for
        // each file. Any string left over from the file before would show up as a difference here.
        EXPECT_TRUE(s == encode_ref(files[i]).stream);
        EXPECT_TRUE(decode(s, 4000).data == files[i]);
    }
}

struct MalformedCase {
    const char* name;
    Bytes stream;
    size_t good_bytes;  // output before the bad code
};

static std::vector<MalformedCase> malformed_cases() {
    std::vector<MalformedCase> v;
    v.push_back({"starts without CLEAR", StreamBuilder{}.code('A').code(257).bytes, 0});
    // After CLEAR and 'A', no entry has been defined yet, so the next free code is 258 and 259
    // lies beyond it. Only the 'A' is output.
    v.push_back({"code beyond the next free", StreamBuilder{}.code(256).code('A').code(259).code(257).bytes, 1});
    v.push_back({"string code after CLEAR", StreamBuilder{}.code(256).code(258).bytes, 0});
    v.push_back({"CLEAR after CLEAR", StreamBuilder{}.code(256).code(256).code('A').bytes, 0});
    v.push_back({"END after CLEAR", StreamBuilder{}.code(256).code(257).bytes, 0});
    v.push_back({"mid CLEAR then string", StreamBuilder{}.code(256).code('A').code('B').code(256).code(258).bytes, 2});
    // Literals define entries until the table is full; one more would
    // define an entry past it.
    StreamBuilder full;
    full.code(256).code('A');
    // The first 'B' defines 258, and each later one defines the next entry. So 7934 codes fill 258
    // through 8191, and the 'C' would define 8192.
    for (int i = 0; i < 8192 - 258; ++i)
        full.code('B');
    full.code('C').code(257);
    // The good output is the one 'A' plus 7934 'B's, which is 7935 bytes.
    v.push_back({"entry past the table", full.bytes, 1 + (8192 - 258)});
    return v;
}

TEST(Lzw, MalformedStreamsAreReported) {
    for (const auto& c : malformed_cases()) {
        SCOPED_TRACE(c.name);
        // Chunk sizes of 1, 5 and the whole stream must all report malformed after the same amount
        // of output.
        for (size_t chunk : {size_t{1}, size_t{5}, size_t{1} << 20}) {
            const Decoded d = decode(c.stream, chunk);
            EXPECT_EQ(d.stop, LzwStop::malformed);
            EXPECT_EQ(d.data.size(), c.good_bytes);
        }
        // Further calls for the same file produce nothing.
        Bytes more(10, 0x55);
        std::vector<uint8_t> out(LZW_DECODE_OUT_SIZE);
        // Offers 8 bytes that start after the two spare bytes in front. The call is not a new
        // file, so the earlier malformed state must still hold.
        auto count = static_cast<uint32_t>(more.size() - 2);
        EXPECT_EQ(lzw_decode(more.data() + 2, out.data(), count, false), 0u);
        EXPECT_EQ(lzw_stop, LzwStop::malformed);
    }
}

TEST(Lzw, TruncatedStreamIsNotMalformed) {
    const Bytes data = text_data(9000, 51);
    Bytes s = encode(data);
    // Cutting the stream in half drops END, which gives a stream that is incomplete but valid so
    // far.
    s.resize(s.size() / 2);
    const Decoded d = decode(s, 333);
    EXPECT_EQ(d.stop, LzwStop::chunk_end);
    EXPECT_GT(d.data.size(), 0u);
    // Whatever was decoded must be a prefix of the original data.
    EXPECT_TRUE(std::equal(d.data.begin(), d.data.end(), data.begin()));
}

TEST(Lzw, GarbageNeverRunsAway) {
    std::mt19937 rng(99);
    std::vector<uint8_t> out(LZW_DECODE_OUT_SIZE);
    for (int i = 0; i < 300; ++i) {
        // Random garbage of 1 to 3000 bytes is fed in random chunks of 1 to 600 bytes.
        Bytes g = noise_data(1 + rng() % 3000, rng());
        if (i % 2)
            g[0] = 0, g[1] = static_cast<uint8_t>(g[1] | 1);   // starts with CLEAR
        const Decoded d = decode(g, 1 + rng() % 600);
        // Output is bounded in proportion to the number of 9-bit codes the input could hold. A
        // stream of garbage cannot make the decoder produce output without limit.
        EXPECT_LE(d.data.size(), g.size() * 8 / 9 * 7936 + 8);
    }
}
