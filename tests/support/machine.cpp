/*
 * Builds throwaway DOS machines for tests and runs programs on them. A TempDir owns a fresh host
 * directory and removes it recursively when destroyed. TempMachine keeps the drive-map lines in
 * memory and rewrites drives.map in its root after each add or replace, so the file matches the
 * lines. run_program calls spawn_program, which rebuilds the environment so KSX_DRIVES points at
 * that map, sends output into a second TempDir, and then polls for the child's exit against a
 * deadline. The other helpers boot in-process, list DOS finds, split screen dumps and make
 * repeatable test data.
 */
#include "tests/support/machine.h"

#include "platform/dos.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>
#include <spawn.h>

extern char** environ;

namespace ksxtest {

TempDir::TempDir() {
    // mkdtemp fills in the trailing XXXXXX in place, so after success tmpl holds the created
    // directory's path.
    std::string tmpl = (fs::temp_directory_path() / "ksxtest-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // Every call takes ec, so failures are ignored and the destructor never throws.
    std::error_code ec;
    // Read-only files and directories must not stop the clean-up.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

TempMachine::TempMachine() = default;

void TempMachine::add(const std::string& line) {
    lines_.push_back(line);
    write();
}

// For example add_drive('C', "c") creates root()/c and appends the map line "C: c"; any options
// follow after one space.
fs::path TempMachine::add_drive(char letter, const std::string& sub, const std::string& options) {
    fs::path p = dir_.path() / sub;
    fs::create_directories(p);
    std::string line = std::string(1, letter) + ": " + sub;
    if (!options.empty())
        line += " " + options;
    add(line);
    return p;
}

// rfind(prefix, 0) == 0 tests for prefix at position 0; only the first matching line is replaced,
// and with no match the line is added.
void TempMachine::replace(const std::string& prefix, const std::string& line) {
    for (auto& l : lines_) {
        if (l.rfind(prefix, 0) == 0) {
            l = line;
            write();
            return;
        }
    }
    add(line);
}

void TempMachine::write() const {
    // Truncating rewrites the whole map from lines_, so removed or replaced lines do not linger.
    std::ofstream f(map_file(), std::ios::trunc);
    for (const auto& l : lines_)
        f << l << "\n";
}

void TempMachine::write_file(const fs::path& p, const std::string& content) {
    if (p.has_parent_path())
        fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string TempMachine::read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string bin_path(const std::string& program) {
    return std::string(KSX_BIN_DIR) + "/" + program;
}

pid_t spawn_program(const TempMachine& m, const std::string& program, const std::vector<std::string>& args,
                    const RunOptions& opt, const fs::path& io_dir, const fs::path& dump_path) {
    // The parent's environment goes into an ordered map so later assignments override it; entries
    // without '=' are skipped.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos)
            env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // Drops inherited settings that would change a program's behaviour, so a run depends only on
    // opt.
    for (const char* k : {"KSX_KEYS", "KSX_LOG", "KSX_SCREEN_DUMP", "KSX_SCREEN_ATTRS", "KSX_MEMORY", "KSX_VIDEO"})
        env.erase(k);
    env["KSX_DRIVES"] = m.map_file().string();
    env["KSX_CONSOLE"] = "headless";
    env["KSX_CLOCK"] = "2026-03-14T10:20:30";
    env["TZ"] = "UTC";
    if (opt.dump)
        env["KSX_SCREEN_DUMP"] = dump_path.string();
    if (opt.attrs)
        env["KSX_SCREEN_ATTRS"] = "1";
    // Applied last, so opt.env can override the fixed KSX_CLOCK, TZ or console.
    for (const auto& [k, v] : opt.env)
        env[k] = v;

    std::vector<std::string> env_s;
    for (const auto& [k, v] : env)
        env_s.push_back(k + "=" + v);
    // envp and argv point into env_s and argv_s, which must stay alive until posix_spawn returns.
    std::vector<char*> envp;
    for (auto& s : env_s)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string exe = bin_path(program);
    std::vector<std::string> argv_s{exe};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_s)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    int out_fd = ::open((io_dir / "out").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    int err_fd = ::open((io_dir / "err").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    int in_fd = ::open("/dev/null", O_RDONLY);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
    // An empty opt.cwd starts the child in the machine's root.
    std::string cwd = opt.cwd.empty() ? m.root().string() : opt.cwd;
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid = -1;
    // posix_spawn returns an error number rather than setting errno; any nonzero result is
    // reported as pid -1.
    if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    // The child holds its own dup2 copies, so the parent closes its descriptors once the spawn is
    // done.
    posix_spawn_file_actions_destroy(&fa);
    ::close(out_fd);
    ::close(err_fd);
    ::close(in_fd);
    return pid;
}

RunResult run_program(const TempMachine& m, const std::string& program,
                      const std::vector<std::string>& args, const RunOptions& opt) {
    RunResult r;
    TempDir io;
    fs::path dump_p = io.path() / "dump";
    pid_t pid = spawn_program(m, program, args, opt, io.path(), dump_p);
    int rc = pid > 0 ? 0 : -1;
    if (rc == 0) {
        int status = 0;
        // Polled so that a hung program cannot hang the suite with it.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opt.timeout_s);
        // With WNOHANG, waitpid returns 0 while the child still runs; each poll sleeps 2 ms.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                // The blocking waitpid reaps the killed child and fills status.
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                r.timed_out = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // A signal death maps to 128 plus the signal, e.g. SIGKILL (9) gives 137; if the spawn
        // failed, exit_code stays -1.
        if (WIFEXITED(status))
            r.exit_code = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            r.exit_code = 128 + WTERMSIG(status);
    }
    // Output is read before io goes out of scope and its directory is removed.
    r.out = TempMachine::read_file(io.path() / "out");
    r.err = TempMachine::read_file(io.path() / "err");
    if (opt.dump && fs::exists(dump_p))
        r.dump = TempMachine::read_file(dump_p);
    return r;
}

std::vector<std::string> dump_frames(const std::string& dump) {
    std::vector<std::string> frames;
    std::istringstream in(dump);
    std::string line, cur;
    while (std::getline(in, line)) {
        // Each marker closes the lines gathered before it, so text before the first marker becomes
        // the first frame and lines after the last marker are not returned.
        if (line.rfind("--- frame ", 0) == 0) {
            frames.push_back(cur);
            cur.clear();
        } else {
            cur += line + "\n";
        }
    }
    return frames;
}

bool boot_in_process(const TempMachine& m, const std::string& program, std::string& error) {
    // The overwrite changes this whole process's environment and stays for later calls.
    setenv("KSX_DRIVES", m.map_file().c_str(), 1);
    std::string name = program;
    char* argv[] = {name.data(), nullptr};
    return dos::boot(1, argv, error);
}

std::vector<std::string> dos_names(const std::string& pattern) {
    std::vector<std::string> v;
    dos::FindData fd;
    // The loop stops at the first non-ok result; find_close runs whether or not anything was
    // found.
    for (dos::Err e = dos::find_first(pattern, 0, fd); e == dos::ok; e = dos::find_next(fd))
        v.emplace_back(fd.name);
    dos::find_close(fd);
    return v;
}

std::string text_of(size_t n, unsigned seed) {
    static const char* words[] = {"alpha ", "beta ", "gamma ", "delta ", "backup ", "restore ", "floppy ", "index\r\n"};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n)
        s += words[rng() % 8];
    // The last word is cut, so the result is exactly n bytes; n of 0 gives an empty string.
    s.resize(n);
    return s;
}

void same_time_below(const fs::path& dir) {
    // Static, so it is computed once and every call in the process sets the same time.
    static const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    for (const auto& f : fs::recursive_directory_iterator(dir))
        fs::last_write_time(f.path(), when);
}

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(g() & 0xFF);
    return s;
}

} // namespace ksxtest
