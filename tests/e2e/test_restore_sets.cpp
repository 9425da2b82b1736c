// kesload on hand-made sets: several media, headers cut by a medium or a
// read, log copies, Build, listings with paging, damaged and hostile sets,
// and the exit codes of the options line.
#include "tests/e2e/test_restore_support.h"

#include <random>

using namespace rtest;
using namespace rtest::items;

namespace {

// Set name used as the stem of every set file (SET + ".BK", ".BKD", ".BK1", "._01") and passed to
// write_set_dir and write_set_media. Many expected strings spell it out literally ("Backup set
// 260314CA", the prompts, PREVIEW_PAGE_BACK, DISPLAY_FIRST_PAGE), so changing it means changing
// those strings too.
const std::string SET = "260314CA";

// Builds exactly n bytes of CRLF text by appending numbered lines until the length reaches n, then
// truncating, so the last line is usually cut in the middle. The salt shifts every number (row i
// is numbered i*7+salt), so two files of the same size but different salt differ. With salt 0 the
// first line, "row 0 of a text file that compresses well\r\n", is 43 bytes; n = 0 gives an empty
// string because the loop never runs.
std::string text_bytes(size_t n, int salt = 0) {
    std::string s;
    // The loop tests the string's length, not i, so it always ends once at least n bytes are
    // present.
    for (int i = 0; s.size() < n; ++i)
        s += "row " + std::to_string(i * 7 + salt) + " of a text file that compresses well\r\n";
    s.resize(n);
    return s;
}

// Item order is relied on elsewhere: tests index items[1] (ONE.TXT), items[5] (THREE.TXT) and
// items[6] (FOUR.TXT) directly, and the cases look up header offsets by these exact paths.
// EMPTY.TXT gives a zero-length file, and the TWO.BIN, THREE.TXT and FOUR.TXT entries put a stored
// file and two text files in a subdirectory.
std::vector<Item> sample_items() {
    return {
        top("C:\\DATA\\"),
        file("C:\\DATA\\ONE.TXT", text_bytes(3000)),
        file("C:\\DATA\\EMPTY.TXT", ""),
        dir("C:\\DATA\\SUB"),
        file("C:\\DATA\\SUB\\TWO.BIN", random_bytes(30000, 7), 0),
        file("C:\\DATA\\SUB\\THREE.TXT", text_bytes(50000, 3)),
        file("C:\\DATA\\SUB\\FOUR.TXT", text_bytes(700, 5)),
    };
}

// Host file of a DOS path on drive C.
fs::path host_of(const fs::path& c_root, const std::string& dos_path) {
    // Maps a path such as "C:\DATA\SUB\TWO.BIN" to c_root/DATA/SUB/TWO.BIN. The first three
    // characters are dropped whatever the drive letter is, so the path must begin with a letter, a
    // colon and a backslash, and the result always lies under c_root.
    fs::path p = c_root;
    std::string rest = dos_path.substr(3);
    size_t at = 0;
    // The test is <= rather than < so that the part after the last backslash is also appended. For
    // "DATA\" the second pass finds no backslash, takes bs = 5 = size, appends nothing because bs
    // == at, and sets at to 6, which ends the loop.
    while (at <= rest.size()) {
        size_t bs = rest.find('\\', at);
        if (bs == std::string::npos)
            bs = rest.size();
        // Skips empty parts, so a trailing or doubled backslash adds no empty path element.
        if (bs > at)
            p /= rest.substr(at, bs - at);
        at = bs + 1;
    }
    return p;
}

// Checks only file items against the host disk; top and dir items are skipped. A missing file
// fails the ASSERT, and in gtest that ends only this helper. The calling test then goes on to its
// later checks.
void expect_restored(const fs::path& c_root, const std::vector<Item>& items) {
    for (const auto& it : items) {
        if (it.kind != Item::file)
            continue;
        fs::path h = host_of(c_root, it.path);
        ASSERT_TRUE(fs::exists(h)) << it.path;
        EXPECT_EQ(TempMachine::read_file(h), it.data) << it.path;
    }
}

// Entries of an index image from offset 32, with the selected marks off.
std::string entries_of(const std::string& image) { return image.substr(IH_SIZE); }

using Rig = ksxtest::TwoDiskMachine;

// Looks up the item's offset in the parallel items/header_pos arrays of a BuiltSet, matching the
// path exactly and case-sensitively. An unknown path records a nonfatal failure and returns 0, so
// the caller carries on with offset 0 instead of stopping.
uint64_t header_pos(const BuiltSet& s, const std::string& path) {
    for (size_t i = 0; i < s.items.size(); ++i)
        if (s.items[i].path == path)
            return s.header_pos[i];
    ADD_FAILURE() << path;
    return 0;
}

// The first 25 lines of a dump frame.
std::vector<std::string> frame_lines(const std::string& f) {
    // Splits a frame on '\n' and keeps at most 25 lines. Both the expected literals and captured
    // frames pass through it, so the two are compared in the same form.
    std::vector<std::string> out;
    size_t at = 0;
    // The test is <= so that text ending in '\n' still yields a final empty line, which counts
    // toward the 25.
    while (out.size() < 25 && at <= f.size()) {
        size_t nl = f.find('\n', at);
        if (nl == std::string::npos)
            nl = f.size();
        std::string l = f.substr(at, nl - at);
        // Empty lines are dropped only while nothing has been kept yet, so every leading blank
        // line is skipped, while blank lines inside the frame are kept. For example, "\nA\n\nB"
        // gives A, an empty line, and B.
        if (!(out.empty() && l.empty()))
            out.push_back(l);
        at = nl + 1;
    }
    return out;
}

// Expected screen after paging back in preview: 14 names per page and a status line counted afresh
// at 14 of 30. The 46% matches 14/30 = 46.67 truncated, not rounded; bytes agree too, since every
// file is 1024 bytes, so 14k of 30k. The whole 25-line frame is compared line for line, including
// spaces and box characters.
const char* const PREVIEW_PAGE_BACK = R"(╔═══════════════════════════  Kesload,  version 2.0 ═══════════════════════════╗
║                                                                              ║
║       ┌─────────── Backup set 260314CA  3-14-26 10:20a ─────────────┐        ║
║       │ C:\DATA\F01.TXT                                             │        ║
║       │ C:\DATA\F02.TXT                                             │        ║
║       │ C:\DATA\F03.TXT                                             │        ║
║       │ C:\DATA\F04.TXT                                             │        ║
║       │ C:\DATA\F05.TXT                                             │        ║
║       │ C:\DATA\F06.TXT                                             │        ║
║       │ C:\DATA\F07.TXT                                             │        ║
║       │ C:\DATA\F08.TXT                                             │        ║
║       │ C:\DATA\F09.TXT                                             │        ║
║       │ C:\DATA\F10.TXT                                             │        ║
║       │ C:\DATA\F11.TXT                                             │        ║
║       │ C:\DATA\F12.TXT                                             │        ║
║       │ C:\DATA\F13.TXT                                             │        ║
║       │ C:\DATA\F14.TXT                                             │        ║
║       └─────────────────────────────────────────────────────────────┘        ║
║        Done/Total:    14/   30 files,     14/    30k bytes,  46%             ║
║       ┌─────────────────────────────────────────────────────────────┐        ║
║       │    Exit     Continuous     PgUp        PgDn                 │        ║
║       │                                                             │        ║
║       │                                                             │        ║
║       └─────────────────────────────────────────────────────────────┘        ║
╚══════════════════════════════════════════════════════════════════════════════╝)";

// Expected first page of the display listing: 13 rows, then the total line. F13 shows disk 2
// because the set is cut 40 bytes into F12's header, so F12's header starts on disk 1 and F13's on
// disk 2. The sizes 100+200+…+1300 = 9100 bytes show as 8k, so the figure is 9100/1024 truncated.
const char* const DISPLAY_FIRST_PAGE = R"(╔═══════════════════════════  Kesload,  version 2.0 ═══════════════════════════╗
║                                                                              ║
║       ┌─────────── Backup set 260314CA  3-14-26 10:20a ─────────────┐        ║
║       │ Name  Ext   Size    Date    Time Disk   Path                │        ║
║       │F01      TXT     100  3-14-26 10:20a  1 C:\DATA\SUB\         │        ║
║       │F02      TXT     200  3-14-26 10:20a  1 C:\DATA\SUB\         │        ║
║       │F03      TXT     300  3-14-26 10:20a  1 C:\DATA\SUB\         │        ║
║       │F04      TXT     400  3-14-26 10:20a  1 C:\DATA\SUB\         │        ║
║       │F05      TXT     500  3-14-26 10:20a  1 C:\DATA\SUB\         │        ║
║       │F06      TXT     600  3-14-26 10:20a  1 C:\DATA\SUB\         │        ║
║       │F07      TXT     700  3-14-26 10:20a  1 C:\DATA\SUB\         │        ║
║       │F08      TXT     800  3-14-26 10:20a  1 C:\DATA\SUB\         │        ║
║       │F09      TXT     900  3-14-26 10:20a  1 C:\DATA\SUB\         │        ║
║       │F10      TXT    1000  3-14-26 10:20a  1 C:\DATA\SUB\         │        ║
║       │F11      TXT    1100  3-14-26 10:20a  1 C:\DATA\SUB\         │        ║
║       │F12      TXT    1200  3-14-26 10:20a  1 C:\DATA\SUB\         │        ║
║       │F13      TXT    1300  3-14-26 10:20a  2 C:\DATA\SUB\         │        ║
║       └─────────────────────────────────────────────────────────────┘        ║
║            13 files,      8k bytes                                           ║
║       ┌─────────────────────────────────────────────────────────────┐        ║
║       │    Exit     Continuous     PgUp        PgDn                 │        ║
║       │                                                             │        ║
║       │                                                             │        ║
║       └─────────────────────────────────────────────────────────────┘        ║
╚══════════════════════════════════════════════════════════════════════════════╝)";

} // namespace

TEST(RestoreSets, ThreeMediaWithAFileContinuingAndAHeaderSplit) {
    auto items = sample_items();
    // The cut offsets are read from a build with no cuts and then passed to a second build. This
    // relies on each header sitting at the same offset whether or not the set is cut.
    BuiltSet probe = build_set(items);
    // Disk 1 ends inside TWO.BIN's bytes; disk 2 ends inside THREE.TXT's
    // header, 9 bytes into it.
    uint64_t cut1 = header_pos(probe, "C:\\DATA\\SUB\\TWO.BIN") + 5000;
    // Together with cut1, which falls 5000 bytes into TWO.BIN, these two cuts give three disks.
    // Disk 1 ends inside a file's bytes, and disk 3 starts with the last part of a header.
    uint64_t cut2 = header_pos(probe, "C:\\DATA\\SUB\\THREE.TXT") + 9;
    BuiltSet s = build_set(items, {cut1, cut2});
    // Two cuts always yield exactly three media; every later step depends on that.
    ASSERT_EQ(s.disks.size(), 3u);
    Rig rig;
    fs::path a = rig.m.add_drive('A', "a", "removable capacity=1474560");
    write_set_media(s, a, SET, true);
    auto r = kesload(rig.m, job(rig.m, "load.ksx", {"A:", "C:\\DATA\\*.* /S"}));
    // A full restore ends with code 3 in these tests. The count of 5 is every file item in
    // sample_items: ONE, EMPTY, TWO, THREE and FOUR.
    ASSERT_EQ(r.exit_code, 3) << r.out << r.err;
    EXPECT_NE(r.err.find("5 files restored"), std::string::npos) << r.err;
    expect_restored(rig.c, items);
    // The CRC still checks across both splits, one inside data and one inside a header.
    EXPECT_FALSE(dump_has(r, "CRC value did not check"));
}

// With feed=manual the drive keeps whatever medium the key script puts in. The script follows the
// prompts in order: the last disk first, then disks 1, 2 and 3 again, each confirmed with C.
TEST(RestoreSets, DiskPromptsWithMediaChangedByHand) {
    auto items = sample_items();
    BuiltSet probe = build_set(items);
    BuiltSet s = build_set(items, {header_pos(probe, "C:\\DATA\\SUB\\TWO.BIN") + 5000,
                                   header_pos(probe, "C:\\DATA\\SUB\\THREE.TXT") + 9});
    Rig rig;
    fs::path a = rig.m.add_drive('A', "a", "removable capacity=1474560 feed=manual");
    write_set_media(s, a, SET, true);
    auto r = kesload(rig.m, job(rig.m, "load.ksx", {"A:", "C:\\DATA\\*.* /S"}),
                     "medium:A:3,C,medium:A:1,C,medium:A:2,C,medium:A:3,C");
    ASSERT_EQ(r.exit_code, 3) << r.out << r.err;
    expect_restored(rig.c, items);
    EXPECT_TRUE(dump_has(r, "Insert the last disk in backup set 260314CA, Use Build"));
    EXPECT_TRUE(dump_has(r, "Please insert disk 1 from backup set 260314CA.  The current"));
    EXPECT_TRUE(dump_has(r, "disk is 3."));
    // Accepts the button text with or without the leading tilde.
    EXPECT_TRUE(dump_has(r, "~Use current") || dump_has(r, "Use current"));
    EXPECT_TRUE(dump_has(r, "Please insert disk 3 from backup set 260314CA.  The current"));
    EXPECT_FALSE(dump_has(r, "CRC value did not check"));
}

// The cuts fall exactly on header starts, so each disk begins with a whole header and Use current
// can start cleanly on disk 3.
TEST(RestoreSets, UseCurrentPassesOverTheEarlierDisks) {
    auto items = sample_items();
    BuiltSet probe = build_set(items);
    BuiltSet s = build_set(items, {header_pos(probe, "C:\\DATA\\SUB\\TWO.BIN"),
                                   header_pos(probe, "C:\\DATA\\SUB\\THREE.TXT")});
    Rig rig;
    fs::path a = rig.m.add_drive('A', "a", "removable capacity=1474560 feed=manual");
    write_set_media(s, a, SET, true);
    // The .ksx-medium file on the drive selects which disk is in the manual drive when the run
    // starts.
    TempMachine::write_file(a / ".ksx-medium", "3\n");
    // Disk 1 is wanted, disk 3 is in the drive: Use current skips disks 1
    // and 2 and restores what disk 3 holds.
    auto r = kesload(rig.m, job(rig.m, "load.ksx", {"A:", "C:\\DATA\\*.* /S"}), "U");
    // Skipping earlier disks still ends with code 3, although ONE.TXT and TWO.BIN are never
    // written.
    ASSERT_EQ(r.exit_code, 3) << r.out << r.err;
    EXPECT_FALSE(fs::exists(rig.c / "DATA" / "ONE.TXT"));
    EXPECT_FALSE(fs::exists(rig.c / "DATA" / "SUB" / "TWO.BIN"));
    EXPECT_EQ(TempMachine::read_file(rig.c / "DATA" / "SUB" / "THREE.TXT"), items[5].data);
    EXPECT_EQ(TempMachine::read_file(rig.c / "DATA" / "SUB" / "FOUR.TXT"), items[6].data);
}

// All data files lie in one host directory, so every disk is reachable without swapping media. The
// cut 3 bytes into THREE.TXT's header gives no prompt either.
TEST(RestoreSets, AllDataFilesInOneDirectoryNeedNoPrompt) {
    auto items = sample_items();
    BuiltSet probe = build_set(items);
    BuiltSet s = build_set(items, {header_pos(probe, "C:\\DATA\\SUB\\TWO.BIN") + 5000,
                                   header_pos(probe, "C:\\DATA\\SUB\\THREE.TXT") + 3});
    Rig rig;
    write_set_dir(s, rig.d / "SET", SET, true);
    auto r = kesload(rig.m, job(rig.m, "load.ksx", {"D:\\SET", "C:\\DATA\\*.* /S"}));
    ASSERT_EQ(r.exit_code, 3) << r.out;
    expect_restored(rig.c, items);
    EXPECT_FALSE(dump_has(r, "Please insert disk"));
}

TEST(RestoreSets, LogCopyUsedWhenCurrentIgnoredWhenStale) {
    auto items = sample_items();
    // One cut, 20 bytes into THREE.TXT's header, gives two data files. The index comes only from a
    // log copy, because write_set_dir is told to leave it off.
    BuiltSet s = build_set(items, {header_pos(build_set(items), "C:\\DATA\\SUB\\THREE.TXT") + 20});
    struct Case {
        const char* name;
        const char* log_dir;     // host directory under the machine root
        const char* pointer;     // pointer copy placed on C:, or ""
        bool current;
        bool env;
    };
    // The cases cover a log copy on C:, a copy on D: found through an empty .BKD pointer on C:, a
    // copy in the directory named by KSX_LOG, and a log copy whose time is off. Odd names such as
    // "}H_DD_N{" are host directory names used as they stand.
    const Case cases[] = {
        {"current log copy on C:", "c/}H_DD_N{", "", true, false},
        {"current log copy through a pointer copy", "d/}H_DD_N{", "c/}H_DD_N{", true, false},
        {"KSX_LOG", "d/LOGS", "", true, true},
        {"stale log copy", "c/}H_DD_N{", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // No index on the media: only the log copy can give the list.
        write_set_dir(s, rig.d / "SET", SET, false);
        // The log copy is SET + ".BK" and holds the full index image, header included.
        fs::path log = rig.m.root() / c.log_dir / (SET + ".BK");
        TempMachine::write_file(log, s.index);
        // The stale case differs from the current ones only by an mtime 3600 seconds earlier.
        set_mtime(log, c.current ? 1773483600 : 1773483600 - 3600);
        if (*c.pointer) {
            // The pointer file is empty. Only its name and place are in play here.
            fs::path ptr = rig.m.root() / c.pointer / (SET + ".BKD");
            TempMachine::write_file(ptr, "");
        }
        // KSX_LOG gives a DOS path, which the machine maps to the host directory d/LOGS.
        std::map<std::string, std::string> env;
        if (c.env)
            env["KSX_LOG"] = "D:\\LOGS";
        auto r = kesload(rig.m, job(rig.m, "load.ksx", {"D:\\SET", "C:\\DATA\\*.* /S"}), "", env);
        // A current copy restores everything with no prompt for the last disk. A stale one is
        // passed over, so the run asks for the last disk, ends with 16 and writes nothing.
        if (c.current) {
            ASSERT_EQ(r.exit_code, 3) << r.out;
            EXPECT_FALSE(dump_has(r, "Insert the last disk"));
            expect_restored(rig.c, items);
        } else {
            EXPECT_EQ(r.exit_code, 16);
            EXPECT_TRUE(dump_has(r, "Insert the last disk in backup set 260314CA"));
            EXPECT_FALSE(fs::exists(rig.c / "DATA" / "ONE.TXT"));
        }
    }
}

// The index is written in two pieces, .BK1 on DISK01 and .BK2 on DISK02. With two disks, the next
// to last disk is disk 1, so the run must fetch it to finish the list.
TEST(RestoreSets, IndexInTwoPiecesAsksForTheNextToLastDisk) {
    auto items = sample_items();
    BuiltSet s = build_set(items, {header_pos(build_set(items), "C:\\DATA\\SUB\\THREE.TXT") + 20});
    Rig rig;
    fs::path a = rig.m.add_drive('A', "a", "removable capacity=1474560 feed=manual");
    write_set_media(s, a, SET, false);
    // With an odd size, the second piece gets the extra byte.
    size_t half = s.index.size() / 2;
    TempMachine::write_file(a / "DISK01" / (SET + ".BK1"), s.index.substr(0, half));
    TempMachine::write_file(a / "DISK02" / (SET + ".BK2"), s.index.substr(half));
    // Start with the last disk in the drive.
    TempMachine::write_file(a / ".ksx-medium", "2\n");
    // The prompt takes its keys as typed: a lower-case c does nothing.
    auto r = kesload(rig.m, job(rig.m, "load.ksx", {"A:", "C:\\DATA\\*.* /S"}),
                     "c,medium:A:1,C,medium:A:2,C");
    ASSERT_EQ(r.exit_code, 3) << r.out;
    // The prompt text is checked only up to "back", as far as the dump shows it.
    EXPECT_TRUE(dump_has(r, "Insert the next to last disk in back")) << r.dump;
    expect_restored(rig.c, items);
}

TEST(RestoreSets, BuildRebuildsTheIndexEntryForEntry) {
    auto items = sample_items();
    // A stored file whose bytes hold the magic and a plausible header.
    std::string trap = random_bytes(4000, 11);
    // The fake header is spliced into TRAP.BIN's stored bytes at offset 1000. Build passes it only
    // if it steps over a stored file's data using the file's own header rather than scanning for
    // headers in the bytes.
    std::string fake = std::string("QZ\1\1\0\x20\0\0\0\0\5\0\0\0", 14) + "C:\\DATA\\FAKE.TXT" + std::string(1, '\0');
    trap.replace(1000, fake.size(), fake);
    // Inserting at position 2 moves later items up one, so here items[5] is TWO.BIN, not
    // THREE.TXT.
    items.insert(items.begin() + 2, file("C:\\DATA\\TRAP.BIN", trap, 0));
    items.push_back(top("C:\\OTHER\\"));
    items.push_back(file("C:\\OTHER\\LAST.TXT", text_bytes(100000, 9)));
    BuiltSet probe = build_set(items);
    // A header straddling the end of the first 49152-byte read, and one cut
    // by the end of a medium.
    uint64_t straddle = header_pos(probe, "C:\\DATA\\SUB\\FOUR.TXT");
    // Grow TWO.BIN so that FOUR.TXT's header begins 6 bytes before 49152.
    int64_t delta = int64_t(49152 - 6) - int64_t(straddle);
    ASSERT_GT(int64_t(items[5].data.size()) + delta, 0);
    items[5].data = random_bytes(size_t(int64_t(items[5].data.size()) + delta), 7);
    probe = build_set(items);
    ASSERT_EQ(header_pos(probe, "C:\\DATA\\SUB\\FOUR.TXT"), 49152u - 6);
    // The single cut lands 11 bytes into LAST.TXT's header, so the last header is split by the end
    // of a medium. The other header straddles the first 49152-byte read.
    uint64_t cut = header_pos(probe, "C:\\OTHER\\LAST.TXT") + 11;
    BuiltSet s = build_set(items, {cut});
    Rig rig;
    write_set_dir(s, rig.d / "SET", SET, false);
    fs::create_directories(rig.d / "LOGS");
    // Two selection lines, so both the DATA tree and OTHER are restored. B starts Build; the next
    // key answers the prompt that follows.
    auto r = kesload(rig.m, job(rig.m, "load.ksx", {"D:\\SET", "C:\\DATA\\*.* /S", "C:\\OTHER\\*.*"}), "B,N",
                     {{"KSX_LOG", "D:\\LOGS"}});
    ASSERT_EQ(r.exit_code, 3) << r.out;
    // The set has only two disks, so this prompt for disk 3 is a request past its end.
    EXPECT_TRUE(dump_has(r, "Insert disk 3 from backup set 260314CA.  The current"));
    expect_restored(rig.c, items);
    // No FAKE.TXT is written: the header inside TRAP.BIN was not taken for a real one.
    EXPECT_FALSE(fs::exists(rig.c / "DATA" / "FAKE.TXT"));
    std::string rebuilt = TempMachine::read_file(rig.d / "LOGS" / (SET + ".BK"));
    ASSERT_GE(rebuilt.size(), IH_SIZE);
    // Entries are compared byte for byte after the IH_SIZE header. Of the header itself, only
    // total_length and entry_count are required to match; its other fields may differ.
    EXPECT_EQ(entries_of(rebuilt), entries_of(s.index));
    IndexHeader a, b;
    ASSERT_TRUE(parse_index_header(std::span(reinterpret_cast<const uint8_t*>(rebuilt.data()), rebuilt.size()), a));
    ASSERT_TRUE(parse_index_header(std::span(reinterpret_cast<const uint8_t*>(s.index.data()), s.index.size()), b));
    EXPECT_EQ(a.total_length, b.total_length);
    EXPECT_EQ(a.entry_count, b.entry_count);
}

TEST(RestoreSets, BuildWithTheLastMediumMissing) {
    auto items = sample_items();
    // LATE.TXT goes last so that the lost medium holds nothing else.
    items.push_back(file("C:\\DATA\\SUB\\LATE.TXT", text_bytes(2000, 1)));
    BuiltSet probe = build_set(items);
    // Disk 2 ends exactly where LATE.TXT's header begins: disk 3 holds only it.
    uint64_t c1 = header_pos(probe, "C:\\DATA\\SUB\\TWO.BIN") + 100;
    // With c2 exactly at LATE.TXT's header, disk 3 holds only LATE.TXT, and removing DISK03 loses
    // just that file.
    uint64_t c2 = header_pos(probe, "C:\\DATA\\SUB\\LATE.TXT");
    BuiltSet s = build_set(items, {c1, c2});
    Rig rig;
    fs::path a = rig.m.add_drive('A', "a", "removable capacity=1474560");
    write_set_media(s, a, SET, true);
    fs::remove_all(a / "DISK03");
    fs::create_directories(rig.d / "LOGS");
    auto r = kesload(rig.m, job(rig.m, "load.ksx", {"A:", "C:\\DATA\\*.* /S"}), "B,N", {{"KSX_LOG", "D:\\LOGS"}});
    ASSERT_EQ(r.exit_code, 3) << r.out;
    std::string rebuilt = TempMachine::read_file(rig.d / "LOGS" / (SET + ".BK"));
    // Every entry up to LATE.TXT, exactly as the index had it.
    std::string want = entries_of(s.index);
    // An entry's name starts 25 bytes into the entry, so late - 25 is where LATE.TXT's entry
    // begins. The expected rebuild is every entry before it, unchanged. This relies on "LATE.TXT"
    // not appearing earlier in the entries.
    size_t late = want.find("LATE.TXT");
    ASSERT_NE(late, std::string::npos);
    want = want.substr(0, late - 25);
    EXPECT_EQ(entries_of(rebuilt), want);
    // LATE.TXT is dropped from the list, so expect_restored checks only the files that could be
    // reached.
    items.pop_back();
    expect_restored(rig.c, items);
    EXPECT_FALSE(fs::exists(rig.c / "DATA" / "SUB" / "LATE.TXT"));
}

TEST(RestoreSets, PreviewPagesForwardAndBack) {
    // Thirty files of 1024 bytes at 14 names per page give pages of F01–F14, F15–F28 and F29–F30.
    // /P only previews (code 4), and the keys page down, page up, then continue.
    std::vector<Item> items{top("C:\\DATA\\")};
    for (int i = 1; i <= 30; ++i) {
        char n[32];
        std::snprintf(n, sizeof n, "C:\\DATA\\F%02d.TXT", i);
        items.push_back(file(n, text_bytes(1024, i)));
    }
    BuiltSet s = build_set(items);
    Rig rig;
    write_set_dir(s, rig.d / "SET", SET, true);
    auto r = kesload(rig.m, job(rig.m, "p.ksx", {"D:\\SET /P", "C:\\DATA\\*.*"}), "PgDn,PgUp,C");
    ASSERT_EQ(r.exit_code, 4) << r.out;
    auto frames = ksxtest::dump_frames(r.dump);
    // A paused page shows files 15 to 28, a later one files 1 to 14 again
    // with the status line counted afresh.
    size_t second = frames.size(), back = frames.size();
    for (size_t i = 0; i < frames.size(); ++i) {
        // The second page is the first frame that lists F28 but not F29.
        if (second == frames.size() && frame_has(frames[i], "F28.TXT") && !frame_has(frames[i], "F29.TXT"))
            second = i;
        // The back page is searched only after the second page, because the first page also shows
        // 14/30 before any paging.
        if (second < i && back == frames.size() && frame_has(frames[i], "Done/Total:    14/   30 files"))
            back = i;
    }
    ASSERT_LT(second, frames.size()) << r.dump;
    EXPECT_TRUE(frame_has(frames[second], "Done/Total:    28/   30 files"));
    ASSERT_LT(back, frames.size()) << r.dump;
    EXPECT_TRUE(frame_has(frames[back], " C:\\DATA\\F01.TXT"));
    EXPECT_TRUE(frame_has(frames[back], " C:\\DATA\\F14.TXT"));
    EXPECT_FALSE(frame_has(frames[back], "F15.TXT"));
    // Checks that the literal splits into 25 lines, so that the line-for-line comparison covers a
    // whole frame.
    ASSERT_EQ(frame_lines(PREVIEW_PAGE_BACK).size(), 25u);
    EXPECT_EQ(frame_lines(frames[back]), frame_lines(PREVIEW_PAGE_BACK));
    EXPECT_TRUE(dump_has(r, "Preview is complete.  Press any key to continue"));
}

TEST(RestoreSets, DisplayListsFilesThirteenPerPage) {
    // Twenty files sized 100*i in one subdirectory give one full page of 13 rows and a second page
    // with F14–F20.
    std::vector<Item> items{top("C:\\DATA\\"), dir("C:\\DATA\\SUB")};
    for (int i = 1; i <= 20; ++i) {
        char n[32];
        std::snprintf(n, sizeof n, "C:\\DATA\\SUB\\F%02d.TXT", i);
        items.push_back(file(n, text_bytes(100 * i, i)));
    }
    // The cut 40 bytes into F12's header puts F13 through F20 on disk 2.
    BuiltSet s = build_set(items, {header_pos(build_set(items), "C:\\DATA\\SUB\\F12.TXT") + 40});
    Rig rig;
    write_set_dir(s, rig.d / "SET", SET, true);
    // /DBS with /P lists the set; the selection matches nothing, and the run still ends with code
    // 5 after the listing.
    auto r = kesload(rig.m, job(rig.m, "p.ksx", {"D:\\SET /DBS /P", "C:\\NOTHING\\*.*"}), "PgDn");
    ASSERT_EQ(r.exit_code, 5) << r.out;
    auto frames = ksxtest::dump_frames(r.dump);
    size_t first_page = frames.size();
    for (size_t i = 0; i < frames.size(); ++i)
        if (frame_has(frames[i], "F13.TXT") || (frame_has(frames[i], "F13      TXT") && !frame_has(frames[i], "F14      TXT"))) {
            // The first frame that shows row F13 but not F14 is the end of the first 13-row page.
            first_page = i;
            break;
        }
    ASSERT_LT(first_page, frames.size()) << r.dump;
    EXPECT_TRUE(frame_has(frames[first_page], " Name  Ext   Size    Date    Time Disk   Path "));
    EXPECT_TRUE(frame_has(frames[first_page], "F01      TXT     100  3-14-26 10:20a  1 C:\\DATA\\SUB\\"));
    EXPECT_FALSE(frame_has(frames[first_page], "F14      TXT"));
    ASSERT_EQ(frame_lines(DISPLAY_FIRST_PAGE).size(), 25u);
    EXPECT_EQ(frame_lines(frames[first_page]), frame_lines(DISPLAY_FIRST_PAGE));
    EXPECT_TRUE(frame_has(frames[first_page], "    13 files,"));
    // The second page, reached by PgDn, shows the last file on disk 2 with its size 20*100 = 2000.
    EXPECT_TRUE(dump_has(r, "F20      TXT    2000  3-14-26 10:20a  2 C:\\DATA\\SUB\\"));
    EXPECT_TRUE(dump_has(r, "Display is complete.  Press any key to continue"));
}

TEST(RestoreSets, DamagedDataIsReportedAndTheRunGoesOn) {
    auto items = sample_items();
    // With no cuts, disks[0] holds all data, so each damage function below works on that one data
    // file.
    BuiltSet s = build_set(items);
    struct Case {
        const char* name;
        std::function<void(BuiltSet&)> damage;
        const char* message;
        const char* failed;   // the closing count
    };
    // The two flips hit bytes 40 and 60 past a header start. Truncation ends the data file 200
    // bytes into THREE.TXT, which fails THREE.TXT and leaves FOUR.TXT no data, so the closing
    // count is 2.
    const Case cases[] = {
        {"flipped stored byte",
         [](BuiltSet& b) { b.disks[0][header_pos(b, "C:\\DATA\\SUB\\TWO.BIN") + 40] ^= 0x55; },
         "CRC value did not check on last file", "1 files failed or differ"},
        {"flipped compressed byte",
         [](BuiltSet& b) { b.disks[0][header_pos(b, "C:\\DATA\\SUB\\THREE.TXT") + 60] ^= 0x5A; },
         "CRC value did not check on last file", "1 files failed or differ"},
        // THREE.TXT is cut, FOUR.TXT after it has no data at all.
        {"truncated data file",
         [](BuiltSet& b) { b.disks[0].resize(header_pos(b, "C:\\DATA\\SUB\\THREE.TXT") + 200); },
         "Backup data ends early", "2 files failed or differ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages its own copy, so damage from one case never carries into the next.
        BuiltSet d = s;
        c.damage(d);
        Rig rig;
        write_set_dir(d, rig.d / "SET", SET, true);
        auto r = kesload(rig.m, job(rig.m, "load.ksx", {"D:\\SET", "C:\\DATA\\*.* /S"}));
        // Done, with one file that failed: not the success code.
        EXPECT_EQ(r.exit_code, 45) << r.out;
        EXPECT_NE(r.out.find(c.failed), std::string::npos) << r.out;
        EXPECT_TRUE(dump_has(r, c.message)) << r.dump;
        // The undamaged files come back whole.
        EXPECT_EQ(TempMachine::read_file(rig.c / "DATA" / "ONE.TXT"), items[1].data);
        // FOUR.TXT comes back with content in the two flip cases and not in the truncated case.
        // Comparing both sides as booleans covers the two outcomes in one line.
        EXPECT_EQ(TempMachine::read_file(rig.c / "DATA" / "SUB" / "FOUR.TXT").size() != 0,
                  std::string(c.name) != "truncated data file");
    }
}

TEST(RestoreSets, DamagedAndHostileIndexesTouchNothingOutsideTheDrives) {
    auto items = sample_items();
    // A path climbing out of C: with "..", a device name CON, and one plain file. The plain file
    // shows that normal entries in the same index are still restored.
    items.push_back(file("C:\\DATA\\..\\..\\EVIL.TXT", "evil"));
    items.push_back(file("C:\\DATA\\CON", "device"));
    items.push_back(file("C:\\DATA\\SUB\\OK.TXT", "fine"));
    BuiltSet s = build_set(items);
    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
    };
    // Gives the offset 25 bytes before the first place the name appears in the image, which is
    // where that file's entry starts.
    auto entry_at = [](const std::string& idx, const std::string& name) {
        return idx.find(std::string(1, '\0') + name) == std::string::npos ? idx.find(name) - 25
                                                                          : idx.find(name) - 25;
    };
    // Entry bytes 23–24 hold the directory slot, byte 18 the disk number, and the name starts at
    // byte 25. The replacement name "..\X.TXT" is 8 bytes, like FOUR.TXT, so the entry keeps its
    // length. Cutting 30 bytes from the end lands inside the last entry, and byte 6 is in the
    // index header.
    const Case cases[] = {
        {"hostile paths only", [](std::string&) {}},
        {"directory index out of range",
         [&](std::string& i) { size_t e = entry_at(i, "FOUR.TXT"); i[e + 23] = char(0xE7); i[e + 24] = 3; }},
        {"name with a backslash", [&](std::string& i) { i.replace(entry_at(i, "FOUR.TXT") + 25, 8, "..\\X.TXT"); }},
        {"disk number 0", [&](std::string& i) { i[entry_at(i, "FOUR.TXT") + 18] = 0; }},
        {"index cut inside an entry", [](std::string& i) { i.resize(i.size() - 30); }},
        {"header length larger than the data", [](std::string& i) { i[6] = 0x7F; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BuiltSet d = s;
        c.damage(d.index);
        Rig rig;
        fs::path outside = rig.m.root().parent_path() / "EVIL.TXT";
        write_set_dir(d, rig.d / "SET", SET, true);
        // "C:\*.* /S" asks for every entry, the hostile ones included, so each refusal path is
        // reached.
        auto r = kesload(rig.m, job(rig.m, "load.ksx", {"D:\\SET", "C:\\*.* /S"}));
        // Each damage case must end with one of two plain exit codes; a code of 128 or more is
        // also reported as a crash.
        EXPECT_TRUE(r.exit_code == 45 || r.exit_code == 16) << r.exit_code << r.out;
        EXPECT_LT(r.exit_code, 128) << "crashed";
        EXPECT_FALSE(fs::exists(outside));
        EXPECT_FALSE(fs::exists(rig.m.root() / "EVIL.TXT"));
        EXPECT_FALSE(fs::exists(rig.c / "EVIL.TXT"));
        EXPECT_FALSE(fs::exists(rig.c / "DATA" / "CON"));
        // Only the drives' own directories and the job file are there.
        for (auto& e : fs::directory_iterator(rig.m.root())) {
            std::string n = e.path().filename().string();
            EXPECT_TRUE(n == "c" || n == "d" || n == "drives.map" || n == "load.ksx" || n == "KESTRIX" ||
                        n.rfind(".", 0) == 0)
                << n;
        }
        // With an intact index, the refused entries were asked for and count as failures, giving
        // code 45, while OK.TXT still comes back.
        if (std::string(c.name) == "hostile paths only") {
            // The refused entries were asked for: the run says so.
            EXPECT_EQ(r.exit_code, 45);
            EXPECT_TRUE(dump_has(r, "Refused from backup set"));
            EXPECT_EQ(TempMachine::read_file(rig.c / "DATA" / "SUB" / "OK.TXT"), "fine");
        }
    }
}

TEST(RestoreSets, ExitCodes) {
    auto items = sample_items();
    BuiltSet s = build_set(items);
    struct Case {
        std::vector<std::string> lines;
        std::vector<std::string> extra_args;
        int code;
        const char* text;
    };
    // Option errors, bad drives and empty selections each map to their own code and message.
    // EMPTY.TXT alone still counts as "No files found", as does a job with no selection line. The
    // last case passes many options on both the line and the command line and must end quietly
    // with code 4.
    const Case cases[] = {
        {{"/P /O"}, {}, 35, "Must specify where the backup data is"},
        {{"D:\\SET D:\\OTHER"}, {}, 38, "Bad parameter: D:\\OTHER"},
        {{"D:\\SET /X"}, {}, 18, "Bad option: /X"},
        {{"D:\\SET /SLOW"}, {}, 18, "Bad option: /SLOW"},
        {{"D:\\SET", "C:\\DATA\\*.*"}, {"/Q"}, 40, "Unknown option /Q"},
        {{"D:\\SET", "C:\\NOWHERE\\*.*"}, {}, 56, "No files found to match backup spec"},
        {{"D:\\SET", "C:\\DATA\\EMPTY.TXT"}, {}, 56, "No files found to match backup spec"},
        {{"D:\\SET"}, {}, 56, "No files found to match backup spec"},
        {{"Q:\\SET"}, {}, 60, "Invalid drive, Q:"},
        {{"D:\\SET /TF /M:4/P /E /BSN:" + SET, "C:\\DATA\\ONE.TXT"}, {"/C:1,2,3,4,5,6,7,8"}, 4, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines[0]);
        Rig rig;
        write_set_dir(s, rig.d / "SET", SET, true);
        // run_program is called directly so that extra arguments can follow the job file;
        // kesload's own wrapper takes only the job.
        std::vector<std::string> args{job(rig.m, "load.ksx", c.lines)};
        args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
        auto r = ksxtest::run_program(rig.m, "kesload", args);
        EXPECT_EQ(r.exit_code, c.code) << r.out;
        if (*c.text) {
            EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
        } else {
            // A quiet exit may print only spaces and line breaks on stderr.
            EXPECT_EQ(r.err.find_first_not_of(" \r\n"), std::string::npos) << "quiet exit printed: " << r.err;
        }
    }
}

TEST(RestoreSets, SameFloppyDriveRefusesTheLine) {
    auto items = sample_items();
    BuiltSet s = build_set(items);
    Rig rig;
    fs::path a = rig.m.add_drive('A', "a", "removable capacity=1474560");
    rig.m.add("B: alias A");
    write_set_media(s, a, SET, true);
    // The only line selects nothing it may write, so the run ends with 43. Enter dismisses the
    // message.
    auto r = kesload(rig.m, job(rig.m, "load.ksx", {"A:", "C:\\DATA\\*.* B:\\OUT\\ /S"}), "Enter");
    EXPECT_EQ(r.exit_code, 43) << r.out;
    EXPECT_TRUE(dump_has(r, "Cannot read and write files to the same drive,"));
    // With another line that selects something, the run ends with 42.
    auto r2 = kesload(rig.m, job(rig.m, "load.ksx", {"A:", "C:\\DATA\\*.* B:\\OUT\\ /S", "C:\\DATA\\ONE.TXT"}),
                      "Enter");
    // A second line that does select something changes the ending code to 42, and ONE.TXT is
    // restored.
    EXPECT_EQ(r2.exit_code, 42) << r2.out;
    EXPECT_EQ(TempMachine::read_file(rig.c / "DATA" / "ONE.TXT"), items[1].data);
}

TEST(RestoreSets, BuildGivesAFileOfANewDirectoryItsSlot) {
    // Disk 1 (with the directory entries) is lost; the files of disk 2 must
    // still land in their own directory, not as bare names.
    auto items = sample_items();
    // The one cut falls exactly on THREE.TXT's header, so disk 2 starts with it. Removing "._01"
    // then loses disk 1's data file, which holds the directory entries.
    BuiltSet probe = build_set(items);
    BuiltSet s = build_set(items, {header_pos(probe, "C:\\DATA\\SUB\\THREE.TXT")});
    Rig rig;
    write_set_dir(s, rig.d / "SET", SET, false);
    fs::remove(rig.d / "SET" / (SET + "._01"));
    fs::create_directories(rig.d / "LOGS");
    // Build is chosen, Use current skips the missing disk 1, and the last key ends Build.
    auto r = kesload(rig.m, job(rig.m, "load.ksx", {"D:\\SET", "C:\\DATA\\*.* /S"}), "B,U,N",
                     {{"KSX_LOG", "D:\\LOGS"}});
    ASSERT_EQ(r.exit_code, 3) << r.out;
    EXPECT_TRUE(dump_has(r, "Insert disk 1 from backup set 260314CA.  The current"));
    EXPECT_EQ(TempMachine::read_file(rig.c / "DATA" / "SUB" / "THREE.TXT"), items[5].data);
    EXPECT_EQ(TempMachine::read_file(rig.c / "DATA" / "SUB" / "FOUR.TXT"), items[6].data);
    std::string rebuilt = TempMachine::read_file(rig.d / "LOGS" / (SET + ".BK"));
    // The check needs room past the 32-byte index header and the 25-byte fixed part of the first
    // entry.
    ASSERT_GT(rebuilt.size(), 32u + 25u);
    // The first rebuilt entry refers to slot 1, the new directory.
    EXPECT_EQ(uint8_t(rebuilt[32 + 23]), 1);
    EXPECT_EQ(rebuilt.substr(32 + 25, 9), "THREE.TXT");
}

TEST(RestoreSets, RandomDamageNeverCrashes) {
    auto items = sample_items();
    BuiltSet probe = build_set(items);
    // Two disks, split 30 bytes into THREE.TXT's header, so both data files and the index can be
    // damaged.
    BuiltSet s = build_set(items, {header_pos(probe, "C:\\DATA\\SUB\\THREE.TXT") + 30});
    // The fixed seed makes every round flip the same bytes on each run.
    std::mt19937 g(2024);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        BuiltSet d = s;
        // Flip a few bytes of the index (past its header, so the list is
        // still read once) or of a data file.
        std::string& target = (round % 3 == 0) ? d.disks[round % 2] : d.index;
        // Data files are damaged in rounds 0, 3, 6 and 9, taking disks[0], [1], [0] and [1] in
        // turn; all other rounds damage the index. The index keeps its first 32 bytes, so its
        // header still parses.
        size_t lo = (&target == &d.index) ? 32 : 0;
        // Rounds flip 1 to 4 bytes, following round % 4. XOR with a value from 1 to 255 always
        // changes the byte it hits.
        for (int k = 0; k < 1 + round % 4; ++k)
            target[lo + g() % (target.size() - lo)] ^= static_cast<char>(1 + g() % 255);
        Rig rig;
        write_set_dir(d, rig.d / "SET", SET, true);
        auto r = kesload(rig.m, job(rig.m, "load.ksx", {"D:\\SET", "C:\\*.* /S"}));
        // A clear end: restored, header out of step, or a prompt left by Exit.
        EXPECT_TRUE(r.exit_code == 3 || r.exit_code == 45 || r.exit_code == 39 || r.exit_code == 16 ||
                    r.exit_code == 56)
            << r.exit_code << r.out << r.err;
        // Here only the two drive directories, drives.map and the job file may appear at the
        // machine root.
        for (auto& e : fs::directory_iterator(rig.m.root())) {
            std::string n = e.path().filename().string();
            EXPECT_TRUE(n == "c" || n == "d" || n == "drives.map" || n == "load.ksx") << n;
        }
    }
}

TEST(RestoreSets, ExclusionsAllLinesAndExactNames) {
    auto items = sample_items();
    BuiltSet s = build_set(items);
    struct Case {
        std::vector<std::string> lines;
        bool one, three, two;
    };
    // NO lines before a selection exclude it, and a NO after it has no effect. ALL ignores
    // exclusions, and an exact name such as ONE.TXT is restored despite "NO *.TXT". NO without a
    // path matches in every directory; with a path it needs /S to reach SUB. "C:\DATA\SUB\"
    // selects that whole directory.
    const Case cases[] = {
        {{"D:\\SET", "NO C:\\DATA\\*.TXT", "C:\\DATA\\*.* /S"}, false, true, true},
        {{"D:\\SET", "NO *.TXT", "C:\\DATA\\*.* /S"}, false, false, true},
        {{"D:\\SET", "NO C:\\DATA\\*.TXT /S", "C:\\DATA\\*.* /S"}, false, false, true},
        {{"D:\\SET", "NO *.TXT", "ALL C:\\DATA\\*.* /S"}, true, true, true},
        {{"D:\\SET", "NO *.TXT", "C:\\DATA\\ONE.TXT"}, true, false, false},
        {{"D:\\SET", "C:\\DATA\\*.* /S", "NO *.TXT"}, true, true, true},
        {{"D:\\SET", "C:\\DATA\\SUB\\*.BIN"}, false, false, true},
        {{"D:\\SET", "C:\\DATA\\*.BIN /S"}, false, false, true},
        {{"D:\\SET", "C:\\DATA\\SUB\\"}, false, true, true},
    };
    for (const auto& c : cases) {
        // The trace names the first filter line and the last line of each case.
        SCOPED_TRACE(c.lines[1] + " | " + c.lines.back());
        Rig rig;
        write_set_dir(s, rig.d / "SET", SET, true);
        // An exclusion naming a directory is expanded against the disk, so
        // the directory is there, as when a tree is restored over itself.
        fs::create_directories(rig.c / "DATA");
        // Every case restores something, so each must end with code 3.
        auto r = kesload(rig.m, job(rig.m, "load.ksx", c.lines));
        ASSERT_EQ(r.exit_code, 3) << r.out;
        EXPECT_EQ(fs::exists(rig.c / "DATA" / "ONE.TXT"), c.one);
        EXPECT_EQ(fs::exists(rig.c / "DATA" / "SUB" / "THREE.TXT"), c.three);
        EXPECT_EQ(fs::exists(rig.c / "DATA" / "SUB" / "TWO.BIN"), c.two);
    }
}

TEST(RestoreSets, BadHeadersMethodsAndFullOutput) {
    auto items = sample_items();
    BuiltSet s = build_set(items);
    {
        SCOPED_TRACE("header out of step");
        BuiltSet d = s;
        // Overwriting the first byte of TWO.BIN's header puts that header out of step with the
        // index, which ends the run with 39.
        d.disks[0][header_pos(d, "C:\\DATA\\SUB\\TWO.BIN")] = 'X';
        Rig rig;
        write_set_dir(d, rig.d / "SET", SET, true);
        auto r = kesload(rig.m, job(rig.m, "load.ksx", {"D:\\SET", "C:\\DATA\\*.* /S"}));
        EXPECT_EQ(r.exit_code, 39);
        EXPECT_NE(r.err.find("Internal lfh & write_cds out of sync error"), std::string::npos) << r.err;
    }
    {
        SCOPED_TRACE("unknown method");
        BuiltSet d = s;
        // Byte 0 of FOUR.TXT's entry is its storage method. Setting it to 7 fails only that file;
        // THREE.TXT is still restored.
        size_t e = d.index.find("FOUR.TXT") - 25;
        d.index[e] = 7;
        Rig rig;
        write_set_dir(d, rig.d / "SET", SET, true);
        auto r = kesload(rig.m, job(rig.m, "load.ksx", {"D:\\SET", "C:\\DATA\\*.* /S"}));
        EXPECT_EQ(r.exit_code, 45);
        EXPECT_NE(r.out.find("1 files failed or differ"), std::string::npos) << r.out;
        EXPECT_TRUE(dump_has(r, "Unknown storage method 7")) << r.dump;
        EXPECT_FALSE(fs::exists(rig.c / "DATA" / "SUB" / "FOUR.TXT"));
        EXPECT_EQ(TempMachine::read_file(rig.c / "DATA" / "SUB" / "THREE.TXT"), items[5].data);
    }
    {
        SCOPED_TRACE("directory in the way");
        Rig rig;
        write_set_dir(s, rig.d / "SET", SET, true);
        // A plain file at C:\DATA blocks creating the directory, so ONE.TXT cannot be written. The
        // run ends with 45 and 0 restored.
        TempMachine::write_file(rig.c / "DATA", "a file where the directory belongs");
        auto r = kesload(rig.m, job(rig.m, "load.ksx", {"D:\\SET", "C:\\DATA\\ONE.TXT"}));
        EXPECT_EQ(r.exit_code, 45);
        EXPECT_NE(r.err.find("0 files restored\n1 files failed or differ"), std::string::npos) << r.err;
        EXPECT_TRUE(dump_has(r, "Unable create: C:\\DATA\\ONE.TXT")) << r.dump;
    }
    {
        SCOPED_TRACE("output full");
        TempMachine m;
        // A 16384-byte C: cannot hold TWO.BIN's 30000 bytes, so writing it ends the run with 33.
        m.add_drive('C', "c", "removable capacity=16384");
        fs::path d = m.add_drive('D', "d");
        write_set_dir(s, d / "SET", SET, true);
        auto r = kesload(m, job(m, "load.ksx", {"D:\\SET", "C:\\DATA\\SUB\\TWO.BIN"}));
        EXPECT_EQ(r.exit_code, 33);
        EXPECT_NE(r.err.find("Output full, no more files will be restored"), std::string::npos) << r.err;
    }
}

TEST(RestoreSets, SetNameFromTheOptionsLine) {
    // Two sets in one directory: the first found is named unless /BSN:
    // after the path names another.
    auto one = sample_items();
    // Both sets are written into D:\SET, so their files sit side by side and the set name decides
    // which is read.
    std::vector<Item> two{top("C:\\OTHER\\"), file("C:\\OTHER\\B.TXT", text_bytes(500, 2))};
    Rig rig;
    write_set_dir(build_set(one), rig.d / "SET", "260314CA", true);
    write_set_dir(build_set(two), rig.d / "SET", "260314CB", true);
    // /BSN: after the path picks 260314CB, whose OTHER tree is restored.
    auto r = kesload(rig.m, job(rig.m, "load.ksx", {"D:\\SET /BSN:260314CB", "C:\\OTHER\\*.*"}));
    ASSERT_EQ(r.exit_code, 3) << r.out;
    EXPECT_EQ(TempMachine::read_file(rig.c / "OTHER" / "B.TXT"), two[1].data);
    // Before the path, /BSN: is overwritten by the set found.
    auto r2 = kesload(rig.m, job(rig.m, "load.ksx", {"/BSN:260314CB D:\\SET", "C:\\OTHER\\*.*"}));
    // Written before the path, the name is replaced by the set found first. That set has no
    // C:\OTHER files, hence 56.
    EXPECT_EQ(r2.exit_code, 56) << r2.out;
    // A name that cannot be a file name is refused.
    auto r3 = kesload(rig.m, job(rig.m, "load.ksx", {"D:\\SET /BSN:TOOLONGNAME", "C:\\OTHER\\*.*"}));
    // An 11-character name, against the 8 of the set names, is refused with 18.
    EXPECT_EQ(r3.exit_code, 18) << r3.out;
}

TEST(RestoreSets, NoBackupDataPromptRetries) {
    Rig rig;
    fs::create_directories(rig.d / "EMPTY");
    auto r = kesload(rig.m, job(rig.m, "load.ksx", {"D:\\EMPTY", "C:\\*.*"}));
    // An empty directory leaves the run at the no-data prompt, ending with 16. The message adds a
    // trailing backslash to the path.
    EXPECT_EQ(r.exit_code, 16);
    EXPECT_TRUE(dump_has(r, "No Backup data found at D:\\EMPTY\\")) << r.dump;
}

TEST(RestoreSets, TargetsOfTheFirstMatchingLineAndTextAfterS) {
    auto items = sample_items();
    BuiltSet s = build_set(items);
    Rig rig;
    write_set_dir(s, rig.d / "SET", SET, true);
    // Each file takes the target of the first line that matches it. ONE.TXT matches the first line
    // and goes to D:\A; EMPTY.TXT matches only the second and goes to D:\B. SUB files are outside
    // the second line's reach because it lacks /S, so the third line decides for them.
    auto r = kesload(rig.m, job(rig.m, "load.ksx", {"D:\\SET", "C:\\DATA\\ONE.TXT D:\\A\\", "C:\\DATA\\*.* D:\\B\\",
                                                   "C:\\DATA\\SUB\\*.TXT/S D:\\C\\"}));
    ASSERT_EQ(r.exit_code, 3) << r.out;
    EXPECT_EQ(TempMachine::read_file(rig.d / "A" / "ONE.TXT"), items[1].data);
    EXPECT_FALSE(fs::exists(rig.d / "B" / "ONE.TXT"));
    EXPECT_TRUE(fs::exists(rig.d / "B" / "EMPTY.TXT"));
    // Everything after /S is dropped: the target is lost, the files go home.
    EXPECT_FALSE(fs::exists(rig.d / "C"));
    EXPECT_EQ(TempMachine::read_file(rig.c / "DATA" / "SUB" / "THREE.TXT"), items[5].data);
}

TEST(RestoreSets, AnIndexLargerThanTheListBlockIsRefused) {
    BuiltSet s = build_set(sample_items());
    Rig rig;
    // Appends 8 MiB of zero bytes (1 << 23) to the index.
    s.index.append(1 << 23, '\0');   // far more than the list block holds
    write_set_dir(s, rig.d / "SET", SET, true);
    auto r = kesload(rig.m, job(rig.m, "load.ksx", {"D:\\SET", "C:\\*.* /S"}));
    EXPECT_EQ(r.exit_code, 37) << r.out;
    // The refusal names the index file on the set directory, SET + ".BK1", and ends with 37 before
    // anything is restored.
    EXPECT_NE(r.err.find("Index file too large for memory: D:\\SET\\" + SET + ".BK1"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(rig.c / "DATA"));
}

// A file whose stored bytes end exactly where disk 1's data file ends (its
// CRC is the first thing on disk 2) needs no second disk; a file that
// continues on the next disk asks for it. Both check their CRC.
TEST(RestoreSets, AFileEndingAtTheEndOfADiskNeedsNoNextDisk) {
    auto items = sample_items();
    BuiltSet probe = build_set(items);
    // The 4 bytes before EMPTY.TXT's header are ONE.TXT's CRC, so disk 1 ends with ONE.TXT's last
    // stored byte. THREE.TXT's data runs past the second cut, onto disk 3.
    BuiltSet s = build_set(items, {header_pos(probe, "C:\\DATA\\EMPTY.TXT") - 4,
                                   header_pos(probe, "C:\\DATA\\SUB\\THREE.TXT") + 100});
    ASSERT_EQ(s.disks.size(), 3u);
    // Each case restores one file by its own path and records whether the run must ask for the
    // disk after that file's own.
    struct Case {
        const char* spec;   // also the backed-up path
        const char* keys;
        const char* host;   // where it lands under C:
        int next_disk;      // the disk after the file's own
        bool asks_next;
    } cases[] = {
        {"C:\\DATA\\ONE.TXT", "medium:A:1,C", "DATA/ONE.TXT", 2, false},
        {"C:\\DATA\\SUB\\THREE.TXT", "medium:A:2,C,medium:A:3,C", "DATA/SUB/THREE.TXT", 3, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.spec);
        Rig rig;
        fs::path a = rig.m.add_drive('A', "a", "removable capacity=1474560 feed=manual");
        write_set_media(s, a, SET, true);
        // Disk 3 goes in first so that the index can be read. The key script then inserts the disk
        // or disks the chosen file needs.
        TempMachine::write_file(a / ".ksx-medium", "3\n");   // the last disk first, for the index
        auto r = kesload(rig.m, job(rig.m, "load.ksx", {"A:", k.spec}), k.keys);
        ASSERT_EQ(r.exit_code, 3) << r.out << r.err;
        EXPECT_NE(r.err.find("1 files restored"), std::string::npos) << r.err;
        // The spec doubles as the item's path, which finds the expected bytes.
        for (const auto& it : items) {
            if (it.path == k.spec) {
                EXPECT_EQ(TempMachine::read_file(rig.c / k.host), it.data);
            }
        }
        EXPECT_FALSE(dump_has(r, "CRC value did not check"));
        // ONE.TXT must finish without disk 2 although its CRC is there; THREE.TXT must ask for
        // disk 3.
        EXPECT_EQ(dump_has(r, "Please insert disk " + std::to_string(k.next_disk) + " from backup set"),
                  k.asks_next);
    }
}

TEST(RestoreSets, OptionsLineForms) {
    BuiltSet s = build_set(sample_items());
    // Preview ends with 4, display with 5, and an unknown option with 18. A ';' starts a comment,
    // even in the middle of a token, and case, a trailing backslash and backup-only options do not
    // change the outcome.
    struct Case {
        const char* line;
        int code;
    } cases[] = {
        {"D:\\SET /DBS/P", 5},           // display wins over preview
        {"D:\\SET /C_RATIO", 5},
        {"D:\\SET /P ; /X", 4},          // a comment is not read
        {"D:\\SET /P;/X", 4},            // not even inside a token
        {"D:\\SET\\ /P", 4},             // with or without the backslash
        {"d:\\set /p /tf /m:4", 4},      // any case; backup options ignored
        {"D:\\SET /P /NOPE", 18},
    };
    // Each case gets a fresh machine, so a line that wrongly restored files cannot affect the
    // next.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.line);
        Rig rig;
        write_set_dir(s, rig.d / "SET", SET, true);
        auto r = kesload(rig.m, job(rig.m, "load.ksx", {k.line, "C:\\DATA\\ONE.TXT"}));
        EXPECT_EQ(r.exit_code, k.code) << r.out;
        if (k.code == 4) {
            EXPECT_TRUE(dump_has(r, " C:\\DATA\\ONE.TXT"));
        } else if (k.code == 5) {
            EXPECT_TRUE(dump_has(r, "Display is complete."));
        }
        // No case restores anything, so C:\DATA must never be created.
        EXPECT_FALSE(fs::exists(rig.c / "DATA"));
    }
}
