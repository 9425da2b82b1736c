// A private tmux server for tests that run a program in a real terminal.
// Only the server on this object's own socket is ever killed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

namespace ksxtest {

inline std::string run_capture(const std::string& cmd) {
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

inline bool have_tmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

inline std::string shell_quote(const std::string& s) {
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
    explicit Tmux(const std::string& prefix = "ksxtest") {
        static std::atomic<int> n{0};
        socket_ = "" + prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(n++);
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

} // namespace ksxtest
