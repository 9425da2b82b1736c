// The backup engine's BIOS side on a floppy drive of a machine booted in
// this process: the hooks give back what they changed, sector runs split
// at track ends, the drive and media identification, and a system area
// that cannot be written.
#include "engines/backup/bios_disk.h"
#include "engines/backup/floppy_prep.h"
#include "engines/backup/floppy_writer.h"
#include "engines/backup/options.h"
#include "engines/backup/ring.h"
#include "engines/backup/set_format.h"
#include "engines/common/get_buf.h"
#include "platform/dos.h"
#include "platform/src/floppy_media.h"
#include "tests/support/machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

namespace fs = std::filesystem;

class FloppyEngine : public ::testing::Test {
protected:
    ksxtest::TempMachine m;
    fs::path c = m.add_drive('C', "c");
    fs::path box = m.root() / "box";

    void SetUp() override {
        fs::create_directory(box);
        std::string err;
        auto b = floppy::Box::open(box.string(), err);
        ASSERT_TRUE(b) << err;
        ASSERT_FALSE(b->add_disk(floppy::Kind::k1440, true, err).empty()) << err;
        m.add("A: floppy 1.44M box feed=manual");
        setenv("KSX_CONSOLE", "headless", 1);
        ASSERT_TRUE(ksxtest::boot_in_process(m, "test", err)) << err;
        allocate_buffers();
        allocate_output_ring(0);   // with the verify buffer
        reset_disk_hooks();
        reset_floppy_prep();
        reset_floppy_writer();
        media_type = 6;
        bios_drive = 0;
        use_media_row();
    }
    void TearDown() override {
        free_buffers();
        dos::shutdown();
    }
    std::string image() const { return ksxtest::TempMachine::read_file(box / "DISK01.IMG"); }
};

TEST_F(FloppyEngine, HooksGiveBackTheTableAndTheVerifySettingAfterAPendingOperation) {
    const bios::DisketteTable* before = bios::vector_1e();
    dos::set_verify(false);
    install_disk_hooks();
    dos::set_verify(true);
    set_drive_table();
    EXPECT_EQ(*bios::vector_1e(), media_table(6));
    std::vector<uint8_t> sector(512);
    ASSERT_EQ(floppy_io(0x02, 0, 1, 0, sector.data(), 3), 0);   // past the new disk's change line
    format_track(0xA5, 40, 1);   // in the background
    remove_disk_hooks();
    EXPECT_EQ(op_busy(), 0) << "the pending format was completed first";
    EXPECT_EQ(op_status() >> 8, 0);
    EXPECT_EQ(bios::vector_1e(), before);
    EXPECT_FALSE(dos::get_verify());
}

TEST_F(FloppyEngine, SectorRunsSplitAtTrackEnds) {
    std::vector<uint8_t> data(40 * 512);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 512);
    // From sector 30 over the end of track 1 and all of track 2 into track 3.
    ASSERT_EQ(floppy_io(0x03, 0, 40, 30, data.data(), 3), 0);
    std::vector<uint8_t> back(data.size());
    ASSERT_EQ(floppy_io(0x02, 0, 40, 30, back.data(), 3), 0);
    EXPECT_EQ(back, data);
    dos::disk_reset();
    std::string img = image();
    EXPECT_EQ(std::memcmp(img.data() + 30 * 512, data.data(), data.size()), 0);
}

struct Identify {
    char drive;
    uint16_t size;
    int exit_code;    // 0: accepted
    uint16_t type;
};

TEST_F(FloppyEngine, IdentifyDrive) {
    const Identify cases[] = {
        {'A', 4, 0, 6}, {'A', 3, 0, 5}, {'A', 2, 25, 0}, {'A', 1, 25, 0}, {'C', 4, 24, 0}, {'Q', 4, 24, 0},
    };
    for (const Identify& k : cases) {
        SCOPED_TRACE(std::string(1, k.drive) + " /M:" + std::to_string(k.size));
        media_size = k.size;
        if (k.exit_code == 0) {
            media_type = 0;
            identify_drive(k.drive);
            EXPECT_EQ(media_type, k.type);
            EXPECT_EQ(bios_drive, 0);
        } else {
            EXPECT_EXIT(identify_drive(k.drive), ::testing::ExitedWithCode(k.exit_code), "");
        }
    }
}

TEST_F(FloppyEngine, SystemAreaThatCannotBeWrittenEndsWith23) {
    std::memcpy(set_name, "TESTSET1", 9);
    set_date = 0;   // an empty root entry's stamp: the disk is still not of this set
    set_time = 0;
    disk_number = 1;
    overwrite_flag = 1;
    ASSERT_EQ(prepare_disk(), 0);
    EXPECT_EXIT(
        {
            // The disk turns write-protected after it was taken.
            std::string cmd = std::string(KSX_BIN_DIR) + "/kesdisk protect '" + box.string() + "' 1 >/dev/null";
            if (std::system(cmd.c_str()) != 0) std::exit(99);
            dos::insert_medium(0, 1);
            close_disk();
        },
        ::testing::ExitedWithCode(23), "");
}

// While a run waits for its data the motor-off counter is reloaded, so the
// motor keeps turning until the next operation.
TEST_F(FloppyEngine, MotorKeepsTurningWhileARunWaitsForData) {
    std::memcpy(set_name, "TESTSET1", 9);
    set_date = 0x5C6E;
    set_time = 0x5296;
    disk_number = 1;
    overwrite_flag = 1;
    ASSERT_EQ(prepare_disk(), 0);
    ASSERT_EQ(out_step, 1);
    std::memset(put, 0x5A, 100);   // far less than a run
    put += 100;
    write_step();   // plans the run
    EXPECT_EQ(out_step, 4);
    bios::set_motor_counter(1);   // about to stop
    write_step();                 // finds too little data for the run
    EXPECT_EQ(out_step, 4);
    EXPECT_GE(bios::motor_counter(), 30);
    EXPECT_EQ(take, ring_start) << "nothing was written";
}

} // namespace
