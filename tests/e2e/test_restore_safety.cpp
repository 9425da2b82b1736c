// kesload never damages what it replaces, says when a run did not bring
// everything back, and takes nothing from a set it cannot trust: a damaged
// copy never replaces a good file, an interrupted run keeps the old file and
// removes its temporary, a file standing where a directory goes keeps its
// attributes, names longer than 8.3 are refused, and the run ends with 45
// when files failed. Each case runs the real programs headless.
#include "tests/e2e/test_restore_support.h"

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

using namespace rtest;
using namespace rtest::items;

namespace {

const std::string SET = "260314CA";

std::string text_bytes(size_t n, int salt = 0) {
    std::string s;
    for (int i = 0; s.size() < n; ++i)
        s += "line " + std::to_string(i * 13 + salt) + " of a restored text\r\n";
    s.resize(n);
    return s;
}

uint64_t header_pos(const BuiltSet& s, const std::string& path) {
    for (size_t i = 0; i < s.items.size(); ++i)
        if (s.items[i].path == path)
            return s.header_pos[i];
    ADD_FAILURE() << path;
    return 0;
}

// Temporaries a restore may leave in a host directory.
std::vector<std::string> temporaries(const fs::path& dir) {
    std::vector<std::string> out;
    if (!fs::exists(dir))
        return out;
    for (auto& e : fs::directory_iterator(dir)) {
        std::string n = e.path().filename().string();
        if (n.size() == 12 && n.rfind("KSX", 0) == 0 && (n.substr(8) == ".$$$" || n.substr(8) == ".OLD"))
            out.push_back(n);
    }
    return out;
}

using Rig = ksxtest::TwoDiskMachine;

// Host file of a DOS path on drive C.
fs::path host_of_c(const fs::path& c_root, const std::string& dos_path) {
    fs::path p = c_root;
    std::string rest = dos_path.substr(3);
    for (size_t at = 0, bs; at < rest.size(); at = bs + 1) {
        bs = rest.find('\\', at);
        if (bs == std::string::npos)
            bs = rest.size();
        p /= rest.substr(at, bs - at);
    }
    return p;
}

} // namespace

// A set whose copy of a file is damaged never replaces the file on disk,
// whether /O replaces silently, the prompt was answered Over write, or the
// file was read-only; a good copy does replace it, with the backed-up
// attributes and stamp.
TEST(RestoreSafety, ADamagedCopyNeverReplacesAnExistingFile) {
    std::vector<Item> items{top("C:\\DATA\\"), file("C:\\DATA\\KEEP.TXT", text_bytes(9000), 1, 0x21),
                            file("C:\\DATA\\RAW.BIN", random_bytes(6000, 3), 0)};
    BuiltSet good = build_set(items);
    BuiltSet flipped = good;
    flipped.disks[0][header_pos(good, "C:\\DATA\\KEEP.TXT") + 70] ^= 0x41;
    flipped.disks[0][header_pos(good, "C:\\DATA\\RAW.BIN") + 300] ^= 0x41;
    BuiltSet cut = good;
    cut.disks[0].resize(header_pos(good, "C:\\DATA\\RAW.BIN") - 500);
    struct Case {
        const char* name;
        const BuiltSet* set;
        const char* options;
        const char* keys;
        bool read_only;     // the local files are read-only
        bool replaced;
    } cases[] = {
        {"flipped bytes, /O", &flipped, " /O", "", false, false},
        {"flipped bytes, Over write", &flipped, "", "O,O", false, false},
        {"flipped bytes, read-only, Over write", &flipped, " /O", "O,O", true, false},
        {"data cut short, /O", &cut, " /O", "", false, false},
        {"good copy, /O", &good, " /O", "", false, true},
        {"good copy, read-only, Over write", &good, " /O", "O,O", true, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Rig rig;
        write_set_dir(*k.set, rig.d / "SET", SET, true);
        const std::string keep = "the newer local KEEP.TXT";
        const std::string raw = "the newer local RAW.BIN";
        TempMachine::write_file(rig.c / "DATA" / "KEEP.TXT", keep);
        TempMachine::write_file(rig.c / "DATA" / "RAW.BIN", raw);
        set_mtime(rig.c / "DATA" / "KEEP.TXT", 1700000000);
        if (k.read_only) {
            fs::permissions(rig.c / "DATA" / "KEEP.TXT", fs::perms::owner_write, fs::perm_options::remove);
            fs::permissions(rig.c / "DATA" / "RAW.BIN", fs::perms::owner_write, fs::perm_options::remove);
        }
        DosInfo before;
        {
            DosProbe p(rig.m);
            before = p.info("C:\\DATA\\KEEP.TXT");
        }
        auto r = kesload(rig.m, job(rig.m, "load.ksx", {std::string("D:\\SET") + k.options, "C:\\DATA\\*.*"}),
                         k.keys);
        if (k.replaced) {
            ASSERT_EQ(r.exit_code, 3) << r.err;
            EXPECT_EQ(TempMachine::read_file(rig.c / "DATA" / "KEEP.TXT"), items[1].data);
            EXPECT_EQ(TempMachine::read_file(rig.c / "DATA" / "RAW.BIN"), items[2].data);
            DosProbe p(rig.m);
            DosInfo now = p.info("C:\\DATA\\KEEP.TXT");
            EXPECT_EQ(now.attr, 0x21);   // the backed-up read-only and archive bits
            EXPECT_EQ(now.date, items[1].date);
            EXPECT_EQ(now.time, items[1].time);
            EXPECT_FALSE(dump_has(r, "Existing file kept"));
        } else {
            ASSERT_EQ(r.exit_code, 45) << r.err;
            EXPECT_NE(r.err.find("2 files failed or differ"), std::string::npos) << r.err;
            EXPECT_EQ(TempMachine::read_file(rig.c / "DATA" / "KEEP.TXT"), keep);
            EXPECT_EQ(TempMachine::read_file(rig.c / "DATA" / "RAW.BIN"), raw);
            EXPECT_TRUE(dump_has(r, "Existing file kept: C:\\DATA\\KEEP.TXT")) << r.dump;
            DosProbe p(rig.m);
            DosInfo now = p.info("C:\\DATA\\KEEP.TXT");
            EXPECT_EQ(now.attr, before.attr);
            EXPECT_EQ(now.date, before.date);
            EXPECT_EQ(now.time, before.time);
        }
        EXPECT_EQ(temporaries(rig.c / "DATA"), std::vector<std::string>{});
    }
}

// A damaged copy of a file that was not there before is kept with what
// could be recovered, as before, and the run says it failed.
TEST(RestoreSafety, ADamagedNewFileIsKeptAndCounted) {
    std::vector<Item> items{top("C:\\DATA\\"), file("C:\\DATA\\NEW.BIN", random_bytes(6000, 5), 0)};
    BuiltSet s = build_set(items);
    s.disks[0][header_pos(s, "C:\\DATA\\NEW.BIN") + 300] ^= 0x10;
    Rig rig;
    write_set_dir(s, rig.d / "SET", SET, true);
    auto r = kesload(rig.m, job(rig.m, "load.ksx", {"D:\\SET", "C:\\DATA\\*.*"}));
    ASSERT_EQ(r.exit_code, 45) << r.err;
    EXPECT_NE(r.err.find("1 files restored\n1 files failed or differ"), std::string::npos) << r.err;
    std::string got = TempMachine::read_file(rig.c / "DATA" / "NEW.BIN");
    ASSERT_EQ(got.size(), items[1].data.size());
    EXPECT_NE(got, items[1].data);
    EXPECT_TRUE(dump_has(r, "CRC value did not check on last file"));
}

// Esc with Exit, or a break, in the middle of a file that replaces another:
// the old file is as it was and no temporary is left behind.
TEST(RestoreSafety, AnInterruptedReplacementKeepsTheOldFile) {
    Rig rig;
    std::string big(200000, '\0');
    uint32_t x = 4242;
    for (auto& ch : big) {
        x = x * 1103515245u + 12345u;
        ch = static_cast<char>(x >> 24);   // stored: 50 chunks of 4000 bytes
    }
    BuiltSet s = build_set({top("C:\\BIG\\"), file("C:\\BIG\\RAND.BIN", big, 0)});
    write_set_dir(s, rig.d / "SET", SET, true);
    // Clicks on the frame answer "no key" and let the run get into the file.
    std::string filler;
    for (int i = 0; i < 12; ++i)
        filler += "poll:click:1:1,";
    const char* endings[] = {"poll:Esc,X", "poll:Ctrl-Break"};
    for (const char* ending : endings) {
        SCOPED_TRACE(ending);
        const std::string local = "the local RAND.BIN, newer than the set";
        TempMachine::write_file(rig.c / "BIG" / "RAND.BIN", local);
        auto r = kesload(rig.m, job(rig.m, "load.ksx", {"D:\\SET /O", "C:\\BIG\\*.*"}), filler + ending);
        ASSERT_EQ(r.exit_code, 16) << r.err;
        EXPECT_TRUE(dump_has(r, " C:\\BIG\\RAND.BIN")) << "the run did not reach the file";
        EXPECT_EQ(TempMachine::read_file(rig.c / "BIG" / "RAND.BIN"), local);
        EXPECT_EQ(temporaries(rig.c / "BIG"), std::vector<std::string>{});
    }
    // Without the interruption the same run replaces it.
    auto r = kesload(rig.m, job(rig.m, "load.ksx", {"D:\\SET /O", "C:\\BIG\\*.*"}));
    ASSERT_EQ(r.exit_code, 3) << r.err;
    EXPECT_EQ(TempMachine::read_file(rig.c / "BIG" / "RAND.BIN"), big);
}

// A directory of the set whose name is taken by a file: the file keeps its
// read-only, hidden and system bits, and the run says what happened.
TEST(RestoreSafety, AFileWhereADirectoryGoesKeepsItsAttributes) {
    std::vector<Item> items{top("C:\\DATA\\"), dir("C:\\DATA\\SUB"), file("C:\\DATA\\SUB\\A.TXT", "a file")};
    items[1].attr = 0x10 | 0x20;
    BuiltSet s = build_set(items);
    for (const char* options : {"", " /O"}) {
        SCOPED_TRACE(options);
        Rig rig;
        write_set_dir(s, rig.d / "SET", SET, true);
        TempMachine::write_file(rig.c / "DATA" / "SUB", "a file named like the directory");
        {
            DosProbe p(rig.m);
            ASSERT_EQ(dos::set_attr("C:\\DATA\\SUB", dos::ATTR_READONLY | dos::ATTR_HIDDEN | dos::ATTR_SYSTEM),
                      dos::ok);
        }
        auto r = kesload(rig.m, job(rig.m, "load.ksx", {std::string("D:\\SET") + options, "C:\\DATA\\*.* /S"}));
        EXPECT_EQ(r.exit_code, 45) << r.err;
        EXPECT_TRUE(dump_has(r, "A file is in the way, directory C:\\DATA\\SUB not made")) << r.dump;
        DosProbe p(rig.m);
        DosInfo now = p.info("C:\\DATA\\SUB");
        ASSERT_TRUE(now.found);
        EXPECT_EQ(now.attr & 0x07, dos::ATTR_READONLY | dos::ATTR_HIDDEN | dos::ATTR_SYSTEM);
        EXPECT_EQ(TempMachine::read_file(rig.c / "DATA" / "SUB"), "a file named like the directory");
    }
}

// Index paths must be DOS 8.3 names in every component: a longer one is
// refused before anything is listed, asked or written (the machine layer
// would cut it and another file would be replaced).
TEST(RestoreSafety, NamesLongerThanEightThreeAreRefused) {
    std::vector<Item> items{top("C:\\"), file("C:\\AUTOEXEC.BATX", "set path=evil"),
                            top("C:\\LONGDIRNAME\\"), file("C:\\LONGDIRNAME\\A.TXT", "under a long name"),
                            dir("C:\\LONGDIRNAME\\SUB"), file("C:\\LONGDIRNAME\\SUB\\B.TXT", "deeper"),
                            top("C:\\OK\\"), file("C:\\OK\\FINE.TXT", "fine")};
    BuiltSet s = build_set(items);
    for (const char* options : {" /P", "", " /O"}) {
        SCOPED_TRACE(options);
        Rig rig;
        write_set_dir(s, rig.d / "SET", SET, true);
        TempMachine::write_file(rig.c / "AUTOEXEC.BAT", "the real one");
        auto r = kesload(rig.m, job(rig.m, "load.ksx", {std::string("D:\\SET") + options, "C:\\*.* /S"}));
        EXPECT_EQ(r.exit_code, std::string(options) == " /P" ? 4 : 45) << r.err;
        EXPECT_TRUE(dump_has(r, "Refused from backup set: C:\\AUTOEXEC.BATX (not a DOS 8.3 nam")) << r.dump;
        EXPECT_TRUE(dump_has(r, "Refused from backup set: C:\\LONGDIRNAME\\")) << r.dump;
        if (std::string(options) != " /P") {
            // Three files asked for and not to be had, the one under the
            // refused directories included.
            EXPECT_NE(r.err.find("3 files failed or differ"), std::string::npos) << r.err;
        }
        EXPECT_FALSE(dump_has(r, "Overwrite existing file"));
        EXPECT_FALSE(dump_has(r, " C:\\AUTOEXEC.BAT\n"));
        EXPECT_EQ(TempMachine::read_file(rig.c / "AUTOEXEC.BAT"), "the real one");
        EXPECT_FALSE(fs::exists(rig.c / "LONGDIRN"));
        EXPECT_FALSE(fs::exists(rig.c / "LONGDIRNAME"));
        if (*options != ' ' || std::string(options) == " /O") {
            EXPECT_EQ(TempMachine::read_file(rig.c / "OK" / "FINE.TXT"), "fine");
        }
    }
}

// Runs that did not bring everything back end with 45, and say how many;
// runs that did end with 3.
TEST(RestoreSafety, RunsWithFailedFilesEndWithTheirOwnCode) {
    std::vector<Item> items{top("C:\\DATA\\"), file("C:\\DATA\\ONE.TXT", text_bytes(3000, 1)),
                            file("C:\\DATA\\TWO.TXT", text_bytes(4000, 2)),
                            file("C:\\DATA\\GONE.TXT", "")};
    BuiltSet s = build_set(items);
    // GONE.TXT could not be read by the backup: size FFFFFFFFh in the index.
    size_t gone = s.index.find("GONE.TXT") - 25;
    for (int k = 0; k < 4; ++k)
        s.index[gone + 6 + k] = '\xFF';
    struct Case {
        const char* spec;
        int code;
        const char* closing;
    } cases[] = {
        {"C:\\DATA\\ONE.TXT", 3, "1 files restored\n00:"},
        {"C:\\DATA\\*.*", 45, "2 files restored\n1 files failed or differ\n"},
        {"C:\\DATA\\GONE.TXT", 56, "No files found"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.spec);
        Rig rig;
        write_set_dir(s, rig.d / "SET", SET, true);
        auto r = kesload(rig.m, job(rig.m, "load.ksx", {"D:\\SET", k.spec}));
        EXPECT_EQ(r.exit_code, k.code) << r.err;
        EXPECT_NE(r.err.find(k.closing), std::string::npos) << r.err;
        if (k.code == 45) {
            EXPECT_TRUE(dump_has(r, "Not in the backup set in usable form: C:\\DATA\\GONE.TXT")) << r.dump;
            EXPECT_TRUE(dump_has(r, "1 files failed or differ")) << "not said on the screen";
        }
    }
}

// 499 directories, each with one file (the most a backup takes), all
// redirected to another directory: every one has its target slot.
TEST(RestoreSafety, FourHundredNinetyNineRedirectedDirectoriesFit) {
    std::vector<Item> items{top("C:\\T\\"), file("C:\\T\\F.TXT", "top")};
    for (int i = 1; i < 499; ++i) {
        char d[32];
        std::snprintf(d, sizeof d, "C:\\T\\D%03d", i);
        items.push_back(dir(d));
        items.push_back(file(std::string(d) + "\\F.TXT", "file " + std::to_string(i)));
    }
    BuiltSet s = build_set(items);
    Rig rig;
    write_set_dir(s, rig.d / "SET", SET, true);
    auto r = kesload(rig.m, job(rig.m, "load.ksx", {"D:\\SET", "C:\\T\\*.* D:\\NEW\\ /S"}));
    ASSERT_EQ(r.exit_code, 3) << r.err;
    EXPECT_NE(r.err.find("499 files restored"), std::string::npos) << r.err;
    EXPECT_FALSE(dump_has(r, "Too many target directories"));
    EXPECT_EQ(TempMachine::read_file(rig.d / "NEW" / "F.TXT"), "top");
    EXPECT_EQ(TempMachine::read_file(rig.d / "NEW" / "D498" / "F.TXT"), "file 498");
}

// "Loading file list" is written in the lower window (rows 21 to 23), not
// in the upper box.
TEST(RestoreSafety, LoadingFileListIsShownInTheLowerWindow) {
    BuiltSet s = build_set({top("C:\\DATA\\"), file("C:\\DATA\\ONE.TXT", "one")});
    Rig rig;
    write_set_dir(s, rig.d / "SET", SET, true);
    // Esc at the counting pass's poll stops the run at the exit question
    // with the loading message still on the screen; Cancel Request goes on.
    auto r = kesload(rig.m, job(rig.m, "load.ksx", {"D:\\SET", "C:\\DATA\\*.*"}), "poll:Esc,R");
    ASSERT_EQ(r.exit_code, 3) << r.err;
    bool seen = false;
    for (const auto& f : ksxtest::dump_frames(r.dump)) {
        std::vector<std::string> lines;
        size_t at = 0;
        while (at <= f.size()) {
            size_t nl = f.find('\n', at);
            if (nl == std::string::npos)
                nl = f.size();
            lines.push_back(f.substr(at, nl - at));
            at = nl + 1;
        }
        if (!lines.empty() && lines.front().empty())
            lines.erase(lines.begin());
        for (size_t row = 0; row < lines.size(); ++row) {
            if (lines[row].find("Loading file list") == std::string::npos)
                continue;
            seen = true;
            EXPECT_GE(row + 1, 21u) << "drawn on row " << row + 1 << "\n" << f;
            EXPECT_LE(row + 1, 23u) << f;
        }
    }
    EXPECT_TRUE(seen) << r.dump;
}

// An index split over the last two media and no log copy: after the feeder
// brought the next to last medium for index piece 1, the prompt for data
// disk 1 is a request of its own, and the feeder answers it too.
TEST(RestoreSafety, TheFeederTellsAnIndexPieceFromADataDisk) {
    std::vector<Item> items{top("C:\\DATA\\"), file("C:\\DATA\\ONE.TXT", text_bytes(5000, 1)),
                            file("C:\\DATA\\TWO.TXT", text_bytes(5000, 2))};
    BuiltSet probe = build_set(items);
    BuiltSet s = build_set(items, {header_pos(probe, "C:\\DATA\\TWO.TXT") + 30});
    ASSERT_EQ(s.disks.size(), 2u);
    Rig rig;
    fs::path a = rig.m.add_drive('A', "a", "removable capacity=1474560");
    write_set_media(s, a, SET, false);
    size_t half = s.index.size() / 2;
    TempMachine::write_file(a / "DISK02" / (SET + ".BK1"), s.index.substr(0, half));
    TempMachine::write_file(a / "DISK03" / (SET + ".BK2"), s.index.substr(half));
    set_mtime(a / "DISK03" / (SET + ".BK2"), 1773483600);
    set_mtime(a / "DISK02" / (SET + ".BK1"), 1773483600);
    TempMachine::write_file(a / ".ksx-medium", "3\n");
    auto r = kesload(rig.m, job(rig.m, "load.ksx", {"A:", "C:\\DATA\\*.*"}));
    ASSERT_EQ(r.exit_code, 3) << r.err;
    EXPECT_EQ(TempMachine::read_file(rig.c / "DATA" / "ONE.TXT"), items[1].data);
    EXPECT_EQ(TempMachine::read_file(rig.c / "DATA" / "TWO.TXT"), items[2].data);
}

// kessave continues an index over as many media as it needs; kesload reads
// every piece, asking for each one's medium in turn, whichever medium is in
// the drive at the start. 300 small files on 4096-byte media, no log copy.
TEST(RestoreSafety, AnIndexInManyPiecesIsReadBack) {
    TempMachine m;
    fs::path c = m.add_drive('C', "c");
    fs::path e = m.add_drive('E', "e", "removable capacity=4096");
    std::map<std::string, std::string> files;
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%03d.TXT", i);
        files[name] = "small file " + std::to_string(i * 31);
        TempMachine::write_file(c / "R" / name, files[name]);
    }
    // In the media's roots, where the feeder looks.
    auto s = kessave(m, job(m, "save.ksx", {"E: /TF", "C:\\R\\*.*"}));
    ASSERT_EQ(s.exit_code, 1) << s.err;
    fs::remove_all(c / "}H_DD_N{");
    // Which media hold which index piece.
    std::map<int, int> piece_medium;
    for (auto& d : fs::directory_iterator(e)) {
        if (!d.is_directory())
            continue;
        int medium = std::atoi(d.path().filename().string().substr(4).c_str());
        for (auto& f : fs::directory_iterator(d.path())) {
            std::string n = f.path().filename().string();
            if (n.size() == 12 && n.substr(8, 3) == ".BK")
                piece_medium[n[11] - '0'] = medium;
        }
    }
    ASSERT_GE(piece_medium.size(), 3u) << "the index should need three pieces or more";
    struct Case {
        const char* name;
        int start_piece;
    } cases[] = {{"started with the last piece", static_cast<int>(piece_medium.size())},
                 {"started with the first piece", 1},
                 {"started with a middle piece", 2}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        fs::remove_all(c / "OUT");
        TempMachine::write_file(e / ".ksx-medium", std::to_string(piece_medium[k.start_piece]) + "\n");
        auto r = kesload(m, job(m, "load.ksx", {"E:", "C:\\R\\*.* C:\\OUT\\"}));
        ASSERT_EQ(r.exit_code, 3) << r.err << r.dump.substr(r.dump.size() > 8000 ? r.dump.size() - 8000 : 0);
        EXPECT_NE(r.err.find("300 files restored"), std::string::npos) << r.err;
        for (const auto& [name, content] : files)
            EXPECT_EQ(TempMachine::read_file(c / "OUT" / name), content) << name;
    }
}

// The same by hand: each piece's prompt names what it wants.
TEST(RestoreSafety, PiecePromptsByHand) {
    std::vector<Item> items{top("C:\\DATA\\")};
    for (int i = 0; i < 40; ++i)
        items.push_back(file("C:\\DATA\\F" + std::to_string(i) + ".TXT", text_bytes(100, i)));
    BuiltSet s = build_set(items);
    Rig rig;
    fs::path a = rig.m.add_drive('A', "a", "removable capacity=1474560 feed=manual");
    write_set_media(s, a, SET, false);
    size_t third = s.index.size() / 3;
    std::string parts[3] = {s.index.substr(0, third), s.index.substr(third, third), s.index.substr(2 * third)};
    for (int k = 0; k < 3; ++k) {
        fs::path p = a / ("DISK0" + std::to_string(k + 1)) / (SET + ".BK" + std::to_string(k + 1));
        TempMachine::write_file(p, parts[k]);
        set_mtime(p, 1773483600);
    }
    TempMachine::write_file(a / ".ksx-medium", "3\n");
    auto r = kesload(rig.m, job(rig.m, "load.ksx", {"A:", "C:\\DATA\\*.*"}),
                     "medium:A:2,C,medium:A:1,C,C");
    ASSERT_EQ(r.exit_code, 3) << r.err;
    EXPECT_TRUE(dump_has(r, "Insert the next to last disk in backup set 260314CA")) << r.dump;
    EXPECT_TRUE(dump_has(r, "Insert the disk with index part 1 of backup set 260314CA")) << r.dump;
    EXPECT_NE(r.err.find("40 files restored"), std::string::npos) << r.err;
}

// An index that is empty, cut short or fails its checks (as a full target or
// a kill during the index write leaves it) is treated like a missing one:
// Build is offered and rebuilds the whole list. A damaged log copy falls back
// to the media.
TEST(RestoreSafety, ADamagedIndexIsTreatedLikeAMissingOne) {
    std::vector<Item> items{top("C:\\DATA\\")};
    for (int i = 0; i < 30; ++i)
        items.push_back(file("C:\\DATA\\F" + std::to_string(i) + ".TXT", text_bytes(300 + 10 * i, i)));
    BuiltSet s = build_set(items);
    const std::string& idx = s.index;
    // How Build is offered: 'd' the index is called damaged at the last-disk
    // prompt, 'n' the header asks for a next piece that is not there (its
    // prompt has Build too), 'm' not at all (the media index is good).
    struct Case {
        const char* name;
        std::map<std::string, std::string> pieces;   // extension -> content
        std::string log;                             // a current log copy (" " empty), or none
        char route;
    } cases[] = {
        {"empty index file", {{".BK1", ""}}, "", 'd'},
        {"index cut short", {{".BK1", idx.substr(0, idx.size() * 2 / 3)}}, "", 'n'},
        {"partial index and empty further pieces",
         {{".BK1", idx.substr(0, idx.size() / 2)}, {".BK2", ""}, {".BK3", ""}, {".BK9", ""}}, "", 'd'},
        {"header only", {{".BK1", idx.substr(0, 32)}}, "", 'n'},
        {"wrong format word", {{".BK1", std::string("\x00\x02", 2) + idx.substr(2)}}, "", 'd'},
        {"count does not match", {{".BK1", idx.substr(0, 8) + "\x05" + idx.substr(9)}}, "", 'd'},
        {"empty log copy, good media index", {{".BK1", idx}}, " ", 'm'},
        {"cut log copy, good media index", {{".BK1", idx}}, idx.substr(0, 100), 'm'},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Rig rig;
        write_set_dir(s, rig.d / "SET", SET, false);
        for (const auto& [ext, bytes] : k.pieces) {
            TempMachine::write_file(rig.d / "SET" / (SET + ext), bytes);
            set_mtime(rig.d / "SET" / (SET + ext), 1773483600);
        }
        if (!k.log.empty()) {
            fs::path log = rig.c / "}H_DD_N{" / (SET + ".BK");
            TempMachine::write_file(log, k.log == " " ? "" : k.log);
            set_mtime(log, 1773483600);
        }
        // Without prompts, Esc at the counting pass's poll shows the screen.
        auto r = kesload(rig.m, job(rig.m, "load.ksx", {"D:\\SET", "C:\\DATA\\*.*"}),
                         k.route == 'm' ? "poll:Esc,R" : "B,N");
        ASSERT_EQ(r.exit_code, 3) << r.err << r.dump.substr(r.dump.size() > 6000 ? r.dump.size() - 6000 : 0);
        EXPECT_NE(r.err.find("30 files restored"), std::string::npos) << r.err;
        for (size_t i = 1; i < items.size(); ++i)
            EXPECT_EQ(TempMachine::read_file(host_of_c(rig.c, items[i].path)), items[i].data) << items[i].path;
        // Build ran (its prompt for the disk after the last one) or not.
        EXPECT_EQ(dump_has(r, "Insert disk 2 from backup set 260314CA.  The current"), k.route != 'm') << r.dump;
        EXPECT_EQ(dump_has(r, "The file list of backup set 260314CA is damaged"), k.route == 'd')
            << r.dump;
        EXPECT_EQ(dump_has(r, "Insert the next disk in backup set 260314CA"), k.route == 'n') << r.dump;
        if (!k.log.empty()) {
            EXPECT_TRUE(dump_has(r, "is damaged and not used")) << r.dump;
        }
    }
}

// A three-disk set without its index, Build stopped with N after disk 1:
// the file that continues onto disk 2 is not cut short and called restored.
// Its disk is asked for and the file comes back whole; only when that disk
// cannot be had is the file passed over, and the run ends with 45. Such a
// list is never saved as a log copy a later restore would trust.
TEST(RestoreSafety, BuildStoppedEarlyContinuesTheCutFile) {
    std::vector<Item> items{top("C:\\DATA\\"), file("C:\\DATA\\ONE.TXT", text_bytes(3000, 1)),
                            file("C:\\DATA\\LONG.BIN", random_bytes(25000, 9), 0),
                            file("C:\\DATA\\LATE.TXT", text_bytes(2000, 3))};
    BuiltSet probe = build_set(items);
    BuiltSet s = build_set(items, {header_pos(probe, "C:\\DATA\\LONG.BIN") + 9778,
                                   header_pos(probe, "C:\\DATA\\LATE.TXT") + 10});
    ASSERT_EQ(s.disks.size(), 3u);
    // Disk 2 ending exactly with LONG.BIN's CRC: the next header is all on disk 3.
    BuiltSet even = build_set(items, {header_pos(probe, "C:\\DATA\\LONG.BIN") + 9778,
                                      header_pos(probe, "C:\\DATA\\LATE.TXT")});
    struct Case {
        const char* name;
        const BuiltSet* set;
        bool removable;
        bool disk2_there;
        const char* keys;
    } cases[] = {
        {"removable, disk 2 inserted", &s, true, true, "B,N,medium:A:2,C,medium:A:1,C,medium:A:2,C"},
        {"disk 2 ends with the file", &even, true, true, "B,N,medium:A:2,C,medium:A:1,C,medium:A:2,C"},
        {"removable, disk 2 lost, No more", &s, true, false, "B,N,N"},
        {"fixed drive, only disk 1", &s, false, false, "B,N"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const BuiltSet& set = *k.set;
        Rig rig;
        fs::create_directories(rig.d / "LOGS");
        std::string source;
        if (k.removable) {
            fs::path a = rig.m.add_drive('A', "a", "removable capacity=1474560 feed=manual");
            write_set_media(set, a, SET, false);
            if (!k.disk2_there)
                fs::remove_all(a / "DISK02");
            TempMachine::write_file(a / ".ksx-medium", "1\n");
            source = "A:";
        } else {
            write_set_dir(set, rig.d / "SET", SET, false);
            fs::remove(rig.d / "SET" / (SET + "._02"));
            fs::remove(rig.d / "SET" / (SET + "._03"));
            source = "D:\\SET";
        }
        auto r = kesload(rig.m, job(rig.m, "load.ksx", {source, "C:\\DATA\\*.*"}), k.keys,
                         {{"KSX_LOG", "D:\\LOGS"}});
        EXPECT_EQ(TempMachine::read_file(rig.c / "DATA" / "ONE.TXT"), items[1].data);
        EXPECT_FALSE(fs::exists(rig.d / "LOGS" / (SET + ".BK"))) << "a cut list was saved";
        EXPECT_FALSE(dump_has(r, "CRC value did not check")) << r.dump;
        if (k.disk2_there) {
            ASSERT_EQ(r.exit_code, 3) << r.err << r.dump.substr(r.dump.size() > 6000 ? r.dump.size() - 6000 : 0);
            EXPECT_NE(r.err.find("2 files restored"), std::string::npos) << r.err;
            EXPECT_EQ(TempMachine::read_file(rig.c / "DATA" / "LONG.BIN"), items[2].data);
        } else {
            ASSERT_EQ(r.exit_code, 45) << r.err << r.dump.substr(r.dump.size() > 6000 ? r.dump.size() - 6000 : 0);
            EXPECT_NE(r.err.find("1 files restored\n1 files failed or differ"), std::string::npos) << r.err;
            EXPECT_TRUE(dump_has(r, "Backup data ends early, LONG.BIN passed over")) << r.dump;
            EXPECT_FALSE(fs::exists(rig.c / "DATA" / "LONG.BIN"));
        }
    }
}

// Killed at any moment (SIGKILL cannot be caught; SIGTERM is a break), a
// run that replaces a file leaves it either as it was or wholly restored,
// never cut; after SIGTERM no temporary is left either.
TEST(RestoreSafety, AKillNeverLeavesAReplacedFileCut) {
    std::string big = random_bytes(3 << 20, 77);
    BuiltSet s = build_set({top("C:\\BIG\\"), file("C:\\BIG\\RAND.BIN", big, 0)});
    Rig rig;
    write_set_dir(s, rig.d / "SET", SET, true);
    job(rig.m, "load.ksx", {"D:\\SET /O", "C:\\BIG\\*.*"});
    const std::string local = "the local RAND.BIN";
    int cut_short = 0, replaced = 0;
    for (int round = 0; round < 12; ++round) {
        int sig = round % 2 ? SIGTERM : SIGKILL;
        SCOPED_TRACE("round " + std::to_string(round) + (sig == SIGKILL ? " SIGKILL" : " SIGTERM"));
        TempMachine::write_file(rig.c / "BIG" / "RAND.BIN", local);
        for (auto& n : temporaries(rig.c / "BIG"))
            fs::remove(rig.c / "BIG" / n);
        ksxtest::TempDir io;
        RunOptions o;
        pid_t pid = ksxtest::spawn_program(rig.m, "kesload", {"load.ksx"}, o, io.path(), io.path() / "dump");
        ASSERT_GT(pid, 0);
        ::usleep(static_cast<useconds_t>(2000 * round));
        ::kill(pid, sig);
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::string listing;
        std::map<std::string, std::string> in_dir;
        for (auto& d : fs::directory_iterator(rig.c / "BIG")) {
            std::string n = d.path().filename().string();
            in_dir[n] = TempMachine::read_file(d.path());
            listing += " " + n + ":" + std::to_string(in_dir[n].size());
        }
        if (!in_dir.count("RAND.BIN")) {
            // Killed between the two renames of the swap: the old file and
            // the whole new one stand side by side; nothing is lost.
            ASSERT_EQ(sig, SIGKILL) << listing;
            bool old_kept = false, new_kept = false;
            for (auto& [n, bytes] : in_dir) {
                old_kept = old_kept || bytes == local;
                new_kept = new_kept || bytes == big;
            }
            EXPECT_TRUE(old_kept && new_kept) << listing;
            continue;
        }
        const std::string& now = in_dir["RAND.BIN"];
        EXPECT_TRUE(now == local || now == big) << "a file of " << now.size() << " bytes;" << listing;
        if (now == big)
            ++replaced;
        else
            ++cut_short;
        if (sig == SIGTERM) {
            EXPECT_EQ(temporaries(rig.c / "BIG"), std::vector<std::string>{});
        }
    }
    EXPECT_GT(cut_short, 0) << "no kill came before the end of the run";
}

// A full disk while the copy that replaces a file is written: the run ends
// with 33 as before, the old file is kept and the temporary removed.
TEST(RestoreSafety, AFullDiskKeepsTheFileBeingReplaced) {
    BuiltSet s = build_set({top("C:\\DATA\\"), file("C:\\DATA\\BIG.BIN", random_bytes(30000, 4), 0)});
    TempMachine m;
    fs::path c = m.add_drive('C', "c", "removable capacity=16384");
    fs::path d = m.add_drive('D', "d");
    write_set_dir(s, d / "SET", SET, true);
    fs::path medium = c / "DISK01";   // the medium in the drive
    TempMachine::write_file(medium / "DATA" / "BIG.BIN", "the old BIG.BIN");
    auto r = kesload(m, job(m, "load.ksx", {"D:\\SET /O", "C:\\DATA\\*.*"}));
    EXPECT_EQ(r.exit_code, 33) << r.err;
    EXPECT_TRUE(dump_has(r, " C:\\DATA\\BIG.BIN")) << r.dump;
    EXPECT_EQ(TempMachine::read_file(medium / "DATA" / "BIG.BIN"), "the old BIG.BIN");
    EXPECT_EQ(temporaries(medium / "DATA"), std::vector<std::string>{});
}
