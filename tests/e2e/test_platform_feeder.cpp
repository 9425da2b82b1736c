// The feeder of a removable drive answers the engines' disk prompts for a
// set kept in a subdirectory of each medium, as a person would.
#include "tests/e2e/test_restore_support.h"

using namespace rtest;

namespace {

TEST(Feeder, SetInASubdirectoryOverSeveralMediaRestoresUnattended) {
    for (bool keep_log : {true, false}) {
        SCOPED_TRACE(keep_log ? "index from the log copy" : "index from the last medium");
        TempMachine m;
        fs::path c = m.add_drive('C', "c");
        fs::path a = m.add_drive('A', "a", "removable capacity=40960");
        TempMachine::write_file(c / "DATA" / "R1.BIN", random_bytes(60000, 3));
        TempMachine::write_file(c / "DATA" / "R2.BIN", random_bytes(50000, 4));
        TempMachine::write_file(c / "DATA" / "SUB" / "T.TXT", random_bytes(20000, 5));
        auto original = tree(c / "DATA");
        auto saved = kessave(m, job(m, "save.ksx", {"A:\\BACKUP /TF /M:0", "C:\\DATA\\*.* /S"}));
        ASSERT_EQ(saved.exit_code, 1) << saved.out;
        ASSERT_TRUE(fs::exists(a / "DISK03" / "BACKUP")) << "the set should span three media";
        std::string set_name;
        for (auto& e : fs::recursive_directory_iterator(a))
            if (e.path().extension() == ".BK1") set_name = e.path().stem().string();
        ASSERT_FALSE(set_name.empty());
        if (!keep_log) fs::remove(c / "}H_DD_N{" / (set_name + ".BK"));
        fs::remove_all(c / "DATA");
        // The last medium is in the drive; disk 1 lies in A:\BACKUP on DISK01.
        RunOptions o;
        o.timeout_s = 30;
        auto r = ksxtest::run_program(m, "kesload", {job(m, "load.ksx", {"A:\\BACKUP", "C:\\DATA\\*.* /S"})}, o);
        EXPECT_FALSE(r.timed_out) << "a prompt waited for a person";
        ASSERT_EQ(r.exit_code, 3) << r.out;
        EXPECT_EQ(tree(c / "DATA"), original);
    }
}

} // namespace
