// An exhausted heap: the Out of Memory window, one key, exit code 0, the
// terminal given back and no LAST.KSX written.
#include "tests/e2e/test_kestrix_support.h"

namespace ksxtest {
namespace {

using Memory = KestrixScreen;

TEST_F(Memory, AnExhaustedHeapShowsTheOutOfMemoryWindowAndEndsWithZero) {
    const std::string last = "D: /TF /M:0 /D \r\n";
    TempMachine::write_file(file("LAST.KSX"), last);
    // Once the main screen is up the heap may grow by 128 KB only: the
    // Load dialog needs more.
    start({}, "KSX_FE_HEAP_SPARE=128");
    ASSERT_TRUE(at_main_screen());
    keys("l");
    ASSERT_TRUE(shows("Out of Memory"));
    EXPECT_TRUE(shows("Kestrix has run out of Memory.  Kestrix will now exit."));
    EXPECT_TRUE(shows("Press any key to exit."));
    EXPECT_TRUE(never_shows("EXIT="));
    keys("Enter");
    ASSERT_TRUE(ended(0));
    EXPECT_EQ(t.flags().substr(0, 3), "0 1") << "alternate screen off, cursor on";
    EXPECT_EQ(t.screen().find("Thank you for using Kestrix"), std::string::npos);
    EXPECT_EQ(read(file("LAST.KSX")), last);
}

} // namespace
} // namespace ksxtest
