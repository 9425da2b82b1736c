// A machine for the set-format tests that write on drives: host directories
// mapped as drives, the program directory on C:, UTC, and none of the
// caller's log, fault or memory settings.
#pragma once

#include "platform/dos.h"
#include "tests/support/machine.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

namespace sftest {

class ProgramDirMachine : public ::testing::Test {
protected:
    ksxtest::TempMachine m;

    // Maps each letter to a host directory of its lower-case name.
    void map_drives(std::string_view letters) {
        for (char d : letters)
            m.add_drive(d, std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(d)))));
        m.add("program C:\\KESTRIX");
        setenv("TZ", "UTC", 1);
        tzset();
        unsetenv("KSX_LOG");
        unsetenv("KSX_FAULTS");
        unsetenv("KSX_MEMORY");
    }
    void TearDown() override {
        dos::shutdown();
        unsetenv("KSX_LOG");
        unsetenv("KSX_CLOCK");
        unsetenv("KSX_DRIVES");
    }
    void boot_at(const char* clock) {
        setenv("KSX_CLOCK", clock, 1);
        std::string err;
        ASSERT_TRUE(ksxtest::boot_in_process(m, "test", err)) << err;
    }
};

} // namespace sftest
