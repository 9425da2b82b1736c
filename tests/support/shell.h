// Runs a host command for a test and keeps what it printed.
#pragma once

#include <cstdio>
#include <string>

#include <sys/wait.h>

namespace ksxtest {

// Runs `cmd` through the shell with its errors joined to its output, which
// goes to `out` when given. The exit code; -1 when it did not run or did not
// end normally.
inline int run_shell(const std::string& cmd, std::string* out = nullptr) {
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

} // namespace ksxtest
