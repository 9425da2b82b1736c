// Backup-set format: byte layouts of the file header, index header and list
// entries, the parsers' bounds, file names, the set name and its marker.
#include "engines/backup/set_format.h"

#include "platform/dos.h"
#include "tests/support/machine.h"
#include "tests/unit/test_set_format_machine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Each int is cut to its low byte, so character literals and hex values can be mixed in one list;
// for example {'Q', 1} gives 0x51, 0x01.
Bytes bytes_of(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v)
        b.push_back(static_cast<uint8_t>(x));
    return b;
}

// Appends the text and then one zero byte, which is the terminated form the path and name fields
// take in these layouts; for example "A" adds 0x41, 0x00.
Bytes with_text(Bytes b, const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    return b;
}

} // namespace

// The expected layout is the magic 'Q' 'Z', two version bytes, the method at offset 4, attr at 5,
// then time, date and size in little-endian order at 6, 8 and 10, and the path from offset 14 with
// a zero after it.
TEST(FileHeader, ExactBytes) {
    FileHeader h;
    h.method = METHOD_LZW;
    h.attr = 0x21;
    h.time = 0x1234;
    h.date = 0x5678;
    h.size = 0x01020304;
    h.path = "C:\\DOS\\EDIT.COM";
    // Filling with 0xEE makes any byte written past the header show at out[n].
    Bytes out(64, 0xEE);
    const size_t n = encode_file_header(h, out);
    // There are 14 fixed bytes, the path and its terminator; the 15-character path here gives 30.
    ASSERT_EQ(n, 15 + h.path.size());
    EXPECT_EQ(n, file_header_length(h));
    const Bytes want = with_text(bytes_of({'Q', 'Z', 1, 1, 1, 0x21, 0x34, 0x12, 0x78, 0x56, 4, 3, 2, 1}), h.path);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(n)), want);
    EXPECT_EQ(out[n], 0xEE) << "nothing written past the header";

    FileHeader back;
    // The parser must consume exactly as many bytes as the encoder wrote.
    EXPECT_EQ(parse_file_header(out, back), n);
    EXPECT_EQ(back.method, h.method);
    EXPECT_EQ(back.attr, h.attr);
    EXPECT_EQ(back.time, h.time);
    EXPECT_EQ(back.date, h.date);
    EXPECT_EQ(back.size, h.size);
    EXPECT_EQ(back.path, h.path);
}

// The path "C:\GAMES\" has 9 characters, so the header is 15 + 9 = 24 bytes. Byte 4 is the method
// of a header whose method was never set, and bytes 10 and 13 are the two ends of the size field.
TEST(FileHeader, UnreadableFileAndDirectory) {
    FileHeader h;
    h.attr = 0x10;
    h.size = SIZE_FAILED_OPEN;
    h.path = "C:\\GAMES\\";
    Bytes out(40);
    const size_t n = encode_file_header(h, out);
    ASSERT_EQ(n, 24u);
    EXPECT_EQ(out[4], 0);
    EXPECT_EQ(out[10], 0xFF);
    EXPECT_EQ(out[13], 0xFF);
}

TEST(FileHeader, ParserRejectsWhatIsNotAWholeHeader) {
    FileHeader h;
    h.path = "C:\\A\\B.TXT";
    Bytes good(64);
    // Trimming to the encoded length makes good.size() the exact header length, so the loop below
    // tries every shorter prefix.
    good.resize(encode_file_header(h, good));
    ASSERT_FALSE(good.empty());
    // Every cut short of the terminator.
    for (size_t len = 0; len < good.size(); ++len) {
        FileHeader x;
        EXPECT_EQ(parse_file_header(std::span<const uint8_t>(good.data(), len), x), 0u) << "len " << len;
    }
    struct Case { const char* name; Bytes b; };
    Bytes no_magic = good; no_magic[0] = 'q';
    Bytes bad_version = good; bad_version[3] = 2;
    // The buffer holds 14 fixed bytes and FH_MAX_PATH + 1 path characters with no zero anywhere.
    // Only its first four bytes are set right, so the missing terminator is the one fault left.
    Bytes unterminated(14 + FH_MAX_PATH + 1, 'A');
    unterminated[0] = 'Q'; unterminated[1] = 'Z'; unterminated[2] = 1; unterminated[3] = 1;
    Bytes longest = unterminated;
    // The zero now sits at offset 14 + FH_MAX_PATH, so this is the longest path the parser still
    // accepts.
    longest.back() = 0;   // a path of exactly FH_MAX_PATH characters
    const std::vector<Case> bad = {{"wrong magic", no_magic}, {"wrong version bytes", bad_version},
                                   {"no terminator within the limit", unterminated}};
    for (const auto& c : bad) {
        FileHeader x;
        EXPECT_EQ(parse_file_header(c.b, x), 0u) << c.name;
    }
    FileHeader x;
    EXPECT_EQ(parse_file_header(longest, x), longest.size());
    EXPECT_EQ(x.path.size(), FH_MAX_PATH);
}

// Three inputs are refused with a result of 0: a buffer one byte short, a path one character over
// FH_MAX_PATH, and a path with an embedded zero, which a parser would cut short at that zero.
TEST(FileHeader, EncoderRefusesWhatDoesNotFit) {
    FileHeader h;
    h.path = "C:\\X";
    Bytes small(file_header_length(h) - 1);
    EXPECT_EQ(encode_file_header(h, small), 0u);
    Bytes big(300);
    h.path = std::string(FH_MAX_PATH + 1, 'A');
    EXPECT_EQ(encode_file_header(h, big), 0u);
    // The explicit length 6 keeps the zero at index 4. Without the count, the constructor would
    // stop there.
    h.path = std::string("C:\\A\0B", 6);
    EXPECT_EQ(encode_file_header(h, big), 0u);
}

// The 32-byte index header is two format bytes, the DOS major and minor version, a little-endian
// 32-bit total length, a 16-bit entry count, the index disk, and zero padding.
TEST(IndexHeader, ExactBytes) {
    IndexHeader h;
    h.dos_major = 6;
    h.dos_minor = 22;
    h.total_length = 0x00012345;
    h.entry_count = 0x0203;
    h.index_disk = 3;
    Bytes out(40, 0xEE);
    ASSERT_TRUE(encode_index_header(h, out));
    Bytes want = bytes_of({0x00, 0x01, 6, 22, 0x45, 0x23, 0x01, 0x00, 0x03, 0x02, 3});
    // The 21 bytes after the index disk byte are zero.
    want.resize(32, 0);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 32), want);
    EXPECT_EQ(out[32], 0xEE);

    IndexHeader back;
    ASSERT_TRUE(parse_index_header(out, back));
    EXPECT_EQ(back.format, IH_FORMAT);
    EXPECT_EQ(back.dos_major, 6);
    EXPECT_EQ(back.dos_minor, 22);
    EXPECT_EQ(back.total_length, h.total_length);
    EXPECT_EQ(back.entry_count, h.entry_count);
    EXPECT_EQ(back.index_disk, 3);
    // A span one byte short of the 32-byte header is refused by the parser, and a 31-byte buffer
    // is refused by the encoder.
    EXPECT_FALSE(parse_index_header(std::span<const uint8_t>(out.data(), 31), back));
    Bytes tiny(31);
    EXPECT_FALSE(encode_index_header(h, tiny));
}

// The 25 fixed bytes are method, attr, time, date, size, stored size, crc, disk, offset and a
// two-byte dir_index, each multi-byte field little-endian; the name and its zero follow. For
// example, size 100000 is 0x000186A0, which gives A0 86 01 00.
TEST(ListEntry, ExactBytesAndAWalkOverAnImage) {
    ListEntry e;
    e.method = METHOD_LZW;
    e.attr = 0x20;
    e.time = 0x6000;
    e.date = 0x1871;
    e.size = 100000;
    e.stored_size = 54321;
    e.crc = 0xCBF43926;
    e.disk = 2;
    e.offset = 0x00ABCDEF;
    e.dir_index = 7;
    e.name = "README.TXT";
    Bytes out(64, 0xEE);
    const size_t n = encode_list_entry(e, out);
    ASSERT_EQ(n, 26 + e.name.size());
    EXPECT_EQ(n, list_entry_length(e));
    const Bytes want = with_text(bytes_of({1, 0x20, 0x00, 0x60, 0x71, 0x18, 0xA0, 0x86, 0x01, 0x00,
                                           0x31, 0xD4, 0x00, 0x00, 0x26, 0x39, 0xF4, 0xCB, 2,
                                           0xEF, 0xCD, 0xAB, 0x00, 7, 0}), e.name);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(n)), want);

    // An image: header, a top directory entry, an empty file, the entry above.
    ListEntry top;
    top.attr = 0x10;
    top.name = "C:\\DATA\\";
    ListEntry empty;
    empty.name = "EMPTY.DAT";
    empty.dir_index = 1;
    empty.disk = 1;
    empty.offset = 27;
    // The IH_SIZE zero bytes reserve the header's place. The header is encoded over them only
    // after the entries are appended, so total_length can count the whole image.
    Bytes image(IH_SIZE);
    for (const ListEntry* x : {&top, &empty, &e}) {
        Bytes b(list_entry_length(*x));
        ASSERT_EQ(encode_list_entry(*x, b), b.size());
        image.insert(image.end(), b.begin(), b.end());
    }
    IndexHeader ih;
    ih.total_length = static_cast<uint32_t>(image.size());
    ih.entry_count = 3;
    ASSERT_TRUE(encode_index_header(ih, image));

    std::vector<std::string> names;
    // Each parse returns the bytes it consumed, and that count moves the cursor to the next entry;
    // a zero result would mean a bad entry and stops the test.
    size_t at = IH_SIZE;
    while (at < image.size()) {
        ListEntry x;
        const size_t len = parse_list_entry(std::span<const uint8_t>(image).subspan(at), x);
        ASSERT_GT(len, 0u);
        names.push_back(x.name);
        if (x.name == e.name) {
            EXPECT_EQ(x.crc, e.crc);
            EXPECT_EQ(x.offset, e.offset);
            EXPECT_EQ(x.stored_size, e.stored_size);
            EXPECT_EQ(x.dir_index, 7);
        }
        at += len;
    }
    // Ending exactly at the image's end shows that the encoded and parsed lengths agree, with no
    // bytes left over.
    EXPECT_EQ(at, image.size());
    EXPECT_EQ(names, (std::vector<std::string>{"C:\\DATA\\", "EMPTY.DAT", "README.TXT"}));
}

// The name "A.B" gives a 29-byte entry; every prefix from 0 to 28 bytes must be refused. The 'N'
// buffer has no zero within LIST_ENTRY_MAX_NAME, and the 3-byte buffer cannot hold the fixed part.
TEST(ListEntry, ParserRejectsShortAndUnterminated) {
    ListEntry e;
    e.name = "A.B";
    Bytes b(list_entry_length(e));
    ASSERT_EQ(encode_list_entry(e, b), b.size());
    for (size_t len = 0; len < b.size(); ++len) {
        ListEntry x;
        EXPECT_EQ(parse_list_entry(std::span<const uint8_t>(b.data(), len), x), 0u) << "len " << len;
    }
    Bytes unterminated(LIST_ENTRY_FIXED + LIST_ENTRY_MAX_NAME + 5, 'N');
    ListEntry x;
    EXPECT_EQ(parse_list_entry(unterminated, x), 0u);
    Bytes small(3);
    EXPECT_EQ(encode_list_entry(e, small), 0u);
}

// A data file's extension is '_' followed by a two-digit disk number, so 12 gives "_12". An index
// piece is "BK" plus its number. A pointer copy is "BK" plus the drive letter upper-cased, so 'd'
// gives "BKD".
TEST(SetNames, FileNames) {
    struct Case { std::string got, want; };
    const std::vector<Case> cases = {
        {data_file_name("920315CC", 1), "920315CC._01"},
        {data_file_name("920315CC", 12), "920315CC._12"},
        {index_file_name("920315CC", 1), "920315CC.BK1"},
        {index_file_name("920315CC", 2), "920315CC.BK2"},
        {log_copy_name("920315CC"), "920315CC.BK"},
        {pointer_copy_name("920315CC", 'd'), "920315CC.BKD"},
        {marker_name("920315CC"), "920315CC.BSN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
}

// ---------------------------------------------------------------------------
// On a machine: the set name and its marker

namespace {

class OnMachine : public sftest::ProgramDirMachine {
protected:
    // Drives C and D are mapped, and the program directory is C:\KESTRIX.
    void SetUp() override { map_drives("CD"); }
    void boot(const char* clock) {
        boot_at(clock);
        ASSERT_EQ(dos::program_dir(), "C:\\KESTRIX");   // made on first use
    }
    static std::vector<std::string> names_in(const std::string& pattern) { return ksxtest::dos_names(pattern); }
    // Makes an empty file and fails the test if it cannot be created.
    static void touch(const std::string& path) {
        dos::Handle h;
        ASSERT_EQ(dos::create(path, 0, h), dos::ok) << path;
        dos::close(h);
    }
};

} // namespace

// A set name is the date as YYMMDD, the drive letter and a sequence letter. The letter runs on
// across drives on one day, so C, c and D get A, B and C. The program directory keeps only the
// newest marker.
TEST_F(OnMachine, SetNamesAcrossDrivesAndDays) {
    boot("1992-03-15T10:00:00");
    struct Step { char drive; const char* want; };
    for (const Step& s : {Step{'C', "920315CA"}, Step{'c', "920315CB"}, Step{'D', "920315DC"}}) {
        make_set_name(s.drive);
        EXPECT_STREQ(set_name, s.want);
        EXPECT_EQ(names_in("C:\\KESTRIX\\*.BSN"), std::vector<std::string>{std::string(s.want) + ".BSN"});
    }
    EXPECT_EQ(set_date, dos::pack_date(1992, 3, 15));
    // The time may move on after boot, so up to one minute past the booted clock is allowed.
    EXPECT_GE(set_time, dos::pack_time(10, 0, 0));
    EXPECT_LE(set_time, dos::pack_time(10, 1, 0));
    // Shuts the machine down so it can boot again under the next day's clock.
    dos::shutdown();
    boot("1992-03-16T08:00:00");
    make_set_name('C');
    EXPECT_STREQ(set_name, "920316CA");
    EXPECT_EQ(set_date, dos::pack_date(1992, 3, 16));
}

// The new letter follows the marker's letter even when the marker was made for another drive (DY
// gives CZ). A marker from another day, or one that is not a set name, restarts at A.
TEST_F(OnMachine, SequenceWrapsAndOddMarkers) {
    boot("2026-12-12T09:00:00");
    struct Case { const char* marker; char drive; const char* want; };
    const std::vector<Case> cases = {
        {"261212CZ.BSN", 'C', "261212CA"},   // Z wraps to A
        {"261212DY.BSN", 'C', "261212CZ"},
        {"261211CE.BSN", 'C', "261212CA"},   // another day
        {"JUNK.BSN", 'D', "261212DA"},      // not a set name
        {"261212C1.BSN", 'C', "261212CA"},  // no letter
    };
    for (const auto& c : cases) {
        // Clears every marker first, so each case sees only its own marker.
        for (const auto& n : names_in("C:\\KESTRIX\\*.BSN"))
            dos::remove("C:\\KESTRIX\\" + n);
        touch(std::string("C:\\KESTRIX\\") + c.marker);
        make_set_name(c.drive);
        EXPECT_STREQ(set_name, c.want) << c.marker;
        EXPECT_EQ(names_in("C:\\KESTRIX\\*.BSN"), std::vector<std::string>{std::string(c.want) + ".BSN"});
    }
}

// For D, the marker in D's log directory is used (DF gives DG), and the new marker replaces it
// there. The program directory's marker is left alone.
TEST_F(OnMachine, MarkerInTheDrivesLogDirectory) {
    boot("1992-03-15T10:00:00");
    ASSERT_EQ(dos::make_dir("D:\\}H_DD_N{"), dos::ok);
    touch("D:\\}H_DD_N{\\920315DF.BSN");
    touch("C:\\KESTRIX\\920315CB.BSN");
    make_set_name('D');
    EXPECT_STREQ(set_name, "920315DG");
    EXPECT_EQ(names_in("D:\\}H_DD_N{\\*.BSN"), std::vector<std::string>{"920315DG.BSN"});
    EXPECT_EQ(names_in("C:\\KESTRIX\\*.BSN"), std::vector<std::string>{"920315CB.BSN"}) << "untouched";
    // Drive C has no log directory: its marker is the program directory's.
    make_set_name('C');
    EXPECT_STREQ(set_name, "920315CC");
}

TEST_F(OnMachine, NewLogDirectoryGoesOnFromTheProgramDirectorysMarker) {
    // The day's first set spanned disks and its log copy made C:\}H_DD_N{;
    // the next set on C must not start the day's letters again.
    boot("1992-03-15T10:00:00");
    touch("C:\\KESTRIX\\920315CA.BSN");
    ASSERT_EQ(dos::make_dir("C:\\}H_DD_N{"), dos::ok);
    make_set_name('C');
    EXPECT_STREQ(set_name, "920315CB");
    EXPECT_EQ(names_in("C:\\}H_DD_N{\\*.BSN"), std::vector<std::string>{"920315CB.BSN"});
    EXPECT_EQ(names_in("C:\\KESTRIX\\*.BSN"), std::vector<std::string>{"920315CA.BSN"})
        << "kept for drives without a log directory";
    make_set_name('C');
    EXPECT_STREQ(set_name, "920315CC");
    make_set_name('D');
    EXPECT_STREQ(set_name, "920315DB");
}

// The marker on read-only R can be neither removed nor replaced, so both runs read CB and give CC.
TEST(SetNameMarker, MarkerThatCannotBeReplacedIsIgnored) {
    // The program directory lies on a write-protected drive: the old marker
    // can be neither deleted nor replaced, and a name is made all the same.
    ksxtest::TempMachine m;
    m.add_drive('C', "c");
    const auto r = m.add_drive('R', "r", "readonly");
    ksxtest::TempMachine::write_file(r / "KESTRIX" / "920315CB.BSN", "");
    m.add("program R:\\KESTRIX");
    // UTC pins the booted clock string to the same DOS date and time on any host.
    setenv("TZ", "UTC", 1);
    tzset();
    setenv("KSX_CLOCK", "1992-03-15T10:00:00", 1);
    std::string err;
    ASSERT_TRUE(ksxtest::boot_in_process(m, "test", err)) << err;
    for (int run = 0; run < 2; ++run) {
        make_set_name('C');
        EXPECT_STREQ(set_name, "920315CC") << "run " << run;
        EXPECT_EQ(set_date, dos::pack_date(1992, 3, 15));
    }
    EXPECT_TRUE(std::filesystem::exists(r / "KESTRIX" / "920315CB.BSN"));
    EXPECT_FALSE(std::filesystem::exists(r / "KESTRIX" / "920315CC.BSN"));
    dos::shutdown();
    unsetenv("KSX_DRIVES");
    unsetenv("KSX_CLOCK");
}
