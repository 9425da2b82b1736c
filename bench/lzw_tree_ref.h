// The encoder written the plain way: first-child/next-sibling tree, one
// rotate and three byte stores per code. Kept as the yardstick the hashed
// encoder is measured and checked against (its output must match byte for
// byte). Header-only so that the benchmark and the tests share it.
#pragma once

#include <cstdint>

namespace ksxref {

struct TreeEncoder {
    static constexpr uint16_t NONE = 0xFFFF;
    uint16_t next_code = 8192;
    uint16_t width = 9;
    uint16_t width_limit = 512;
    uint16_t prefix = 0;
    uint16_t bit_position = 0;
    uint8_t carried = 0;
    uint32_t mid_clears = 0;      // CLEARs of a full dictionary so far
    uint16_t first_child[8192];
    uint16_t next_sibling[8192];
    uint8_t suffix[8192];

    void reset() {
        width = 9;
        width_limit = 512;
        for (uint32_t i = 0; i < next_code && i < 8192; ++i) {
            first_child[i] = NONE;
            next_sibling[i] = NONE;
        }
        next_code = 258;
    }

    void emit(uint8_t* out, uint32_t x, uint32_t w) {
        const uint32_t k = bit_position / 8u;
        const uint32_t v = x << (bit_position % 8u);
        out[k] = static_cast<uint8_t>(out[k] | (v & 0xFF));
        out[k + 1] = static_cast<uint8_t>(v >> 8);
        out[k + 2] = static_cast<uint8_t>(v >> 16);
        bit_position = static_cast<uint16_t>(bit_position + w);
    }

    uint32_t encode_block(const uint8_t* in, uint8_t* out, uint32_t n, bool first, bool last) {
        out[0] = carried;
        const uint8_t* end = in + n;
        if (first) {
            out[0] = 0;
            mid_clears = 0;
            reset();
            bit_position = 0;
            emit(out, 256, width);
            prefix = *in++;
        }
        while (in != end) {
            const uint8_t c = *in++;
            uint16_t code = first_child[prefix];
            uint16_t last_in_chain = NONE;
            while (code != NONE && suffix[code] != c) {
                last_in_chain = code;
                code = next_sibling[code];
            }
            if (code != NONE) {
                prefix = code;
                continue;
            }
            const uint16_t new_code = next_code;
            if (new_code != 8192) {
                // A full table links nothing: the CLEAR below wipes it anyway.
                if (last_in_chain == NONE)
                    first_child[prefix] = new_code;
                else
                    next_sibling[last_in_chain] = new_code;
                suffix[new_code] = c;
                first_child[new_code] = NONE;
                next_sibling[new_code] = NONE;
                ++next_code;
            }
            emit(out, prefix, width);
            prefix = c;
            if (new_code >= width_limit) {
                if (width < 13) {
                    ++width;
                    width_limit = static_cast<uint16_t>(width_limit * 2);
                } else {
                    emit(out, 256, 13);
                    ++mid_clears;
                    reset();
                }
            }
        }
        if (last) {
            emit(out, prefix, width);
            emit(out, 257, width);
            return (bit_position + 7u) / 8u;
        }
        const uint32_t whole = bit_position / 8u;
        carried = out[whole];
        bit_position = static_cast<uint16_t>(bit_position % 8u);
        return whole;
    }
};

} // namespace ksxref
