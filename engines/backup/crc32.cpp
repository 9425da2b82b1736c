// zlib computes the same CRC with the register kept complemented between
// calls, so the run-wide register maps onto it by a complement on the way in
// and out. zlib's braided loop runs several bytes per table step, well above
// what a byte-at-a-time table reaches.
#include "engines/backup/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

uint32_t crc_register = CRC_START;

uint32_t crc32_step(uint32_t reg, const void* p, size_t n) {
    auto bytes = static_cast<const Bytef*>(p);
    uLong crc = ~reg & 0xFFFFFFFFu;
    while (n > 0) {
        const auto step = static_cast<uInt>(std::min<size_t>(n, UINT_MAX));
        crc = crc32(crc, bytes, step);
        bytes += step;
        n -= step;
    }
    return ~static_cast<uint32_t>(crc);
}

void crc32_update(const void* p, size_t n) { crc_register = crc32_step(crc_register, p, n); }
