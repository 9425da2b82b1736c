// Critical errors answered in the Message Center, Ctrl-Break and divide
// faults.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engines/common/console.h"
#include "engines/common/crit.h"
#include "platform/dos.h"
#include "platform/screen.h"
#include "tests/support/machine.h"

using namespace ksxtest;

namespace {

class Crit : public testing::Test {
protected:
    void TearDown() override {
        scr::close();
        dos::shutdown();
        for (const char* k : {"KSX_KEYS", "KSX_FAULTS"})
            unsetenv(k);
    }
    void start(const std::string& keys, const std::string& faults = "") {
        fs::path c = m.add_drive('C', "c");
        TempMachine::write_file(c / "X.TXT", "hello");
        setenv("KSX_DRIVES", m.map_file().c_str(), 1);
        setenv("KSX_CONSOLE", "headless", 1);
        setenv("KSX_SCREEN_DUMP", (dir.path() / "dump").c_str(), 1);
        setenv("KSX_KEYS", keys.c_str(), 1);
        if (!faults.empty())
            setenv("KSX_FAULTS", faults.c_str(), 1);
        std::string err;
        std::vector<std::string> argv_s{"kessave"};
        std::vector<char*> argv{argv_s[0].data(), nullptr};
        ASSERT_TRUE(dos::boot(1, argv.data(), err)) << err;
        install_error_handlers();
        lower_top = 21;
        lower_bottom = 23;
        init_screen("Kessave");
    }
    std::string dump() const { return TempMachine::read_file(dir.path() / "dump"); }
    TempDir dir;
    TempMachine m;
};

TEST_F(Crit, RetryRepeatsTheOperation) {
    start("R", "C:not_ready:1");
    size_t free_before = dos::far_largest_free();
    dos::Handle h = -1;
    ASSERT_EQ(dos::open("C:\\X.TXT", dos::OPEN_READ, h), dos::ok);
    char buf[8] = {};
    size_t got = 0;
    EXPECT_EQ(dos::read(h, buf, 5, got), dos::ok);
    EXPECT_EQ(std::string(buf, got), "hello");
    dos::close(h);
    std::string d = dump();
    EXPECT_NE(d.find(" Drive C, Not ready."), std::string::npos) << d;
    EXPECT_NE(d.find("  Abort    Retry "), std::string::npos) << d;
    // The reserve is taken again after the prompt.
    EXPECT_EQ(dos::far_largest_free(), free_before);
}

void abort_at_critical_error(Crit* t) {
    (void)t;
    dos::Handle h = -1;
    dos::open("C:\\X.TXT", dos::OPEN_READ, h);
    std::_Exit(0);   // not reached: Abort ends the program
}

TEST_F(Crit, AbortEndsWith16) {
    start("A", "C:not_ready:1");
    EXPECT_EXIT(abort_at_critical_error(this), testing::ExitedWithCode(16), "");
}

TEST_F(Crit, TextsOfNonDiskErrors) {
    start("R,r,Alt-R");
    EXPECT_EQ(critical_error_handler(9, 0x8000), dos::CriticalAnswer::retry);
    EXPECT_NE(dump().find(" Error: Printer out of paper."), std::string::npos);
    EXPECT_EQ(critical_error_handler(0, 0x0001), dos::CriticalAnswer::retry);
    EXPECT_NE(dump().find(" Drive B, Write-protected."), std::string::npos);
    // A code outside the table still gets a text.
    EXPECT_EQ(critical_error_handler(77, 0x0002), dos::CriticalAnswer::retry);
    EXPECT_NE(dump().find(" Drive C, Unknown error."), std::string::npos);
}

void retry_with_the_arena_exhausted() {
    for (size_t n = dos::far_largest_free(); n > 0;)
        if (!dos::far_alloc(n))
            n /= 2;
    if (dos::far_alloc(1))
        std::_Exit(2);
    bool retried = critical_error_handler(2, 0x0000) == dos::CriticalAnswer::retry;
    // The reserve is taken again, so the arena is full once more.
    std::_Exit(retried && !dos::far_alloc(1) ? 0 : 1);
}

TEST_F(Crit, PromptWorksWithTheArenaExhausted) {
    // Only the reserve given back makes room for the buttons' hot areas:
    // the click on Retry must find one (without it the script runs out
    // and the prompt takes Abort: exit code 16).
    start("click:28:11");
    EXPECT_EXIT(retry_with_the_arena_exhausted(), testing::ExitedWithCode(0), "");
    EXPECT_NE(dump().find(" Drive A, Not ready."), std::string::npos);
}

// The break and divide handlers end the run after the user's screen is
// back; an exit handler reports what it sees.
void fault_after_start(int sig) {
    dos::add_exit_handler([] {
        std::fprintf(stderr, scr::cell_at(1, 1).ch == ' ' && scr::cell_at(1, 2).ch == ' '
                                 ? "screen restored\n"
                                 : "screen not restored\n");
    });
    std::raise(sig);
    // A break is noticed at the next keyboard or DOS call.
    scr::key_available();
    dos::get_time();
    std::_Exit(0);
}

TEST_F(Crit, BreakEndsWith16) {
    start("");
    EXPECT_EXIT(fault_after_start(SIGINT), testing::ExitedWithCode(16), "screen restored");
}

TEST_F(Crit, DivideFaultEndsWith55) {
    start("");
    EXPECT_EXIT(fault_after_start(SIGFPE), testing::ExitedWithCode(55), "screen restored");
}

TEST(CritTexts, Table) {
    EXPECT_STREQ(critical_error_texts[0], "Write-protected");
    EXPECT_STREQ(critical_error_texts[2], "Not ready");
    EXPECT_STREQ(critical_error_texts[12], "General failure");
    EXPECT_STREQ(critical_error_texts[15], "Invalid disk change");
}

} // namespace
