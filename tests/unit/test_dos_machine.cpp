// Clock, date words, the far-memory arena, and the break, divide and exit
// hooks.
#include "test_dos_fixture.h"

#include <csignal>
#include <cstring>
#include <ctime>

using namespace dostest;

namespace {

// Setting TZ to UTC and calling tzset makes host time conversions and the gmtime check below agree
// whatever zone the host is in.
class Machine : public DosTest {
protected:
    void SetUp() override {
        m.add_drive('C', "c");
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST_F(Machine, ClockOverrideStartsAtTheGivenTime) {
    setenv("KSX_CLOCK", "2026-03-14T10:20:30", 1);
    must_boot();
    dos::Date d = dos::get_date();
    dos::Time t = dos::get_time();
    EXPECT_EQ(d.year, 2026);
    EXPECT_EQ(d.month, 3);
    EXPECT_EQ(d.day, 14);
    EXPECT_EQ(d.day_of_week, 6);  // a Saturday
    EXPECT_EQ(t.hour, 10);
    EXPECT_EQ(t.minute, 20);
    // The clock runs on from the given time while the test works, so a couple of seconds' drift is
    // allowed.
    EXPECT_GE(t.second, 30);
    EXPECT_LE(t.second, 32);
    EXPECT_LT(t.hundredths, 100);
    // A date without a time, a time before 1980, an impossible date, hour 25 and a trailing zone
    // letter must each fail the boot, with an error that names the variable.
    for (const char* bad : {"2026-03-14", "1979-12-31T23:59:59", "2026-02-30T00:00:00", "2026-03-14T25:00:00",
                            "2026-03-14T10:20:30Z"}) {
        setenv("KSX_CLOCK", bad, 1);
        std::string err;
        EXPECT_FALSE(boot(&err)) << bad;
        EXPECT_NE(err.find("KSX_CLOCK"), std::string::npos);
    }
}

TEST_F(Machine, HostClockWithoutOverride) {
    unsetenv("KSX_CLOCK");
    must_boot();
    time_t now = time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    // Only the year is compared, so the test does not fail when it runs close to a minute or day
    // boundary.
    EXPECT_EQ(dos::get_date().year, tm.tm_year + 1900);
}

// host_to_dos_time clamps to the DOS range instead of wrapping. Anything before 1980 gives
// 1980-01-01 00:00:00, and anything after the last DOS second gives 2107-12-31 23:59:58.
TEST_F(Machine, DateWordsAreClampedNeverWrapped) {
    struct Case { int64_t host; uint16_t date; uint16_t time; };
    const Case table[] = {
        {0, dos::pack_date(1980, 1, 1), 0},                                  // 1970: before DOS time
        {315532799, dos::pack_date(1980, 1, 1), 0},                          // 1979-12-31 23:59:59
        {315532800, dos::pack_date(1980, 1, 1), 0},                          // the first DOS second
        {763741827, dos::pack_date(1994, 3, 15), dos::pack_time(14, 30, 27)},  // odd seconds round down
        {4354819199, dos::pack_date(2107, 12, 31), dos::pack_time(23, 59, 58)},
        {4354819200, dos::pack_date(2107, 12, 31), dos::pack_time(23, 59, 58)},  // 2108: clamped
        {-100000, dos::pack_date(1980, 1, 1), 0},
    };
    for (const auto& t : table) {
        uint16_t d = 0, tm = 0;
        dos::host_to_dos_time(t.host, d, tm);
        EXPECT_EQ(d, t.date) << t.host;
        EXPECT_EQ(tm, t.time) << t.host;
    }
    // Layout of the date word: year minus 1980 goes in bits 9 and up, the month in bits 5 to 8,
    // and the day in the low 5 bits. For 1994 the year field is 14.
    EXPECT_EQ(dos::pack_date(1994, 3, 15), (14 << 9) | (3 << 5) | 15);
    // The time word keeps seconds halved: 27 is stored as 13, so reading it back gives 26. That is
    // why the next line expects ...826 while the table above started from ...827.
    EXPECT_EQ(dos::pack_time(14, 30, 27), (14 << 11) | (30 << 5) | 13);
    EXPECT_EQ(dos::dos_to_host_time(dos::pack_date(1994, 3, 15), dos::pack_time(14, 30, 26)), 763741826);
    EXPECT_EQ(dos::dos_to_host_time(dos::pack_date(1980, 1, 1), 0), 315532800);
    // Round trip over the range's ends.
    for (int64_t h : {int64_t{315532800}, int64_t{4354819198}}) {
        uint16_t d, tm;
        dos::host_to_dos_time(h, d, tm);
        EXPECT_EQ(dos::dos_to_host_time(d, tm), h);
    }
}

TEST_F(Machine, ArenaAllocatesFreesResizesAndFindsTheLargestBlock) {
    must_boot();
    // Without KSX_MEMORY the arena is 4096 KiB.
    EXPECT_EQ(dos::far_arena_size(), 4096u * 1024);
    EXPECT_TRUE(dos::far_heap_ok());
    size_t all = dos::far_largest_free();
    EXPECT_GT(all, 4000u * 1024);
    void* a = dos::far_alloc(1000);
    void* b = dos::far_alloc(2000);
    void* c = dos::far_alloc(3000);
    ASSERT_TRUE(a && b && c);
    std::memset(b, 0xAB, 2000);
    EXPECT_LT(dos::far_largest_free(), all);
    EXPECT_EQ(dos::far_alloc(all + 1), nullptr);
    dos::far_free(b);
    EXPECT_TRUE(dos::far_heap_ok());
    // First fit reuses the hole.
    void* d = dos::far_alloc(1500);
    // The 1500-byte request fits in the 2000-byte hole left by b, and first fit takes the lowest
    // hole, so it returns b's address.
    EXPECT_EQ(d, b);
    dos::far_free(d);
    // Growing into the free neighbour, shrinking, and refusing.
    EXPECT_TRUE(dos::far_resize(a, 2500));
    EXPECT_TRUE(dos::far_heap_ok());
    EXPECT_TRUE(dos::far_resize(a, 100));
    EXPECT_FALSE(dos::far_resize(a, all));
    // c is the last block, so it can extend into the unused core beyond the arena's blocks.
    // Freeing it gives that core back, which is what the next check measures.
    EXPECT_TRUE(dos::far_resize(c, 100000)) << "the top block grows into the core";
    size_t core = dos::far_core_left();
    dos::far_free(c);
    EXPECT_GT(dos::far_core_left(), core);
    dos::far_free(a);
    // With a, b and c all freed, the largest free block is back to its size at boot, which only
    // happens if neighbouring free blocks were joined.
    EXPECT_EQ(dos::far_largest_free(), all) << "everything merged back";
    EXPECT_TRUE(dos::far_heap_ok());
    // Allocate everything: the next one fails.
    void* big = dos::far_alloc(all);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(dos::far_alloc(1), nullptr);
    EXPECT_EQ(dos::far_largest_free(), 0u);
    dos::far_free(big);
    // Freeing null, or a pointer from outside the arena, leaves the heap check passing.
    dos::far_free(nullptr);
    int local = 0;
    dos::far_free(&local);  // not the arena's: ignored
    EXPECT_TRUE(dos::far_heap_ok());
    // The heap check must detect the deliberately corrupted arena.
    dos::test_corrupt_far_heap();
    EXPECT_FALSE(dos::far_heap_ok());
}

TEST_F(Machine, ArenaSizeFromTheEnvironment) {
    // The value is in KiB: 16384 gives 16 MiB. 16385 and 15 fall outside the accepted range, and a
    // suffix, a sign or zero are rejected.
    setenv("KSX_MEMORY", "16384", 1);
    must_boot();
    EXPECT_EQ(dos::far_arena_size(), 16u * 1024 * 1024);
    void* p = dos::far_alloc(16u * 1024 * 1024 - 4096);
    EXPECT_NE(p, nullptr);
    for (const char* bad : {"16385", "0", "15", "12k", "-5"}) {
        setenv("KSX_MEMORY", bad, 1);
        std::string err;
        EXPECT_FALSE(boot(&err)) << bad;
        EXPECT_NE(err.find("KSX_MEMORY"), std::string::npos);
    }
}

TEST_F(Machine, BreakRunsTheHandlerAtTheNextDosCall) {
    must_boot();
    int breaks = 0;
    // The handler runs at the next DOS call, here get_attr. A second check_break finds nothing
    // pending, SIGTERM counts as a break too, and raise_break queues one without any signal.
    dos::set_break_handler([&] { ++breaks; });
    std::raise(SIGINT);
    EXPECT_EQ(breaks, 0) << "never inside the signal handler";
    uint8_t a;
    dos::get_attr("C:\\", a);
    EXPECT_EQ(breaks, 1);
    dos::check_break();
    EXPECT_EQ(breaks, 1);
    std::raise(SIGTERM);
    dos::check_break();
    EXPECT_EQ(breaks, 2);
    dos::raise_break();
    dos::get_time();
    EXPECT_EQ(breaks, 3);
}

TEST_F(Machine, BreakWithoutHandlerEndsThroughTheExitHandlers) {
    must_boot();
    dos::add_exit_handler([] { std::fputs("restored\n", stderr); });
    // With no break handler installed, a pending break ends the process with 128 plus the signal
    // number, after the exit handlers have run.
    EXPECT_EXIT(
        {
            std::raise(SIGINT);
            dos::check_break();
        },
        ::testing::ExitedWithCode(128 + SIGINT), "restored");
}

TEST_F(Machine, DivideFaultRunsTheDivideHandler) {
    must_boot();
    dos::add_exit_handler([] { std::fputs("exit handler\n", stderr); });
    dos::set_divide_handler([] {
        std::fputs("divide\n", stderr);
        dos::exit(55);
    });
    // SIGFPE goes to the divide handler. Calling dos::exit from there still runs the exit
    // handlers, so "divide" is printed before the exit handler's line.
    EXPECT_EXIT(std::raise(SIGFPE), ::testing::ExitedWithCode(55), "divide\nexit handler");
}

TEST_F(Machine, ExitHandlersRunLastFirstAndOnceEach) {
    must_boot();
    dos::add_exit_handler([] { std::fputs("first\n", stderr); });
    dos::add_exit_handler([] {
        std::fputs("second\n", stderr);
        dos::exit(7);  // exits again from inside a handler
    });
    dos::add_exit_handler([] { std::fputs("third\n", stderr); });
    // Handlers run last-registered first. The second handler's nested exit sets the code to 7, but
    // it does not restart the chain, so the anchored pattern sees each line exactly once.
    EXPECT_EXIT(dos::exit(3), ::testing::ExitedWithCode(7), "^third\nsecond\nfirst\n$");
    // A normal return from main runs them too.
    EXPECT_EXIT(
        {
            dos::add_exit_handler([] { std::fputs("at return\n", stderr); });
            std::exit(0);
        },
        ::testing::ExitedWithCode(7), "at return");
}

} // namespace
