// The engines while a directory they work in is swapped for a link out of
// the drive map and back, again and again: nothing outside is written or
// read into a set.
#include "tests/e2e/test_backup_set.h"
#include "tests/e2e/test_restore_support.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace rtest;

namespace {

// Swaps `dir` for a link to `outside` and back until told to stop (or a
// bounded number of times).
class Swapper {
public:
    // The link stays `linked` long, the directory `real` long, each time.
    Swapper(fs::path dir, fs::path outside, std::chrono::microseconds linked, std::chrono::microseconds real)
        : dir_(std::move(dir)), outside_(std::move(outside)), linked_(linked), real_(real) {
        thread_ = std::thread([this] { run(); });
    }
    ~Swapper() { stop(); }
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int swaps() const { return swaps_; }

private:
    void run() {
        fs::path aside = dir_.string() + ".aside";
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int i = 0; i < 200000 && !stop_ && std::chrono::steady_clock::now() < until; ++i) {
            if (::rename(dir_.c_str(), aside.c_str()) != 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            ::symlink(outside_.c_str(), dir_.c_str());
            std::this_thread::sleep_for(linked_);
            ::unlink(dir_.c_str());
            ::rename(aside.c_str(), dir_.c_str());
            ++swaps_;
            std::this_thread::sleep_for(real_);
        }
    }
    fs::path dir_, outside_;
    std::chrono::microseconds linked_, real_;
    std::atomic<bool> stop_{false};
    std::atomic<int> swaps_{0};
    std::thread thread_;
};

// Runs a program to its end (killed after 60 s).
int run_to_end(const TempMachine& m, const std::string& program, const std::string& job_file, const fs::path& io) {
    RunOptions o;
    o.dump = false;
    fs::create_directories(io);
    pid_t pid = ksxtest::spawn_program(m, program, {job_file}, o, io, io / "dump");
    if (pid < 0) return -1;
    int status = 0;
    for (int i = 0; i < 6000; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

struct RaceRig {
    TempMachine m;
    fs::path c = m.add_drive('C', "c");
    fs::path d = m.add_drive('D', "d");
    fs::path outside = m.root() / "outside";
    std::map<std::string, std::string> outside_before;
    // same_names: outside holds files of the drive's names (a read through
    // the link would take them), else other names (a create through the
    // link would add files there).
    explicit RaceRig(bool same_names) {
        for (int i = 0; i < 150; ++i) {
            char name[16], other[16];
            std::snprintf(name, sizeof name, "F%03d.TXT", i);
            std::snprintf(other, sizeof other, "X%03d.TXT", i);
            TempMachine::write_file(c / "SRC" / "SUB" / name, "inside " + std::to_string(i) + random_bytes(500, i));
            TempMachine::write_file(outside / (same_names ? name : other), "SECRET " + std::to_string(i));
        }
        outside_before = tree(outside);
    }
};

TEST(EngineRace, RestoreIntoADirectorySwappedForALinkWritesNothingOutside) {
    RaceRig rig(false);
    auto saved = kessave(rig.m, job(rig.m, "save.ksx", {"D:\\SET /TF", "C:\\SRC\\*.* /S"}));
    ASSERT_EQ(saved.exit_code, 1) << saved.out;
    std::string load = job(rig.m, "load.ksx", {"D:\\SET", "C:\\SRC\\*.* /S"});
    int swaps = 0;
    // At least three runs, and more (bounded) while a loaded machine gave the
    // swapper too few turns.
    for (int run = 0; run < 20 && (run < 3 || swaps <= 10); ++run) {
        // A restore that made SUB anew while the link stood leaves the real
        // one aside: start each run clean.
        fs::remove_all(rig.c / "SRC" / "SUB");
        fs::remove_all(rig.c / "SRC" / "SUB.aside");
        fs::create_directories(rig.c / "SRC" / "SUB");
        Swapper swapper(rig.c / "SRC" / "SUB", rig.outside, std::chrono::microseconds(200), std::chrono::microseconds(100));
        run_to_end(rig.m, "kesload", load, rig.m.root() / ("io" + std::to_string(run)));
        swapper.stop();
        swaps += swapper.swaps();
        EXPECT_EQ(tree(rig.outside), rig.outside_before) << "run " << run << " wrote outside the drive map";
    }
    EXPECT_GT(swaps, 10) << "the race was not run";
}

TEST(EngineRace, BackupOfADirectorySwappedForALinkReadsNothingOutside) {
    RaceRig rig(true);
    std::string save = job(rig.m, "save.ksx", {"D:\\SET /TF", "C:\\SRC\\*.* /S"});
    int swaps = 0;
    for (int run = 0; run < 8; ++run) {
        fs::remove_all(rig.d);
        fs::create_directories(rig.d);
        // Mostly the real directory, so the selection finds the files and
        // the reads meet the link now and then.
        Swapper swapper(rig.c / "SRC" / "SUB", rig.outside, std::chrono::microseconds(50), std::chrono::microseconds(400));
        run_to_end(rig.m, "kessave", save, rig.m.root() / ("io" + std::to_string(run)));
        swapper.stop();
        swaps += swapper.swaps();
        // No outside content went into the set.
        if (!fs::exists(rig.d / "SET")) continue;  // the run stopped before writing
        ksxtest::ReadSet set = ksxtest::read_set({rig.d});
        for (size_t i = 0; i < set.entries.size(); ++i) {
            auto data = ksxtest::entry_data(set, i);
            if (data) {
                EXPECT_NE(data->rfind("SECRET", 0), 0u) << set.paths[i] << " came from outside the drive map";
            }
        }
        EXPECT_EQ(tree(rig.outside), rig.outside_before) << "run " << run << " changed a file outside";
    }
    EXPECT_GT(swaps, 10) << "the race was not run";
}

} // namespace
