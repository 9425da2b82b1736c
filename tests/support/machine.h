// Test fixtures: a temporary DOS machine (host directories and a drive map)
// and a runner for the real programs, headless.
#pragma once

#include <cstdint>
#include <sys/types.h>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace ksxtest {

namespace fs = std::filesystem;

// A temporary directory tree that is removed again when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
private:
    fs::path path_;
};

// A drive map in a temporary directory. Drive lines are added with the
// map's own syntax, for example map.add("C: c"), and written by write().
class TempMachine {
public:
    TempMachine();
    fs::path root() const { return dir_.path(); }
    // Adds a line to the drive map; relative host paths are relative to the
    // map file, which lives in root().
    void add(const std::string& line);
    // Replaces the line that begins with `prefix` (or adds `line`).
    void replace(const std::string& prefix, const std::string& line);
    // Creates root()/sub as a host directory and maps it as `letter`.
    fs::path add_drive(char letter, const std::string& sub, const std::string& options = "");
    fs::path map_file() const { return dir_.path() / "drives.map"; }
    void write() const;
    // Writes a host file (creating directories).
    static void write_file(const fs::path& p, const std::string& content);
    static std::string read_file(const fs::path& p);
private:
    TempDir dir_;
    std::vector<std::string> lines_;
};

// A machine with two hard disks, C: and D:, on the host directories c and d.
struct TwoDiskMachine {
    TempMachine m;
    fs::path c = m.add_drive('C', "c");
    fs::path d = m.add_drive('D', "d");
};

struct RunResult {
    int exit_code = -1;
    std::string out;     // standard output
    std::string err;     // standard error
    std::string dump;    // screen dump file's contents (if requested)
    bool timed_out = false;
};

struct RunOptions {
    std::map<std::string, std::string> env;  // KSX_KEYS, KSX_CLOCK, ...
    bool dump = true;                        // set KSX_SCREEN_DUMP to a temp file
    bool attrs = false;                      // KSX_SCREEN_ATTRS=1
    std::string cwd;                         // host working directory
    int timeout_s = 120;                     // a hung program is killed after this
};

// Runs a built program (kessave, kesload, keshand, kestrix) headless on the
// machine's drive map, with KSX_CONSOLE=headless and a fixed KSX_CLOCK
// unless the options set one.
RunResult run_program(const TempMachine& m, const std::string& program,
                      const std::vector<std::string>& args, const RunOptions& opt = {});

// Starts a program as run_program does, without waiting: standard output
// and error go to io_dir/out and io_dir/err, the screen dump (with
// opt.dump) to dump_path. Returns the process id, or -1.
pid_t spawn_program(const TempMachine& m, const std::string& program, const std::vector<std::string>& args,
                    const RunOptions& opt, const fs::path& io_dir, const fs::path& dump_path);

// Splits a screen dump into frames (each 25 text lines).
std::vector<std::string> dump_frames(const std::string& dump);

std::string bin_path(const std::string& program);

// Boots the DOS machine in this process on `m`'s drive map (KSX_DRIVES is
// set to it), with `program` as the program's name.
bool boot_in_process(const TempMachine& m, const std::string& program, std::string& error);

// Names a find over `pattern` (attribute 0) returns, in find order.
std::vector<std::string> dos_names(const std::string& pattern);

// `n` pseudo-random bytes, the same for the same seed.
std::string random_bytes(size_t n, unsigned seed);

// Text of n bytes from a few words, the same for the same seed: it
// compresses as text does.
std::string text_of(size_t n, unsigned seed = 0);

// Gives every file below `dir` one time, a month before the process
// started, so that trees made afresh in one test list alike.
void same_time_below(const fs::path& dir);

} // namespace ksxtest
