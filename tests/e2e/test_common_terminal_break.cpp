// kessave on a real terminal (a private tmux server): Ctrl-C at its Keep /
// Delete prompt ends the run with 16, the user's terminal comes back (main
// screen, visible cursor, mouse reporting off) and "User requested exit" is
// printed on it afterwards. Skipped where tmux is not installed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "tests/support/machine.h"

using namespace ksxtest;

namespace {

std::string run_capture(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// One tmux server on a socket of our own; only that server is ever killed.
class Tmux {
public:
    Tmux() {
        static std::atomic<int> n{0};
        socket_ = "ksxbreak-" + std::to_string(getpid()) + "-" + std::to_string(n++);
    }
    ~Tmux() {
        std::string path = tmux("display -p '#{socket_path}'");
        while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
            path.pop_back();
        tmux("kill-server");
        if (path.find(socket_) != std::string::npos)
            unlink(path.c_str());
    }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    std::string tmux(const std::string& args) {
        return run_capture("tmux -L " + socket_ + " " + args + " 2>&1");
    }
    std::string screen() { return tmux("capture-pane -p -J -t t"); }
    std::string flags() {
        std::string s = tmux("display -p -t t '#{alternate_on} #{cursor_flag} #{mouse_any_flag} "
                             "#{mouse_standard_flag}'");
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        return s;
    }
    // Waits until the pane shows `text`; the bound only catches a hang.
    bool wait_for(const std::string& text) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            if (screen().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return screen().find(text) != std::string::npos;
    }

private:
    std::string socket_;
};

TEST(TerminalBreak, CtrlCAtAPromptEndsWith16AndGivesTheTerminalBack) {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is not installed";
    std::string exe = bin_path("kessave");
    ASSERT_EQ(access(exe.c_str(), X_OK), 0) << exe;
    TempMachine m;
    fs::path c = m.add_drive('C', "c");
    fs::path d = m.add_drive('D', "d");
    TempMachine::write_file(c / "X" / "ONE.TXT", "one");
    TempMachine::write_file(d / "T" / "OLD.TXT", "old");
    TempMachine::write_file(m.root() / "JOB.KSX", "D:\\T /TF /D\r\nC:\\X\\*.*\r\n");

    // The pane's shell ignores the interrupt, so only kessave gets it.
    std::ostringstream s;
    s << "trap '' INT\n"
      << "cd " << quoted(m.root().string()) << "\n"
      << "echo BEFORE-MARK\n"
      << "env -u KSX_CONSOLE -u KSX_KEYS -u KSX_SCREEN_DUMP -u KSX_VIDEO -u KSX_LOG"
      << " KSX_DRIVES=" << quoted(m.map_file().string()) << " TZ=UTC"
      << " KSX_CLOCK=2026-03-14T10:20:30 " << quoted(exe) << " JOB.KSX\n"
      << "echo EXIT=$?\n"
      << "read x\n";
    fs::path script = m.root() / "run.sh";
    TempMachine::write_file(script, s.str());

    Tmux t;
    t.tmux("-f /dev/null new-session -d -s t -x 100 -y 30 " +
           quoted("sh " + quoted(script.string())));
    ASSERT_TRUE(t.wait_for("Disk currently contains files")) << t.screen();
    EXPECT_EQ(t.flags().substr(0, 3), "1 0") << "program screen: alternate on, cursor off";
    t.tmux("send-keys -t t C-c");
    ASSERT_TRUE(t.wait_for("EXIT=16")) << t.screen();
    EXPECT_EQ(t.flags(), "0 1 0 0") << "alternate cursor mouse-any mouse-standard";
    std::string after = t.screen();
    EXPECT_NE(after.find("BEFORE-MARK"), std::string::npos) << after;
    EXPECT_NE(after.find(" User requested exit"), std::string::npos) << after;
    EXPECT_EQ(after.find("Message Center"), std::string::npos) << after;
    // Nothing past the prompt ran: the old file is still alone there.
    EXPECT_EQ(std::distance(fs::directory_iterator(d / "T"), fs::directory_iterator{}), 1);
}

} // namespace
