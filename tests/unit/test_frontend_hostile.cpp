// Hostile input for the front end's readers: random job files, options
// lines, list lines, help files and command lines never crash, never break
// the model's limits and invariants, and what is written reads back the same.
#include "tests/unit/test_frontend_fixture.h"

#include "frontend/core/config_file.h"
#include "frontend/core/help.h"
#include "frontend/core/launch.h"
#include "frontend/core/startup.h"

#include <random>

using namespace fe;
using fetest::FrontendMachine;

namespace {

// Random text biased towards the characters the readers look at.
std::string noise(std::mt19937& rng, size_t max_len) {
    // Path, switch and line-break characters, plus the letters and digits the readers look for.
    static const std::string alphabet = "/\\:;. \t\r\nADEFMNOPSTILCHVXabc0123456789@#*?,+";
    std::uniform_int_distribution<size_t> len(0, max_len);
    // One pick in ten takes any byte from 0 to 255; the rest come from the alphabet.
    std::uniform_int_distribution<int> pick(0, 9);
    std::uniform_int_distribution<size_t> any(0, 255), from(0, alphabet.size() - 1);
    // The length runs from 0 to max_len inclusive, so empty strings are among the inputs.
    std::string s(len(rng), ' ');
    for (auto& c : s)
        c = static_cast<char>(pick(rng) == 0 ? any(rng) : static_cast<unsigned char>(alphabet[from(rng)]));
    return s;
}

// Rules that hold after any parse: a differential backup never clears the archive bit, a DOS drive
// never formats, any other media has delete on, and the target fits within kTargetMax.
void expect_invariants(const Settings& s, const std::string& input) {
    if (s.type == BackupType::differential) {
        EXPECT_FALSE(s.archive_cleared) << input;
    }
    if (s.media == Media::dos_drive) {
        EXPECT_EQ(s.format, FormatMode::none) << input;
    } else {
        EXPECT_TRUE(s.delete_on) << input;
    }
    EXPECT_LE(s.target.size(), kTargetMax) << input;
}

// The fixed seed makes a failing line reproducible: 3000 lines of up to 140 characters each.
TEST(FrontendHostile, OptionsLinesKeepTheInvariantsAndRebuildStably) {
    std::mt19937 rng(12);
    for (int i = 0; i < 3000; ++i) {
        std::string line = noise(rng, 140);
        Settings s = parse_options_line(line);
        expect_invariants(s, line);
        // What the front end writes reads back as the same settings.
        Settings again = parse_options_line(build_options_line(s));
        // ASSERT stops at the first unstable line, so the failing input is the one printed.
        ASSERT_EQ(again, s) << line;
    }
}

// Whatever the input, the parsed text fits kSpecTextMax and carries no CR or LF.
TEST(FrontendHostile, ListLinesStayWithinTheRecord) {
    std::mt19937 rng(34);
    for (int i = 0; i < 3000; ++i) {
        std::string line = noise(rng, 300);
        SpecLine l = parse_list_line(line);
        ASSERT_LE(l.text.size(), kSpecTextMax) << line;
        EXPECT_EQ(l.text.find_first_of("\r\n"), std::string::npos) << line;
        // Written and read back, a line that is not blank keeps kind, text and mark.
        if (!l.blank() && l.text.find("/S") == std::string::npos && l.text.rfind("ALL", 0) != 0 &&
            l.text.rfind("NO ", 0) != 0) {
            auto out = build_list_lines({l});
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(parse_list_line(out[0]), l) << line;
        }
    }
}

class FrontendHostileFiles : public FrontendMachine {};

// 300 random files of 0 to 40 lines, mixing CRLF and LF endings.
TEST_F(FrontendHostileFiles, RandomJobFilesLoadOrAreRefusedCleanly) {
    std::mt19937 rng(56);
    for (int i = 0; i < 300; ++i) {
        std::string body;
        std::uniform_int_distribution<int> lines(0, 40);
        for (int n = lines(rng); n > 0; --n)
            body += noise(rng, 120) + (rng() % 2 ? "\r\n" : "\n");
        write(prog() / "RND.KSX", body);
        Model mo;
        shown.clear();
        int result = load_configuration(mo, "RND");
        // A refused file returns -4 or -1, and that same number is the only message shown.
        if (result < 0) {
            EXPECT_TRUE(result == -4 || result == -1) << result;
            EXPECT_EQ(numbers(), std::vector<int>{result});
            continue;
        }
        // A non-negative result is the number of list lines loaded.
        EXPECT_EQ(static_cast<size_t>(result), mo.list.size());
        EXPECT_LE(mo.list.size(), kMaxSpecLines);
        expect_invariants(mo.s, body);
        for (auto& l : mo.list)
            EXPECT_LE(l.text.size(), kSpecTextMax);
        // Saved and loaded again: the same settings and non-blank lines.
        ASSERT_EQ(save_configuration(mo, "RND2", "", true), SaveResult::saved);
        Model back;
        ASSERT_GE(load_configuration(back, "RND2"), 0) << read(prog() / "RND2.KSX");
        EXPECT_EQ(back.s, mo.s) << body;
        // The lists are compared as built lines rather than as entries.
        EXPECT_EQ(build_list_lines(back.list), build_list_lines(mo.list)) << body;
    }
}

// Either parsing fails with an error starting "line ", or every topic has a context of at least 0
// whose lookup gives back the same title.
TEST(FrontendHostile, RandomHelpFilesParseOrAreRefused) {
    std::mt19937 rng(78);
    for (int i = 0; i < 2000; ++i) {
        std::string text = noise(rng, 400);
        std::string err;
        auto hf = HelpFile::parse(text, err);
        if (!hf) {
            EXPECT_EQ(err.rfind("line ", 0), 0u) << text;
            continue;
        }
        for (const auto& [ctx, topic] : hf->topics()) {
            EXPECT_GE(ctx, 0);
            EXPECT_EQ(hf->lookup(ctx).title, topic.title);
        }
    }
}

// Random arguments never produce a name containing '/', a name over 80 characters, or both text
// and graphics at once.
TEST(FrontendHostile, CommandLinesAndTheDisplaySwitchStringRoundTrip) {
    std::mt19937 rng(90);
    for (int i = 0; i < 3000; ++i) {
        std::vector<std::string> args;
        for (int n = rng() % 4; n > 0; --n)
            args.push_back(noise(rng, 20));
        CommandLine cl = parse_command_line(args);
        EXPECT_EQ(cl.config.find('/'), std::string::npos);
        EXPECT_LE(cl.config.size(), 80u);
        EXPECT_FALSE(cl.text && cl.graphics);
    }
    // Every name a load or save can give comes back through re-entry.
    const char* names[] = {"MYSET", "MYSET.KSX", "D:\\JOBS\\DAILY", "LAST.KSX", "C:\\KESTRIX\\SUB\\A.KSX", ""};
    // Six names times 16 flag combinations, each passed back with "/NP" and "/E:45" as a re-entry
    // would be.
    for (const char* name : names)
        for (int flags = 0; flags < 16; ++flags) {
            // For example, flags 5 asks for graphics with nvga, without mono or changed.
            bool g = flags & 1, mono = flags & 2, nvga = flags & 4, changed = flags & 8;
            std::string sw = display_switch_string(name, g, mono, nvga, changed);
            CommandLine cl = parse_command_line({sw, "/NP", "/E:45"});
            EXPECT_FALSE(cl.usage_error) << sw;
            EXPECT_EQ(cl.config, name) << sw;
            EXPECT_EQ(cl.graphics, g) << sw;
            // text is exactly the opposite of graphics, so the string always carries either /G or
            // /T.
            EXPECT_EQ(cl.text, !g) << sw;
            EXPECT_EQ(cl.changed, changed) << sw;
            EXPECT_EQ(cl.nvga, nvga) << sw;
            EXPECT_EQ(cl.mono, mono) << sw;
            EXPECT_TRUE(cl.reentry);
            EXPECT_EQ(exit_code_message(cl.engine_result), -49);
        }
}

} // namespace
