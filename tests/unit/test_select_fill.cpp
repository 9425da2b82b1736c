// fill_input in process: files that change size while they are read, and
// the file list's limits.
#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engines/backup/options.h"
#include "engines/backup/select.h"
#include "engines/backup/set_format.h"
#include "engines/common/console.h"
#include "engines/common/get_buf.h"
#include "platform/dos.h"
#include "tests/support/machine.h"

using namespace ksxtest;

namespace {

class Fill : public ::testing::Test {
protected:
    TempMachine m;
    fs::path c;
    void SetUp() override {
        c = m.add_drive('C', "c");
        m.add_drive('D', "d");
    }
    // Boots the machine and reads the options line of `job`.
    void start(const std::string& job) {
        TempMachine::write_file(m.root() / "JOB.KSX", job);
        setenv("KSX_CONSOLE", "headless", 1);
        setenv("KSX_CLOCK", "2026-03-14T10:20:30", 1);
        std::string err;
        ASSERT_TRUE(ksxtest::boot_in_process(m, "kessave", err)) << err;
        std::string title(80, '=');
        init_screen(title.c_str());
        allocate_buffers();
        reset_selection();
        set_name[0] = 0;
        open_config_file((m.root() / "JOB.KSX").c_str());
        char line[OPTIONS_LINE_SIZE] = {};
        read_options_line(line, "Empty input file");
        parse_backup_options(line);
    }
    void TearDown() override {
        reset_selection();
        if (config_file) {
            std::fclose(config_file);
            config_file = nullptr;
        }
        free_buffers();
        dos::shutdown();
    }
    // Reads everything fill_input delivers for the open file list.
    std::string drain() {
        std::string all;
        for (int i = 0; i < 100; ++i) {
            uint32_t n = fill_input();
            if (n == 0)
                break;
            all.append(reinterpret_cast<const char*>(input_buffer), n);
        }
        return all;
    }
    uint8_t* first_file_entry() {
        uint8_t* e = file_list + 32;
        while (e < list_end && (e[LE_ATTR] & dos::ATTR_DIRECTORY))
            e = next_entry(e);
        return e;
    }
};

// The machine layer keeps a cleared archive bit in extended attributes.
bool archive_bits_stay_cleared(const fs::path& dir) {
    fs::path probe = dir / ".xattr-probe";
    TempMachine::write_file(probe, "");
    bool ok = setxattr(probe.c_str(), "user.ksx.probe", "1", 1, 0) == 0;
    fs::remove(probe);
    return ok;
}

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + i % 23);
    return s;
}

TEST_F(Fill, FileThatShrinksAfterItsHeaderIsPaddedAndMarked) {
    TempMachine::write_file(c / "F" / "BIG.DAT", pattern(200000));
    start("D:\\ /TF\r\nC:\\F\\*.*\r\n");
    uint32_t first = fill_input();
    ASSERT_GT(first, 0u);
    ASSERT_LT(first, 200000u);
    std::string got(reinterpret_cast<const char*>(input_buffer), first);
    // The driver now writes the header with 200000 bytes; then the file
    // shrinks on the host.
    fs::resize_file(c / "F" / "BIG.DAT", 70000);
    got += drain();
    ASSERT_EQ(got.size(), 200000u);
    EXPECT_TRUE(got.substr(0, 70000) == pattern(70000));
    EXPECT_EQ(got.find_first_not_of('\0', 70000), std::string::npos);
    uint8_t* e = first_file_entry();
    EXPECT_EQ(get32(e + LE_SIZE), 200000u);   // as its header says
    EXPECT_EQ(entry_changed(e), 1);
    EXPECT_EQ(list_end, next_entry(e));        // completed
}

TEST_F(Fill, FileThatGrowsAfterItsHeaderIsCutAndMarked) {
    TempMachine::write_file(c / "F" / "BIG.DAT", pattern(100000));
    start("D:\\ /TF\r\nC:\\F\\*.*\r\n");
    uint32_t first = fill_input();
    std::string got(reinterpret_cast<const char*>(input_buffer), first);
    TempMachine::write_file(c / "F" / "BIG.DAT", pattern(130000));
    got += drain();
    EXPECT_EQ(got.size(), 100000u);
    EXPECT_TRUE(got == pattern(100000));
    uint8_t* e = first_file_entry();
    EXPECT_EQ(get32(e + LE_SIZE), 100000u);
    EXPECT_EQ(entry_changed(e), 1);
}

TEST_F(Fill, SizeChangedBeforeOpeningIsTakenAsItIs) {
    TempMachine::write_file(c / "F" / "A.DAT", pattern(5000));
    TempMachine::write_file(c / "F" / "B.DAT", pattern(300));
    start("D:\\ /TF /E\r\nC:\\F\\*.*\r\n");
    build_whole_list();
    list_end = list_cursor;   // as the driver does for totals
    TempMachine::write_file(c / "F" / "A.DAT", pattern(7000));
    std::string got = drain();
    EXPECT_EQ(got.size(), 7300u);
    uint8_t* e = first_file_entry();
    EXPECT_EQ(get32(e + LE_SIZE), 7000u);
    EXPECT_EQ(entry_changed(e), 0);
}

// With totals a file may grow to 4 GiB - 1 bytes after it was listed: that
// size is the index's mark for an unreadable file, so it becomes one.
TEST_F(Fill, FileGrownToTheUnreadableSizeAfterListingIsRefused) {
    TempMachine::write_file(c / "F" / "A.DAT", pattern(5000));
    TempMachine::write_file(c / "F" / "B.DAT", pattern(300));
    start("D:\\ /TF /E\r\nC:\\F\\*.*\r\n");
    build_whole_list();
    list_end = list_cursor;
    std::error_code ec;
    fs::resize_file(c / "F" / "A.DAT", 0xFFFFFFFFull, ec);   // sparse
    if (ec)
        GTEST_SKIP() << "no sparse 4 GiB file here: " << ec.message();
    std::string got = drain();
    EXPECT_EQ(got, pattern(300));
    uint8_t* e = first_file_entry();
    EXPECT_EQ(get32(e + LE_SIZE), 0xFFFFFFFFu);
    EXPECT_EQ(entry_changed(e), 0);
    EXPECT_EQ(list_end[LE_NAME], 0);   // the whole list was walked
    // And it was closed again: nothing holds it exclusively.
    dos::Handle h = 0;
    EXPECT_EQ(dos::open("C:\\F\\A.DAT", dos::OPEN_READ | dos::SHARE_DENY_ALL, h), dos::ok);
    if (h)
        dos::close(h);
}

TEST_F(Fill, ListCountsAsFullBeforeSixtyFiveThousandFiveHundredThirtyFiveEntries) {
    for (int i = 0; i < 5; ++i)
        TempMachine::write_file(c / "F" / ("N" + std::to_string(i) + ".DAT"), "x");
    start("D:\\ /TF\r\nC:\\F\\*.*\r\n");
    // As if 65532 entries were listed already: the top directory entry and
    // one file fit, then the list is full.
    put16(file_list + 8, 65532);
    std::string got = drain();
    EXPECT_EQ(got, "x");
    EXPECT_EQ(get16(file_list + 8), 65534);
}

// With the default memory the list's only limit is the format's: entries
// as long as they can be (499 top directory entries with the longest
// paths, the rest with full 8.3 names) fill it up to 65534 entries before
// its block runs out.
TEST_F(Fill, DefaultMemoryHoldsTheLargestListTheFormatAllows) {
    unsetenv("KSX_MEMORY");
    start("D:\\ /TF\r\n");
    const std::string top = "C:\\" + std::string(63, 'D') + "\\";
    uint32_t entries = 0;
    while (!list_full()) {
        std::string name = entries < 499 ? top : "FILENAME.EXT";
        std::memset(list_end, 0, LE_NAME);
        std::memcpy(list_end + LE_NAME, name.c_str(), name.size() + 1);
        put16(file_list + 8, static_cast<uint16_t>(get16(file_list + 8) + 1));
        put32(file_list + 4, get32(file_list + 4) + 26 + static_cast<uint32_t>(name.size()));
        list_end = next_entry(list_end);
        ++entries;
    }
    EXPECT_EQ(entries, 65534u);
    // The totals run's ring still gets its memory after the list.
    allocate_output_ring(1);
    EXPECT_GE(ring_memory_size(), 32768u);
}

// The longest directory DOS allows (63 characters after "C:\\") and a full
// 8.3 name: one selection appends a top directory entry of 93 bytes and a
// file entry of 38. When that lands the list just past its margin, the end
// mark (the name byte of the next entry place) must still lie in the block.
TEST_F(Fill, EndMarkStaysInsideTheListWithTheLongestPaths) {
    const std::string dir = "D1234567\\D1234567\\D1234567\\D1234567\\D1234567\\DIR45678.EXT\\D1234";
    ASSERT_EQ(dir.size(), 63u);
    std::string host = dir;
    for (char& ch : host)
        if (ch == '\\')
            ch = '/';
    TempMachine::write_file(c / host / "FILENAME.TXT", "x");
    TempMachine::write_file(c / host / "SECOND.TXT", "y");
    start("D:\\ /TF /E\r\nC:\\" + dir + "\\*.*\r\n");
    const uint32_t real_size = file_list_size;
    // Just not full before the first selection.
    uint32_t margin = 0;
    while (margin < 400) {
        file_list_size = INDEX_HEADER_SIZE + margin;
        if (!list_full())
            break;
        ++margin;
    }
    ASSERT_LT(margin, 400u);
    build_whole_list();
    const uint8_t* end_mark = list_end + LE_NAME;
    const uint8_t* block_end = file_list + file_list_size;
    file_list_size = real_size;
    EXPECT_EQ(get16(file_list + 8), 2);   // the top directory entry and one file
    EXPECT_LT(end_mark, block_end);
}

bool archive_set(const char* path) {
    uint8_t a = 0;
    EXPECT_EQ(dos::get_attr(path, a), dos::ok) << path;
    return (a & dos::ATTR_ARCHIVE) != 0;
}

TEST_F(Fill, ArchiveBitClearedOnlyWhenTheSetIsCompleteAndForEmptyFiles) {
    TempMachine::write_file(c / "F" / "A.DAT", "data");
    TempMachine::write_file(c / "F" / "E.DAT", "");
    start("D:\\ /TF\r\nC:\\F\\*.*\r\n");
    drain();
    // Read, but the set is not complete yet: an interrupted run must find
    // the bits as they were.
    for (const char* n : {"C:\\F\\A.DAT", "C:\\F\\E.DAT"})
        EXPECT_TRUE(archive_set(n)) << n;
    clear_archive_bits();
    for (const char* n : {"C:\\F\\A.DAT", "C:\\F\\E.DAT"})
        EXPECT_FALSE(archive_set(n)) << n;
}

TEST_F(Fill, FileChangedAfterItWasReadKeepsItsArchiveBit) {
    if (!archive_bits_stay_cleared(m.root()))
        GTEST_SKIP() << "no extended attributes here";
    TempMachine::write_file(c / "F" / "SAME.DAT", "same");
    TempMachine::write_file(c / "F" / "LONGER.DAT", "data");
    TempMachine::write_file(c / "F" / "STAMP.DAT", "data");
    TempMachine::write_file(c / "F" / "HIDDEN.DAT", "data");
    TempMachine::write_file(c / "F" / "GONE.DAT", "data");
    // Its time at the start of a DOS time's two seconds, so that a change
    // a millisecond later keeps the same date and time words.
    TempMachine::write_file(c / "F" / "SLOT.DAT", "data");
    const auto slot = fs::file_time_type(std::chrono::duration_cast<fs::file_time_type::duration>(
        std::chrono::floor<std::chrono::seconds>(fs::last_write_time(c / "F" / "SLOT.DAT").time_since_epoch()) / 2 * 2));
    fs::last_write_time(c / "F" / "SLOT.DAT", slot);
    start("D:\\ /TF\r\nC:\\F\\*.*\r\n");
    drain();
    // Changed on the host between the read and the end of the set: a new
    // size, or the same size with a new date; one deleted; one written
    // again at the same size within the same two seconds.
    TempMachine::write_file(c / "F" / "LONGER.DAT", "data and more");
    fs::last_write_time(c / "F" / "STAMP.DAT", fs::last_write_time(c / "F" / "STAMP.DAT") + std::chrono::hours(1));
    fs::remove(c / "F" / "GONE.DAT");
    TempMachine::write_file(c / "F" / "SLOT.DAT", "DATA");
    fs::last_write_time(c / "F" / "SLOT.DAT", slot + std::chrono::milliseconds(1));
    // An attribute set meanwhile is kept; it is no change of the data.
    ASSERT_EQ(dos::set_attr("C:\\F\\HIDDEN.DAT", dos::ATTR_HIDDEN | dos::ATTR_ARCHIVE), dos::ok);
    clear_archive_bits();
    EXPECT_FALSE(archive_set("C:\\F\\SAME.DAT"));
    EXPECT_TRUE(archive_set("C:\\F\\LONGER.DAT"));
    EXPECT_TRUE(archive_set("C:\\F\\STAMP.DAT"));
    EXPECT_TRUE(archive_set("C:\\F\\SLOT.DAT"));
    EXPECT_FALSE(archive_set("C:\\F\\HIDDEN.DAT"));
    uint8_t a = 0;
    ASSERT_EQ(dos::get_attr("C:\\F\\HIDDEN.DAT", a), dos::ok);
    EXPECT_EQ(a & dos::ATTR_HIDDEN, dos::ATTR_HIDDEN);
    EXPECT_FALSE(fs::exists(c / "F" / "GONE.DAT"));
}

TEST_F(Fill, FileCutOrPaddedWhileReadKeepsItsArchiveBitAndIsCounted) {
    if (!archive_bits_stay_cleared(m.root()))
        GTEST_SKIP() << "no extended attributes here";
    // Larger than one fill, so its header is out before it shrinks.
    TempMachine::write_file(c / "F" / "BIG.DAT", pattern(200000));
    start("D:\\ /TF\r\nC:\\F\\*.*\r\n");
    ASSERT_GT(fill_input(), 0u);
    TempMachine::write_file(c / "F" / "BIG.DAT", pattern(1000));
    drain();
    EXPECT_EQ(not_backed_up, 1u);
    clear_archive_bits();
    EXPECT_TRUE(archive_set("C:\\F\\BIG.DAT"));
}

TEST_F(Fill, UnreadableFileKeepsItsEntry) {
    TempMachine::write_file(c / "F" / "A.DAT", "data");
    TempMachine::write_file(c / "F" / "B.DAT", "more");
    start("D:\\ /TF\r\nC:\\F\\*.*\r\n");
    // Another handle holds A.DAT with deny-all sharing.
    dos::Handle h = 0;
    ASSERT_EQ(dos::open("C:\\F\\A.DAT", dos::OPEN_READ | dos::SHARE_DENY_ALL, h), dos::ok);
    std::string got = drain();
    dos::close(h);
    EXPECT_EQ(got, "more");
    uint8_t* e = first_file_entry();
    EXPECT_STREQ(reinterpret_cast<char*>(e + LE_NAME), "A.DAT");
    EXPECT_EQ(get32(e + LE_SIZE), SIZE_UNREADABLE);
}

} // namespace
