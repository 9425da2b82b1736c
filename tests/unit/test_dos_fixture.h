// Boots the DOS machine in-process on a temporary drive map.
#pragma once

#include "platform/dos.h"
#include "tests/support/machine.h"

#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace dostest {

namespace fs = std::filesystem;

class DosTest : public ::testing::Test {
protected:
    ksxtest::TempMachine m;

    // Shuts the machine down and clears the clock, memory and fault variables so that a value one
    // test sets cannot reach the next test's boot; KSX_DRIVES is not cleared because boot sets it
    // again each time.
    void TearDown() override {
        dos::shutdown();
        unsetenv("KSX_CLOCK");
        unsetenv("KSX_MEMORY");
        unsetenv("KSX_FAULTS");
    }

    // Shuts down any running machine first and re-reads the map file, so a test can add drives and
    // boot again. The error text is copied out only when a pointer is given.
    bool boot(std::string* error = nullptr) {
        dos::shutdown();
        setenv("KSX_DRIVES", m.map_file().c_str(), 1);
        std::string err;
        bool ok = dos::boot(0, nullptr, err);
        if (error) *error = err;
        return ok;
    }

    void must_boot() {
        std::string err;
        ASSERT_TRUE(boot(&err)) << err;
    }

    // Names a find over `pattern` returns, in order.
    static std::vector<std::string> list(const std::string& pattern, uint8_t attr = 0x16) {
        std::vector<std::string> out;
        dos::FindData fd;
        // The loop stops at the first result other than ok, so a pattern that matches nothing
        // gives an empty vector.
        for (dos::Err e = dos::find_first(pattern, attr, fd); e == dos::ok; e = dos::find_next(fd))
            out.push_back(fd.name);
        return out;
    }

    // Stops at the first step that does not return ok. A write that takes fewer bytes than given
    // also fails here, as a full removable medium would cause.
    static void put(const std::string& path, const std::string& data) {
        dos::Handle h = -1;
        ASSERT_EQ(dos::create(path, 0, h), dos::ok) << path;
        size_t w = 0;
        ASSERT_EQ(dos::write(h, data.data(), data.size(), w), dos::ok);
        ASSERT_EQ(w, data.size());
        ASSERT_EQ(dos::close(h), dos::ok);
    }

    // Whether the temporary directory's file system keeps user xattrs.
    bool xattrs_here() const {
        // The probe is made under the machine's own root, so the answer describes the file system
        // that holds the drives. It is removed whether or not setxattr worked.
        fs::path probe = m.root() / ".xattr-probe";
        ksxtest::TempMachine::write_file(probe, "");
        bool ok = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
        fs::remove(probe);
        return ok;
    }

    static std::string get(const std::string& path) {
        dos::Handle h = -1;
        EXPECT_EQ(dos::open(path, dos::OPEN_READ, h), dos::ok) << path;
        std::string s;
        char buf[4096];
        size_t got = 0;
        while (dos::read(h, buf, sizeof buf, got) == dos::ok && got > 0) s.append(buf, got);
        dos::close(h);
        return s;
    }
};

} // namespace dostest
