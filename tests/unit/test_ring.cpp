// The output ring's accounting and the moving of index entries to the next
// disk when one is full.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engines/backup/drive_writer.h"
#include "engines/backup/ring.h"
#include "engines/backup/select.h"
#include "engines/common/get_buf.h"

namespace {

// A file list in a plain vector: entries with the given header offsets on
// disk 1.
struct FakeList {
    std::vector<uint8_t> mem = std::vector<uint8_t>(4096, 0);
    std::vector<uint8_t*> entries;
    explicit FakeList(const std::vector<uint32_t>& offsets) {
        file_list = mem.data();
        file_list_size = static_cast<uint32_t>(mem.size());
        uint8_t* e = mem.data() + 32;
        for (size_t i = 0; i < offsets.size(); ++i) {
            e[LE_DISK] = 1;
            put32(e + LE_POS, offsets[i]);
            std::string name = "F" + std::to_string(i) + ".TXT";
            std::memcpy(e + LE_NAME, name.c_str(), name.size() + 1);
            entries.push_back(e);
            e = next_entry(e);
        }
        list_end = e;
    }
    ~FakeList() { file_list = nullptr; }
};

TEST(RebaseIndex, EntriesBeyondTheClosedDiskMove) {
    reset_ring_state();
    FakeList l({0, 100, 5000, 6000, 9000});
    last_started_entry = l.entries[3];   // the fifth has no header yet
    bytes_on_disk = 5000;                 // the third's header starts exactly at the end
    rebase_index();
    EXPECT_EQ(l.entries[0][LE_DISK], 1);
    EXPECT_EQ(get32(l.entries[1] + LE_POS), 100u);
    EXPECT_EQ(l.entries[2][LE_DISK], 2);
    EXPECT_EQ(get32(l.entries[2] + LE_POS), 0u);
    EXPECT_EQ(l.entries[3][LE_DISK], 2);
    EXPECT_EQ(get32(l.entries[3] + LE_POS), 1000u);
    EXPECT_EQ(l.entries[4][LE_DISK], 1);   // not started: untouched
    EXPECT_EQ(get32(l.entries[4] + LE_POS), 9000u);

    // The next closing walks from the first entry of disk 2 only.
    last_started_entry = l.entries[4];
    put32(l.entries[4] + LE_POS, 1500);
    l.entries[4][LE_DISK] = 2;
    bytes_on_disk = 1200;
    rebase_index();
    EXPECT_EQ(l.entries[2][LE_DISK], 2);
    EXPECT_EQ(get32(l.entries[2] + LE_POS), 0u);
    EXPECT_EQ(l.entries[3][LE_DISK], 2);
    EXPECT_EQ(l.entries[4][LE_DISK], 3);
    EXPECT_EQ(get32(l.entries[4] + LE_POS), 300u);
    reset_ring_state();
}

TEST(RebaseIndex, NothingMovesWhenAllHeadersFit) {
    reset_ring_state();
    FakeList l({0, 10});
    last_started_entry = l.entries[1];
    bytes_on_disk = 11;
    rebase_index();
    EXPECT_EQ(l.entries[0][LE_DISK], 1);
    EXPECT_EQ(l.entries[1][LE_DISK], 1);
    EXPECT_EQ(get32(l.entries[1] + LE_POS), 10u);
    reset_ring_state();
}

class RingMemory : public ::testing::Test {
protected:
    std::vector<uint8_t> mem = std::vector<uint8_t>(32768 + 512);
    void SetUp() override {
        ring_base = mem.data();
        ring_start = ring_base + RING_RESERVE;
        ring_end = ring_base + 32256;
        put = take = keep = upper_end = ring_start;
        reset_ring_state();
    }
    void TearDown() override { ring_base = ring_start = ring_end = put = take = keep = upper_end = nullptr; }
};

TEST_F(RingMemory, BufferedAndStreamPosition) {
    put = ring_start + 700;
    EXPECT_EQ(buffered_bytes(), 700u);
    bytes_on_disk = 4096;
    EXPECT_EQ(stream_position(), 4796u);
    // Wrapped: data from take to upper_end, then from ring_start to put.
    take = ring_start + 20000;
    keep = take - 512;
    upper_end = ring_start + 21000;
    put = ring_start + 300;
    EXPECT_EQ(buffered_bytes(), 1300u);
}

TEST_F(RingMemory, WriteThresholdFitsTheNormalRing) {
    uint32_t t = drive_write_threshold();
    uint32_t space = static_cast<uint32_t>(ring_end - ring_start);
    EXPECT_LT(t, DRIVE_WRITE_MINIMUM);      // 32768 would never be reached
    EXPECT_LE(t + MAX_CHUNK, space);        // one more chunk always fits
    EXPECT_GT(t, space / 2);
    // A large ring (totals) keeps the usual 32768.
    std::vector<uint8_t> big(200000);
    ring_base = big.data();
    ring_start = ring_base + RING_RESERVE;
    ring_end = ring_base + big.size() - 512;
    EXPECT_EQ(drive_write_threshold(), DRIVE_WRITE_MINIMUM);
}

} // namespace
