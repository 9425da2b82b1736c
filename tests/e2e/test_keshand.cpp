// keshand between the front end and an engine: the engine runs on the job
// the front end left in the program directory, and the front end comes back
// with its switches and the engine's exit code.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/support/machine.h"

using namespace ksxtest;

namespace {

class Keshand : public testing::Test {
protected:
    void SetUp() override {
        m.add_drive('C', "c");
        m.add_drive('D', "d");
        m.add("program C:\\KESTRIX");
        // keshand looks for programs beside itself first, where the build
        // also puts the real kestrix: it runs here from a directory of its
        // own, with the engines beside it and, when wanted, a stand-in
        // front end that records how it was started.
        for (bool fe : {false, true}) {
            fs::create_directories(bin(fe));
            for (const char* prog : {"keshand", "kessave", "kesload"})
                fs::create_symlink(bin_path(prog), bin(fe) / prog);
        }
        TempMachine::write_file(bin(true) / "kestrix",
                                "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$KSX_TEST_RECORD\"\n");
        chmod((bin(true) / "kestrix").c_str(), 0755);
    }
    fs::path bin(bool with_frontend) const { return m.root() / (with_frontend ? "bin-fe" : "bin"); }
    RunResult run(const std::vector<std::string>& args, bool with_frontend, const std::string& cwd = {}) {
        RunOptions opt;
        opt.cwd = cwd;
        opt.env["KSX_TEST_RECORD"] = (m.root() / "record").string();
        opt.env["PATH"] = "/usr/bin:/bin";
        // Lexically: a canonical path would lead back through the link.
        fs::path keshand = (bin(with_frontend) / "keshand").lexically_relative(fs::absolute(KSX_BIN_DIR));
        return run_program(m, keshand.string(), args, opt);
    }
    TempMachine m;
};

TEST_F(Keshand, RunsTheEngineOnTheProgramDirectorysJobAndRestartsTheFrontEnd) {
    // A bad option ends kessave at once with 18: enough to see the code travel.
    TempMachine::write_file(m.root() / "c" / "KESTRIX" / "LAST.KSX", "D: /TF /ZZ\r\n");
    RunResult r = run({"KESTRIX.EXE", "MYSET/T/C", "KESSAVE.EXE", "LAST.KSX", "/C:1:2:3:4:5:6:7:8"}, true);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(TempMachine::read_file(m.root() / "record"), "MYSET/T/C\n/NP\n/E:18\n");
}

TEST_F(Keshand, WithoutAFrontEndItEndsWithTheEnginesCode) {
    TempMachine::write_file(m.root() / "c" / "KESTRIX" / "LAST.KSX", "D: /TF /ZZ\r\n");
    RunResult r = run({"KESTRIX.EXE", "MYSET/T", "KESSAVE.EXE", "LAST.KSX", "/C:1:2:3:4:5:6:7:8"}, false);
    EXPECT_EQ(r.exit_code, 18);
    // The colour option made the engine quiet (stdout holds only its log).
    EXPECT_EQ(r.err, "");
}

TEST_F(Keshand, BareLastKsxIsTheProgramDirectorysEvenWithOneInTheCurrentDirectory) {
    // A stale job in the DOS current directory (C:\WORK) would delete files
    // on D:; the front end's job in the program directory only has a bad
    // option, so the engine's code tells which one ran.
    fs::path work = m.root() / "c" / "WORK";
    TempMachine::write_file(work / "LAST.KSX", "D:\\ /TF /M:0 /D\r\nC:\\*.*/s\r\n");
    TempMachine::write_file(m.root() / "d" / "KEEP.TXT", "precious");
    TempMachine::write_file(m.root() / "c" / "KESTRIX" / "LAST.KSX", "D: /TF /ZZ\r\n");
    for (const char* name : {"LAST.KSX", "last.ksx"}) {
        RunResult r = run({"KESTRIX.EXE", "MYSET/T", "KESSAVE.EXE", name, "/C:1:2:3:4:5:6:7:8"}, false,
                          work.string());
        EXPECT_EQ(r.exit_code, 18) << name << r.err;
        EXPECT_TRUE(fs::exists(m.root() / "d" / "KEEP.TXT")) << name;
    }
    // Another bare name still prefers the current directory.
    TempMachine::write_file(work / "OTHER.KSX", "D: /TF /YY\r\n");
    TempMachine::write_file(m.root() / "c" / "KESTRIX" / "OTHER.KSX", "D: /TX\r\n");
    RunResult r = run({"KESTRIX.EXE", "MYSET/T", "KESSAVE.EXE", "OTHER.KSX", "/C:1:2:3:4:5:6:7:8"}, false,
                      work.string());
    EXPECT_EQ(r.exit_code, 18) << r.err;
}

TEST_F(Keshand, MissingEngineAndShortCommandLineAreRefused) {
    EXPECT_EQ(run({"KESTRIX.EXE", "X/T", "NOSUCH.EXE", "LAST.KSX"}, false).exit_code, 2);
    EXPECT_EQ(run({"KESTRIX.EXE"}, false).exit_code, 2);
}

} // namespace
