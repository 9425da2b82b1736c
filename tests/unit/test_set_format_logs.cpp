// Log and pointer copies of the index on the drives backed up, KSX_LOG and
// pruning of the log directories.
#include "engines/backup/select.h"
#include "engines/backup/set_format.h"
#include "engines/common/get_buf.h"

#include "platform/dos.h"
#include "tests/support/machine.h"
#include "tests/unit/test_set_format_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Field values come from the index: method alternates 0 and 1, and disk goes up by one every 50
// entries, so entries 0 to 49 are on disk 1. The header is written last into the first IH_SIZE
// bytes, with a total length covering the whole image.
Bytes make_image(int entries) {
    Bytes image(IH_SIZE);
    for (int i = 0; i < entries; ++i) {
        ListEntry e;
        e.method = static_cast<uint8_t>(i & 1);
        e.size = static_cast<uint32_t>(i * 1000);
        e.stored_size = static_cast<uint32_t>(i * 700);
        e.crc = 0x01020304u * static_cast<uint32_t>(i);
        e.disk = static_cast<uint8_t>(1 + i / 50);
        e.offset = static_cast<uint32_t>(i * 977);
        e.name = "FILE" + std::to_string(i) + ".DAT";
        Bytes b(list_entry_length(e));
        encode_list_entry(e, b);
        image.insert(image.end(), b.begin(), b.end());
    }
    IndexHeader h;
    h.dos_major = 6;
    h.dos_minor = 22;
    h.total_length = static_cast<uint32_t>(image.size());
    h.entry_count = static_cast<uint16_t>(entries);
    h.index_disk = 3;
    encode_index_header(h, image);
    return image;
}

// The fixture maps drives C, D and E. used holds one flag per drive letter, indexed by letter
// minus 'A'.
class LogCopies : public sftest::ProgramDirMachine {
protected:
    const uint16_t date = 0x1871;   // 1992-03-17
    const uint16_t time = 0x5000;   // 10:00:00
    bool used[26] = {};

    void SetUp() override { map_drives("CDE"); }
    void boot() { boot_at("1992-03-17T12:00:00"); }
    static std::vector<std::string> names_in(const std::string& pattern) {
        std::vector<std::string> v = ksxtest::dos_names(pattern);
        std::sort(v.begin(), v.end());
        return v;
    }
    // get_attr succeeds for directories as well as files, so this checks both.
    static bool exists(const std::string& path) {
        uint8_t a = 0;
        return dos::get_attr(path, a) == dos::ok;
    }
    static void touch(const std::string& path, const std::string& content = "") {
        dos::Handle h;
        ASSERT_EQ(dos::create(path, 0, h), dos::ok) << path;
        size_t w = 0;
        if (!content.empty())
            dos::write(h, content.data(), content.size(), w);
        dos::close(h);
    }
    struct FileState { Bytes content; uint16_t date = 0, time = 0; bool ok = false; };
    // Reads in 4096-byte chunks until a read returns no bytes or fails, then takes the stamp from
    // the open handle. ok is false only when the open fails.
    static FileState read_file(const std::string& path) {
        FileState s;
        dos::Handle h;
        if (dos::open(path, dos::OPEN_READ, h) != dos::ok)
            return s;
        uint8_t buf[4096];
        size_t got = 0;
        while (dos::read(h, buf, sizeof buf, got) == dos::ok && got > 0)
            s.content.insert(s.content.end(), buf, buf + got);
        dos::get_file_time(h, s.date, s.time);
        dos::close(h);
        s.ok = true;
        return s;
    }
};

} // namespace

// D is the highest drive in use, so it takes the full log copy. C gets an empty pointer copy whose
// extension names D. Both copies carry the set's stamp, not the booted clock of 12:00.
TEST_F(LogCopies, LogCopyOnTheHighestDrivePointerCopiesElsewhere) {
    boot();
    const Bytes image = make_image(3000);   // over 32768 bytes: written in pieces
    ASSERT_GT(image.size(), 65536u);
    used['C' - 'A'] = used['D' - 'A'] = true;
    write_log_copies_of(image, "920317CA", date, time, used);

    const FileState log = read_file("D:\\}H_DD_N{\\920317CA.BK");
    ASSERT_TRUE(log.ok);
    EXPECT_TRUE(log.content == image);
    EXPECT_EQ(log.date, date);
    EXPECT_EQ(log.time, time);
    const FileState ptr = read_file("C:\\}H_DD_N{\\920317CA.BKD");
    ASSERT_TRUE(ptr.ok);
    EXPECT_TRUE(ptr.content.empty());
    EXPECT_EQ(ptr.date, date);
    EXPECT_EQ(ptr.time, time);
    EXPECT_EQ(names_in("C:\\}H_DD_N{\\*.*"), std::vector<std::string>{"920317CA.BKD"});
    EXPECT_EQ(names_in("D:\\}H_DD_N{\\*.*"), std::vector<std::string>{"920317CA.BK"});
    EXPECT_FALSE(exists("E:\\}H_DD_N{")) << "a drive not backed up gets nothing";
}

// write_log_copies reads the globals file_list, file_list_size, drive_used, set_name, set_date and
// set_time. They are saved and restored around the call so later tests see them unchanged.
TEST_F(LogCopies, FromTheFileListWithTheSetsNameAndStamp) {
    boot();
    Bytes block = make_image(5);
    const auto image_len = block.size();
    block.resize(image_len + 500, 0xAA);   // the block is larger than the list
    uint8_t* saved_list = file_list;
    const uint32_t saved_size = file_list_size;
    bool saved_used[26];
    std::memcpy(saved_used, drive_used, sizeof saved_used);
    file_list = block.data();
    file_list_size = static_cast<uint32_t>(block.size());
    std::fill(std::begin(drive_used), std::end(drive_used), false);
    drive_used['E' - 'A'] = true;
    // Copies nine bytes: eight characters and the terminating zero.
    std::memcpy(set_name, "920317EB", 9);
    set_date = date;
    set_time = time;
    write_log_copies();
    file_list = saved_list;
    file_list_size = saved_size;
    std::memcpy(drive_used, saved_used, sizeof saved_used);

    const FileState log = read_file("E:\\}H_DD_N{\\920317EB.BK");
    ASSERT_TRUE(log.ok);
    EXPECT_TRUE(log.content == Bytes(block.begin(), block.begin() + static_cast<long>(image_len)))
        << "exactly the image, by the header's total length";
    EXPECT_EQ(log.date, date);
    EXPECT_EQ(log.time, time);
}

// The sorted names are the seven old copies plus the new 920317CA.BK, eight in all. Keeping the
// five highest drops 920301, 920305 and 920309. The .BSN marker and NOTES.TXT are not log copies
// and stay.
TEST_F(LogCopies, PruningKeepsTheFiveHighestNames) {
    boot();
    ASSERT_EQ(dos::make_dir("C:\\}H_DD_N{"), dos::ok);
    // Seven older copies: log copies, pointer copies, in no useful order;
    // other files of the directory are left alone.
    for (const char* n : {"920310CA.BK", "920301CA.BKD", "920312CB.BK", "920311CA.BK", "920305CA.BK",
                          "920313CA.BKD", "920309DA.BK"})
        touch(std::string("C:\\}H_DD_N{\\") + n);
    touch("C:\\}H_DD_N{\\920317CA.BSN");
    touch("C:\\}H_DD_N{\\NOTES.TXT");
    used['C' - 'A'] = true;
    write_log_copies_of(make_image(2), "920317CA", date, time, used);
    EXPECT_EQ(names_in("C:\\}H_DD_N{\\*.BK?"),
              (std::vector<std::string>{"920310CA.BK", "920311CA.BK", "920312CB.BK", "920313CA.BKD",
                                        "920317CA.BK"}));
    EXPECT_TRUE(exists("C:\\}H_DD_N{\\920317CA.BSN"));
    EXPECT_TRUE(exists("C:\\}H_DD_N{\\NOTES.TXT"));
}

// Each case empties the directory before the files are made. Names are ranked as whole strings. In
// the last case X.BK sorts lowest and is the only one removed, and Z.BK1 counts as a copy too.
TEST_F(LogCopies, PruneTable) {
    boot();
    ASSERT_EQ(dos::make_dir("D:\\}H_DD_N{"), dos::ok);
    struct Case { std::vector<std::string> files, kept; };
    const std::vector<Case> cases = {
        {{}, {}},
        {{"A.BK", "B.BK", "C.BK"}, {"A.BK", "B.BK", "C.BK"}},
        {{"1.BK", "2.BK", "3.BK", "4.BK", "5.BK", "6.BK", "7.BK"}, {"3.BK", "4.BK", "5.BK", "6.BK", "7.BK"}},
        {{"X.BK", "X.BKC", "X.BKD", "Y.BK", "Y.BKC", "Z.BK1"}, {"X.BKD", "Y.BK", "Y.BKC", "Z.BK1", "X.BKC"}},
    };
    for (const auto& c : cases) {
        for (const auto& n : names_in("D:\\}H_DD_N{\\*.*"))
            dos::remove("D:\\}H_DD_N{\\" + n);
        for (const auto& n : c.files)
            touch("D:\\}H_DD_N{\\" + n);
        prune_log_dir("D:\\}H_DD_N{\\");
        auto want = c.kept;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(names_in("D:\\}H_DD_N{\\*.*"), want);
    }
}

// With KSX_LOG set, whether or not it ends in a backslash, one copy goes to that directory. No
// pointer copies are made, and the seven old files on C are neither written nor pruned.
TEST_F(LogCopies, KsxLogTakesTheSingleCopy) {
    boot();
    ASSERT_EQ(dos::make_dir("E:\\LOGS"), dos::ok);
    // A log directory of earlier runs is neither written nor pruned.
    ASSERT_EQ(dos::make_dir("C:\\}H_DD_N{"), dos::ok);
    const std::vector<std::string> older = {"920301CA.BK", "920302CA.BK", "920303CA.BK", "920304CA.BK",
                                            "920305CA.BK", "920306CA.BK", "920307CA.BKD"};
    for (const auto& n : older)
        touch("C:\\}H_DD_N{\\" + n);
    used['C' - 'A'] = used['D' - 'A'] = true;
    const Bytes image = make_image(10);
    for (const char* value : {"E:\\LOGS", "E:\\LOGS\\"}) {
        setenv("KSX_LOG", value, 1);
        // Removing the copy from the previous value's run lets this run write afresh instead of
        // meeting the rule that an existing copy is kept.
        dos::remove("E:\\LOGS\\920317CA.BK");
        write_log_copies_of(image, "920317CA", date, time, used);
        const FileState log = read_file("E:\\LOGS\\920317CA.BK");
        ASSERT_TRUE(log.ok) << value;
        EXPECT_TRUE(log.content == image);
        EXPECT_EQ(log.date, date);
        EXPECT_EQ(log.time, time);
        EXPECT_EQ(names_in("C:\\}H_DD_N{\\*.*"), older);
        EXPECT_FALSE(exists("D:\\}H_DD_N{"));
    }
    // An existing copy is not replaced.
    touch("E:\\LOGS\\920317CB.BK", "old");
    write_log_copies_of(image, "920317CB", date, time, used);
    const FileState old = read_file("E:\\LOGS\\920317CB.BK");
    EXPECT_EQ(std::string(old.content.begin(), old.content.end()), "old");
}

// D already holds a log copy of this set name, and it is kept. The log moves down to C, and since
// C holds the log it gets no pointer copy.
TEST_F(LogCopies, ExistingLogCopyPassesTheLogToTheNextDrive) {
    boot();
    ASSERT_EQ(dos::make_dir("D:\\}H_DD_N{"), dos::ok);
    touch("D:\\}H_DD_N{\\920317CA.BK", "older run");
    used['C' - 'A'] = used['D' - 'A'] = true;
    const Bytes image = make_image(4);
    write_log_copies_of(image, "920317CA", date, time, used);
    const FileState old = read_file("D:\\}H_DD_N{\\920317CA.BK");
    EXPECT_EQ(std::string(old.content.begin(), old.content.end()), "older run");
    const FileState log = read_file("C:\\}H_DD_N{\\920317CA.BK");
    ASSERT_TRUE(log.ok);
    EXPECT_TRUE(log.content == image);
    EXPECT_FALSE(exists("C:\\}H_DD_N{\\920317CA.BKD"));
}

// D is read-only and E holds only 4096 bytes, so both are skipped. C, the next drive down, takes
// the whole copy.
TEST(LogCopiesDrives, ReadOnlyAndFullDrivesAreSkipped) {
    ksxtest::TempMachine m;
    m.add_drive('C', "c");
    m.add_drive('D', "d", "readonly");
    m.add_drive('E', "e", "removable capacity=4096 cluster=512");
    setenv("TZ", "UTC", 1);
    tzset();
    unsetenv("KSX_LOG");
    setenv("KSX_CLOCK", "1992-03-17T12:00:00", 1);
    std::string err;
    ASSERT_TRUE(ksxtest::boot_in_process(m, "test", err)) << err;
    bool used[26] = {};
    used['C' - 'A'] = used['D' - 'A'] = used['E' - 'A'] = true;
    const Bytes image = make_image(400);   // larger than drive E holds
    ASSERT_GT(image.size(), 4096u);
    write_log_copies_of(image, "920317CA", 0x1871, 0x5000, used);
    uint8_t a = 0;
    EXPECT_NE(dos::get_attr("E:\\}H_DD_N{\\920317CA.BK", a), dos::ok) << "a short copy is not left behind";
    EXPECT_NE(dos::get_attr("D:\\}H_DD_N{", a), dos::ok);
    dos::Handle h;
    ASSERT_EQ(dos::open("C:\\}H_DD_N{\\920317CA.BK", dos::OPEN_READ, h), dos::ok) << "C: holds the log copy";
    uint32_t size = 0;
    // Seeking to the end returns the file size as the position.
    dos::seek(h, 0, dos::Seek::end, size);
    dos::close(h);
    EXPECT_EQ(size, image.size());
    dos::shutdown();
    unsetenv("KSX_DRIVES");
    unsetenv("KSX_CLOCK");
}
