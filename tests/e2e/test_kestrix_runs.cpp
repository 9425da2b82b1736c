// Engine runs from kestrix's menu, end to end: kestrix writes LAST.KSX,
// becomes keshand, the engine runs (headless) and kestrix comes back with
// the exit code's message and the job it had loaded.
#include "tests/e2e/test_kestrix_support.h"

#include <regex>

namespace ksxtest {
namespace {

class Runs : public KestrixScreen {
protected:
    void SetUp() override {
        KestrixScreen::SetUp();
        if (IsSkipped())
            return;
        TempMachine::write_file(c / "DATA" / "A.TXT", "hello\r\n");
        TempMachine::write_file(c / "DATA" / "SUB" / "B.TXT", random_bytes(20000, 7));
        fs::create_directories(d / "BACKUP");
        TempMachine::write_file(file("JOB.KSX"), kJob);
        real_engines();
    }
    static constexpr const char* kJob = "D:\\BACKUP\\ /TF /M:0 /D \r\nC:\\DATA\\*.*/s\r\n";
    std::vector<std::string> files_in(const fs::path& dir, const std::string& pattern) {
        std::vector<std::string> out;
        std::regex re(pattern);
        if (fs::exists(dir))
            for (const auto& e : fs::directory_iterator(dir))
                if (std::regex_match(e.path().filename().string(), re))
                    out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Back at the main screen of the `n`th start, with the job loaded
    // before the run.
    void back_with_job(int n) {
        ASSERT_TRUE(started(n));
        EXPECT_TRUE(shows("Config File    JOB"));
    }
};

TEST_F(Runs, StartBackupRunsKessaveThroughKeshandAndComesBackWithTheJob) {
    start({"C:\\KESTRIX\\JOB"});
    ASSERT_TRUE(at_main_screen());
    keys("b");
    ASSERT_TRUE(shows("Kestrix has successfully performed the Backup requested.", 20));
    // The job went to the engine with the run's switches.
    EXPECT_EQ(read(file("LAST.KSX")), "D:\\BACKUP\\ /TF /M:0 /D  /E \r\nC:\\DATA\\*.*/s\r\n");
    EXPECT_EQ(files_in(d / "BACKUP", R"(\d{6}CA\._01)").size(), 1u);
    EXPECT_EQ(files_in(d / "BACKUP", R"(\d{6}CA\.BK1)").size(), 1u);
    keys("Enter");
    back_with_job(2);
    // Nothing changed: the Exit button ends at once; LAST.KSX loses the run's switches.
    keys("x");
    ASSERT_TRUE(ended(0));
    EXPECT_EQ(read(file("LAST.KSX")), kJob);
}

TEST_F(Runs, PreviewsAndDisplayBackupSetComeBackWithoutAMessage) {
    start({"C:\\KESTRIX\\JOB"});
    ASSERT_TRUE(at_main_screen());
    keys("p");
    back_with_job(2);
    EXPECT_EQ(read(file("LAST.KSX")), "D:\\BACKUP\\ /TF /M:0 /D /P\r\nC:\\DATA\\*.*/s\r\n");
    EXPECT_TRUE(files_in(d / "BACKUP", R"(.*\._\d\d)").empty());
    EXPECT_TRUE(never_shows("Message Center"));

    // A real set, then its display.
    keys("b");
    ASSERT_TRUE(shows("Kestrix has successfully performed the Backup requested.", 20));
    keys("Enter");
    back_with_job(3);
    auto sets = files_in(d / "BACKUP", R"(\d{6}CA\.BK1)");
    ASSERT_EQ(sets.size(), 1u);
    std::string set = sets[0].substr(0, 8);
    keys("d");
    back_with_job(4);
    EXPECT_EQ(read(file("LAST.KSX")), "D:\\BACKUP\\ /TF /M:0 /D /DBS/BSN:" + set + "\r\nC:\\DATA\\*.*/s\r\n");
    EXPECT_TRUE(never_shows("Message Center"));

    // Preview Restore: "/P" and the set name without a blank between.
    keys("v");
    back_with_job(5);
    EXPECT_EQ(read(file("LAST.KSX")), "D:\\BACKUP\\ /TF /M:0 /D /P/BSN:" + set + "\r\nC:\\DATA\\*.*/s\r\n");
    EXPECT_TRUE(never_shows("Message Center"));
}

TEST_F(Runs, StartRestoreAsksWhichOfTwoSetsAndRestoresIt) {
    // Two sets in one directory: the second backup does not delete.
    RunOptions quiet;
    ASSERT_EQ(run_program(m, "kessave", {"C:\\KESTRIX\\JOB.KSX"}, quiet).exit_code, 1);
    TempMachine::write_file(file("SECOND.KSX"), "D:\\BACKUP\\ /TF /M:0 \r\nC:\\DATA\\*.*/s\r\n");
    ASSERT_EQ(run_program(m, "kessave", {"C:\\KESTRIX\\SECOND.KSX"}, quiet).exit_code, 1);
    auto sets = files_in(d / "BACKUP", R"(\d{6}C[AB]\.BK1)");
    ASSERT_EQ(sets.size(), 2u);
    fs::remove_all(c / "DATA");

    start({"C:\\KESTRIX\\JOB"});
    ASSERT_TRUE(at_main_screen());
    keys("r");
    ASSERT_TRUE(shows("Existing Backup Sets"));
    EXPECT_TRUE(shows(sets[0].substr(0, 8)));
    EXPECT_TRUE(shows(sets[1].substr(0, 8)));
    // Take the second set.
    type_field(sets[1].substr(0, 8));
    keys("Enter");
    ASSERT_TRUE(shows("Kestrix has successfully performed the Restore requested.", 20));
    EXPECT_EQ(read(c / "DATA" / "A.TXT"), "hello\r\n");
    EXPECT_EQ(read(c / "DATA" / "SUB" / "B.TXT"), random_bytes(20000, 7));
    EXPECT_EQ(read(file("LAST.KSX")),
              "D:\\BACKUP\\ /TF /M:0 /D /BSN:" + sets[1].substr(0, 8) + "\r\nC:\\DATA\\*.*/s\r\n");
    keys("Enter");
    back_with_job(2);
}

TEST_F(Runs, StartRestoreWithoutASetShows45AndRunsNothing) {
    start({"C:\\KESTRIX\\JOB"});
    ASSERT_TRUE(at_main_screen());
    keys("r");
    ASSERT_TRUE(shows("Currently, there are no backup sets on the target drive you specified."));
    keys("Enter");
    back_with_job(1);
    EXPECT_FALSE(fs::exists(file("LAST.KSX")));
}

// Stand-in engines: each records its arguments and ends with a code.
struct CodeCase {
    const char* name;
    int code;
    const char* text;   // the message shown at re-entry
};

void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

class EngineCodes : public Runs, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(EngineCodes, TheExitCodeComesBackAsItsMessage) {
    const CodeCase& k = GetParam();
    std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + shell_quote((m.root() / "engine-args").string()) +
                         "\nexit " + std::to_string(k.code) + "\n";
    private_bin({{"kessave", script}});
    // Border yellow on blue: the colour option starts with 30.
    std::string rec(30, '\x17');
    rec[14] = '\x1e';
    TempMachine::write_file(file("BBCOLOR.DAT"), rec);
    start({"C:\\KESTRIX\\JOB"});
    ASSERT_TRUE(at_main_screen());
    keys("b");
    ASSERT_TRUE(shows(k.text, 20));
    std::string args = read(m.root() / "engine-args");
    EXPECT_NE(args.find("LAST.KSX\n/C:30:"), std::string::npos) << args;
    keys("Enter");
    back_with_job(2);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, EngineCodes,
    ::testing::Values(CodeCase{"Internal99", 99, "Error -27"},
                      CodeCase{"FilesNotBackedUp44", 44, "but some files could not be backed up"},
                      CodeCase{"NothingMatched56", 56, "No files matched those specified"},
                      CodeCase{"DivideError55", 55, "Error -25"}),
    [](const ::testing::TestParamInfo<CodeCase>& p) { return std::string{p.param.name}; });

TEST_F(Runs, AMissingEngineIsReportedAndNothingIsWritten) {
    private_bin({});
    fs::remove(fs::path(bin + "keshand"));
    start({"C:\\KESTRIX\\JOB"}, "PATH=/usr/bin:/bin");
    ASSERT_TRUE(at_main_screen());
    keys("b");
    ASSERT_TRUE(shows("backup engine (KESSAVE.EXE) cannot be found"));
    keys("Enter");
    back_with_job(1);
    EXPECT_FALSE(fs::exists(file("LAST.KSX")));
}

TEST_F(Runs, AFailedHandOverBuildsTheScreenAgainAndShows13) {
    // A launcher that exists but cannot be started.
    private_bin({{"kessave", "#!/bin/sh\nexit 1\n"}, {"keshand", "#!/nonexistent/interpreter\n"}}, false);
    start({"C:\\KESTRIX\\JOB"}, "PATH=/usr/bin:/bin");
    ASSERT_TRUE(at_main_screen());
    keys("b");
    ASSERT_TRUE(shows("(KESHAND.COM) cannot be found"));
    keys("Enter");
    // The fresh process came straight from the failed one, not through the wrapper.
    back_with_job(1);
    keys("x");
    ASSERT_TRUE(ended(0));
}

} // namespace
} // namespace ksxtest
