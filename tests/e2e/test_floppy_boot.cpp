// A disk formatted by a backup boots on a PC: its bootstrap finds no system
// files and says so. The PC is QEMU without a display; the text screen is
// read from video memory through the monitor.
#include "tests/e2e/test_floppy_support.h"

#include <chrono>
#include <csignal>
#include <thread>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ftest;

namespace {

// The CP437 text of an 80x25 screen dump (every even byte).
std::string screen_text(const std::string& vga) {
    std::string t;
    for (size_t i = 0; i + 1 < vga.size(); i += 2) t += vga[i];
    return t;
}

TEST(FloppyBoot, FormattedDiskSaysItIsNoSystemDisk) {
    if (sh("command -v qemu-system-i386") != 0) GTEST_SKIP() << "qemu-system-i386 missing";
    Rig rig("1.44M", "feed=manual", 1, floppy::Kind::k1440, false);
    rig.files({{"A.TXT", text_bytes(30000)}});
    auto r = rig.save("A: /TF /M:4 /F");
    ASSERT_EQ(r.exit_code, 1) << r.out << r.err << tail(r.dump);
    fs::path img = rig.m.root() / "boot.img";
    fs::copy_file(rig.box / "DISK01.IMG", img);
    fs::path vga = rig.m.root() / "vga.bin";

    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::close(in[1]);
        int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        std::string drive = "file=" + img.string() + ",format=raw,if=floppy";
        ::execlp("qemu-system-i386", "qemu-system-i386", "-display", "none", "-drive", drive.c_str(), "-boot", "a",
                 "-monitor", "stdio", "-no-reboot", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    auto send = [&](const std::string& cmd) {
        std::string line = cmd + "\n";
        return ::write(in[1], line.data(), line.size()) == static_cast<ssize_t>(line.size());
    };
    std::string text;
    // The bootstrap needs well under a second; give it up to ten.
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        fs::remove(vga);
        if (!send("pmemsave 0xb8000 4000 \"" + vga.string() + "\"")) break;
        for (int w = 0; w < 20 && !(fs::exists(vga) && fs::file_size(vga) == 4000); ++w)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (fs::exists(vga) && fs::file_size(vga) == 4000) {
            text = screen_text(TempMachine::read_file(vga));
            if (text.find("Replace and press any key when ready") != std::string::npos) break;
        }
    }
    send("quit");
    ::close(in[1]);
    int status = 0;
    for (int w = 0; w < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++w)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);   // the qemu this test started
        ::waitpid(pid, &status, 0);
    }
    EXPECT_NE(text.find("Non-System disk or disk error"), std::string::npos) << text;
    EXPECT_NE(text.find("Replace and press any key when ready"), std::string::npos) << text;
}

} // namespace
