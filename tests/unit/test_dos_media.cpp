// The drive map, removable media, the feeder and the alias drive.
#include "test_dos_fixture.h"

using namespace dostest;
using ksxtest::TempMachine;

namespace {

// Every test here writes its own map lines, so the fixture adds no drives.
class Media : public DosTest {};

TEST_F(Media, BadMapLinesNameTheFileAndLine) {
    fs::create_directory(m.root() / "c");
    struct Case { const char* line; const char* says; };
    const Case table[] = {
        {"C: nowhere", "does not exist"},
        {"C: c bogus", "unknown option"},
        {"C: c removable", "capacity"},
        {"C: c removable capacity=abc", "bad capacity"},
        {"C: c removable capacity=1440K cluster=1000", "cluster"},
        {"C: c capacity=1000", "removable drives only"},
        {"1: c", "unknown line"},
        {"B: alias Q", "not mapped"},
        {"program KESTRIX", "full DOS path"},
        {"C: \"c", "quote"},
    };
    for (const auto& t : table) {
        ksxtest::TempMachine mm;
        fs::create_directory(mm.root() / "c");
        mm.add("# a comment");
        mm.add("");
        mm.add(t.line);
        setenv("KSX_DRIVES", mm.map_file().c_str(), 1);
        std::string err;
        EXPECT_FALSE(dos::boot(0, nullptr, err)) << t.line;
        EXPECT_NE(err.find(mm.map_file().string() + ":3:"), std::string::npos) << err;
        EXPECT_NE(err.find(t.says), std::string::npos) << err;
        // A failed boot must leave the machine not booted.
        EXPECT_FALSE(dos::booted());
    }
    // Both lines map C, and the error points at the second of them.
    m.add("C: c");
    m.add("C: c");
    std::string err;
    EXPECT_FALSE(boot(&err));
    EXPECT_NE(err.find(":2: drive C: is mapped twice"), std::string::npos) << err;
    // A map file that does not exist gives an error naming that file.
    setenv("KSX_DRIVES", (m.root() / "missing.map").c_str(), 1);
    EXPECT_FALSE(dos::boot(0, nullptr, err));
    EXPECT_NE(err.find("missing.map"), std::string::npos);
}

TEST_F(Media, MapBasicsLastDriveProgramDirAndTail) {
    m.add_drive('C', "c");
    m.add("# the next drive has a blank in its path");
    fs::create_directory(m.root() / "my d");
    // The quoted path keeps its blank, and the trailing comment is dropped.
    m.add("D: \"my d\"   # trailing comment");
    m.add("program C:\\TOOLS\\KSX");
    must_boot();
    // With C and D mapped the count is five. Adding K later raises it to eleven, the letters A
    // through K.
    EXPECT_EQ(dos::max_drive_count(), 5);
    // Drive numbers start at 0 for A, so 3 is D and 4 is the unmapped E.
    EXPECT_TRUE(dos::drive_valid(3));
    EXPECT_FALSE(dos::drive_valid(4));
    EXPECT_FALSE(dos::drive_removable(2));
    EXPECT_EQ(dos::version().major, 6);
    EXPECT_EQ(dos::version().minor, 22);
    EXPECT_EQ(dos::program_dir(), "C:\\TOOLS\\KSX");
    // The program line makes its directory on the host under drive C's folder.
    EXPECT_TRUE(fs::is_directory(m.root() / "c" / "TOOLS" / "KSX"));
    m.add_drive('K', "k");
    char a0[] = "prog", a1[] = "CONFIG.KSX", a2[] = "/C:1:2";
    char* argv[] = {a0, a1, a2};
    std::string err;
    setenv("KSX_DRIVES", m.map_file().c_str(), 1);
    ASSERT_TRUE(dos::boot(3, argv, err)) << err;
    // The tail joins every argument after argv[0], each one preceded by a blank.
    EXPECT_EQ(dos::command_tail(), " CONFIG.KSX /C:1:2");
    EXPECT_EQ(dos::max_drive_count(), 11);
}

class Removable : public DosTest {
protected:
    fs::path media;
    void SetUp() override {
        m.add_drive('C', "c");
        // 8 clusters of 1024 bytes.
        media = m.add_drive('E', "media", "removable capacity=8K cluster=1024");
    }
};

TEST_F(Removable, CapacityCountsWholeClustersAndWritesBeyondAreShort) {
    must_boot();
    EXPECT_TRUE(dos::drive_removable(4));
    // The first medium is number 1, kept in the DISK01 folder.
    EXPECT_EQ(dos::current_medium(4), 1);
    EXPECT_TRUE(fs::is_directory(media / "DISK01"));
    dos::DiskFree f;
    ASSERT_EQ(dos::disk_free(4, f), dos::ok);
    EXPECT_EQ(f.total_clusters, 8);
    EXPECT_EQ(f.available_clusters, 8);
    EXPECT_EQ(f.sectors_per_cluster * f.bytes_per_sector, 1024);
    put("E:\\SMALL", "1");  // one byte takes a whole cluster
    ASSERT_EQ(dos::disk_free(4, f), dos::ok);
    EXPECT_EQ(f.available_clusters, 7);
    dos::Handle h;
    ASSERT_EQ(dos::create("E:\\BIG", 0, h), dos::ok);
    std::string data(5000, 'b');
    size_t w = 0;
    ASSERT_EQ(dos::write(h, data.data(), data.size(), w), dos::ok);
    EXPECT_EQ(w, 5000u);
    ASSERT_EQ(dos::write(h, data.data(), data.size(), w), dos::ok);
    // SMALL used one cluster, leaving 7 × 1024 = 7168 bytes. The first write took 5000, so the
    // second write gets only 2168, and the third write gets 0 while still returning ok.
    EXPECT_EQ(w, 7u * 1024 - 5000) << "a full medium shows itself as a short write";
    ASSERT_EQ(dos::write(h, data.data(), 10, w), dos::ok);
    EXPECT_EQ(w, 0u);
    dos::close(h);
    ASSERT_EQ(dos::disk_free(4, f), dos::ok);
    EXPECT_EQ(f.available_clusters, 0);
    // Space freed by a delete is there again; a directory takes a cluster.
    ASSERT_EQ(dos::remove("E:\\SMALL"), dos::ok);
    ASSERT_EQ(dos::make_dir("E:\\SUB"), dos::ok);
    ASSERT_EQ(dos::create("E:\\SUB\\X", 0, h), dos::ok);
    ASSERT_EQ(dos::write(h, data.data(), 10, w), dos::ok);
    EXPECT_EQ(w, 0u);
    dos::close(h);
    dos::DriveData dd;
    ASSERT_EQ(dos::drive_data(4, dd), dos::ok);
    EXPECT_EQ(dd.media_descriptor, 0xF0);
}

TEST_F(Removable, MediumStaysInTheDriveBetweenRunsAndAnEmptyDriveIsNotReady) {
    must_boot();
    put("E:\\ONE", "1");
    uint32_t g = dos::media_generation(4);
    // Changing the medium bumps the generation counter. Medium 3 lives in DISK03 and starts out
    // empty.
    ASSERT_EQ(dos::insert_medium(4, 3), dos::ok);
    EXPECT_NE(dos::media_generation(4), g);
    EXPECT_TRUE(fs::is_directory(media / "DISK03"));
    EXPECT_EQ(list("E:\\*.*"), std::vector<std::string>{});
    put("E:\\THREE", "3");
    // The medium is kept across boots: after a reboot drive E still holds medium 3.
    must_boot();
    EXPECT_EQ(dos::current_medium(4), 3);
    EXPECT_EQ(get("E:\\THREE"), "3");
    // Medium 0 leaves the drive empty, and an open then fails as not ready.
    ASSERT_EQ(dos::insert_medium(4, 0), dos::ok);
    dos::Handle h;
    EXPECT_EQ(dos::open("E:\\THREE", dos::OPEN_READ, h), dos::not_ready);
    // Not ready goes to the handler; the person inserts a disk and says Retry.
    int calls = 0;
    // The handler gets code 2 and drive 4 in AX's low byte. It inserts medium 1 and answers retry,
    // so get's failed open is repeated and succeeds.
    dos::set_critical_handler([&](int code, uint16_t ax) {
        ++calls;
        EXPECT_EQ(code, 2);
        EXPECT_EQ(ax & 0xFF, 4);
        dos::insert_medium(4, 1);
        return dos::CriticalAnswer::retry;
    });
    EXPECT_EQ(get("E:\\ONE"), "1");
    EXPECT_EQ(calls, 1);
}

TEST_F(Removable, FeederInsertsWhatAPersonWould) {
    must_boot();
    EXPECT_EQ(dos::last_requested_drive(), -1);
    // Backup: the next medium each time.
    EXPECT_TRUE(dos::request_medium(4, 2, dos::MediumPurpose::backup_next));
    EXPECT_EQ(dos::current_medium(4), 2);
    EXPECT_EQ(dos::last_requested_drive(), 4);
    put("E:\\26031401._02", "d2");
    EXPECT_TRUE(dos::request_medium(4, 3, dos::MediumPurpose::backup_next));
    put("E:\\26031401._03", "d3");
    put("E:\\26031401.BK1", "i");
    ASSERT_EQ(dos::insert_medium(4, 1), dos::ok);
    put("E:\\26031401._01", "d1");
    put("E:\\OTHERSET._02", "o2");
    // Restore: the medium holding the wanted disk's data file.
    struct Case { int disk; dos::MediumPurpose why; const char* set; bool acts; int medium; };
    const Case table[] = {
        {3, dos::MediumPurpose::restore_disk, "26031401", true, 3},
        {2, dos::MediumPurpose::restore_disk, "26031401", true, 2},
        {1, dos::MediumPurpose::restore_disk, "", true, 1},
        {2, dos::MediumPurpose::restore_disk, "OTHERSET", true, 1},
        {0, dos::MediumPurpose::restore_index, "26031401", true, 3},
        {7, dos::MediumPurpose::restore_disk, "26031401", false, 3},
    };
    // Restore picks the medium holding the file for the set and disk. Disk 2 of OTHERSET is on
    // medium 1. The index is on medium 3. Disk 7 exists nowhere, so the call returns false and
    // medium 3 stays in the drive.
    for (const auto& t : table) {
        EXPECT_EQ(dos::request_medium(4, t.disk, t.why, t.set), t.acts) << t.disk << t.set;
        EXPECT_EQ(dos::current_medium(4), t.medium) << t.disk << t.set;
    }
    // Even a failed request on fixed drive C is recorded as the last requested drive.
    EXPECT_FALSE(dos::request_medium(2, 1, dos::MediumPurpose::any)) << "a fixed drive has no feeder";
    EXPECT_EQ(dos::last_requested_drive(), 2);
}

TEST_F(Removable, ManualFeedLeavesTheChangeToAKey) {
    m.add_drive('F', "manual", "removable capacity=1440K feed=manual");
    must_boot();
    // Manual feed declines the request and leaves medium 1 in place, though the drive is still
    // recorded.
    EXPECT_FALSE(dos::request_medium(5, 2, dos::MediumPurpose::backup_next));
    EXPECT_EQ(dos::current_medium(5), 1);
    EXPECT_EQ(dos::last_requested_drive(), 5);
    ASSERT_EQ(dos::insert_medium(5, dos::current_medium(5) + 1), dos::ok);  // what Ctrl-F4 does
    EXPECT_EQ(dos::current_medium(5), 2);
    // A fixed drive cannot take a medium, and medium 100 is refused as an invalid function.
    EXPECT_EQ(dos::insert_medium(2, 1), dos::invalid_drive);
    EXPECT_EQ(dos::insert_medium(5, 100), dos::invalid_function);
}

TEST_F(Removable, AliasDriveSharesOneDriveUnderTwoLetters) {
    m.add("A: alias E");
    must_boot();
    put("E:\\F.TXT", "same");
    EXPECT_EQ(get("A:\\F.TXT"), "same");
    uint8_t active = 0xFF;
    ASSERT_EQ(dos::get_logical_drive_map(0, active), dos::ok);
    // The map is 1-based, so 5 means A is currently being reached as E.
    EXPECT_EQ(active, 5) << "known as E";
    // Making A the active letter changes the answer for E to 1. C has no second letter, so it
    // reports 0.
    ASSERT_EQ(dos::set_logical_drive_map(0), dos::ok);
    ASSERT_EQ(dos::get_logical_drive_map(4, active), dos::ok);
    EXPECT_EQ(active, 1);
    ASSERT_EQ(dos::get_logical_drive_map(2, active), dos::ok);
    EXPECT_EQ(active, 0) << "one letter only";
    EXPECT_TRUE(dos::drive_removable(0));
    // A medium change made through A shows on E because both letters are the same drive.
    dos::insert_medium(0, 2);
    EXPECT_EQ(dos::current_medium(4), 2);
}

} // namespace

namespace {

TEST_F(Removable, HostFilesOnAMediumCountAgainstItsCapacity) {
    // 3000 bytes round up to 3 clusters and the folder takes 1, which leaves 4 clusters. An
    // 8192-byte write therefore gets 4096.
    TempMachine::write_file(media / "DISK01" / "old.dat", std::string(3000, 'o'));  // 3 clusters
    fs::create_directories(media / "DISK01" / "dir");                               // 1 cluster
    must_boot();
    dos::DiskFree f;
    ASSERT_EQ(dos::disk_free(4, f), dos::ok);
    EXPECT_EQ(f.available_clusters, 4);
    dos::Handle h;
    ASSERT_EQ(dos::create("E:\\NEW", 0, h), dos::ok);
    std::string data(8192, 'n');
    size_t w = 0;
    ASSERT_EQ(dos::write(h, data.data(), data.size(), w), dos::ok);
    EXPECT_EQ(w, 4096u);
    dos::close(h);
}

TEST_F(Removable, FaultsFromTheEnvironmentReachChildProcesses) {
    // The fault list is split at commas, with blanks allowed. For E, two calls pass, then two E:
    // opens fail as not ready, and get succeeds afterwards. C fails once; its next open gives the
    // real result, file not found.
    setenv("KSX_FAULTS", "E:not_ready:2:2, C:general_failure", 1);
    must_boot();
    put("E:\\A", "a");  // create and write pass: skip 2
    dos::Handle h;
    EXPECT_EQ(dos::open("E:\\A", dos::OPEN_READ, h), dos::not_ready);
    EXPECT_EQ(dos::open("E:\\A", dos::OPEN_READ, h), dos::not_ready);
    EXPECT_EQ(get("E:\\A"), "a");
    EXPECT_EQ(dos::open("C:\\X", dos::OPEN_READ, h), dos::general_failure);
    EXPECT_EQ(dos::open("C:\\X", dos::OPEN_READ, h), dos::file_not_found);
    // An unmapped drive, an unknown fault name, or a drive with no fault each fails the boot with
    // an error naming KSX_FAULTS.
    for (const char* bad : {"Q:not_ready", "E:melted", "E"}) {
        setenv("KSX_FAULTS", bad, 1);
        std::string err;
        EXPECT_FALSE(boot(&err)) << bad;
        EXPECT_NE(err.find("KSX_FAULTS"), std::string::npos) << err;
    }
}

} // namespace
