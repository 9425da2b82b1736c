// CRC-32 of the stored bytes: the check value, the run-wide register and
// agreement with a bit-by-bit computation.
#include "engines/backup/crc32.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Reflected CRC-32 one bit at a time, with no inversion of its own: the caller supplies the start.
// 0u - (reg & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
// XORed only then.
uint32_t bitwise_register(uint32_t reg, const std::vector<uint8_t>& data) {
    for (uint8_t b : data) {
        reg ^= b;
        for (int i = 0; i < 8; ++i)
            reg = (reg >> 1) ^ (0xEDB88320u & (0u - (reg & 1u)));
    }
    return reg;
}

} // namespace

TEST(Crc32, CheckValue) {
    const std::string s = "123456789";
    crc_register = CRC_START;
    crc32_update(s.data(), s.size());
    // crc32_value gives the complement of the register, so the register holds the inverse of the
    // standard check value.
    EXPECT_EQ(crc32_value(), 0xCBF43926u);
    EXPECT_EQ(crc_register, ~0xCBF43926u);
}

TEST(Crc32, ZeroLengthLeavesTheRegister) {
    for (uint32_t start : {CRC_START, 0u, 0x12345678u}) {
        crc_register = start;
        // A null pointer with length zero must be accepted and change nothing.
        crc32_update(nullptr, 0);
        EXPECT_EQ(crc_register, start);
    }
}

TEST(Crc32, PiecesAgreeWithBitwise) {
    // The fixed seed makes the data and piece sizes the same on every run.
    std::mt19937 rng(5);
    for (size_t len : {size_t{1}, size_t{3}, size_t{7}, size_t{8}, size_t{15}, size_t{16}, size_t{31},
                       size_t{2048}, size_t{3336}, size_t{65535}, size_t{100001}}) {
        std::vector<uint8_t> data(len);
        for (auto& b : data)
            b = static_cast<uint8_t>(rng());
        const uint32_t want = bitwise_register(CRC_START, data);
        crc_register = CRC_START;
        crc32_update(data.data(), data.size());
        EXPECT_EQ(crc_register, want) << "len " << len;
        // Fed in uneven pieces, as blocks and chunks arrive.
        crc_register = CRC_START;
        size_t pos = 0;
        while (pos < len) {
            // Pieces of 1 to 4000 bytes, the last cut to what remains, so the result must not
            // depend on where the data is split.
            const size_t n = std::min<size_t>(1 + rng() % 4000, len - pos);
            crc32_update(data.data() + pos, n);
            pos += n;
        }
        EXPECT_EQ(crc_register, want) << "pieces, len " << len;
    }
}

TEST(Crc32, DamagedByteChangesTheValue) {
    std::vector<uint8_t> data(5000, 0x41);
    crc_register = CRC_START;
    crc32_update(data.data(), data.size());
    const uint32_t good = crc32_value();
    // Flipping one bit of the last byte must change the value.
    data[4999] ^= 0x01;
    crc_register = CRC_START;
    crc32_update(data.data(), data.size());
    EXPECT_NE(crc32_value(), good);
}
