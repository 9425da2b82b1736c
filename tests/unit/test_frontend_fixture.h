// A DOS machine for the front end's core: C: (program directory
// C:\KESTRIX), D:, a read-only R: and a removable A:, booted in this
// process, with a Message Center and a Hardware Error prompt that record
// what they were asked and answer from queues.
#pragma once

#include "frontend/core/files.h"
#include "frontend/core/messages.h"
#include "platform/dos.h"
#include "tests/support/machine.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace fetest {

namespace fs = std::filesystem;

class FrontendMachine : public ::testing::Test {
protected:
    ksxtest::TempMachine m;
    fs::path cdir, ddir, rdir;
    std::vector<std::pair<int, int>> shown;   // (number, mask)
    std::deque<int> answers;                  // Message Center answers, Continue when empty
    std::vector<int> hardware_errors;         // codes the Hardware Error window showed
    std::deque<bool> retries;                 // Retry (true) or Cancel, Cancel when empty

    void SetUp() override {
        cdir = m.add_drive('C', "c");
        ddir = m.add_drive('D', "d");
        rdir = m.add_drive('R', "r", "readonly");
        fs::create_directories(m.root() / "a");
        m.add("A: a removable capacity=1440K feed=manual");
        m.add("program C:\\KESTRIX");
        m.write();
        dos::shutdown();
        setenv("KSX_DRIVES", m.map_file().c_str(), 1);
        std::string err;
        ASSERT_TRUE(dos::boot(0, nullptr, err)) << err;
        dos::set_current_drive(2);
        ASSERT_EQ(dos::change_dir("C:\\"), dos::ok);
        fe::install_critical_handler();
        fe::set_message_center([this](int number, int mask) {
            shown.emplace_back(number, mask);
            if (answers.empty())
                return fe::kAnswerContinue;
            int a = answers.front();
            answers.pop_front();
            return a;
        });
        fe::set_hardware_error_prompt([this](int code) {
            hardware_errors.push_back(code);
            if (retries.empty())
                return false;
            bool again = retries.front();
            retries.pop_front();
            if (again)
                dos::test_clear_faults();
            return again;
        });
    }

    void TearDown() override {
        fe::set_message_center(nullptr);
        fe::set_hardware_error_prompt(nullptr);
        dos::test_clear_faults();
        dos::shutdown();
    }

    std::vector<int> numbers() const {
        std::vector<int> v;
        for (auto& s : shown)
            v.push_back(s.first);
        return v;
    }

    fs::path prog() const { return cdir / "KESTRIX"; }
    static void write(const fs::path& p, const std::string& s) { ksxtest::TempMachine::write_file(p, s); }
    static std::string read(const fs::path& p) { return ksxtest::TempMachine::read_file(p); }
};

} // namespace fetest
