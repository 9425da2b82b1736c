// Round trips: kessave writes a set, kesload restores, compares and
// previews it, headless on temporary drive maps.
#include "tests/e2e/test_restore_support.h"

using namespace rtest;

namespace {

// Appends numbered CRLF lines until there are at least n bytes, then cuts to exactly n, so the
// result is compressible text of a chosen size; n of 0 never enters the loop and gives an empty
// string.
std::string text_bytes(size_t n) {
    std::string s;
    for (int i = 0; s.size() < n; ++i)
        s += "line " + std::to_string(i) + " of some text that compresses\r\n";
    s.resize(n);
    return s;
}

struct Rig : ksxtest::TwoDiskMachine {
    // The tree covers an empty file, a one-byte file, 70000 random bytes that will not compress,
    // 200000 bytes of text, and a file two directories deep, so one backup exercises all of these
    // cases.
    void make_tree() {
        TempMachine::write_file(c / "DOCS" / "A.TXT", text_bytes(9000));
        TempMachine::write_file(c / "DOCS" / "EMPTY.DAT", "");
        TempMachine::write_file(c / "DOCS" / "RAND.BIN", random_bytes(70000, 1));
        TempMachine::write_file(c / "DOCS" / "SUB" / "B.TXT", text_bytes(200000));
        TempMachine::write_file(c / "DOCS" / "SUB" / "C.DOC", "x");
        TempMachine::write_file(c / "DOCS" / "SUB" / "DEEP" / "D.TXT", text_bytes(5000));
    }
    // kessave reports success with exit code 1; EXPECT rather than ASSERT lets the caller go on
    // and still get the result.
    RunResult backup() {
        auto r = kessave(m, job(m, "save.ksx", {"D:\\BAK /TF /M:0", "C:\\DOCS\\*.* /S"}));
        EXPECT_EQ(r.exit_code, 1) << r.out;
        return r;
    }
};

} // namespace

// Six files go in, and the restore must report exactly "6 files restored" and give each one back
// its DOS attribute, date, time and size.
TEST(RestoreRoundTrip, TreeComesBackByteForByteWithAttributesAndDates) {
    Rig rig;
    rig.make_tree();
    std::map<std::string, DosInfo> before;
    const char* files[] = {"C:\\DOCS\\A.TXT", "C:\\DOCS\\EMPTY.DAT", "C:\\DOCS\\RAND.BIN", "C:\\DOCS\\SUB\\B.TXT",
                           "C:\\DOCS\\SUB\\C.DOC", "C:\\DOCS\\SUB\\DEEP\\D.TXT"};
    {
        // The probe lives in its own block, so the attributes are set and the before-values are
        // read before kessave runs.
        DosProbe p(rig.m);
        // A read-only and a hidden file keep their attributes.
        ASSERT_EQ(dos::set_attr("C:\\DOCS\\SUB\\C.DOC", dos::ATTR_READONLY | dos::ATTR_ARCHIVE), dos::ok);
        ASSERT_EQ(dos::set_attr("C:\\DOCS\\A.TXT", dos::ATTR_HIDDEN | dos::ATTR_ARCHIVE), dos::ok);
        for (auto f : files)
            before[f] = p.info(f);
    }
    auto original = tree(rig.c / "DOCS");
    rig.backup();
    // C.DOC was made read-only through the DOS layer, so owner write is added back on the host
    // before the whole tree is deleted.
    fs::permissions(rig.c / "DOCS" / "SUB" / "C.DOC", fs::perms::owner_write, fs::perm_options::add);
    fs::remove_all(rig.c / "DOCS");

    // For kesload, 3 is the success code; the later tests treat 4 (preview) and 45 (compare found
    // differences) as other outcomes.
    auto r = kesload(rig.m, job(rig.m, "load.ksx", {"D:\\BAK", "C:\\DOCS\\*.* /S"}));
    ASSERT_EQ(r.exit_code, 3) << r.out;
    EXPECT_NE(r.err.find("6 files restored"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" elapsed time"), std::string::npos);
    EXPECT_EQ(tree(rig.c / "DOCS"), original);
    EXPECT_FALSE(dump_has(r, "CRC value did not check"));
    DosProbe p(rig.m);
    for (auto f : files) {
        DosInfo now = p.info(f);
        ASSERT_TRUE(now.found) << f;
        EXPECT_EQ(now.attr, before[f].attr) << f;
        EXPECT_EQ(now.date, before[f].date) << f;
        EXPECT_EQ(now.time, before[f].time) << f;
        EXPECT_EQ(now.size, before[f].size) << f;
    }
}

// The name pattern maps *.TXT to *.BAK under D:\OLD and keeps the subdirectories, so A.TXT becomes
// A.BAK and SUB\DEEP\D.TXT becomes SUB\DEEP\D.BAK; EMPTY.DAT, RAND.BIN and C.DOC do not match.
TEST(RestoreRoundTrip, RedirectsToAnotherDirectoryWithANamePattern) {
    Rig rig;
    rig.make_tree();
    rig.backup();
    // The source tree is left in place, so the expected contents are read back from C.
    auto r = kesload(rig.m, job(rig.m, "load.ksx", {"D:\\BAK", "C:\\DOCS\\*.TXT D:\\OLD\\*.BAK /S"}));
    ASSERT_EQ(r.exit_code, 3) << r.out;
    auto got = tree(rig.d / "OLD");
    std::map<std::string, std::string> want{
        {"A.BAK", TempMachine::read_file(rig.c / "DOCS" / "A.TXT")},
        {"SUB/B.BAK", TempMachine::read_file(rig.c / "DOCS" / "SUB" / "B.TXT")},
        {"SUB/DEEP/D.BAK", TempMachine::read_file(rig.c / "DOCS" / "SUB" / "DEEP" / "D.TXT")},
    };
    EXPECT_EQ(got, want);
}

// /P lists where each file would go and exits with 4; "3/3 files" counts the three .TXT matches,
// and D:\OLD must not exist afterwards.
TEST(RestoreRoundTrip, PreviewListsTargetsAndCreatesNothing) {
    Rig rig;
    rig.make_tree();
    rig.backup();
    auto r = kesload(rig.m, job(rig.m, "load.ksx", {"D:\\BAK /P", "C:\\DOCS\\*.TXT D:\\OLD\\*.BAK /S"}));
    ASSERT_EQ(r.exit_code, 4) << r.out;
    EXPECT_TRUE(dump_has(r, " D:\\OLD\\A.BAK"));
    EXPECT_TRUE(dump_has(r, " D:\\OLD\\SUB\\DEEP\\D.BAK"));
    EXPECT_TRUE(dump_has(r, "Preview is complete.  Press any key to continue"));
    EXPECT_TRUE(dump_has(r, "Done/Total:     3/    3 files"));
    EXPECT_FALSE(fs::exists(rig.d / "OLD"));
}

// Each case rewrites A.TXT to "changed" and restores only that file. Without /O, key S keeps the
// changed file and key O replaces it; with /O the file is replaced and no prompt appears.
TEST(RestoreRoundTrip, OverwritePrompts) {
    Rig rig;
    rig.make_tree();
    rig.backup();
    const std::string a_orig = TempMachine::read_file(rig.c / "DOCS" / "A.TXT");
    const std::string d_orig = TempMachine::read_file(rig.c / "DOCS" / "SUB" / "DEEP" / "D.TXT");
    struct Case {
        const char* options;
        const char* keys;
        bool a_replaced;
        bool prompted;
    };
    const Case cases[] = {
        {"D:\\BAK", "S", false, true},
        {"D:\\BAK", "O", true, true},
        {"D:\\BAK /O", "", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " keys " + c.keys);
        TempMachine::write_file(rig.c / "DOCS" / "A.TXT", "changed");
        auto r = kesload(rig.m, job(rig.m, "load.ksx", {c.options, "C:\\DOCS\\A.TXT"}), c.keys);
        ASSERT_EQ(r.exit_code, 3) << r.out;
        EXPECT_EQ(dump_has(r, "Overwrite existing file: C:\\DOCS\\A.TXT?"), c.prompted);
        EXPECT_EQ(TempMachine::read_file(rig.c / "DOCS" / "A.TXT"), c.a_replaced ? a_orig : "changed");
    }
    // A read-only file asks even with /O; Over write replaces it and gives
    // it the backed-up file's attributes.
    TempMachine::write_file(rig.c / "DOCS" / "SUB" / "DEEP" / "D.TXT", "changed");
    {
        DosProbe p(rig.m);
        ASSERT_EQ(dos::set_attr("C:\\DOCS\\SUB\\DEEP\\D.TXT", dos::ATTR_READONLY), dos::ok);
    }
    // The protected-file prompt still appears under /O, so the O key is needed here. Afterwards
    // the read-only bit is gone because the file takes the backed-up attributes.
    auto r = kesload(rig.m, job(rig.m, "load.ksx", {"D:\\BAK /O", "C:\\DOCS\\SUB\\DEEP\\D.TXT"}), "O");
    ASSERT_EQ(r.exit_code, 3) << r.out;
    // The Message Center wraps the text at a blank.
    EXPECT_TRUE(dump_has(r, "Overwrite existing protected file:"));
    EXPECT_TRUE(dump_has(r, "C:\\DOCS\\SUB\\DEEP\\D.TXT?"));
    EXPECT_EQ(TempMachine::read_file(rig.c / "DOCS" / "SUB" / "DEEP" / "D.TXT"), d_orig);
    DosProbe p(rig.m);
    EXPECT_EQ(p.info("C:\\DOCS\\SUB\\DEEP\\D.TXT").attr & dos::ATTR_READONLY, 0);
}

// /VERIFY compares the backup with the files on disk. A match exits 3; any difference, missing
// file or missing directory exits 45, and no file or directory is written.
TEST(RestoreRoundTrip, CompareModeFindsDifferencesAndChangesNothing) {
    Rig rig;
    rig.make_tree();
    rig.backup();
    DosInfo empty_before;
    {
        DosProbe p(rig.m);
        // A stamp other than the backed-up one, which compare must keep.
        dos::Handle h = 0;
        // EMPTY.DAT gets a stamp of 2001-02-03 04:05:06, which differs from its backed-up stamp;
        // the checks at the end show that compare left it as it was.
        ASSERT_EQ(dos::open("C:\\DOCS\\EMPTY.DAT", dos::OPEN_READWRITE, h), dos::ok);
        dos::set_file_time(h, dos::pack_date(2001, 2, 3), dos::pack_time(4, 5, 6));
        dos::close(h);
        empty_before = p.info("C:\\DOCS\\EMPTY.DAT");
        ASSERT_EQ(empty_before.date, dos::pack_date(2001, 2, 3));
    }
    auto same = kesload(rig.m, job(rig.m, "cmp.ksx", {"D:\\BAK /VERIFY", "C:\\DOCS\\*.* /S"}));
    ASSERT_EQ(same.exit_code, 3) << same.out;
    EXPECT_FALSE(dump_has(same, "DATA COMPARE ERROR"));
    EXPECT_FALSE(dump_has(same, "Bad open"));

    struct Case {
        const char* name;
        std::string content;
    };
    std::string b = TempMachine::read_file(rig.c / "DOCS" / "SUB" / "B.TXT");
    std::string last_changed = b;
    // The cases differ from B.TXT only in the last byte (its low bit flipped), by 4 extra bytes at
    // the end, or by one byte missing, so the compare has to check to the very end and notice a
    // changed length.
    last_changed.back() ^= 1;
    const Case cases[] = {
        {"last byte differs", last_changed},
        {"file on disk longer", b + "more"},
        {"file on disk shorter", b.substr(0, b.size() - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempMachine::write_file(rig.c / "DOCS" / "SUB" / "B.TXT", c.content);
        auto r = kesload(rig.m, job(rig.m, "cmp.ksx", {"D:\\BAK /VERIFY", "C:\\DOCS\\SUB\\B.TXT"}));
        // A compare that finds differences is no clean success.
        ASSERT_EQ(r.exit_code, 45) << r.out;
        EXPECT_NE(r.out.find("1 files failed or differ"), std::string::npos) << r.out;
        EXPECT_TRUE(dump_has(r, "DATA COMPARE ERROR"));
        EXPECT_EQ(TempMachine::read_file(rig.c / "DOCS" / "SUB" / "B.TXT"), c.content);
    }
    // A missing file cannot be compared.
    fs::remove(rig.c / "DOCS" / "A.TXT");
    auto missing = kesload(rig.m, job(rig.m, "cmp.ksx", {"D:\\BAK /VERIFY", "C:\\DOCS\\A.TXT"}));
    EXPECT_EQ(missing.exit_code, 45);
    EXPECT_TRUE(dump_has(missing, "Bad open C:\\DOCS\\A.TXT"));
    EXPECT_FALSE(fs::exists(rig.c / "DOCS" / "A.TXT"));
    // Compare creates no directory either.
    fs::remove_all(rig.c / "DOCS" / "SUB" / "DEEP");
    auto no_dir = kesload(rig.m, job(rig.m, "cmp.ksx", {"D:\\BAK /VERIFY", "C:\\DOCS\\*.* /S"}));
    EXPECT_EQ(no_dir.exit_code, 45);
    EXPECT_TRUE(dump_has(no_dir, "Bad open C:\\DOCS\\SUB\\DEEP\\D.TXT"));
    EXPECT_FALSE(fs::exists(rig.c / "DOCS" / "SUB" / "DEEP"));
    // Compare never stamps a file, not even an empty one.
    DosProbe p(rig.m);
    DosInfo empty_after = p.info("C:\\DOCS\\EMPTY.DAT");
    EXPECT_EQ(empty_after.date, empty_before.date);
    EXPECT_EQ(empty_after.time, empty_before.time);
}

namespace {

// A removable A: of 40960 bytes gets 60000 and 50000 random bytes plus 30000 bytes of text, more
// than two media can hold, so the set runs onto DISK03. The set name is the stem of the .BK1 file,
// and C:\DATA is deleted so that every restore starts from nothing.
struct SpanRig {
    TempMachine m;
    fs::path c, a;
    std::map<std::string, std::string> original;
    std::string set_name;
    SpanRig() {
        c = m.add_drive('C', "c");
        a = m.add_drive('A', "a", "removable capacity=40960");
        TempMachine::write_file(c / "DATA" / "R1.BIN", random_bytes(60000, 3));
        TempMachine::write_file(c / "DATA" / "R2.BIN", random_bytes(50000, 4));
        TempMachine::write_file(c / "DATA" / "SUB" / "T.TXT", text_bytes(30000));
        TempMachine::write_file(c / "DATA" / "SUB" / "E.TXT", "");
        original = tree(c / "DATA");
        auto r = kessave(m, job(m, "save.ksx", {"A: /TF /M:0", "C:\\DATA\\*.* /S"}));
        EXPECT_EQ(r.exit_code, 1) << r.out;
        for (auto& e : fs::recursive_directory_iterator(a))
            if (e.path().extension() == ".BK1")
                set_name = e.path().stem().string();
        EXPECT_TRUE(fs::exists(a / "DISK03")) << "the set should span three media";
        fs::remove_all(c / "DATA");
    }
    // The index sits on the last medium, and a second copy sits in the log directory on C.
    fs::path index_file() const { return a / "DISK03" / (set_name + ".BK1"); }
    fs::path log_copy() const { return c / "}H_DD_N{" / (set_name + ".BK"); }
};

} // namespace

// The test runs twice: once the index is read from the log copy, and once, with that copy deleted,
// from the last medium.
TEST(RestoreRoundTrip, SetSpanningThreeMedia) {
    for (bool keep_log : {true, false}) {
        SCOPED_TRACE(keep_log ? "log copy" : "index on the last medium");
        SpanRig rig;
        ASSERT_FALSE(rig.set_name.empty());
        ASSERT_TRUE(fs::exists(rig.log_copy()));
        if (!keep_log)
            fs::remove(rig.log_copy());
        auto r = kesload(rig.m, job(rig.m, "load.ksx", {"A:", "C:\\DATA\\*.* /S"}));
        ASSERT_EQ(r.exit_code, 3) << r.out;
        EXPECT_EQ(tree(rig.c / "DATA"), rig.original);
        EXPECT_FALSE(dump_has(r, "CRC value did not check"));
    }
}

// Both copies of the index are deleted. Key B rebuilds the list from the data, and key N answers
// the prompt for a fourth disk, which does not exist.
TEST(RestoreRoundTrip, BuildAfterTheIndexIsLostEqualsTheWrittenIndex) {
    SpanRig rig;
    ASSERT_FALSE(rig.set_name.empty());
    std::string written = TempMachine::read_file(rig.index_file());
    fs::remove(rig.index_file());
    fs::remove(rig.log_copy());
    // Build, then No more when disk 4 is asked for.
    auto r = kesload(rig.m, job(rig.m, "load.ksx", {"A:", "C:\\DATA\\*.* /S"}), "B,N");
    ASSERT_EQ(r.exit_code, 3) << r.out;
    EXPECT_EQ(tree(rig.c / "DATA"), rig.original);
    // The rebuilt list went to the log copy: entry for entry the backup's.
    ASSERT_TRUE(fs::exists(rig.log_copy()));
    std::string rebuilt = TempMachine::read_file(rig.log_copy());
    ASSERT_GT(written.size(), 32u);
    ASSERT_EQ(rebuilt.size(), written.size());
    // Only bytes 4 to 9 of the first 32 are compared, so the rest of that header may differ while
    // every entry after it must match exactly.
    EXPECT_EQ(rebuilt.substr(32), written.substr(32));
    EXPECT_EQ(rebuilt.substr(4, 6), written.substr(4, 6));   // total length and entry count
}

// Many small files read through the data file's read-ahead: every size
// from empty to past the read-ahead's 64 KB, files whose data straddles
// its end, and a selection that skips most of the set (reads that jump
// forward past what was read ahead) all come back byte for byte.
TEST(RestoreRoundTrip, SmallFilesComeBackWholeAndSelectedAcrossReadAheads) {
    Rig rig;
    std::map<std::string, std::string> all, odd;
    for (int i = 0; i < 160; ++i) {
        // Files 7, 47, 87 and 127 get 65536 plus i bytes, which is past the read-ahead; the others
        // get (i*997) mod 3001 bytes, for example 0 bytes for i=0 and 987 for i=4.
        size_t n = i % 40 == 7 ? 65536 + static_cast<size_t>(i) : static_cast<size_t>((i * 997) % 3001);
        std::string data = i % 3 == 0 ? random_bytes(n, static_cast<unsigned>(i)) : text_bytes(n);
        // Every fourth file from i=1 on is .ODD, 40 of the 160 in all, spread over D0 to D4 by i
        // mod 5; restoring only those makes the reads skip over the other files.
        std::string ext = i % 4 == 1 ? ".ODD" : ".DAT";
        std::string name = "D" + std::to_string(i % 5) + "/F" + std::to_string(i) + ext;
        TempMachine::write_file(rig.c / "MANY" / fs::path(name), data);
        all[name] = data;
        if (ext == ".ODD")
            odd[name] = data;
    }
    auto b = kessave(rig.m, job(rig.m, "save.ksx", {"D:\\BAK /TF /M:0", "C:\\MANY\\*.* /S"}));
    ASSERT_EQ(b.exit_code, 1) << b.out;
    fs::remove_all(rig.c / "MANY");

    // The .ODD-only restore must give back exactly the odd map. After that the whole set is
    // restored, and a compare of the restored tree must find no differences.
    auto some = kesload(rig.m, job(rig.m, "some.ksx", {"D:\\BAK", "C:\\MANY\\*.ODD /S"}));
    ASSERT_EQ(some.exit_code, 3) << some.out;
    EXPECT_EQ(tree(rig.c / "MANY"), odd);
    fs::remove_all(rig.c / "MANY");

    auto whole = kesload(rig.m, job(rig.m, "load.ksx", {"D:\\BAK", "C:\\MANY\\*.* /S"}));
    ASSERT_EQ(whole.exit_code, 3) << whole.out;
    EXPECT_FALSE(dump_has(whole, "CRC value did not check"));
    EXPECT_EQ(tree(rig.c / "MANY"), all);

    auto same = kesload(rig.m, job(rig.m, "cmp.ksx", {"D:\\BAK /VERIFY", "C:\\MANY\\*.* /S"}));
    ASSERT_EQ(same.exit_code, 3) << same.out;
    EXPECT_FALSE(dump_has(same, "DATA COMPARE ERROR"));
}
