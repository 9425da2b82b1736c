// A break (SIGTERM, or SIGINT as Ctrl-C sends it) reaching a headless
// kessave that waits at a prompt ends the run with 16 "User requested exit",
// with the prompt still on the screen it leaves behind.
//
// The screen dump goes into a FIFO with the smallest pipe there is, and the
// test reads it slowly: once the prompt's text has come through, the rest of
// that frame no longer fits the pipe, so kessave sits in the frame's write
// at the prompt's first key look until the test reads on. The signal is sent
// exactly then; no timing is involved.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/machine.h"


using namespace ksxtest;

namespace {

// A job that stops at the Keep / Delete / Exit prompt of a target directory
// holding files; "q" is no answer there, "K" keeps the files and the backup
// ends with 1.
const char* const kJob = "D:\\T /TF /D\r\nC:\\X\\*.*\r\n";
const char* const kKeys = "q,K";
const char* const kPromptText = "Disk currently contains files";

void prepare(TempMachine& m) {
    fs::path c = m.add_drive('C', "c");
    fs::path d = m.add_drive('D', "d");
    TempMachine::write_file(c / "X" / "ONE.TXT", "one");
    TempMachine::write_file(d / "T" / "OLD.TXT", "old");
    TempMachine::write_file(m.root() / "JOB.KSX", kJob);
}

struct Spawned {
    pid_t pid = -1;
    fs::path err;
};

Spawned spawn_kessave(const TempMachine& m, const fs::path& dump, const fs::path& io) {
    RunOptions opt;
    opt.attrs = true;   // makes each frame larger than the pipe
    opt.env["KSX_KEYS"] = kKeys;
    Spawned s;
    s.err = io / "err";
    s.pid = spawn_program(m, "kessave", {"JOB.KSX"}, opt, io, dump);
    return s;
}

// Reads what is there (in small pieces); false when nothing could be read
// because no writer has the FIFO open at the moment.
bool read_some(int fd, std::string& into) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0)
        return true;
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
        into.append(buf, static_cast<size_t>(n));
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    ::usleep(5000);   // no writer between two frames
    return false;
}

class BreakAtPrompt : public ::testing::TestWithParam<int> {};

TEST_P(BreakAtPrompt, EndsWith16AndLeavesThePromptOnTheExitFrame) {
    TempMachine m;
    prepare(m);
    TempDir io;

    // Without a break the same keys keep the files and finish the backup.
    RunOptions plain;
    plain.env["KSX_KEYS"] = kKeys;
    RunResult r = run_program(m, "kessave", {"JOB.KSX"}, plain);
    ASSERT_EQ(r.exit_code, 1) << r.out << r.err.substr(0, 2000);
    ASSERT_NE(r.dump.find(kPromptText), std::string::npos);
    fs::remove_all(m.root() / "d" / "T");
    TempMachine::write_file(m.root() / "d" / "T" / "OLD.TXT", "old");

    fs::path fifo = io.path() / "dump";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // The frame has more than 5000 bytes after the prompt's text.
    int size = ::fcntl(fd, F_SETPIPE_SZ, 4096);
    if (size < 0 || size > 4096) {
        ::close(fd);
        GTEST_SKIP() << "pipes here hold more than 4096 bytes";
    }

    Spawned k = spawn_kessave(m, fifo, io.path());
    ASSERT_GT(k.pid, 0);
    // Whatever fails below, the child we started does not outlive the test.
    struct Reap {
        pid_t pid;
        int fd;
        bool done = false;
        ~Reap() {
            if (!done) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
            ::close(fd);
        }
    } reap{k.pid, fd};
    std::string dump;
    int status = 0;
    while (dump.find(kPromptText) == std::string::npos) {
        read_some(fd, dump);
        if (::waitpid(k.pid, &status, WNOHANG) == k.pid) {
            reap.done = true;
            FAIL() << "kessave ended before its prompt: " << dump;
        }
    }
    ASSERT_EQ(::kill(k.pid, GetParam()), 0);
    while (!reap.done) {
        read_some(fd, dump);
        reap.done = ::waitpid(k.pid, &status, WNOHANG) == k.pid;
    }
    while (read_some(fd, dump)) {
    }

    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 16);
    EXPECT_EQ(TempMachine::read_file(k.err), "\n User requested exit\n");
    // The exit frame shows the screen the program left: the prompt is up.
    std::vector<std::string> frames = dump_frames(dump);
    ASSERT_GE(frames.size(), 2u) << dump;
    EXPECT_NE(frames.back().find(kPromptText), std::string::npos) << frames.back();
    EXPECT_NE(frames.back().find("Message Center"), std::string::npos);
}

// The key script's Ctrl-Break breaks as the key does on a PC.
TEST(BreakKey, CtrlBreakAtThePromptEndsWith16) {
    TempMachine m;
    prepare(m);
    RunOptions o;
    o.env["KSX_KEYS"] = "q,Ctrl-Break,K";
    RunResult r = run_program(m, "kessave", {"JOB.KSX"}, o);
    EXPECT_EQ(r.exit_code, 16) << r.out << r.err.substr(0, 2000);
    EXPECT_EQ(r.err, "\n User requested exit\n");
    std::vector<std::string> frames = dump_frames(r.dump);
    ASSERT_FALSE(frames.empty());
    EXPECT_NE(frames.back().find(kPromptText), std::string::npos) << frames.back();
}

INSTANTIATE_TEST_SUITE_P(Signals, BreakAtPrompt, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return std::string(i.param == SIGTERM ? "Sigterm" : "CtrlC");
                         });

} // namespace
