// The terminal backend run for real inside a private tmux server: keys,
// clicks and colours reach the program, and the user's terminal comes back
// (main screen, visible cursor, mouse reporting off) after a normal end, a
// fatal-style exit, SIGTERM and Ctrl-C.
#include "tests/support/machine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace ksxtest;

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

bool have_tmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// One tmux server on a socket of our own; only it is ever killed.
class Tmux {
public:
    Tmux() {
        static std::atomic<int> n{0};
        socket_ = "ksxtest-" + std::to_string(getpid()) + "-" + std::to_string(n++);
    }
    ~Tmux() {
        std::string path = tmux("display -p '#{socket_path}'");
        while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
            path.pop_back();
        tmux("kill-server");
        // The server leaves its socket file behind.
        if (path.find(socket_) != std::string::npos)
            unlink(path.c_str());
    }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    std::string tmux(const std::string& args) {
        return run_capture("tmux -L " + socket_ + " " + args + " 2>&1");
    }
    void start(const std::string& script, int cols, int rows) {
        tmux("-f /dev/null new-session -d -s t -x " + std::to_string(cols) + " -y " +
             std::to_string(rows) + " " + shell_quote("sh " + shell_quote(script)));
    }
    std::string screen() { return tmux("capture-pane -p -J -t t"); }
    // The pane's text with lines joined and blanks collapsed, for messages
    // that wrap at the pane's width.
    std::string flat() {
        std::string out;
        for (char c : screen()) {
            if (c == '\n' || c == ' ') {
                if (!out.empty() && out.back() != ' ')
                    out += ' ';
            } else {
                out += c;
            }
        }
        return out;
    }
    std::string screen_with_colours() { return tmux("capture-pane -p -e -t t"); }
    std::string flags() {
        std::string s = tmux("display -p -t t '#{alternate_on} #{cursor_flag} #{mouse_any_flag} "
                             "#{mouse_standard_flag} #{keypad_flag}'");
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        return s;
    }
    void keys(const std::string& k) { tmux("send-keys -t t " + k); }
    // Waits (bounded, to catch a hang) until the pane shows `text`.
    bool wait_for(const std::string& text) {
        return wait_until([&] { return screen().find(text) != std::string::npos; });
    }
    bool wait_until(const std::function<bool()>& cond) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            if (cond())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return cond();
    }
private:
    std::string socket_;
};

class TerminalRestore : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_tmux())
            GTEST_SKIP() << "tmux is not installed";
        demo_ = bin_path("tests/screen_demo");
        ASSERT_EQ(access(demo_.c_str(), X_OK), 0) << "build the screen_demo target first: " << demo_;
        machine_.add_drive('C', "c");
    }

    // Writes the pane's script: a marker line, the demo, its exit code, then
    // a wait so the pane stays alive for inspection.
    std::string script(const std::string& mode, const std::string& env = "") {
        std::string path = (machine_.root() / ("run-" + mode + ".sh")).string();
        std::ostringstream s;
        s << "trap '' INT\n"
          << "echo BEFORE-MARK\n"
          // A child shell notes its pid and becomes the demo.
          << "sh -c 'echo $$ > \"$0\"; exec \"$@\"' " << shell_quote(pid_file())
          << " env -u KSX_CONSOLE -u KSX_KEYS -u KSX_SCREEN_DUMP -u KSX_VIDEO " << env
          << " KSX_DRIVES=" << shell_quote(machine_.map_file().string()) << " "
          << shell_quote(demo_) << " " << mode << "\n"
          << "echo EXIT=$?\n"
          << "read x\n";
        TempMachine::write_file(path, s.str());
        return path;
    }

    std::string pid_file() const { return (machine_.root() / "demo.pid").string(); }
    pid_t demo_pid() const { return std::atoi(TempMachine::read_file(pid_file()).c_str()); }

    void start(Tmux& t, const std::string& mode, const std::string& env = "") {
        t.start(script(mode, env), 100, 30);
        ASSERT_TRUE(t.wait_for("Press keys")) << t.screen();
        // The program's screen: alternate screen on, cursor hidden, mouse on.
        EXPECT_EQ(t.flags().substr(0, 3), "1 0") << t.flags();
    }

    static void expect_restored(Tmux& t) {
        std::string f = t.flags();
        EXPECT_EQ(f, "0 1 0 0 0") << "alternate cursor mouse-any mouse-std keypad";
        std::string s = t.screen();
        EXPECT_NE(s.find("BEFORE-MARK"), std::string::npos) << s;
        EXPECT_EQ(s.find("SCREEN DEMO"), std::string::npos) << s;
    }

    TempMachine machine_;
    std::string demo_;
};

TEST_F(TerminalRestore, NormalEndGivesBackTheTerminalAndKeysArriveAsBiosWords) {
    Tmux t;
    start(t, "keys");
    std::string coloured = t.screen_with_colours();
    // 4Eh: yellow on red; 1Fh: white on blue; F0h with bright backgrounds:
    // black on bright white.
    EXPECT_NE(coloured.find("93m"), std::string::npos);
    EXPECT_NE(coloured.find("41m"), std::string::npos);
    EXPECT_NE(coloured.find("44m"), std::string::npos);
    EXPECT_NE(coloured.find("107m"), std::string::npos);
    std::string s = t.screen();
    EXPECT_NE(s.find("╔════╗"), std::string::npos) << s;
    EXPECT_NE(s.find("√ ↑↓→←"), std::string::npos) << s;

    t.keys("F1 F10 PageUp PageDown Up M-x M-g a Enter");
    ASSERT_TRUE(t.wait_for("key 1C0D")) << t.screen();
    // A left press at column 5, row 3 as the terminal reports it (X10 mouse).
    t.tmux("send-keys -t t -l " + shell_quote("\x1b[M %#"));
    ASSERT_TRUE(t.wait_for("click 5 3")) << t.screen();
    t.keys("q");
    ASSERT_TRUE(t.wait_for("EXIT=0")) << t.screen();
    expect_restored(t);
    EXPECT_NE(t.screen().find("demo log: [key 3B00] [key 4400] [key 4900] [key 5100] [key 4800] "
                              "[key 2D00] [key 2200] [key 1E61] [key 1C0D] [click 5 3] [key 1071]"),
              std::string::npos)
        << t.screen();
}

TEST_F(TerminalRestore, EightColourTerminalsShowBrightColoursAsBold) {
    Tmux t;
    start(t, "keys", "TERM=screen");
    std::string c = t.screen_with_colours();
    // 4Eh: bold brown (yellow) on red; F0h: black on light grey.
    EXPECT_NE(c.find("\x1b[1m\x1b[33m\x1b[41m SCREEN DEMO"), std::string::npos) << c;
    EXPECT_NE(c.find("\x1b[30m\x1b[47m"), std::string::npos) << c;
    EXPECT_EQ(c.find("107m"), std::string::npos) << c;
    t.keys("q");
    ASSERT_TRUE(t.wait_for("EXIT=0")) << t.screen();
    expect_restored(t);
}

TEST_F(TerminalRestore, CtrlF4ChangesTheMediumOfTheRequestedDrive) {
    machine_.add_drive('A', "a", "removable capacity=1474560 feed=manual");
    Tmux t;
    start(t, "keys");
    ASSERT_TRUE(t.wait_for("medium A:1")) << t.screen();
    t.keys("C-F4");
    ASSERT_TRUE(t.wait_for("medium A:2")) << t.screen();
    // Ctrl-F3 takes it back to the previous medium, never below the first.
    t.keys("C-F3");
    t.keys("C-F3");
    t.keys("q");
    ASSERT_TRUE(t.wait_for("EXIT=0")) << t.screen();
    // The medium keys are the platform's: the program never saw them.
    EXPECT_NE(t.screen().find("demo log: [medium A:1] [medium A:2] [medium A:1] [key 1071]"),
              std::string::npos)
        << t.screen();
}

TEST_F(TerminalRestore, FatalStyleExitGivesBackTheTerminal) {
    Tmux t;
    start(t, "fatal");
    t.keys("q");
    ASSERT_TRUE(t.wait_for("EXIT=3")) << t.screen();
    expect_restored(t);
}

TEST_F(TerminalRestore, SigtermGivesBackTheTerminal) {
    Tmux t;
    start(t, "keys");
    pid_t pid = demo_pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_TRUE(t.wait_for("EXIT=16")) << t.screen();
    expect_restored(t);
}

TEST_F(TerminalRestore, CtrlCGivesBackTheTerminal) {
    Tmux t;
    start(t, "keys");
    t.keys("C-c");
    ASSERT_TRUE(t.wait_for("EXIT=16")) << t.screen();
    expect_restored(t);
}

TEST_F(TerminalRestore, SmallTerminalGetsAClearMessageUntilEnlarged) {
    Tmux t;
    t.start(script("keys"), 60, 20);
    ASSERT_TRUE(t.wait_until([&] {
        return t.flat().find("needs a terminal of at least 80 columns and 25 rows; this one has 60 x 20.") !=
               std::string::npos;
    })) << t.screen();
    t.tmux("resize-window -t t -x 100 -y 30");
    ASSERT_TRUE(t.wait_for("Press keys")) << t.screen();
    EXPECT_EQ(t.screen().find("at least 80 columns"), std::string::npos) << t.screen();
    t.keys("q");
    ASSERT_TRUE(t.wait_for("EXIT=0")) << t.screen();
    expect_restored(t);
}

} // namespace
