// kestrix under a private tmux server on a temporary drive map: the pane
// runs the program from the C: drive's root and then shows its exit code.
// TERM=screen: tmux sends Home, End and the rest as that entry names them.
// The engines started through keshand run headless (KSX_CONSOLE), so a
// run needs no keys; the front end itself always draws in the pane.
#pragma once

#include "tests/support/machine.h"
#include "tests/support/tmux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ksxtest {

class KestrixScreen : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_tmux())
            GTEST_SKIP() << "tmux is not installed";
        ASSERT_EQ(access(bin_path("kestrix").c_str(), X_OK), 0) << "build the kestrix target first";
        c = m.add_drive('C', "c");
        d = m.add_drive('D', "d");
        m.add("program C:\\KESTRIX");
        m.write();
        fs::create_directories(prog());
        bin = bin_path("");
    }

    fs::path prog() const { return c / "KESTRIX"; }
    fs::path file(const std::string& name) const { return prog() / name; }
    std::string read(const fs::path& p) const { return fs::exists(p) ? TempMachine::read_file(p) : std::string{}; }

    // A directory holding a copy of kestrix, keshand beside it, the help
    // file below it, and the given stand-in engines (shell scripts), for
    // runs that must not reach the real engines. `kestrix` there is a
    // wrapper that counts its starts (see starts()).
    fs::path private_bin(const std::vector<std::pair<std::string, std::string>>& scripts, bool with_keshand = true,
                         bool with_help = true) {
        fs::path dir = m.root() / "bin";
        // Made afresh: a script must never be written through a link to a
        // real program.
        fs::remove_all(dir);
        fs::create_directories(dir);
        if (with_help) {
            fs::create_directories(dir / "share" / "kestrix");
            fs::copy_file(bin_path("share/kestrix/kesthelp.dat"), dir / "share" / "kestrix" / "kesthelp.dat",
                          fs::copy_options::overwrite_existing);
        }
        fs::copy_file(bin_path("kestrix"), dir / "kestrix.bin", fs::copy_options::overwrite_existing);
        TempMachine::write_file(dir / "kestrix", "#!/bin/sh\necho start >> " + shell_quote(starts_file().string()) +
                                                     "\nexec " + shell_quote((dir / "kestrix.bin").string()) +
                                                     " \"$@\"\n");
        chmod((dir / "kestrix").c_str(), 0755);
        if (with_keshand)
            fs::create_symlink(bin_path("keshand"), dir / "keshand");
        for (const auto& [name, text] : scripts) {
            TempMachine::write_file(dir / name, text);
            chmod((dir / name).c_str(), 0755);
        }
        bin = dir.string() + "/";
        return dir;
    }
    // The real engines beside the private kestrix.
    void real_engines() {
        fs::path dir = private_bin({});
        for (const char* e : {"kessave", "kesload"})
            fs::create_symlink(bin_path(e), dir / e);
    }
    fs::path starts_file() const { return m.root() / "starts"; }
    // How often the private kestrix was started.
    int starts() const {
        std::string s = fs::exists(starts_file()) ? TempMachine::read_file(starts_file()) : std::string{};
        return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
    }
    // Waits until kestrix has been started `n` times and shows its main
    // screen: after a run, the screen seen is the new process's.
    ::testing::AssertionResult started(int n) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (starts() < n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (starts() < n)
            return ::testing::AssertionFailure() << "kestrix started " << starts() << " times, not " << n << ":\n"
                                                 << t.screen();
        return at_main_screen();
    }

    // Starts kestrix in a pane of cols x rows with `args` and extra
    // environment assignments.
    void start(const std::vector<std::string>& args, const std::string& env = "", int cols = 80, int rows = 25) {
        std::ostringstream s;
        s << "cd " << shell_quote(c.string()) << "\n"
          << "env -u KSX_KEYS -u KSX_SCREEN_DUMP KSX_CONSOLE=headless TERM=screen TZ=UTC "
          << "KSX_CLOCK=2026-03-14T10:20:30 KSX_DRIVES=" << shell_quote(m.map_file().string()) << " " << env << " "
          << shell_quote(bin + "kestrix");
        for (const auto& a : args)
            s << " " << shell_quote(a);
        s << "\necho EXIT=$?\nread x\n";
        fs::path script = m.root() / "pane.sh";
        TempMachine::write_file(script, s.str());
        t.start(script.string(), cols, rows);
    }

    // The text inside text boxes (the Message Center's, the help
    // window's): what lies between "││" pairs, lines joined by a blank.
    std::string boxed() {
        std::string out, screen = t.screen();
        const std::string edge = "││";
        size_t pos = 0;
        while (pos < screen.size()) {
            size_t eol = screen.find('\n', pos);
            if (eol == std::string::npos)
                eol = screen.size();
            std::string line = screen.substr(pos, eol - pos);
            pos = eol + 1;
            size_t a = line.find(edge);
            if (a == std::string::npos)
                continue;
            size_t b = line.find(edge, a + edge.size());
            if (b == std::string::npos)
                continue;
            std::string seg = line.substr(a + edge.size(), b - a - edge.size());
            for (char ch : seg) {
                if (ch == ' ' && (out.empty() || out.back() == ' '))
                    continue;
                out += ch;
            }
            if (!out.empty() && out.back() != ' ')
                out += ' ';
        }
        return out;
    }
    // Waits a bounded time for a text on the screen: in one line, in the
    // lines joined, or inside a text box.
    ::testing::AssertionResult shows(const std::string& text, int seconds = 10) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (t.screen().find(text) != std::string::npos || t.flat().find(text) != std::string::npos ||
                boxed().find(text) != std::string::npos)
                return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        return ::testing::AssertionFailure() << "screen lacks \"" << text << "\":\n" << t.screen();
    }
    // The screen stays without `text` for a short while.
    bool never_shows(const std::string& text, int millis = 600) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
        while (std::chrono::steady_clock::now() < end) {
            if (t.screen().find(text) != std::string::npos || t.flat().find(text) != std::string::npos ||
                boxed().find(text) != std::string::npos)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        return true;
    }
    // Waits a bounded time until the screen no longer shows `text`.
    ::testing::AssertionResult gone(const std::string& text, int seconds = 10) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (t.screen().find(text) == std::string::npos)
                return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        return ::testing::AssertionFailure() << "screen still shows \"" << text << "\":\n" << t.screen();
    }
    // A lone Esc is told from the start of a key sequence by a pause: two
    // Escs read together are one Alt+Esc. On a loaded machine a fixed pause
    // is not enough, so after an Esc we wait (bounded) until the screen has
    // changed, which shows the program has taken it, and then pause.
    void keys(const std::string& k) {
        bool esc = k.find("Escape") != std::string::npos;
        std::string before = esc ? t.screen() : std::string{};
        t.keys(k);
        if (esc) {
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (t.screen() == before && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(esc ? 300 : 150));
    }
    // Replaces the text of the focused line field.
    void type_field(const std::string& text) {
        keys("End");
        for (int i = 0; i < 40; ++i)
            t.keys("BSpace");
        keys("-l " + shell_quote(text));
    }
    // The main screen is up and idle.
    ::testing::AssertionResult at_main_screen() { return shows("Save Configuration File"); }
    ::testing::AssertionResult ended(int code = 0) { return shows("EXIT=" + std::to_string(code)); }

    TempMachine m;
    fs::path c, d;
    std::string bin;
    Tmux t{"ksxfe"};
};

} // namespace ksxtest
