// Fuzzes the LZW decoder with outside input, and the encoder and decoder
// together with round trips.
//
// Input: byte 0 chooses the mode (bit 0: 0 decode the rest as a stream,
// 1 encode the rest and decode it again) and with bits 1-7 the chunk size
// (1 to 128 bytes, or 4000 when bits 1-7 are all set). Every chunk lies in
// a buffer of its exact size plus the two spare bytes in front, and the
// output area is exactly LZW_DECODE_OUT_SIZE bytes, so any access outside
// them is caught.
#include "engines/backup/lzw.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Decodes `stream` in chunks; returns the bytes produced.
std::vector<uint8_t> decode_all(const uint8_t* stream, size_t size, size_t chunk) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> area(LZW_DECODE_OUT_SIZE);
    size_t pos = 0;
    bool first = true;
    while (pos < size || first) {
        const size_t n = std::min(chunk, size - pos);
        std::vector<uint8_t> buf(n + 2);
        if (n)
            std::memcpy(buf.data() + 2, stream + pos, n);
        auto count = static_cast<uint32_t>(n);
        const uint32_t got = lzw_decode(buf.data() + 2, area.data(), count, first);
        first = false;
        if (got > LZW_DECODE_OUT_SIZE || count > n)
            std::abort();
        if (lzw_stop == LzwStop::output_limit) {
            if (count == 0 || got <= LZW_OUTPUT_STOP)
                std::abort();   // no progress, or a stop that is not one
        } else if (count != n) {
            std::abort();
        }
        out.insert(out.end(), area.begin(), area.begin() + got);
        if (lzw_stop == LzwStop::end_code || lzw_stop == LzwStop::malformed || n == 0)
            break;
        pos += count;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const bool round_trip = data[0] & 1;
    const size_t sel = data[0] >> 1;
    const size_t chunk = sel == 127 ? 4000 : sel + 1;
    const uint8_t* rest = data + 1;
    const size_t n = size - 1;

    if (!round_trip) {
        decode_all(rest, n, chunk);
        return 0;
    }
    if (n == 0)
        return 0;
    std::vector<uint8_t> stream;
    // Block lengths vary with the chunk selector, as file ends make them.
    const size_t step = sel == 127 ? 2048 : 1 + (sel * 37) % 2048;
    for (size_t pos = 0; pos < n;) {
        const auto len = static_cast<uint32_t>(std::min(step, n - pos));
        std::vector<uint8_t> block(lzw_out_room(len));
        const uint32_t got = lzw_encode_block(rest + pos, block.data(), len, pos == 0, pos + len == n);
        if (got > lzw_out_room(len))
            std::abort();
        stream.insert(stream.end(), block.begin(), block.begin() + got);
        pos += len;
    }
    const std::vector<uint8_t> back = decode_all(stream.data(), stream.size(), chunk);
    if (lzw_stop == LzwStop::malformed || back.size() != n || std::memcmp(back.data(), rest, n) != 0)
        std::abort();
    return 0;
}
