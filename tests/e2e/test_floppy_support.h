// Fixtures of the floppy backup tests: a machine with a hard disk C: and a
// floppy drive A: whose box the test fills, runs of the programs, and the
// host tools (fsck.fat, mtools) that check the disks as DOS would see them.
#pragma once

#include "tests/e2e/test_restore_support.h"

#include "platform/src/floppy_media.h"

#include <algorithm>
#include <fmt/format.h>
#include <cstdio>
#include <sys/wait.h>

namespace ftest {

using namespace rtest;

inline int sh(const std::string& cmd, std::string* out = nullptr) {
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    std::string o;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) o.append(buf, n);
    if (out) *out = o;
    int st = ::pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

inline bool have_tools() {
    static const bool yes = sh("command -v fsck.fat && command -v mdir && command -v mcopy") == 0;
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    return yes;
}

inline std::string text_bytes(size_t n, int seed = 0) {
    std::string s;
    for (int i = 0; s.size() < n; ++i)
        s += "line " + std::to_string(i * 7 + seed) + " of a text that compresses\r\n";
    s.resize(n);
    return s;
}

inline std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

struct Rig {
    TempMachine m;
    fs::path c = m.add_drive('C', "c");
    fs::path box = m.root() / "box";
    std::map<std::string, std::string> original;

    // `drive`: the drive type of the map line; `disks`: the box's disks.
    Rig(const std::string& drive, const std::string& options, int disks = 1,
        floppy::Kind kind = floppy::Kind::k1440, bool formatted = true) {
        fs::create_directory(box);
        for (int i = 0; i < disks; ++i) add_disk(kind, formatted);
        m.add("A: floppy " + drive + " box " + options);
    }
    std::string add_disk(floppy::Kind kind, bool formatted) {
        std::string err;
        auto b = floppy::Box::open(box.string(), err);
        EXPECT_TRUE(b) << err;
        std::string name = b->add_disk(kind, formatted, err);
        EXPECT_FALSE(name.empty()) << err;
        return name;
    }
    void files(const std::map<std::string, std::string>& f) {
        for (auto& [k, v] : f) TempMachine::write_file(c / "DATA" / k, v);
        original = tree(c / "DATA");
    }
    std::vector<fs::path> disks() const {
        std::vector<fs::path> out;
        for (auto& e : fs::directory_iterator(box))
            if (e.path().extension() == ".IMG") out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }
    floppy::DiskSummary summary(const fs::path& disk) const {
        std::string err;
        auto b = floppy::Box::open(box.string(), err);
        return b->summary(disk.filename().string());
    }
    void insert(int n) const {
        TempMachine::write_file(box / ".kesdisk-drive", fmt::format("DISK{:02d}.IMG\n", n));
    }
    RunResult save(const std::string& options, const std::string& keys = "") const {
        return kessave(m, job(m, "save.ksx", {options, "C:\\DATA\\*.* /S"}), keys);
    }
    RunResult load(const std::string& keys = "", std::map<std::string, std::string> env = {}) const {
        return kesload(m, job(m, "load.ksx", {"A:", "C:\\DATA\\*.* /S"}), keys, std::move(env));
    }
    // The set's data and index file names on a disk's root (mtools view).
    std::string mdir(const fs::path& disk) const {
        std::string out;
        sh("mdir -b -i " + quoted(disk) + " ::", &out);
        return out;
    }
};

inline std::string tail(const std::string& s, size_t n = 3000) { return s.size() > n ? s.substr(s.size() - n) : s; }

} // namespace ftest
