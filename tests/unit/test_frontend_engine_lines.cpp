// What the front end writes is what the backup engine reads: every DOS-drive
// job's options line through the engine's own parser, and every list line
// through its spec-line splitter.
#include <gtest/gtest.h>

#include "engines/backup/options.h"
#include "frontend/core/model.h"
#include "platform/dos.h"
#include "tests/support/machine.h"

#include <cstring>

using namespace fe;

namespace {

// Fixture with drives C: and D: and an existing D:\BAK directory. The map is written before the
// boot, and a failed boot stops the test with the boot's error text.
class FrontendEngineLines : public testing::Test {
protected:
    void SetUp() override {
        m.add_drive('C', "c");
        m.add_drive('D', "d");
        std::filesystem::create_directories(m.root() / "d" / "BAK");
        m.write();
        // The console is set to headless and any screen dump setting is removed before booting in
        // this process.
        setenv("KSX_CONSOLE", "headless", 1);
        unsetenv("KSX_SCREEN_DUMP");
        std::string err;
        ASSERT_TRUE(ksxtest::boot_in_process(m, "kessave", err)) << err;
    }
    // Shutting the DOS layer down after each test means the next test boots from scratch.
    void TearDown() override { dos::shutdown(); }
    ksxtest::TempMachine m;
};

// Covers all 3 backup types times 256 flag combinations, one bit per Settings field. For example,
// flags 5 sets overwrite warnings and verify, and because bit 0 is set it is also a start run.
TEST_F(FrontendEngineLines, EveryDosDriveJobMeansTheSameToTheBackupEngine) {
    int checked = 0;
    for (int type = 0; type < 3; ++type)
        for (int flags = 0; flags < 256; ++flags) {
            Settings s;
            s.target = "D:\\BAK\\";
            s.media = Media::dos_drive;
            s.type = static_cast<BackupType>(type);
            s.overwrite_warnings = flags & 1;
            s.archive_cleared = flags & 2;
            s.verify = flags & 4;
            s.compression = flags & 8;
            s.log_kept = flags & 16;
            s.delete_on = flags & 32;
            s.hidden_included = flags & 64;
            s.system_included = flags & 128;
            // enforce_invariants may change fields, so the expectations below read from s after
            // this call, not from the flag bits.
            enforce_invariants(s);
            // Bit 0 also picks start or preview, so each combination of the other seven bits is
            // tried both ways. A start run sends a single space as extra, a preview sends "/P".
            bool start_backup = flags & 1;
            std::string extra = start_backup ? " " : "/P";
            std::string text = build_options_line(s, start_backup, extra);
            // Strictly less than the size, so the terminating NUL still fits in the zero-filled
            // buffer that strcpy writes into.
            ASSERT_LT(text.size(), static_cast<size_t>(OPTIONS_LINE_SIZE));
            char line[OPTIONS_LINE_SIZE] = {};
            std::strcpy(line, text.c_str());
            // The parser takes a mutable char buffer and fills the engine globals that the checks
            // below read.
            parse_backup_options(line);
            SCOPED_TRACE(text);
            // The engine numbers types from 1, so type index 0 is expected as 1.
            EXPECT_EQ(backup_type, type + 1);
            // Every type other than full means changed files only.
            EXPECT_EQ(changed_only, s.type != BackupType::full);
            EXPECT_EQ(clear_archive, s.archive_cleared);
            EXPECT_EQ(compress_flag, s.compression);
            EXPECT_EQ(log_flag, s.log_kept);
            // The engine's overwrite flag is the inverse of the front end's overwrite warnings.
            EXPECT_EQ(overwrite_flag, !s.overwrite_warnings);
            EXPECT_EQ(delete_flag, s.delete_on);
            EXPECT_EQ(verify_flag, s.verify);
            EXPECT_EQ(format_always, 0);
            EXPECT_EQ(format_ask, 0);
            // Hidden maps to bit value 2 and system to 4, so both together give 6.
            EXPECT_EQ(attr_mask, (s.hidden_included ? 2 : 0) | (s.system_included ? 4 : 0));
            EXPECT_EQ(media_size, 0);
            // A start run asks for totals; the "/P" extra asks for a preview.
            EXPECT_EQ(totals_flag, start_backup);
            EXPECT_EQ(preview_flag, !start_backup);
            EXPECT_STREQ(target_path, "D:\\BAK\\");
            ++checked;
        }
    // A failed ASSERT leaves the test early, so reaching 768 shows every combination was parsed.
    EXPECT_EQ(checked, 3 * 256);
}

// Each list line the front end builds, once prepared and split by the engine, must give the same
// kind, subdirectory mark and spec text as the front end's own reading of that line.
TEST_F(FrontendEngineLines, ListLinesSplitAsTheFrontEndMeantThem) {
    // Each of the three kinds appears both with and without the subdirectory mark.
    std::vector<SpecLine> list{
        {"C:\\*.*", SpecKind::include, true},
        {"C:\\TEMP\\*.*", SpecKind::exclude, true},
        {"*.BAK", SpecKind::exclude, false},
        {"D:\\DATA\\*.DOC", SpecKind::include_all, false},
        {"C:\\DOS\\*.COM", SpecKind::include, false},
        {"C:\\WORK\\*.*", SpecKind::include_all, true},
    };
    auto lines = build_list_lines(list);
    ASSERT_EQ(lines.size(), list.size());
    for (const auto& text : lines) {
        char buf[SPEC_LINE_SIZE] = {};
        std::strcpy(buf, text.c_str());
        // The buffer goes through prepare_line before split_spec_line, in that order.
        prepare_line(buf);
        spec_line out;
        ASSERT_TRUE(split_spec_line(buf, out)) << text;
        // The reference is the front end reading back its own output, not the original list entry.
        SpecLine mine = parse_list_line(text);
        // Maps the front end's kind to the engine's kind; anything that is neither exclude nor
        // include_all counts as include.
        spec_kind want = mine.kind == SpecKind::exclude       ? spec_kind::exclude
                         : mine.kind == SpecKind::include_all ? spec_kind::include_all
                                                              : spec_kind::include;
        EXPECT_EQ(out.kind, want) << text;
        EXPECT_EQ(out.subdirs, mine.subdirs) << text;
        EXPECT_STREQ(out.spec, mine.text.c_str()) << text;
    }
}

} // namespace
