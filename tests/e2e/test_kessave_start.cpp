// kessave from its command line to the end of its options line, run headless
// on a temporary drive map.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/machine.h"

using namespace ksxtest;

namespace {

// Expected screen text, kept in the source tree under tests/golden.
std::string golden(const std::string& name) {
    return TempMachine::read_file(fs::path(KSX_SOURCE_DIR) / "tests" / "golden" / name);
}

class KessaveStart : public testing::Test {
protected:
    // Each test starts with drives C: and D: only; tests that need A: add it themselves.
    void SetUp() override {
        m.add_drive('C', "c");
        m.add_drive('D', "d");
    }
    // Writes job.ksx (DOS line ends) and runs kessave on it.
    RunResult run_job(const std::string& content, std::vector<std::string> extra = {},
                      RunOptions opt = {}) {
        TempMachine::write_file(m.root() / "job.ksx", content);
        std::vector<std::string> args{"job.ksx"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_program(m, "kessave", args, opt);
    }
    TempMachine m;
};

TEST_F(KessaveStart, BadCommandLinesAndOptionLines) {
    struct Case {
        std::string content;       // job.ksx; empty string = no file written
        std::vector<std::string> args;
        int code;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"", {}, 10, "\n No input file\nUsage: kessave JOB.KSX [/C:colours]\nTry 'kessave --help' for more.\n"},
        {"D: /TF\r\n", {"job.ksx", "/Q"}, 40, "\n Unknown option /Q\n"},
        {"", {"missing.ksx"}, 11, "\n Cannot open input list file missing.ksx\n"},
        {"", {"."}, 11, "\n Cannot open input list file .\n"},
        {"\x1A", {"job.ksx"}, 12, "\n Empty input file\n"},
        {"D: /TF /TX\r\n", {"job.ksx"}, 20, "\n Need to know backup type ( /TD, /TF, /TI)\n"},
        {"; a comment first\r\nD: /TF\r\n", {"job.ksx"}, 20, "\n Need to know backup type ( /TD, /TF, /TI)\n"},
        {"D: /TF /M:5\r\n", {"job.ksx"}, 19, "\n Media type 5 not supported\n"},
        {"D: /TF /M:0 /F\r\n", {"job.ksx"}, 21, "\n Must have media type to do format\n"},
        {"D: /TF /DB\r\n", {"job.ksx"}, 18, "\n Bad option DB\n"},
        {"d: /tf /verify\r\n", {"job.ksx"}, 18, "\n Bad option VERIFY\n"},
        {"D: /TF /C_RATIO\r\n", {"job.ksx"}, 18, "\n Bad option C_RATIO\n"},
        {"D:,,/TF\r\n", {"job.ksx"}, 18, "\n Empty word in options line\n"},
        {"D:\\" + std::string(126, 'X') + "\r\n", {"job.ksx"}, 18,
         "\n Word too long: D:\\" + std::string(37, 'X') + "...\n"},
        {"Q: /TF\r\n", {"job.ksx"}, 60, "\n Invalid drive, Q:\n\n"},
        {"D: /TF /M:4\r\n", {"job.ksx"}, 24, "\n Invalid drive or media type\n"},
        // Under the front end (colour option) only the code speaks.
        {"D: /TF /TX\r\n", {"job.ksx", "/C:31:31:240:240:159:27:207:112"}, 20, ""},
    };
    // A case with empty content writes no file; the removal at the end of each pass keeps a file
    // from an earlier case from leaking into it.
    for (const auto& c : cases) {
        if (!c.content.empty())
            TempMachine::write_file(m.root() / "job.ksx", c.content);
        // Cases are run directly, not through run_job, because some have no arguments or name
        // another file.
        RunResult r = run_program(m, "kessave", c.args);
        std::string label = c.content + " / " + (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(r.exit_code, c.code) << label << "\n" << r.out << r.err;
        // Fatal texts go to stderr; stdout carries the headless log.
        EXPECT_EQ(r.err, c.out) << label;
        fs::remove(m.root() / "job.ksx");
    }
}

// A machine that cannot start is not a finished backup (code 1): the run
// ends with its own code and says why.
TEST_F(KessaveStart, MachineThatCannotStartEndsWith70) {
    TempMachine::write_file(m.root() / "job.ksx", "D: /TF\r\nC:\\*.*\r\n");
    RunOptions opt;
    // The drive map named here does not exist, so the machine cannot start.
    opt.env["KSX_DRIVES"] = (m.root() / "no-such.map").string();
    RunResult r = run_program(m, "kessave", {"job.ksx"}, opt);
    EXPECT_EQ(r.exit_code, 70) << r.out << r.err;
    EXPECT_NE(r.err.find("kessave: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no-such.map"), std::string::npos) << r.err;
}

TEST_F(KessaveStart, ConfigurationFileIsAHostPathRelativeToTheWorkingDirectory) {
    // The name holds a space and is one argument, found from the working directory, or through a
    // relative path from the default one.
    TempMachine::write_file(m.root() / "jobs" / "my job.ksx", "D: /TF /TX\r\n");
    RunOptions opt;
    opt.cwd = (m.root() / "jobs").string();
    RunResult r = run_program(m, "kessave", {"my job.ksx"}, opt);
    EXPECT_EQ(r.exit_code, 20) << r.out << r.err;
    r = run_program(m, "kessave", {"jobs/my job.ksx"});
    EXPECT_EQ(r.exit_code, 20) << r.out << r.err;
}

TEST_F(KessaveStart, EngineScreenAtExit) {
    RunResult r = run_job("D: /TF /TX\r\n");
    ASSERT_EQ(r.exit_code, 20);
    auto frames = dump_frames(r.dump);
    ASSERT_FALSE(frames.empty());
    // Only the last frame, the screen at exit, is compared with the golden text.
    EXPECT_EQ(frames.back(), golden("common_engine_screen.txt"));
}

TEST_F(KessaveStart, SingleFloppyDriveAsksForTheDisk) {
    // One physical drive answering to A: and B:, known as A: now.
    m.add_drive('A', "a", "removable capacity=1457664");
    m.add("B: alias A");
    RunOptions opt;
    // Enter answers that prompt; the run then stops on the bad /TX option.
    opt.env["KSX_KEYS"] = "Enter";
    RunResult r = run_job("B: /TF /TX\r\n", {}, opt);
    EXPECT_EQ(r.exit_code, 20) << r.out << r.err;
    auto frames = dump_frames(r.dump);
    bool asked = false;
    for (const auto& f : frames)
        asked = asked || f.find(" Insert Disk B, Press any key when ready") != std::string::npos;
    EXPECT_TRUE(asked) << r.dump;
}

TEST_F(KessaveStart, EscAtTheDiskPromptConfirmsTheExit) {
    m.add_drive('A', "a", "removable capacity=1457664");
    m.add("B: alias A");
    RunOptions opt;
    // Esc at the disk prompt, then X confirms the exit, which gives code 16.
    opt.env["KSX_KEYS"] = "Esc,X";
    RunResult r = run_job("B: /TF\r\n", {}, opt);
    EXPECT_EQ(r.exit_code, 16) << r.out << r.err;
    EXPECT_EQ(r.err, "\n User requested exit\n");
    auto frames = dump_frames(r.dump);
    ASSERT_GE(frames.size(), 2u);
    EXPECT_NE(r.dump.find("Exit requested. Select EXIT to end the program."), std::string::npos);
}

TEST_F(KessaveStart, MemoryExitCodes) {
    struct Case { const char* kb; int code; };
    // KSX_MEMORY sets the memory in kilobytes: 64 gives code 27 and 100 gives 29, with the same
    // message.
    const Case cases[] = {{"64", 27}, {"100", 29}};
    for (const auto& c : cases) {
        RunOptions opt;
        opt.env["KSX_MEMORY"] = c.kb;
        RunResult r = run_job("D: /TF\r\n", {}, opt);
        EXPECT_EQ(r.exit_code, c.code) << c.kb << "\n" << r.out << r.err;
        EXPECT_EQ(r.err, "\n Out of memory\n") << c.kb;
    }
}

} // namespace
