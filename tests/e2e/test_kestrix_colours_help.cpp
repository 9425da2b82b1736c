// Colours and help on kestrix's screens: the colour menu and BBCOLOR.DAT,
// Reset Colors, and help by context (F1, Alt+F1, "No Help", a missing file).
#include "tests/e2e/test_kestrix_support.h"

namespace ksxtest {
namespace {

class Colours : public KestrixScreen {
protected:
    void SetUp() override {
        KestrixScreen::SetUp();
        if (IsSkipped())
            return;
        TempMachine::write_file(file("LAST.KSX"), "A: /TF /M:1 /F /D \r\n");
    }
    // Main menu -> setup menu -> hardware menu -> colour menu.
    void open_colour_menu() {
        ASSERT_TRUE(at_main_screen());
        keys("s");
        ASSERT_TRUE(shows("Initialize Hardware Setup"));
        keys("i");
        ASSERT_TRUE(shows("Set Window Colors"));
        keys("c");
        ASSERT_TRUE(shows("Please select the items you wish to select color for:"));
    }
    int border_attr() {
        std::string rec = read(file("BBCOLOR.DAT"));
        return rec.size() == 30 ? static_cast<unsigned char>(rec[14]) : -1;
    }
    // The escape sequences in front of the main window's top border line.
    std::string border_line() {
        std::string s = t.screen_with_colours();
        size_t first = s.find('\n');
        return s.substr(first + 1, s.find("┌") - first - 1 + std::string("┌").size());
    }
    void quit() {
        keys("Escape");
        keys("Escape");
        if (!shows("Kestrix is about to exit.", 3)) {
            keys("Escape");
        }
        ASSERT_TRUE(shows("Kestrix is about to exit."));
        keys("x");
        ASSERT_TRUE(ended(0));
    }
};

TEST_F(Colours, YellowOnBlueBorderIsStoredAsThirtyAndShownAfterARestart) {
    start({});
    std::string before = border_line();
    EXPECT_EQ(before.find("\x1b[33m"), std::string::npos) << before;
    open_colour_menu();
    keys("b");
    ASSERT_TRUE(shows("Select the Border Line Color"));
    keys("y");
    ASSERT_TRUE(shows("Select the Border Background Color"));
    keys("l");
    ASSERT_TRUE(shows("Please select the items you wish to select color for:"));
    keys("l");  // Leave as is: the menu closes and the colours are saved
    ASSERT_TRUE(shows("Set Window Colors"));
    EXPECT_EQ(border_attr(), 0x1E);
    quit();

    t.tmux("kill-session -t t");
    start({});
    ASSERT_TRUE(at_main_screen());
    std::string after = border_line();
    EXPECT_NE(after.find("\x1b[33m"), std::string::npos) << after;
    EXPECT_NE(after.find("\x1b[44m"), std::string::npos) << after;
}

TEST_F(Colours, EscAtTheBackgroundQuestionStoresNothingAndResetGivesTheDefaultsBack) {
    start({});
    open_colour_menu();
    // Leave as is on a first visit writes the default colours.
    keys("l");
    ASSERT_TRUE(shows("Set Window Colors"));
    const std::string defaults = read(file("BBCOLOR.DAT"));
    ASSERT_EQ(defaults.size(), 30u);

    keys("c");
    keys("b");
    keys("y");
    ASSERT_TRUE(shows("Select the Border Background Color"));
    keys("Escape");
    ASSERT_TRUE(shows("Please select the items you wish to select color for:"));
    keys("l");
    ASSERT_TRUE(shows("Set Window Colors"));
    EXPECT_EQ(read(file("BBCOLOR.DAT")), defaults);

    // A stored change, then Reset Colors.
    keys("c");
    keys("t");
    ASSERT_TRUE(shows("Character Color"));
    keys("r");
    ASSERT_TRUE(shows("Background Color"));
    keys("w");
    ASSERT_TRUE(shows("Please select the items you wish to select color for:"));
    keys("l");
    ASSERT_TRUE(shows("Set Window Colors"));
    EXPECT_NE(read(file("BBCOLOR.DAT")), defaults);
    keys("c");
    keys("r");
    ASSERT_TRUE(shows("Set Window Colors"));
    EXPECT_EQ(read(file("BBCOLOR.DAT")), defaults);
    quit();
}

// ---------------------------------------------------------------------------

// The first words of a topic's text in the installed help file.
std::string help_words(int context) {
    std::string text = TempMachine::read_file(fs::path(KSX_SOURCE_DIR) / "frontend/data/kesthelp.dat");
    std::string key = "\n@" + std::to_string(context) + " ";
    size_t at = text.find(key);
    if (at == std::string::npos)
        return {};
    size_t start = text.find('\n', at + key.size()) + 1;
    std::string line = text.substr(start, text.find('\n', start) - start);
    // A few words that fit on one row of the help window.
    size_t cut = line.find(' ', 24);
    return line.substr(0, cut);
}

using Help = KestrixScreen;

TEST_F(Help, F1ShowsTheCurrentItemsTopicAndAltF1TheGeneralHelp) {
    TempMachine::write_file(file("LAST.KSX"), "A: /TF /M:1 /F /D \r\n");
    std::string start_backup = help_words(32), general = help_words(1);
    ASSERT_FALSE(start_backup.empty());
    ASSERT_FALSE(general.empty());
    start({});
    ASSERT_TRUE(at_main_screen());
    keys("F1");
    ASSERT_TRUE(shows(start_backup));
    keys("Escape");
    ASSERT_TRUE(never_shows(start_backup));
    keys("M-F1");
    ASSERT_TRUE(shows(general));
    keys("Escape");
    ASSERT_TRUE(never_shows(general));
    keys("x");
    ASSERT_TRUE(ended(0));
}

TEST_F(Help, AContextWithoutTextShowsNoHelp) {
    TempMachine::write_file(file("LAST.KSX"), "A: /TF /M:1 /F /D \r\n");
    fs::path help = m.root() / "small.dat";
    TempMachine::write_file(help, "@1 General Help\nOnly this.\n");
    start({}, "KSX_FE_HELP=" + shell_quote(help.string()));
    ASSERT_TRUE(at_main_screen());
    keys("F1");
    ASSERT_TRUE(shows("No Help"));
    EXPECT_TRUE(shows("No help available at this point."));
    keys("Escape");
    keys("M-F1");
    ASSERT_TRUE(shows("Only this."));
    keys("Escape");
    keys("x");
    ASSERT_TRUE(ended(0));
}

TEST_F(Help, AMissingHelpFileIsReportedAtStartAndOnF1) {
    TempMachine::write_file(file("LAST.KSX"), "A: /TF /M:1 /F /D \r\n");
    private_bin({}, true, false);
    start({});
    ASSERT_TRUE(shows("The help file kesthelp.dat could not be opened."));
    keys("Enter");
    ASSERT_TRUE(at_main_screen());
    keys("F1");
    ASSERT_TRUE(shows("The help file kesthelp.dat could not be opened."));
    keys("Enter");
    ASSERT_TRUE(at_main_screen());
    keys("x");
    ASSERT_TRUE(ended(0));
}

// ---------------------------------------------------------------------------

// A critical error while loading: the Hardware Error window, Retry repeats
// the open, Cancel abandons the load quietly.
class HardwareError : public KestrixScreen, public ::testing::WithParamInterface<bool> {};

TEST_P(HardwareError, RetryRepeatsTheCallAndCancelAbandonsIt) {
    bool retry = GetParam();
    TempMachine::write_file(file("LAST.KSX"), "A: /TF /M:1 /F /D \r\n");
    TempMachine::write_file(d / "JOB.KSX", "A: /TD /M:1 /F /D \r\n");
    // Only the job on D: touches that drive; its first operation fails.
    start({}, "KSX_FAULTS=D:not_ready:1");
    ASSERT_TRUE(at_main_screen());
    keys("l");
    ASSERT_TRUE(shows("Existing Config Files"));
    type_field("D:\\JOB");
    keys("Enter");
    ASSERT_TRUE(shows("Hardware Error!"));
    EXPECT_TRUE(shows("Drive not ready."));
    keys(retry ? "r" : "c");
    ASSERT_TRUE(at_main_screen());
    if (retry) {
        EXPECT_TRUE(shows("Config File    D:\\JOB"));
        EXPECT_TRUE(shows("Type: DIFFERENTIAL"));
    } else {
        EXPECT_TRUE(shows("Config File    LAST"));
        EXPECT_TRUE(shows("Type: FULL"));
        // A cancel is no failure to report.
        EXPECT_TRUE(never_shows("cannot be found"));
    }
    keys("x");
    ASSERT_TRUE(ended(0));
}

INSTANTIATE_TEST_SUITE_P(Answers, HardwareError, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Retry" : "Cancel"; });

} // namespace
} // namespace ksxtest
