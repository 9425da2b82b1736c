// The engines' memory blocks: layout, the output ring and the exit codes
// of exhausted memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engines/common/get_buf.h"
#include "platform/dos.h"
#include "tests/support/machine.h"

using namespace ksxtest;

namespace {

// Checks that an address is a multiple of 512 bytes; the tests apply it to track_buffer and
// ring_base.
bool aligned512(const void* p) {
    return reinterpret_cast<uintptr_t>(p) % 512 == 0;
}

// Reads four bytes as a little-endian 32-bit value, p[0] lowest: the bytes 20 00 00 00 give 32.
uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Each test boots the emulated DOS itself; TearDown shuts it down and removes KSX_MEMORY so an
// arena size set by one test does not carry into the next.
class GetBuf : public testing::Test {
protected:
    void TearDown() override {
        dos::shutdown();
        unsetenv("KSX_MEMORY");
    }
    // Drive C is added only on the first call, so a second boot in the same test reuses the same
    // map file; memory_kb, when given, becomes KSX_MEMORY, otherwise the variable is cleared.
    void boot(const char* memory_kb = nullptr) {
        if (!mapped)
            m.add_drive('C', "c");
        mapped = true;
        setenv("KSX_DRIVES", m.map_file().c_str(), 1);
        setenv("KSX_CONSOLE", "headless", 1);
        unsetenv("KSX_SCREEN_DUMP");
        if (memory_kb)
            setenv("KSX_MEMORY", memory_kb, 1);
        else
            unsetenv("KSX_MEMORY");
        std::string err;
        std::vector<std::string> argv_s{"kessave"};
        std::vector<char*> argv{argv_s[0].data(), nullptr};
        ASSERT_TRUE(dos::boot(1, argv.data(), err)) << err;
    }
    TempMachine m;
    bool mapped = false;
};

TEST_F(GetBuf, BlocksAndTheirStart) {
    boot();
    // Kept so the end of the test can check that free_buffers gave every byte back.
    size_t free_at_start = dos::far_largest_free();
    allocate_buffers();
    ASSERT_NE(dir_table, nullptr);
    EXPECT_STREQ(dir_table[0], "");
    EXPECT_EQ(dir_table[1], nullptr);
    EXPECT_EQ(dir_table[501], nullptr);
    EXPECT_EQ(dir_lengths[0], 0);
    EXPECT_TRUE(aligned512(track_buffer));
    // Writing each buffer over its full constant size lets far_heap_ok at the end catch a block
    // smaller than its size.
    std::memset(track_buffer, 0xF6, TRACK_BUFFER_SIZE);   // all of it is ours
    std::memset(input_buffer, 0, INPUT_BUFFER_SIZE);
    // The index header of an empty list.
    dos::Version v = dos::version();
    EXPECT_EQ(file_list[0], 0x00);
    EXPECT_EQ(file_list[1], 0x01);
    EXPECT_EQ(file_list[2], v.major);
    EXPECT_EQ(file_list[3], v.minor);
    // A length of 32 covers only the header, which is why list_end and the three cursors all start
    // at file_list + 32.
    EXPECT_EQ(le32(file_list + 4), 32u);
    EXPECT_EQ(file_list[8] | file_list[9] << 8, 0);
    EXPECT_EQ(list_end, file_list + 32);
    EXPECT_EQ(list_cursor, file_list + 32);
    EXPECT_EQ(walk_pos, file_list + 32);
    EXPECT_EQ(dir_queue_pos, file_list + 32);
    // The list leaves 64 KB, of which the ring block took 32 KB.
    EXPECT_GE(dos::far_largest_free() + 32768 + 1024, 65536u);
    // The normal ring.
    EXPECT_TRUE(aligned512(ring_base));
    // The ring starts 10240 bytes past its aligned base and ends 32256 bytes past it.
    EXPECT_EQ(ring_start, ring_base + 10240);
    EXPECT_EQ(ring_end, ring_base + 32256);
    EXPECT_EQ(put, ring_start);
    EXPECT_EQ(take, ring_start);
    EXPECT_EQ(keep, ring_start);
    EXPECT_EQ(upper_end, ring_start);
    // With 0 the ring is left as it is: ring_end still sits 32256 bytes past the base afterwards.
    allocate_output_ring(0);
    ASSERT_NE(verify_buffer, nullptr);
    std::memset(verify_buffer, 0, VERIFY_BUFFER_SIZE);
    EXPECT_EQ(ring_end, ring_base + 32256);
    std::memset(ring_base, 0, static_cast<size_t>(ring_end - ring_base));
    free_buffers();
    EXPECT_EQ(file_list, nullptr);
    EXPECT_EQ(verify_buffer, nullptr);
    EXPECT_TRUE(dos::far_heap_ok());
    EXPECT_EQ(dos::far_largest_free(), free_at_start);
}

TEST_F(GetBuf, TotalsRingTakesTheRest) {
    boot();
    allocate_buffers();
    // A list of 1000 bytes after its header.
    file_list[4] = 0x08;   // total length 1032
    file_list[5] = 0x04;
    allocate_output_ring(1);
    EXPECT_EQ(file_list_size, 1032u + 256u);
    EXPECT_GE(ring_memory_size(), 300u * 1024u);
    EXPECT_TRUE(aligned512(ring_base));
    EXPECT_EQ(ring_start, ring_base + 10240);
    // The ring then spans the whole block but its last 512 bytes, leaving at most 1.5 KB of the
    // arena free.
    EXPECT_EQ(static_cast<uint32_t>(ring_end - ring_base), ring_memory_size() - 512);
    std::memset(ring_base, 0, static_cast<size_t>(ring_end - ring_base));
    EXPECT_LE(dos::far_largest_free(), 1024u + 512u);
    free_buffers();
    EXPECT_TRUE(dos::far_heap_ok());
}

TEST_F(GetBuf, TotalsShrinkKeepsTheEntries) {
    // A header length that lags behind the entries must not cut them off.
    boot();
    allocate_buffers();
    // The entries are written without raising the header length, and only list_end marks them: the
    // kept size follows list_end (2032 + 256), not the header's 32.
    std::memset(file_list + 32, 0xA5, 2000);
    list_end = file_list + 32 + 2000;
    allocate_output_ring(1);
    EXPECT_EQ(file_list_size, 2032u + 256u);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(file_list[32 + i], 0xA5) << i;
    free_buffers();
    EXPECT_TRUE(dos::far_heap_ok());
}

TEST_F(GetBuf, RestoreRingHoldsAChunkAndAString) {
    boot();
    allocate_buffers(RESTORE_RING_BLOCK_SIZE);
    EXPECT_GE(static_cast<uint32_t>(ring_end - ring_base), 32768u + 8192u - 256u);
    std::memset(ring_base, 0, static_cast<size_t>(ring_end - ring_base));
    free_buffers();
}

// Allocates 4096-byte blocks until at most keep + 4096 bytes remain; allocate_buffers is then
// expected to end the process with 26, so reaching _Exit(0) fails the death test.
void exhaust_then_allocate(size_t keep) {
    while (dos::far_largest_free() > keep + 4096)
        if (!dos::far_alloc(4096))
            break;
    allocate_buffers();
    std::_Exit(0);
}

void totals_without_room() {
    allocate_buffers();
    // A full list gives nothing back, and a little more memory is taken.
    uint32_t len = file_list_size - 256;
    for (int i = 0; i < 4; ++i)
        file_list[4 + i] = static_cast<uint8_t>(len >> (8 * i));
    dos::far_alloc(16384);
    allocate_output_ring(1);
    std::_Exit(0);
}

void corrupt_then_measure() {
    allocate_buffers();
    // After the heap is damaged, measuring the largest free block is expected to end with 28 and
    // the text checked in ExitCodes.
    dos::test_corrupt_far_heap();
    largest_free_block();
    std::_Exit(0);
}

// Runs `body` in a death test with standard error in a file; returns what
// it printed.
template <class F>
std::string exit_text(const TempDir& dir, F body, int code) {
    // Every call reuses the same file; freopen with "w" truncates it, so only this body's output
    // is read back.
    std::string out = (dir.path() / "out").string();
    EXPECT_EXIT(
        {
            std::freopen(out.c_str(), "w", stderr);
            body();
        },
        testing::ExitedWithCode(code), "");
    return TempMachine::read_file(out);
}

TEST_F(GetBuf, ExitCodes) {
    boot();
    TempDir dir;
    EXPECT_EQ(exit_text(dir, [] { exhaust_then_allocate(1000); }, 26), "\n Out of memory\n");
    EXPECT_EQ(exit_text(dir, totals_without_room, 28), "\n Out of memory\n");
    EXPECT_EQ(exit_text(dir, corrupt_then_measure, 28), "\n Corrupt ememory\n");
}

TEST_F(GetBuf, SmallArenas) {
    // The first failing block decides: the input buffer, then the list.
    TempDir dir;
    // A 64 KB arena fails first at the input buffer (27); after a shutdown and a fresh 100 KB
    // boot, the list fails (29).
    boot("64");
    EXPECT_EQ(exit_text(dir, [] { allocate_buffers(); }, 27), "\n Out of memory\n");
    dos::shutdown();
    boot("100");
    EXPECT_EQ(exit_text(dir, [] { allocate_buffers(); }, 29), "\n Out of memory\n");
}

} // namespace
