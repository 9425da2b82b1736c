// LZW encoder and decoder of the backup set.
//
// The encoder's dictionary answers "is prefix + c a string, and which code?"
// without walking sibling chains. It holds exactly the strings a
// first-child/next-sibling tree would hold, so the code stream is the same
// bit for bit (the tests check it against such a tree). Every string, two
// bytes long or longer, sits in one open-addressing hash of 16-bit codes
// whose home slot is (c << 9) ^ prefix: the prefix fills the low 13 bits,
// so a step costs one XOR and one load, and in 128K slots at most 7934
// strings rarely collide. Every code remembers its own key
// (prefix << 8 | byte), and code 0 (never a string) has a key no string
// has, so one compare tells "found" from "empty or taken by another string"
// and the byte loop has a single branch. Each code remembers its slot, so a
// new dictionary empties only the slots the last one used.
//
// The decoder keeps per code its prefix, last byte, first byte and length,
// and writes each string back to front straight into the output.
#include "engines/backup/lzw.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// ---------------------------------------------------------------------------
// Encoder state (one file at a time, carried across blocks)

constexpr unsigned HASH_BITS = 17;
constexpr uint32_t HASH_SIZE = 1u << HASH_BITS;   // load stays below 1/16
constexpr uint32_t HASH_MASK = HASH_SIZE - 1;
constexpr uint32_t NO_KEY = 0xFFFFFFFFu;
static_assert((255u << (HASH_BITS - 8)) <= HASH_MASK && LZW_TABLE_SIZE - 1 <= HASH_MASK,
              "home slots must need no mask");

// Two encoders, each a set of static tables (the hot loop addresses them
// as plain globals): the backup engine's second thread encodes whole files
// with the second while the driver encodes others with the first.
template <int Which>
struct Encoder {
static inline uint16_t enc_slot[HASH_SIZE];          // code, 0 = empty
static inline uint32_t enc_key[LZW_TABLE_SIZE];      // per code: prefix << 8 | byte; code 0 NO_KEY
static inline uint32_t enc_slot_of[LZW_TABLE_SIZE];  // per code: its slot
static inline bool enc_ready = false;

static inline uint32_t enc_next = LZW_TABLE_SIZE;
static inline uint32_t enc_width = 9;
static inline uint32_t enc_limit = 512;
static inline uint32_t enc_prefix = 0;
static inline uint64_t enc_acc = 0;             // bits not yet stored as whole bytes
static inline uint32_t enc_bits = 0;            // how many (0..7 between calls)

static void enc_reset();
static uint32_t encode_block(const uint8_t* in, uint8_t* out, uint32_t n, bool first, bool last);
};

thread_local bool second_encoder = false;   // this thread uses Encoder<1>

// Empties the dictionary: only the slots the last one used are cleared (a
// small file touches few).
template <int Which>
void Encoder<Which>::enc_reset() {
    if (!enc_ready) {
        std::fill(std::begin(enc_key), std::end(enc_key), NO_KEY);
        std::memset(enc_slot, 0, sizeof enc_slot);
        enc_ready = true;
    } else {
        const uint32_t top = std::min(enc_next, LZW_TABLE_SIZE);
        for (uint32_t code = LZW_FIRST_FREE; code < top; ++code)
            enc_slot[enc_slot_of[code]] = 0;
    }
    enc_width = 9;
    enc_limit = 512;
    enc_next = LZW_FIRST_FREE;
}

template <int Which>
uint32_t Encoder<Which>::encode_block(const uint8_t* in, uint8_t* out, uint32_t n, bool first, bool last) {
    if (n == 0 && first)
        return 0;   // nothing to start a stream with
    uint8_t* o = out;
    uint64_t acc = enc_acc;
    uint32_t bits = enc_bits;
    const uint8_t* end = in + n;

    // Each code is stored with one 32-bit store of the bits so far (fewer
    // than 8 before it, at most 20 after), then the whole bytes are passed.
    // The store reaches at most two bytes past the last final byte, within
    // the room lzw_out_room gives.
    auto emit = [&](uint32_t code, uint32_t width) {
        acc |= static_cast<uint64_t>(code) << bits;
        bits += width;
        const auto w = static_cast<uint32_t>(acc);
        o[0] = static_cast<uint8_t>(w);
        o[1] = static_cast<uint8_t>(w >> 8);
        o[2] = static_cast<uint8_t>(w >> 16);
        o[3] = static_cast<uint8_t>(w >> 24);
        o += bits >> 3;
        acc >>= bits & ~7u;
        bits &= 7;
    };

    if (first) {
        acc = 0;
        bits = 0;
        enc_reset();
        emit(LZW_CLEAR, 9);
        enc_prefix = *in++;
    }

    // Kept in registers: the byte stores to `out` would make the compiler
    // reload the globals after each code.
    uint32_t prefix = enc_prefix;
    uint32_t width = enc_width;
    uint32_t next = enc_next;
    uint32_t limit = enc_limit;
    while (in != end) {
        const uint32_t c = *in++;
        const uint32_t key = (prefix << 8) | c;
        uint32_t h = (c << (HASH_BITS - 8)) ^ prefix;
        uint32_t code = enc_slot[h];
        if (__builtin_expect(enc_key[code] == key, 1)) {
            prefix = code;
            continue;
        }
        if (code != 0) {
            // Taken by another string: step on by an odd distance derived
            // from the slot (double hashing visits every slot and keeps runs
            // of consecutive prefix codes from clustering).
            const uint32_t step = (HASH_SIZE - h) | 1u;
            do {
                h = (h - step) & HASH_MASK;
                code = enc_slot[h];
            } while (code != 0 && enc_key[code] != key);
            if (code != 0) {
                prefix = code;
                continue;
            }
        }
        // Not a string yet: it gets the next code (while there is one) in
        // the empty slot the search ended on.
        const uint32_t new_code = next;
        if (new_code != LZW_TABLE_SIZE) {
            enc_slot[h] = static_cast<uint16_t>(new_code);
            enc_slot_of[new_code] = h;
            enc_key[new_code] = key;
            next = new_code + 1;
        }
        emit(prefix, width);
        prefix = c;
        if (new_code >= limit) {
            if (width < LZW_MAX_BITS) {
                ++width;
                limit <<= 1;
            } else {
                emit(LZW_CLEAR, LZW_MAX_BITS);
                enc_next = next;
                enc_reset();
                width = enc_width;
                next = enc_next;
                limit = enc_limit;
            }
        }
    }
    enc_prefix = prefix;
    enc_width = width;
    enc_next = next;
    enc_limit = limit;

    if (last) {
        emit(prefix, width);
        emit(LZW_END, width);
        if (bits > 0)
            *o++ = static_cast<uint8_t>(acc);   // zero padding above the END code
        enc_acc = 0;
        enc_bits = 0;
        return static_cast<uint32_t>(o - out);
    }
    // The partly filled byte goes at the start of the next block's output;
    // it is also left here as scratch, as callers of this interface expect.
    *o = static_cast<uint8_t>(acc);
    enc_acc = acc;
    enc_bits = bits;
    return static_cast<uint32_t>(o - out);
}

} // namespace

uint32_t lzw_encode_block(const uint8_t* in, uint8_t* out, uint32_t n, bool first, bool last) {
    return second_encoder ? Encoder<1>::encode_block(in, out, n, first, last)
                          : Encoder<0>::encode_block(in, out, n, first, last);
}

void lzw_use_second_encoder() { second_encoder = true; }

// ---------------------------------------------------------------------------
// Decoder

thread_local LzwStop lzw_stop = LzwStop::chunk_end;

namespace {

enum class DecPhase : uint8_t { want_clear, after_clear, running, done };
constexpr uint32_t NO_POS = 0xFFFFFFFFu;

// Two decoders, like the encoders: the restore engine's second thread
// decodes small files ahead with the second while the loop decodes others
// with the first. Each is a set of static tables the hot loop addresses as
// plain globals.
template <int Which>
struct Decoder {
static inline uint16_t dec_prefix[LZW_TABLE_SIZE];
static inline uint8_t dec_suffix[LZW_TABLE_SIZE];
static inline uint8_t dec_first[LZW_TABLE_SIZE];
static inline uint16_t dec_length[LZW_TABLE_SIZE];
static inline uint32_t dec_pos[LZW_TABLE_SIZE];       // where the string was last written
static inline uint32_t dec_pos_call[LZW_TABLE_SIZE];  // by which call (dec_pos valid then)
static inline uint32_t dec_call = 0;
static inline bool dec_tables_ready = false;

static inline uint32_t dec_width = 9;
static inline uint32_t dec_limit = 512;
static inline uint32_t dec_next = LZW_FIRST_FREE;
static inline uint32_t dec_old = 0;
static inline DecPhase dec_phase = DecPhase::want_clear;
static inline uint64_t dec_acc = 0;     // carried bits of the previous chunk
static inline uint32_t dec_bits = 0;    // how many (always fewer than the width)

static void dec_init_tables() {
    for (uint32_t c = 0; c < 256; ++c) {
        dec_prefix[c] = 0;
        dec_suffix[c] = static_cast<uint8_t>(c);
        dec_first[c] = static_cast<uint8_t>(c);
        dec_length[c] = 1;
    }
    dec_tables_ready = true;
}

static uint32_t decode(uint8_t* in, uint8_t* out, uint32_t& count, bool first);
};

thread_local bool second_decoder = false;   // this thread uses Decoder<1>

// Copies len bytes from an earlier place of the output. The source may
// overlap the destination (the string being defined repeats its start), so
// whole words go only while they do not reach into what they write; the
// last word may write up to 7 bytes past the string (the output area has
// that room, LZW_DECODE_OUT_SIZE).
inline void copy_forward(uint8_t* dst, const uint8_t* src, uint32_t len) {
    if (static_cast<size_t>(dst - src) >= 8) {
        for (uint32_t i = 0; i < len; i += 8)
            std::memcpy(dst + i, src + i, 8);
    } else {
        for (uint32_t i = 0; i < len; ++i)
            dst[i] = src[i];
    }
}

inline uint64_t load_le64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

template <int Which>
uint32_t Decoder<Which>::decode(uint8_t* in, uint8_t* out, uint32_t& count, bool first) {
    if (!dec_tables_ready)
        dec_init_tables();
    if (first) {
        dec_width = 9;
        dec_limit = 512;
        dec_phase = DecPhase::want_clear;
        dec_acc = 0;
        dec_bits = 0;
    }
    if (dec_phase == DecPhase::done)
        return 0;   // lzw_stop still says END or malformed

    const uint8_t* p = in;
    const uint8_t* const end = in + count;
    uint64_t acc = dec_acc;
    uint32_t bits = dec_bits;
    uint32_t width = dec_width;
    uint32_t produced = 0;
    LzwStop stop = LzwStop::chunk_end;
    // Strings written by this call can be copied from the output; older
    // ones are rebuilt from the tables.
    if (++dec_call == 0) {
        std::fill(std::begin(dec_pos_call), std::end(dec_pos_call), 0u);
        dec_call = 1;
    }
    const uint32_t call = dec_call;
    uint32_t prev_pos = NO_POS;
    // Kept in registers: the byte stores to `out` would make the compiler
    // reload the globals after each string.
    uint32_t next = dec_next;
    uint32_t limit = dec_limit;
    uint32_t old = dec_old;
    DecPhase phase = dec_phase;

    for (;;) {
        if (produced > LZW_OUTPUT_STOP) {
            stop = LzwStop::output_limit;
            break;
        }
        if (bits < width) {
            if (end - p >= 8) {
                // Take as many whole bytes as fit; the bits loaded above them
                // are the following bytes and get loaded again identically.
                acc |= load_le64(p) << bits;
                const uint32_t take = (63 - bits) >> 3;
                p += take;
                bits += take * 8;
            } else {
                while (bits < width && p != end) {
                    acc |= static_cast<uint64_t>(*p++) << bits;
                    bits += 8;
                }
                if (bits < width)
                    break;   // chunk end: keep the partial code's bits
            }
        }
        const uint32_t code = static_cast<uint32_t>(acc) & ((1u << width) - 1);
        acc >>= width;
        bits -= width;

        if (phase == DecPhase::running) {
            if (code < LZW_CLEAR || code > LZW_END) {
                if (code > next || next == LZW_TABLE_SIZE) {
                    stop = LzwStop::malformed;
                    break;
                }
                // The new entry: previous string plus the first byte of this
                // one (which, for the string being defined, is its own). Its
                // bytes are the previous string's output and the byte after.
                const uint8_t fb = dec_first[code == next ? old : code];
                dec_prefix[next] = static_cast<uint16_t>(old);
                dec_suffix[next] = fb;
                dec_first[next] = dec_first[old];
                dec_length[next] = static_cast<uint16_t>(dec_length[old] + 1);
                if (prev_pos != NO_POS) {
                    dec_pos[next] = prev_pos;
                    dec_pos_call[next] = call;
                }
                ++next;

                uint8_t* q = out + produced;
                prev_pos = produced;
                if (code < 256) {
                    *q = static_cast<uint8_t>(code);
                    produced += 1;
                } else {
                    const uint32_t len = dec_length[code];
                    if (dec_pos_call[code] == call) {
                        // Seen in this call's output: copy it from there.
                        copy_forward(q, out + dec_pos[code], len);
                    } else {
                        uint8_t* w = q + len;
                        uint32_t c = code;
                        while (c >= 256) {
                            *--w = dec_suffix[c];
                            c = dec_prefix[c];
                        }
                        *--w = static_cast<uint8_t>(c);
                    }
                    dec_pos[code] = produced;
                    dec_pos_call[code] = call;
                    produced += len;
                }
                old = code;
                if (next >= limit && width < LZW_MAX_BITS) {
                    ++width;
                    limit <<= 1;
                }
                continue;
            }
            if (code == LZW_CLEAR) {
                width = 9;
                limit = 512;
                next = LZW_FIRST_FREE;
                phase = DecPhase::after_clear;
                continue;
            }
            stop = LzwStop::end_code;
            break;
        }
        if (phase == DecPhase::after_clear) {
            if (code >= 256) {
                stop = LzwStop::malformed;
                break;
            }
            prev_pos = produced;
            out[produced++] = static_cast<uint8_t>(code);
            old = code;
            phase = DecPhase::running;
            continue;
        }
        // want_clear: a stream begins with CLEAR
        if (code != LZW_CLEAR) {
            stop = LzwStop::malformed;
            break;
        }
        width = 9;
        limit = 512;
        next = LZW_FIRST_FREE;
        phase = DecPhase::after_clear;
    }

    if (stop == LzwStop::output_limit) {
        // Hand back the whole bytes not yet used; their bits come again.
        const uint32_t back = bits / 8;
        p -= back;
        bits -= back * 8;
        count = static_cast<uint32_t>(p - in);
    }
    dec_next = next;
    dec_limit = limit;
    dec_old = old;
    dec_phase = phase;
    if (stop == LzwStop::end_code || stop == LzwStop::malformed) {
        dec_phase = DecPhase::done;
        acc = 0;
        bits = 0;
    }
    dec_acc = bits ? (acc & ((uint64_t{1} << bits) - 1)) : 0;
    dec_bits = bits;
    dec_width = width;
    lzw_stop = stop;
    return produced;
}

} // namespace

uint32_t lzw_decode(uint8_t* in, uint8_t* out, uint32_t& count, bool first) {
    return second_decoder ? Decoder<1>::decode(in, out, count, first) : Decoder<0>::decode(in, out, count, first);
}

void lzw_use_second_decoder(bool on) { second_decoder = on; }
