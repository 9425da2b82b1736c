// The message table, the Message Center's masks and the exit-code map.
#include <gtest/gtest.h>

#include "frontend/core/launch.h"
#include "frontend/core/messages.h"

#include <map>
#include <set>

using namespace fe;

namespace {

// Every number from 0 down to kLowestMessage needs a text longer than 20 characters. Some texts
// are pinned word for word, and several numbers share one text.
TEST(FrontendMessages, EveryNumberHasATextAndTheQuotedOnesAreExact) {
    for (int n = 0; n >= kLowestMessage; --n)
        EXPECT_GT(message_format(n).size(), 20u) << n;
    const std::map<int, std::string> exact{
        {0, "No known errors have occurred."},
        {-4, "The file specified is not in the Kestrix Command File Format."},
        {-5, "No file extensions are allowed. Kestrix is defaulting to .KSX."},
        {-12, "Kestrix's backup engine (KESSAVE.EXE) cannot be found on your hard drive. It should be either in "
              "the path of KESTRIX.EXE or in your DOS path."},
        {-35, "Kestrix has successfully performed the Backup requested."},
        {-36, "Kestrix has successfully performed the Restore requested."},
        {-43, "Directory names must begin with a \\ and cannot contain control characters, : . ; , = + <TAB> "
              "<SPACE> < > | / \" [ ]. Re-enter the drive and directory. "},
        {-46, "Kestrix is about to exit. Select EXIT PROGRAM if that is what you want to do. Select CANCEL "
              "REQUEST if you do NOT want to exit.  Selecting CONTINUE is the same as EXIT PROGRAM."},
    };
    for (const auto& [n, text] : exact)
        EXPECT_EQ(message_format(n), text) << n;
    // Shared texts.
    EXPECT_EQ(message_format(-16), message_format(-2));
    EXPECT_EQ(message_format(-27), message_format(-25));
    EXPECT_EQ(message_format(-28), message_format(-35));
    // -17 and -22 carry fixed internal error numbers in their text, 17 and 19, rather than their
    // own message numbers.
    EXPECT_EQ(message_format(-17).substr(0, 33), "Internal Error # 17 has occurred.");
    EXPECT_EQ(message_format(-22).substr(0, 33), "Internal Error # 19 has occurred.");
    EXPECT_NE(message_format(-31).find("  -  partial wild card specifications."), std::string_view::npos);
    EXPECT_EQ(message_format(-32).substr(0, 7), "WARNING");
}

// Only -25 and -27 contain a % placeholder. message_text fills it with the message number, so
// those two texts end in "Error -25" and "Error -27". Any other text comes back exactly as
// message_format gives it.
TEST(FrontendMessages, OnlyTheInternalErrorTextsFormatTheirNumber) {
    for (int n = 0; n >= kLowestMessage; --n) {
        bool has = message_format(n).find('%') != std::string_view::npos;
        EXPECT_EQ(has, n == -25 || n == -27) << n;
    }
    EXPECT_TRUE(message_text(-27).ends_with("Error -27"));
    EXPECT_TRUE(message_text(-25).ends_with("Error -25"));
    EXPECT_EQ(message_text(-35), message_format(-35));
    // Outside the table: the internal error text.
    EXPECT_EQ(message_format(-50), message_format(-27));
    EXPECT_EQ(message_format(3), message_format(-27));
}

// -48 and -49 report completions that failed, so they must say "could not" and never
// "successfully".
TEST(FrontendMessages, NewCompletionMessagesAreNotSuccessMessages) {
    for (int n : {-48, -49}) {
        std::string_view t = message_format(n);
        EXPECT_EQ(t.find("successfully"), std::string_view::npos) << n;
        EXPECT_NE(t.find("could not"), std::string_view::npos) << n;
    }
}

// show_message hands the number and mask to the installed center, then filters the reply through
// the mask. Under Continue/Cancel an Exit reply becomes Continue. Under Continue only, every reply
// becomes Continue.
TEST(FrontendMessages, MessageCenterHonoursTheMask) {
    std::vector<std::pair<int, int>> asked;
    int reply = kAnswerExit;
    set_message_center([&](int n, int mask) {
        asked.emplace_back(n, mask);
        return reply;
    });
    struct Case {
        int mask;
        int reply;
        int answer;
    };
    const Case cases[] = {
        {kButtonsAll, kAnswerExit, kAnswerExit},
        {kButtonsAll, kAnswerCancel, kAnswerCancel},
        {kButtonsContinueCancel, kAnswerCancel, kAnswerCancel},
        {kButtonsContinueCancel, kAnswerExit, kAnswerContinue},
        {kButtonsContinueOnly, kAnswerCancel, kAnswerContinue},
        {kButtonsContinueOnly, kAnswerExit, kAnswerContinue},
    };
    for (const auto& c : cases) {
        reply = c.reply;
        EXPECT_EQ(show_message(-8, c.mask), c.answer) << c.mask << " " << c.reply;
    }
    // The center is asked once per case, even when the mask overrides its answer.
    EXPECT_EQ(asked.size(), std::size(cases));
    // Mask 64 enables Cancel but not Exit, and -1 enables neither.
    EXPECT_TRUE(cancel_enabled(64));
    EXPECT_FALSE(exit_enabled(64));
    EXPECT_FALSE(cancel_enabled(-1));
    set_message_center(nullptr);
    // With no center installed, show_message answers Continue without asking anyone.
    EXPECT_EQ(show_message(-46, 0), kAnswerContinue);
}

// Codes 0 to 15 give 15 distinct texts because 13 and 14 share "Unknown hardware error.". Codes
// past the table get the general text.
TEST(FrontendMessages, CriticalErrorTexts) {
    EXPECT_EQ(critical_error_text(0), "Write protect error. Remove or move.");
    EXPECT_EQ(critical_error_text(2), "Drive not ready.");
    EXPECT_EQ(critical_error_text(13), "Unknown hardware error.");
    EXPECT_EQ(critical_error_text(14), "Unknown hardware error.");
    EXPECT_EQ(critical_error_text(15), "Invalid disk change.");
    std::set<std::string_view> distinct;
    for (int c = 0; c < 16; ++c)
        distinct.insert(critical_error_text(c));
    EXPECT_EQ(distinct.size(), 15u);
    EXPECT_EQ(critical_error_text(99), "General hardware error.");
    EXPECT_TRUE(out_of_memory_text().ends_with("Press any key to exit."));
}

// Every exit code from -1 to 99 maps to a message number. Codes missing from the table, and both
// ends of the 16-bit range, map to -27.
TEST(FrontendMessages, ExitCodeMapCoversEveryCodeFromMinus1To99) {
    const std::map<int, int> mapped{
        {0, 0},     {2, 0},     {4, 0},     {5, 0},     {16, 0},    {43, 0},    {1, -35},   {3, -36},
        {13, -15},  {14, -16},  {26, -16},  {27, -16},  {28, -16},  {29, -16},  {36, -16},  {15, -29},
        {17, -17},  {22, -18},  {30, -18},  {23, -19},  {24, -20},  {25, -20},  {31, -37},  {33, -24},
        {34, -21},  {39, -22},  {41, -40},  {42, -41},  {44, -48},  {45, -49},  {55, -25},  {56, -26},
        {57, -47},  {60, -44},
    };
    for (int code = -1; code <= 99; ++code) {
        auto it = mapped.find(code);
        int want = it == mapped.end() ? -27 : it->second;
        EXPECT_EQ(exit_code_message(code), want) << code;
    }
    EXPECT_EQ(exit_code_message(-32768), -27);
    EXPECT_EQ(exit_code_message(32767), -27);
    // 99 reads as the internal error, number -27.
    EXPECT_TRUE(message_text(exit_code_message(99)).ends_with("Error -27"));
    // Only 1 and 3 ever say "successfully".
    for (int code = -1; code <= 99; ++code) {
        int m = exit_code_message(code);
        // Message 0 is left out of the check. -28 shares -35's success text, but no code maps to
        // -28, so only codes 1 and 3 reach a success text.
        bool success = m != 0 && message_format(m).find("successfully") != std::string_view::npos;
        EXPECT_EQ(success, code == 1 || code == 3) << code;
    }
}

} // namespace
