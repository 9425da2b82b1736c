// Help by context: the file format, lookups, and the installed help file.
#include <gtest/gtest.h>

#include "frontend/core/help.h"
#include "tests/support/machine.h"

#include <cstdlib>

using namespace fe;
namespace fs = std::filesystem;

namespace {

// '#' lines and blank lines outside a topic are skipped, a CR before LF is dropped, "@@" yields a
// literal "@", and trailing blank lines are trimmed. Spaces after the number are cut from the
// title but trailing spaces are kept. A topic line with no title, or with no text, is accepted.
TEST(FrontendHelp, ParsesTopicsTitlesAndText) {
    std::string err;
    auto hf = HelpFile::parse("# comment\n\n@3 Main Menu\r\nline one\n@@ at sign\n\n\n@40\nx\n@7   Compression  \n", err);
    ASSERT_TRUE(hf) << err;
    EXPECT_EQ(hf->topics().size(), 3u);
    HelpTopic t = hf->lookup(3);
    EXPECT_EQ(t.title, "Main Menu");
    EXPECT_EQ(t.text, "line one\n@ at sign");
    EXPECT_EQ(hf->lookup(40).title, "");
    EXPECT_EQ(hf->lookup(40).text, "x");
    EXPECT_EQ(hf->lookup(7).title, "Compression  ");
    EXPECT_EQ(hf->lookup(7).text, "");
}

// An unknown context still looks up as a fixed No Help topic, but has() reports it as absent.
TEST(FrontendHelp, ContextWithoutTextShowsNoHelp) {
    std::string err;
    auto hf = HelpFile::parse("@1 General\ntext\n", err);
    ASSERT_TRUE(hf);
    HelpTopic t = hf->lookup(99);
    EXPECT_EQ(t.title, "No Help");
    EXPECT_EQ(t.text, "\nNo help available at this point.");
    EXPECT_FALSE(hf->has(99));
}

// Each error names the 1-based line where parsing stopped. A duplicate context is reported at its
// second occurrence, and an eight-digit number is refused the same way as a missing one.
TEST(FrontendHelp, MalformedFilesAreRefusedWithTheLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"@3 A\nx\n@3 B\n", "line 3: context 3 given twice"},
        {"@ title\n", "line 1: a topic line needs a context number"},
        {"ok\n@x\n", "line 2: a topic line needs a context number"},
        {"@12345678 huge\n", "line 1: a topic line needs a context number"},
    };
    for (const auto& c : cases) {
        std::string err;
        EXPECT_FALSE(HelpFile::parse(c.text, err)) << c.text;
        EXPECT_EQ(err, c.error) << c.text;
    }
    std::string err;
    // A path that cannot be read makes load fail.
    EXPECT_FALSE(HelpFile::load("/nonexistent/kesthelp.dat", err));
}

// Every context the screens use needs a title and at least 30 characters of text. The final count
// check also rules out any topic beyond this list.
TEST(FrontendHelp, InstalledFileHasTextForEveryContextTheScreensUse) {
    std::string err;
    auto hf = HelpFile::load(std::string(KSX_SOURCE_DIR) + "/frontend/data/kesthelp.dat", err);
    ASSERT_TRUE(hf) << err;
    const int contexts[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  11, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 25, 26,
                            27, 28, 29, 30, 31, 32, 33, 34, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 51, 52};
    for (int c : contexts) {
        EXPECT_TRUE(hf->has(c)) << c;
        HelpTopic t = hf->lookup(c);
        EXPECT_FALSE(t.title.empty()) << c;
        EXPECT_GE(t.text.size(), 30u) << c;
        // Lines fit a help window on an 80-column screen.
        size_t start = 0;
        // The loop uses <= so the piece after the last newline, or an empty text, is measured too.
        // Setting start to end + 1 past the final piece ends the loop.
        while (start <= t.text.size()) {
            size_t end = t.text.find('\n', start);
            if (end == std::string::npos)
                end = t.text.size();
            EXPECT_LE(end - start, 74u) << c;
            start = end + 1;
        }
    }
    EXPECT_EQ(hf->topics().size(), std::size(contexts));
}

// The lookup order is a file beside the program first, then share/kestrix next to the program
// directory's parent. A KSX_FE_HELP naming a missing file gives "" even though both other files
// exist.
TEST(FrontendHelp, FileIsFoundBesideTheProgramOrInShare) {
    ksxtest::TempDir dir;
    fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    unsetenv("KSX_FE_HELP");
    EXPECT_EQ(find_help_file(bin.string()), "");
    ksxtest::TempMachine::write_file(dir.path() / "share" / "kestrix" / "kesthelp.dat", "@1 G\nx\n");
    EXPECT_EQ(find_help_file(bin.string()), (dir.path() / "share" / "kestrix" / "kesthelp.dat").string());
    ksxtest::TempMachine::write_file(bin / "kesthelp.dat", "@1 G\nx\n");
    EXPECT_EQ(find_help_file(bin.string()), (bin / "kesthelp.dat").string());
    setenv("KSX_FE_HELP", (dir.path() / "missing.dat").c_str(), 1);
    EXPECT_EQ(find_help_file(bin.string()), "");
    unsetenv("KSX_FE_HELP");
    // Only the first 39 characters of the message are compared.
    EXPECT_EQ(help_missing_text("kesthelp.dat").substr(0, 39), "The help file kesthelp.dat could not be");
}

} // namespace
