// kessave's exit codes, each from a real run on a temporary drive map.
#include <gtest/gtest.h>

#include "tests/support/machine.h"

using namespace ksxtest;

namespace {

// One row of the exit-code table. The job text becomes JOB.KSX, and a non-empty keys string is
// passed as KSX_KEYS. The run must end with code, and text must appear in what the run writes to
// r.err.
struct CodeCase {
    const char* name;
    const char* job;                 // the configuration file
    const char* keys;                // KSX_KEYS
    int code;
    const char* text;                // closing message on standard output
};

// Builds the drive map that every case shares. C: holds one file in X, two empty files in E and
// 500 directories under MANY. D: already holds T\OLD.TXT. A: is a removable drive of 1474560
// bytes, and B: is an alias of A, so a job from B: to A: reads and writes one drive.
void prepare(TempMachine& m) {
    fs::path c = m.add_drive('C', "c");
    m.add_drive('D', "d");
    m.add_drive('A', "a", "removable capacity=1474560");
    m.add("B: alias A");
    TempMachine::write_file(c / "X" / "ONE.TXT", "one");
    TempMachine::write_file(c / "E" / "EMPTY1.TXT", "");
    TempMachine::write_file(c / "E" / "EMPTY2.TXT", "");
    // MANY plus its 500 subdirectories is 501 directories, which MoreThan500Directories walks with
    // /S to reach code 57.
    for (int i = 0; i < 500; ++i)
        fs::create_directories(c / "MANY" / ("D" + std::to_string(i)));
    // This leaves D:\T non-empty, so the /D case meets the prompt in ExitAtTheDeletePrompt. With
    // no scripted key, that prompt ends the run with code 16.
    TempMachine::write_file(m.root() / "d" / "T" / "OLD.TXT", "old");
}

// Returns 101 CRLF-ended NO lines. Because of i % 100, the last line (i = 100) repeats the first
// pattern, *.X0.
std::string many_excludes() {
    std::string s;
    for (int i = 0; i < 101; ++i)
        s += "NO *.X" + std::to_string(i % 100) + "\r\n";
    return s;
}

// gtest calls this to print a parameter, so a failing case is shown by its name.
void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

class ExitCodes : public ::testing::TestWithParam<CodeCase> {};

// Each case gets a fresh machine and runs kessave twice on it. The first run must give the code
// and the text. The second run adds the /C option and must give the same code without the text.
TEST_P(ExitCodes, Table) {
    const CodeCase& c = GetParam();
    TempMachine m;
    prepare(m);
    std::string job = c.job;
    // The placeholder is nine characters long, so replace() swaps exactly it for the 101 exclude
    // lines before the job is written.
    if (job.find("@MANY_NO@") != std::string::npos)
        job.replace(job.find("@MANY_NO@"), 9, many_excludes());
    TempMachine::write_file(m.root() / "JOB.KSX", job);
    RunOptions o;
    // An empty keys string leaves KSX_KEYS unset rather than setting it to an empty value.
    if (*c.keys)
        o.env["KSX_KEYS"] = c.keys;
    RunResult r = run_program(m, "kessave", {"JOB.KSX"}, o);
    // On failure, standard error is cut to 2000 characters so a long run stays readable.
    EXPECT_EQ(r.exit_code, c.code) << r.out << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    // With the colour option the same code comes without a message.
    RunResult q = run_program(m, "kessave", {"JOB.KSX", "/C:31:31:240:240:159:27:207:112"}, o);
    // The second run reuses the machine as the first run left it, with the same job and keys.
    EXPECT_EQ(q.exit_code, c.code);
    EXPECT_EQ(q.err.find(c.text), std::string::npos) << q.err;
}

// The generator turns each case's name into the test name, so names must stay unique and contain
// only characters gtest accepts.
INSTANTIATE_TEST_SUITE_P(
    Codes, ExitCodes,
    ::testing::Values(
        CodeCase{"OnlyEmptyFilesWithTotals", "D:\\ /TF /E\r\nC:\\E\\*.*\r\n", "", 56,
                 "No files found to match backup spec"},
        CodeCase{"NothingToPreview", "D:\\ /TF /P\r\n", "", 56, "No files found to match backup spec"},
        CodeCase{"SameFloppyNothingFoundWithTotals", "A:\\ /TF /E\r\nB:\\*.*\r\n", "Y", 43,
                 "Input & Output use same drive"},
        CodeCase{"SameFloppyLineRefusedOthersDone", "A:\\ /TF\r\nB:\\*.*\r\nC:\\X\\*.*\r\n", "Y", 41,
                 "1 files, 00:"},
        CodeCase{"SameFloppyNothingDone", "A:\\ /TF\r\nB:\\*.*\r\n", "Y", 40, "Input & output use same drive"},
        CodeCase{"MoreThan500Directories", "D:\\ /TF\r\nC:\\MANY\\*.* /S\r\n", "", 57,
                 "More than 500 directorys"},
        CodeCase{"TooManyExcludes", "D:\\ /TF\r\n@MANY_NO@C:\\X\\*.*\r\n", "", 13, "Too many exclude file specs"},
        CodeCase{"ExcludeWithPathButNoDrive", "D:\\ /TF\r\nNO \\X\\*.*\r\nC:\\X\\*.*\r\n", "", 15,
                 "Give both drive & path or neither: NO \\X\\*.*"},
        CodeCase{"ExitAtTheDeletePrompt", "D:\\T /TF /D\r\nC:\\X\\*.*\r\n", "", 16, "User requested exit"},
        CodeCase{"Done", "D:\\ /TF\r\nC:\\X\\*.*\r\n", "", 1, "1 files, 00:00 elapsed time"},
        // Blanks before a spec never leave a line that selects nothing.
        CodeCase{"LeadingBlanksOnAnIncludeLine", "D:\\ /TF\r\n   C:\\X\\*.*\r\n", "", 1,
                 "1 files, 00:00 elapsed time"},
        CodeCase{"LeadingBlanksAfterAll", "D:\\ /TF\r\nALL \t C:\\X\\*.*\r\n", "", 1,
                 "1 files, 00:00 elapsed time"},
        CodeCase{"LeadingBlanksOnAnExcludeLine", "D:\\ /TF /E\r\nNO   *.TXT\r\nC:\\X\\*.*\r\n", "C", 56,
                 "No files found to match backup spec"}),
    [](const ::testing::TestParamInfo<CodeCase>& i) { return std::string(i.param.name); });

} // namespace
