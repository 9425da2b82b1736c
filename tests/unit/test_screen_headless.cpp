// The headless backend in-process: which reads get scripted keys, poll:
// items, clicks and media, the answers when the script runs out, screen
// frames with their attribute planes, and window text echoed as lines.
#include "platform/screen.h"
#include "platform/src/screen_internal.h"
#include "tests/support/machine.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using scr::WaitKind;
using scr::WaitScope;

struct Click { uint16_t mask; int x, y; };

class Headless : public ::testing::Test {
protected:
    void start(const std::string& keys, bool attrs = false) {
        setenv("KSX_CONSOLE", "headless", 1);
        setenv("KSX_KEYS", keys.c_str(), 1);
        setenv("KSX_SCREEN_DUMP", dump_path().c_str(), 1);
        if (attrs)
            setenv("KSX_SCREEN_ATTRS", "1", 1);
        else
            unsetenv("KSX_SCREEN_ATTRS");
        unsetenv("KSX_VIDEO");
        scr::detail::set_line_sink([this](const std::string& l) { lines_.push_back(l); });
        scr::detail::set_medium_hook([this](int d, int n) { media_.emplace_back(d, n); });
        scr::open();
        ASSERT_TRUE(scr::is_open());
        ASSERT_TRUE(scr::is_headless());
    }
    void TearDown() override {
        scr::close();
        scr::detail::set_line_sink(nullptr);
        scr::detail::set_medium_hook(nullptr);
        for (const char* k : {"KSX_CONSOLE", "KSX_KEYS", "KSX_SCREEN_DUMP", "KSX_SCREEN_ATTRS"})
            unsetenv(k);
    }
    std::string dump_path() const { return (dir_.path() / "dump.txt").string(); }
    std::string dump() const { return ksxtest::TempMachine::read_file(dump_path()); }
    size_t frames() const { return ksxtest::dump_frames(dump()).size(); }

    // A read the way the console's waiting key reader does it: polls until
    // a key is there (bounded, so a broken policy fails instead of hanging).
    static uint16_t wait_key(WaitKind kind, std::string_view hot = {}) {
        WaitScope w(kind, hot);
        for (int i = 0; i < 100; ++i)
            if (scr::key_available())
                return scr::read_key();
        ADD_FAILURE() << "no key after 100 polls";
        return 0;
    }
    static bool poll() { return scr::key_available(); }
    void install_mouse(uint16_t mask) {
        ASSERT_TRUE(scr::mouse_reset());
        scr::mouse_set_handler(mask, [this](uint16_t m, int x, int y) { clicks_.push_back({m, x, y}); });
    }
    static void write_at(int x, int y, const std::string& s, uint8_t attr = 0x07) {
        scr::window(1, 1, 80, 25);
        scr::set_autoscroll(false);
        scr::goto_xy(x, y);
        scr::set_attr(attr);
        scr::put_text(s);
        scr::set_autoscroll(true);
    }

    ksxtest::TempDir dir_;
    std::vector<std::string> lines_;
    std::vector<std::pair<int, int>> media_;
    std::vector<Click> clicks_;
};

TEST_F(Headless, PollsWhileWorkGoesOnSeeNoScriptedKey) {
    start("a,b");
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(poll());
    EXPECT_EQ(wait_key(WaitKind::any_key), 0x1E61);
    EXPECT_FALSE(poll());
    EXPECT_EQ(wait_key(WaitKind::loop), 0x3062);
}

TEST_F(Headless, AScopeOfKindNoneIsNoWait) {
    start("a");
    {
        WaitScope w(WaitKind::none);
        EXPECT_FALSE(poll());
    }
    EXPECT_EQ(frames(), 0u);
    EXPECT_EQ(wait_key(WaitKind::any_key), 0x1E61);
}

TEST_F(Headless, AnUnwritableDumpIsReportedOnce) {
    setenv("KSX_CONSOLE", "headless", 1);
    setenv("KSX_KEYS", "", 1);
    std::string bad = (dir_.path() / "no-such-dir" / "dump.txt").string();
    setenv("KSX_SCREEN_DUMP", bad.c_str(), 1);
    scr::open();
    ::testing::internal::CaptureStderr();
    scr::dump_frame();
    scr::dump_frame();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("KSX_SCREEN_DUMP: cannot write " + bad), std::string::npos) << err;
    EXPECT_EQ(err.find("cannot write", err.find("cannot write") + 1), std::string::npos) << err;
}

TEST_F(Headless, PollItemsGoToTheNextPollInOrder) {
    start("poll:Esc,a,poll:PgDn");
    ASSERT_TRUE(poll());
    EXPECT_EQ(scr::read_key(), 0x011B);
    EXPECT_FALSE(poll());                       // 'a' waits for a wait
    EXPECT_EQ(wait_key(WaitKind::any_key), 0x1E61);
    {
        WaitScope w(WaitKind::loop);            // a poll: item also serves a poll inside a wait
        ASSERT_TRUE(poll());
        EXPECT_EQ(scr::read_key(), 0x5100);
    }
    EXPECT_FALSE(poll());
}

TEST_F(Headless, ABlockingReadIsAWait) {
    start("x");
    EXPECT_EQ(scr::read_key(), 0x2D78);
    EXPECT_EQ(scr::read_key(), 0x011B);         // ran out: Esc
}

TEST_F(Headless, AKeySeenButNotReadStaysInTheScript) {
    start("a");
    {
        WaitScope w(WaitKind::loop);
        ASSERT_TRUE(poll());
        ASSERT_TRUE(poll());                    // looking twice does not take it
    }
    EXPECT_FALSE(poll());                       // not leaked to work-time polls
    EXPECT_EQ(wait_key(WaitKind::any_key), 0x1E61);
    {
        WaitScope w(WaitKind::loop);            // a running-out answer seen but not read
        ASSERT_TRUE(poll());
    }
    EXPECT_FALSE(poll());                       // is dropped with its wait
}

TEST_F(Headless, RunningOutAtEachKindOfPrompt) {
    start("");
    EXPECT_EQ(wait_key(WaitKind::prompt, "RX"), 0x2D58);   // exit confirmation: Exit
    EXPECT_EQ(wait_key(WaitKind::prompt, "KDX"), 0x2D58);
    EXPECT_EQ(wait_key(WaitKind::prompt, "AR"), 0x1E41);   // critical error: Abort
    EXPECT_EQ(wait_key(WaitKind::prompt, "C"), 0x2E43);    // its only button
    EXPECT_EQ(wait_key(WaitKind::prompt, ""), 0x1C0D);     // only button without hot key
    EXPECT_EQ(wait_key(WaitKind::any_key), 0x011B);
    {
        // A waiting loop gets Esc; the exit confirmation it opens takes Exit.
        WaitScope loop(WaitKind::loop);
        ASSERT_TRUE(poll());
        EXPECT_EQ(scr::read_key(), 0x011B);
        EXPECT_EQ(wait_key(WaitKind::prompt, "RX"), 0x2D58);
        ASSERT_TRUE(poll());
        EXPECT_EQ(scr::read_key(), 0x011B);
    }
    {
        // Buttons without Exit or Abort: Esc, and if the prompt ignores it,
        // its first button.
        WaitScope p(WaitKind::prompt, "YN");
        ASSERT_TRUE(poll());
        EXPECT_EQ(scr::read_key(), 0x011B);
        ASSERT_TRUE(poll());
        EXPECT_EQ(scr::read_key(), 0x1559);
    }
    EXPECT_FALSE(poll());                       // no answers outside waits
}

TEST_F(Headless, ScriptedKeysComeBeforeTheRunningOutAnswer) {
    start("R");
    EXPECT_EQ(wait_key(WaitKind::prompt, "RX"), 0x1352);
    EXPECT_EQ(wait_key(WaitKind::prompt, "RX"), 0x2D58);
}

TEST_F(Headless, ClicksReachTheMouseHandlerInPixels) {
    start("click:5:3,rclick:80:25,a");
    install_mouse(0x0A);
    EXPECT_FALSE(poll());                       // not while work goes on
    EXPECT_TRUE(clicks_.empty());
    {
        WaitScope w(WaitKind::prompt, "RX");
        EXPECT_FALSE(poll());                   // the click took this look
        ASSERT_EQ(clicks_.size(), 1u);
        EXPECT_EQ(clicks_[0].mask, 0x02);
        EXPECT_EQ(clicks_[0].x, 32);
        EXPECT_EQ(clicks_[0].y, 16);
        EXPECT_FALSE(poll());
        ASSERT_EQ(clicks_.size(), 2u);
        EXPECT_EQ(clicks_[1].mask, 0x08);
        EXPECT_EQ(clicks_[1].x, 632);
        EXPECT_EQ(clicks_[1].y, 192);
        ASSERT_TRUE(poll());
        EXPECT_EQ(scr::read_key(), 0x1E61);
    }
}

TEST_F(Headless, HandlerMaskAndResetDecideWhatIsDelivered) {
    start("rclick:2:2,click:3:3,click:4:4");
    install_mouse(0x02);                        // left presses only
    {
        WaitScope w(WaitKind::loop);
        EXPECT_FALSE(poll());
        EXPECT_FALSE(poll());
    }
    ASSERT_EQ(clicks_.size(), 1u);
    EXPECT_EQ(clicks_[0].mask, 0x02);
    EXPECT_EQ(clicks_[0].x, 16);
    EXPECT_TRUE(scr::mouse_reset());            // reset removes the handler
    {
        WaitScope w(WaitKind::loop);
        EXPECT_FALSE(poll());
    }
    EXPECT_EQ(clicks_.size(), 1u);
}

TEST_F(Headless, ABlockingReadPassesEventsAndReturnsTheNextKey) {
    start("click:1:1,medium:A:2,Enter");
    install_mouse(0x0A);
    EXPECT_EQ(scr::read_key(), 0x1C0D);
    ASSERT_EQ(clicks_.size(), 1u);
    ASSERT_EQ(media_.size(), 1u);
}

TEST_F(Headless, MediumItemsInsertMedia) {
    start("medium:A:3,poll:medium:b:2,Enter");
    EXPECT_FALSE(poll());
    EXPECT_TRUE(media_.empty());
    {
        WaitScope w(WaitKind::loop);
        EXPECT_FALSE(poll());
        ASSERT_EQ(media_.size(), 1u);
        EXPECT_EQ(media_[0], std::make_pair(0, 3));
    }
    EXPECT_FALSE(poll());                       // the poll: item takes a work-time poll
    ASSERT_EQ(media_.size(), 2u);
    EXPECT_EQ(media_[1], std::make_pair(1, 2));
    EXPECT_EQ(wait_key(WaitKind::any_key), 0x1C0D);
}

TEST_F(Headless, UnknownKeyNamesAreReportedAndLeftOut) {
    ::testing::internal::CaptureStderr();
    start("a,Foo,click:99:1,b");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("\"Foo\""), std::string::npos) << err;
    EXPECT_NE(err.find("click:99:1"), std::string::npos) << err;
    EXPECT_EQ(wait_key(WaitKind::any_key), 0x1E61);
    EXPECT_EQ(wait_key(WaitKind::any_key), 0x3062);
}

TEST_F(Headless, AFrameEachTimeTheProgramBeginsToWait) {
    start("a,b,c,d");
    write_at(1, 1, "HELLO \xC9\xCD\xBB");
    EXPECT_FALSE(poll());
    EXPECT_EQ(frames(), 0u);                    // work-time polls take no frame
    {
        WaitScope w(WaitKind::loop);
        EXPECT_EQ(frames(), 0u);                // the frame comes at the first look
        ASSERT_TRUE(poll());
        EXPECT_EQ(frames(), 1u);
        scr::read_key();
        write_at(1, 2, "page two");             // the program reacts, then waits again
        ASSERT_TRUE(poll());
        EXPECT_EQ(frames(), 2u);
        scr::read_key();
        ASSERT_TRUE(poll());                    // a key that changed nothing: no new frame
        EXPECT_EQ(frames(), 2u);
        scr::read_key();
    }
    EXPECT_EQ(wait_key(WaitKind::any_key), 0x2064);  // a new wait: a frame even if unchanged
    EXPECT_EQ(frames(), 3u);
    scr::close();
    auto f = ksxtest::dump_frames(dump());
    ASSERT_EQ(f.size(), 4u);                    // and the exit frame
    std::istringstream in(f[0]);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line))
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines[0], "HELLO ╔═╗" + std::string(71, ' '));
    EXPECT_EQ(lines[1], std::string(80, ' '));
    EXPECT_NE(f[1].find("page two"), std::string::npos);
    EXPECT_NE(dump().find("--- frame 1 ---\n"), std::string::npos);
    EXPECT_NE(dump().find("--- frame 4 ---\n"), std::string::npos);
}

TEST_F(Headless, ComingBackFromAnInnerWaitTakesAFrameWhenTheScreenChanged) {
    start("");
    write_at(1, 1, "LISTING");
    WaitScope loop(WaitKind::loop);
    ASSERT_TRUE(poll());
    EXPECT_EQ(frames(), 1u);
    scr::read_key();                            // Esc
    std::vector<scr::Cell> saved(10);
    scr::save_rect(1, 10, 10, 10, saved.data());
    write_at(1, 10, "CONFIRM?");
    EXPECT_EQ(wait_key(WaitKind::prompt, "RX"), 0x2D58);
    EXPECT_EQ(frames(), 2u);
    scr::restore_rect(1, 10, 10, 10, saved.data());
    ASSERT_TRUE(poll());
    EXPECT_EQ(frames(), 3u);
    EXPECT_EQ(ksxtest::dump_frames(dump())[2].find("CONFIRM?"), std::string::npos);
}

TEST_F(Headless, ExitFrameShowsTheScreenBeforeTheUsersScreenCameBack) {
    start("");
    std::vector<scr::Cell> user(80 * 25);
    scr::save_rect(1, 1, 80, 25, user.data());
    write_at(1, 5, "Backup complete.");
    scr::restore_rect(1, 1, 80, 25, user.data());   // as an ending program does
    scr::close();
    auto f = ksxtest::dump_frames(dump());
    ASSERT_EQ(f.size(), 1u);
    EXPECT_NE(f[0].find("Backup complete."), std::string::npos);
}

TEST_F(Headless, ExitFrameIsTheCurrentScreenWhenDrawnAfterARestore) {
    start("");
    std::vector<scr::Cell> user(80 * 25);
    scr::save_rect(1, 1, 80, 25, user.data());
    write_at(1, 5, "old");
    scr::restore_rect(1, 1, 80, 25, user.data());
    write_at(1, 6, "new");
    scr::close();
    auto f = ksxtest::dump_frames(dump());
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].find("old"), std::string::npos);
    EXPECT_NE(f[0].find("new"), std::string::npos);
}

TEST_F(Headless, AttributePlanesFollowTheText) {
    start("", true);
    write_at(1, 1, "AB", 0x4E);
    write_at(80, 25, "\xBC", 0x1F);
    scr::dump_frame();
    auto f = ksxtest::dump_frames(dump());
    ASSERT_EQ(f.size(), 1u);
    std::istringstream in(f[0]);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    ASSERT_EQ(lines.size(), 50u);
    EXPECT_EQ(lines[25].size(), 160u);
    EXPECT_EQ(lines[25].substr(0, 6), "4E4E07");
    EXPECT_EQ(lines[49].substr(156), "071F");
    EXPECT_EQ(lines[24].substr(lines[24].size() - 3), "╝");
}

TEST_F(Headless, WindowTextGoesLineByLineToTheLog) {
    start("");
    scr::window(10, 4, 70, 17);
    scr::put_text("Unable to open C:\\DATA\\X.TXT\r\n");
    scr::put_text("CRC error in ");
    scr::put_text("REPORT.DOC   \r\n");
    scr::put_text("\xDA\xC4\xC4\xBF\r\n");                  // box lines are not logged
    scr::put_text("50%\r75%\r\n");                          // what the line shows at its end
    scr::put_text("caf\x82 ");
    scr::goto_xy(1, 10);                                     // moving on ends the line
    scr::put_text("   \r\n");                                // blank lines are not logged
    scr::put_text("a long line that wraps past the right edge of the window, still one log line\r\n");
    std::vector<std::string> want = {
        "Unable to open C:\\DATA\\X.TXT", "CRC error in REPORT.DOC", "75%", "café",
        "a long line that wraps past the right edge of the window, still one log line"};
    EXPECT_EQ(lines_, want);
}

// Text written over a line after a carriage return or backspaces shows
// what the line holds at its end; a line of 4096 characters goes out as
// it is and the rest starts the next, wherever in a write the limit falls.
TEST_F(Headless, OverwrittenAndOverlongLinesKeepEveryCharacter) {
    start("");
    scr::window(1, 1, 80, 25);
    scr::put_text(std::string(5000, 'x') + "\r\n");
    scr::put_text("abcdef\rXY");
    scr::put_text("\b\bQ\r\n");
    scr::put_text("abc\rABCDEFG\r\n");
    scr::put_text(std::string(4000, 'y') + "\r" + std::string(4100, 'z') + "\r\n");
    scr::put_text("12\b\b\b3\a4\r\n");
    std::vector<std::string> want = {std::string(4096, 'x'), std::string(904, 'x'), "QYcdef", "ABCDEFG",
                                     std::string(4096, 'z'), "zzzz", "34"};
    EXPECT_EQ(lines_, want);
}

// Counters rewritten in place reach the log once, with their last value;
// numbered lines of a scrolling list are all kept; a closing line ends it.
TEST_F(Headless, CountersAppearOnceWithTheirLastValue) {
    start("");
    auto at = [](int left, int top, int right, int bottom, const std::string& text) {
        scr::window(left, top, right, bottom);
        scr::set_autoscroll(false);
        scr::put_text(text);
        scr::set_autoscroll(true);
    };
    scr::set_closing_line("summary: done");
    for (int i = 0; i <= 12; ++i) {
        at(22, 19, 80, 19, "  " + std::to_string(i));                     // a one-row field
        at(41, 19, 80, 19, std::to_string(i * 3) + "k bytes, " + std::to_string(i * 8) + "%");
        scr::window(10, 4, 70, 17);                                        // the list scrolls
        scr::put_text("\r\nFILE" + std::to_string(i) + ".TXT");
    }
    scr::window(12, 21, 70, 23);                                           // progress box
    scr::put_text(" 50.0\r\n");
    scr::window(12, 21, 70, 23);
    scr::put_text(" 99.9\r\n");
    scr::window(10, 21, 70, 23);                                           // other text takes the box
    scr::put_text("All files read.\r\n");
    scr::window(1, 1, 80, 25);
    // The list's lines went out as they were written (the last one ends at
    // the window change), the box's last value before the text taking it.
    EXPECT_EQ(lines_.size(), 15u) << testing::PrintToString(lines_);
    scr::close();
    std::vector<std::string> list;
    for (int i = 0; i <= 12; ++i)
        list.push_back("FILE" + std::to_string(i) + ".TXT");
    auto pos = [&](const std::string& l) {
        return std::find(lines_.begin(), lines_.end(), l) - lines_.begin();
    };
    for (const auto& l : list)
        EXPECT_EQ(std::count(lines_.begin(), lines_.end(), l), 1) << l;
    EXPECT_EQ(std::count(lines_.begin(), lines_.end(), "  12"), 1);
    EXPECT_EQ(std::count(lines_.begin(), lines_.end(), "  11"), 0);
    EXPECT_EQ(std::count(lines_.begin(), lines_.end(), "36k bytes, 96%"), 1);
    EXPECT_EQ(std::count(lines_.begin(), lines_.end(), "33k bytes, 88%"), 0);
    EXPECT_EQ(std::count(lines_.begin(), lines_.end(), " 99.9"), 1);
    EXPECT_EQ(std::count(lines_.begin(), lines_.end(), " 50.0"), 0);
    EXPECT_LT(pos(" 99.9"), pos("All files read.")) << "a held value goes out before what replaces it";
    EXPECT_EQ(lines_.back(), "summary: done");
}

// A wait shows every held value so far: the log is complete whenever a
// person could look at it.
TEST_F(Headless, AWaitLogsTheHeldValues) {
    start("Enter");
    scr::window(22, 19, 80, 19);
    scr::put_text("  7");
    scr::window(1, 1, 80, 25);
    EXPECT_TRUE(lines_.empty());
    wait_key(WaitKind::any_key);
    EXPECT_EQ(lines_, std::vector<std::string>{"  7"});
}

TEST_F(Headless, VideoModeComesFromConfiguration) {
    start("");
    EXPECT_EQ(scr::video_mode(), 3);
    scr::close();
    setenv("KSX_VIDEO", "mono", 1);
    scr::open();
    EXPECT_EQ(scr::video_mode(), 7);
    EXPECT_EQ(scr::cursor_shape(), 0x0B0C);
    unsetenv("KSX_VIDEO");
}

} // namespace
