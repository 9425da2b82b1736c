// The screen demo run headless as the engines are run in tests: scripted
// keys and clicks, the frame dump with the exit frame, window text in the
// log, and an unattended run that ends by itself when the keys run out.
#include "tests/support/machine.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace ksxtest;

class HeadlessDemo : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(access(bin_path("tests/screen_demo").c_str(), X_OK), 0) << "build screen_demo first";
        m_.add_drive('C', "c");
    }
    RunResult run(const std::string& mode, const std::string& keys, bool attrs = false) {
        RunOptions o;
        o.env["KSX_KEYS"] = keys;
        o.attrs = attrs;
        return run_program(m_, "tests/screen_demo", {mode}, o);
    }
    TempMachine m_;
};

TEST_F(HeadlessDemo, ScriptedKeysAndClicksReachTheProgram) {
    auto r = run("keys", "F1,Alt-X,click:5:3,rclick:80:25,Comma,Space,q");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("demo log: [key 3B00] [key 2D00] [click 5 3] [rclick 80 25] [key 332C] "
                         "[key 3920] [key 1071]"),
              std::string::npos)
        << r.out;
    // One frame per wait (five keys read), one more after each click that
    // changed the screen while the program kept waiting, and the exit frame.
    auto frames = dump_frames(r.dump);
    ASSERT_EQ(frames.size(), 8u) << r.dump;
    EXPECT_NE(frames[3].find("click 5 3"), std::string::npos) << frames[3];
    EXPECT_EQ(frames[3].find("rclick"), std::string::npos) << frames[3];
    EXPECT_NE(frames[0].find(" SCREEN DEMO │ keys and clicks √ ↑↓→←"), std::string::npos) << frames[0];
    EXPECT_NE(frames[0].find("╔════╗"), std::string::npos);
    EXPECT_NE(frames.back().find("key 1071"), std::string::npos) << frames.back();
    // Window text went to the log on stdout, box lines did not.
    EXPECT_NE(r.out.find("Press keys; q ends.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("click 5 3\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("╔"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("Press keys"), std::string::npos) << r.err;
}

TEST_F(HeadlessDemo, AnUnattendedRunEndsWhenTheKeysRunOut) {
    auto r = run("fatal", "a", true);
    EXPECT_EQ(r.exit_code, 3) << r.err;  // Esc from the running-out policy ended the loop
    auto frames = dump_frames(r.dump);
    ASSERT_EQ(frames.size(), 3u) << r.dump;
    EXPECT_NE(frames.back().find("key 011B"), std::string::npos);
    // Attribute planes: the title in 4Eh, the screen in 1Fh.
    EXPECT_NE(frames[0].find("\n4E4E4E"), std::string::npos);
    EXPECT_NE(frames[0].find("1F1F1F1F"), std::string::npos);
}

TEST_F(HeadlessDemo, MediumItemsChangeTheMediumInTheDrive) {
    m_.add_drive('A', "a", "removable capacity=1474560 feed=manual");
    auto r = run("keys", "medium:A:3,x,poll:medium:A:5,q");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // A poll: item goes to the next look of any kind, here the next wait's.
    EXPECT_NE(r.out.find("demo log: [medium A:1] [medium A:3] [key 2D78] [medium A:5] [key 1071]"),
              std::string::npos)
        << r.out;    // The log says each change, in order.
    size_t three = r.out.find(" Drive A: now holds medium 3\n");
    size_t five = r.out.find(" Drive A: now holds medium 5\n");
    EXPECT_NE(three, std::string::npos) << r.out;
    EXPECT_NE(five, std::string::npos) << r.out;
    EXPECT_LT(three, five);
}

TEST_F(HeadlessDemo, BadKeyNamesAreReported) {
    auto r = run("keys", "Return,q");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("KSX_KEYS: \"Return\" is not a key name"), std::string::npos) << r.err;
}

} // namespace
