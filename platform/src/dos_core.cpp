// Boot, the drive map, hooks (critical error, break, divide, exit), drives
// and removable media.
#include "dos_machine.h"
#include "platform/cli.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace dos::detail {

// dos_floppy.cpp: "floppy TYPE BOXDIR [options]".
std::unique_ptr<Drive> make_floppy_drive(const std::vector<std::string>& words,
                                         const std::function<std::string(const std::string&)>& host_of,
                                         std::string& error);

// The booted machine. It is null before boot and after shutdown, and the dos functions test it
// before use.
std::unique_ptr<Machine> M;
// The verify flag is cleared at both boot and shutdown.
bool verify_flag = false;

namespace {

CriticalHandler g_critical;
// The program's hooks. shutdown clears them all.
std::function<void()> g_break;
std::function<void()> g_divide;
std::vector<std::function<void()>> g_exit_handlers;
// This is set only by the signal handler or raise_break, and read and cleared by check_break.
volatile std::sig_atomic_t g_pending_break = 0;
bool g_signals_installed = false;
bool g_atexit_installed = false;

// The signal only records itself; the break is acted on later, when check_break runs.
void on_break_signal(int sig) { g_pending_break = sig; }

// The divide handler runs first. If it returns, the program exits with 128 plus SIGFPE.
void on_fpe(int) {
    if (g_divide)
        g_divide();
    // The handler must not return; without one the program ends here.
    dos::exit(128 + SIGFPE);
}

// The handlers are installed once per process. SIGINT and SIGTERM both record a break. SA_NODEFER
// keeps SIGFPE unblocked while its handler runs, so a handler that never returns does not leave
// later faults blocked.
void install_signals() {
    if (g_signals_installed)
        return;
    struct sigaction sa{};
    sa.sa_handler = on_break_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    struct sigaction fp{};
    fp.sa_handler = on_fpe;
    sigemptyset(&fp.sa_mask);
    fp.sa_flags = SA_NODEFER;
    sigaction(SIGFPE, &fp, nullptr);
    g_signals_installed = true;
}

void run_exit_handlers() {
    // Each handler runs once: it is taken off the list before it runs, so a
    // handler that exits again only runs the ones still left.
    while (!g_exit_handlers.empty()) {
        // Handlers are taken from the back, so the last one added runs first.
        auto fn = std::move(g_exit_handlers.back());
        g_exit_handlers.pop_back();
        if (fn)
            fn();
    }
}

// Carriage returns are trimmed too, so map files with CRLF line ends read the same.
std::string trim(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
    return std::string(s.substr(a, b - a));
}

// Splits a map line into words; "double quotes" keep blanks in a host path.
bool split_words(std::string_view line, std::vector<std::string>& out) {
    // A quoted word may be empty. An opening quote with no closing quote makes the whole line
    // fail.
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string w;
        if (line[i] == '"') {
            size_t e = line.find('"', i + 1);
            if (e == std::string_view::npos)
                return false;
            w = std::string(line.substr(i + 1, e - i - 1));
            i = e + 1;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') w += line[i++];
        }
        out.push_back(w);
    }
    return true;
}

// Only a letter followed by a colon is accepted, in either case: "c:" gives 2, and anything else
// gives -1.
int letter_of(std::string_view w) {
    if (w.size() != 2 || w[1] != ':') return -1;
    char c = w[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c < 'A' || c > 'Z') return -1;
    return c - 'A';
}

// The backing of one drive map line. `words` follow the drive letter (the
// first is the host directory or a kind of drive); `host_of` makes a host
// path of the map absolute. A new kind of drive is chosen here.
std::unique_ptr<Drive> make_drive(const std::vector<std::string>& words,
                                  const std::function<std::string(const std::string&)>& host_of, std::string& error) {
    // A first word of "floppy" selects the floppy drive. Otherwise that word is the host directory
    // and the remaining words are passed on as its options.
    if (words[0] == "floppy") return make_floppy_drive(words, host_of, error);
    return make_host_drive(host_of(words[0]), {words.begin() + 1, words.end()}, error);
}

// The map is read line by line: program lines set m.program, drive lines create one Physical each,
// and alias lines are kept aside until every drive line is read.
bool load_map(Machine& m, const std::string& file, std::string& error) {
    std::ifstream in(file);
    if (!in) {
        error = fmt::format("{}: cannot read the drive map", file);
        return false;
    }
    {
        auto slash = file.rfind('/');
        // "/x/drives.map" gives "/x", "/drives.map" gives "/", and a bare file name gives ".".
        m.map_dir = slash == std::string::npos ? std::string(".") : file.substr(0, slash == 0 ? 1 : slash);
    }
    std::function<std::string(const std::string&)> host_of = [&](const std::string& p) {
        // Relative host paths are taken from the map's own directory, not the working directory.
        return p.empty() || p[0] == '/' ? p : m.map_dir + "/" + p;
    };
    std::string line;
    int n = 0;
    // Aliases are resolved after the loop, so an alias may name a drive that is mapped further
    // down.
    std::vector<std::pair<int, std::pair<int, int>>> aliases;  // line, (letter, target)
    bool any = false;
    while (std::getline(in, line)) {
        ++n;
        auto hash = line.find('#');
        // A '#' anywhere, even inside quotes, starts a comment.
        if (hash != std::string::npos) line.resize(hash);
        line = trim(line);
        if (line.empty()) continue;
        std::vector<std::string> w;
        auto bad = [&](const std::string& why) {
            error = fmt::format("{}:{}: {}", file, n, why);
            return false;
        };
        if (!split_words(line, w))
            return bad("unclosed quote");
        if (w[0] == "program") {
            if (w.size() != 2)
                return bad("expected: program X:\\DIR");
            std::string p = w[1];
            for (auto& c : p) if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            // The path is uppercased and must begin with a letter, a colon and a backslash.
            // Trailing backslashes are removed, but a bare root such as "C:\" keeps its own.
            if (letter_of(p.substr(0, std::min<size_t>(2, p.size()))) < 0 || p.size() < 3 || p[2] != '\\')
                return bad("the program directory must be a full DOS path such as C:\\KESTRIX");
            while (p.size() > 3 && p.back() == '\\') p.pop_back();
            m.program = p;
            continue;
        }
        int L = letter_of(w[0]);
        if (L < 0)
            return bad(fmt::format("unknown line \"{}\" (expected a drive letter such as C:, or program)", w[0]));
        // A letter counts as taken whether an earlier drive line or an earlier alias claimed it.
        if (m.letters[static_cast<size_t>(L)].phys >= 0 ||
            std::any_of(aliases.begin(), aliases.end(), [&](auto& a) { return a.second.first == L; }))
            return bad(fmt::format("drive {}: is mapped twice", static_cast<char>('A' + L)));
        if (w.size() < 2)
            return bad("missing host directory");
        if (w[1] == "alias") {
            // The target may be written "D" or "D:".
            if (w.size() != 3 || letter_of(w[2] + (w[2].size() == 1 ? ":" : "")) < 0)
                return bad("expected: X: alias Y");
            aliases.push_back({n, {L, letter_of(w[2] + (w[2].size() == 1 ? ":" : ""))}});
            any = true;
            continue;
        }
        std::string why;
        std::unique_ptr<Drive> d = make_drive({w.begin() + 1, w.end()}, host_of, why);
        if (!d)
            return bad(why);
        Physical p;
        p.drive = std::move(d);
        // A Physical's index in m.phys is stored in its drive and in the letter, and that letter
        // starts as the active one.
        p.drive->phys = static_cast<int>(m.phys.size());
        p.letters.push_back(L);
        p.active_letter = L;
        m.letters[static_cast<size_t>(L)].phys = static_cast<int>(m.phys.size());
        m.phys.push_back(std::move(p));
        any = true;
    }
    for (auto& [ln, a] : aliases) {
        auto [L, T] = a;
        // Letters are filled in as this loop goes, so a target that is itself an alias resolves
        // only if its own alias line came earlier.
        int ph = m.letters[static_cast<size_t>(T)].phys;
        if (ph < 0) {
            error = fmt::format("{}:{}: alias of drive {}:, which is not mapped to a host directory", file, ln,
                                static_cast<char>('A' + T));
            return false;
        }
        m.letters[static_cast<size_t>(L)].phys = ph;
        m.phys[static_cast<size_t>(ph)].letters.push_back(L);
    }
    // A map holding only a program line, or nothing at all, is refused.
    if (!any) {
        error = fmt::format("{}: no drives are mapped", file);
        return false;
    }
    return true;
}

// The working directory is resolved through symlinks and then matched against every mapped drive.
void set_start_dir(Machine& m) {
    // The mapped drive holding the working directory, else C:\.
    char buf[PATH_MAX];
    std::string cwd = getcwd(buf, sizeof buf) ? buf : "";
    char rb[PATH_MAX];
    if (!cwd.empty() && realpath(cwd.c_str(), rb)) cwd = rb;
    int best = -1;
    size_t best_len = 0;
    std::string best_dir;
    for (int L = 0; L < 26 && !cwd.empty(); ++L) {
        const Letter& l = m.letters[static_cast<size_t>(L)];
        if (l.phys < 0) continue;
        auto place = m.phys[static_cast<size_t>(l.phys)].drive->place_of_host_dir(cwd);
        // The match with the greatest root_length wins, so a drive mapped deeper inside another
        // one takes precedence. On a tie, the lower letter is kept.
        if (place && (best < 0 || place->root_length > best_len)) {
            best = L;
            best_len = place->root_length;
            best_dir = place->dos_dir;
        }
    }
    if (best >= 0) {
        m.current = best;
        m.letters[static_cast<size_t>(best)].cwd = best_dir;
        return;
    }
    // The fallback is C: if it is mapped, otherwise the lowest mapped letter; with no match at
    // all, current is left unchanged.
    if (m.letters[2].phys >= 0) {
        m.current = 2;
        return;
    }
    for (int L = 0; L < 26; ++L)
        if (m.letters[static_cast<size_t>(L)].phys >= 0) {
            m.current = L;
            return;
        }
}

// For example, "A:not_ready:2:1" lets the first matching operation on A through, then fails the
// next two. A count that is not a number reads as 0, and such a rule never fires; a negative count
// is never used up.
bool parse_faults(Machine& m, const char* s, std::string& error) {
    // D:kind[:count[:skip]] separated by commas.
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, ',')) {
        item = trim(item);
        if (item.empty()) continue;
        std::vector<std::string> f;
        std::stringstream is(item);
        std::string part;
        while (std::getline(is, part, ':')) f.push_back(part);
        // Splitting on ':' means "A" is the first field; a longer first field is refused.
        if (f.size() < 2 || f[0].size() != 1) {
            error = fmt::format("KSX_FAULTS: bad entry \"{}\"", item);
            return false;
        }
        int L = letter_of(f[0] + ":");
        FaultRule r;
        if (L < 0 || m.letters[static_cast<size_t>(L)].phys < 0) {
            error = fmt::format("KSX_FAULTS: drive {} is not mapped", f[0]);
            return false;
        }
        // Rules are kept per physical drive, so every alias of the drive shares them.
        r.phys = m.letters[static_cast<size_t>(L)].phys;
        if (f[1] == "not_ready") r.kind = Fault::not_ready;
        else if (f[1] == "write_protected") r.kind = Fault::write_protected;
        else if (f[1] == "general_failure") r.kind = Fault::general_failure;
        else if (f[1] == "verify") r.kind = Fault::verify_mismatch;
        else if (f[1] == "lost") r.kind = Fault::lost_write;
        else {
            error = fmt::format("KSX_FAULTS: unknown fault \"{}\"", f[1]);
            return false;
        }
        r.count = f.size() > 2 ? std::atoi(f[2].c_str()) : 1;
        r.skip = f.size() > 3 ? std::atoi(f[3].c_str()) : 0;
        m.faults.push_back(r);
    }
    return true;
}

} // namespace

Err drive_ready(int drive) {
    if (drive < 0 || drive >= 26 || M->letters[static_cast<size_t>(drive)].phys < 0)
        return invalid_drive;
    // A medium number of zero or less means no medium is inserted.
    if (drive_of(drive).medium() <= 0)
        return not_ready;
    return ok;
}

// Rules are checked in list order. A matching rule that still has skips left uses one up and lets
// later rules be tried. The first matching rule with no skips left fires, and its count drops by
// one.
Err inject(int phys, bool write_op, bool verify) {
    for (auto& r : M->faults) {
        if (r.phys != phys || r.count == 0) continue;
        // A verify pass matches only verify rules. Other passes match not_ready and
        // general_failure, plus write_protected on writes.
        bool applies = verify ? r.kind == Fault::verify_mismatch
                              : (r.kind == Fault::not_ready || r.kind == Fault::general_failure ||
                                 (r.kind == Fault::write_protected && write_op));
        if (!applies) continue;
        if (r.skip > 0) {
            --r.skip;
            continue;
        }
        if (r.count > 0) --r.count;
        switch (r.kind) {
        case Fault::not_ready: return not_ready;
        case Fault::write_protected: return write_protected;
        case Fault::general_failure: return general_failure;
        // A failed verify is reported to the program as a write fault.
        case Fault::verify_mismatch: return write_fault;
        case Fault::lost_write: break;
        }
    }
    return ok;
}

// The same count and skip rules as inject, but for a single named kind that the caller tests at
// its own point.
bool fault_due(int phys, Fault kind) {
    for (auto& r : M->faults) {
        if (r.phys != phys || r.count == 0 || r.kind != kind) continue;
        if (r.skip > 0) {
            --r.skip;
            continue;
        }
        if (r.count > 0) --r.count;
        return true;
    }
    return false;
}

namespace {
// These are the DOS critical-error codes. A result of -1 means the error is not offered to the
// critical handler.
int critical_code(Err e) {
    switch (e) {
    case write_protected: return 0;
    case not_ready: return 2;
    case crc_error: return 4;
    case seek_error: return 6;
    case sector_not_found: return 8;
    case write_fault: return 10;
    case read_fault: return 11;
    case general_failure: return 12;
    default: return -1;
    }
}
} // namespace

// Every disk operation first services a pending break, then any injected fault on the physical
// drive behind the letter.
Err pre_op(int drive, bool write_op) {
    dos::check_break();
    int ph = (drive >= 0 && drive < 26) ? M->letters[static_cast<size_t>(drive)].phys : -1;
    if (ph >= 0 && !M->faults.empty())
        return inject(ph, write_op);
    return ok;
}

bool critical_retry(int drive, bool write_op, Err e) {
    int code = critical_code(e);
    if (code < 0 || !g_critical)
        return false;
    // The low byte is the drive and bit 8 marks a write. For example, drive B: on a write gives
    // 0x0101.
    uint16_t ax = static_cast<uint16_t>((drive & 0xFF) | (write_op ? 0x100 : 0));
    return g_critical(code, ax) == CriticalAnswer::retry;
}

} // namespace dos::detail

namespace dos {

using namespace detail;

const char* error_text(Err e) {
    switch (e) {
    case ok: return "No error";
    case invalid_function: return "Invalid function";
    case file_not_found: return "File not found";
    case path_not_found: return "Path not found";
    case too_many_open_files: return "Too many open files";
    case access_denied: return "Access denied";
    case invalid_handle: return "Invalid handle";
    case insufficient_memory: return "Insufficient memory";
    case invalid_access: return "Invalid access code";
    case invalid_drive: return "Invalid drive";
    case remove_current_dir: return "Attempt to remove current directory";
    case not_same_device: return "Not same device";
    case no_more_files: return "No more files";
    case write_protected: return "Write-protected";
    case not_ready: return "Not ready";
    case crc_error: return "CRC error";
    case seek_error: return "Seek error";
    case sector_not_found: return "Sector not found";
    case write_fault: return "Write fault";
    case read_fault: return "Read fault";
    case general_failure: return "General failure";
    case sharing_violation: return "Sharing violation";
    case lock_violation: return "Lock violation";
    case file_exists: return "File exists";
    }
    return "Unknown error";
}

// Any previous machine is shut down first. The map is loaded before parse_faults because fault
// rules refer to mapped letters. If any check fails, the function returns false with M null.
bool boot(int argc, char** argv, std::string& error) {
    if (M)
        shutdown();
    auto m = std::make_unique<Machine>();
    std::string file = cli::drive_map_path();
    if (!load_map(*m, file, error))
        return false;
    // Without TZ the C library checks /etc/localtime again at every mktime
    // (a stat per file stamped); naming the same zone file keeps it read.
    if (!std::getenv("TZ"))
        setenv("TZ", ":/etc/localtime", 0);
    const char* clock = std::getenv("KSX_CLOCK");
    if (clock && *clock) {
        if (!parse_clock(clock, error))
            return false;
    } else {
        reset_clock();
    }
    // Room for the largest file list a set can hold (65534 entries) and
    // the engines' other blocks.
    size_t arena = 4096 * 1024;
    if (const char* mem = std::getenv("KSX_MEMORY"); mem && *mem) {
        char* end = nullptr;
        long kb = std::strtol(mem, &end, 10);
        // strtol must consume the whole string, and the value must be between 16 and 16384 KB.
        if (end == mem || *end || kb < 16 || kb > 16384) {
            error = fmt::format("KSX_MEMORY={}: give the far memory in KB, 16 to 16384", mem);
            return false;
        }
        arena = static_cast<size_t>(kb) * 1024;
    }
    if (const char* x = std::getenv("KSX_XATTR"); x && *x) {
        std::string_view v = x;
        if (v != "on" && v != "off") {
            error = fmt::format("KSX_XATTR={}: give on or off", x);
            return false;
        }
        m->xattrs = v == "on";
    }
    if (const char* f = std::getenv("KSX_FAULTS"); f && *f)
        if (!parse_faults(*m, f, error))
            return false;
    int highest = 0;
    for (int L = 0; L < 26; ++L)
        if (m->letters[static_cast<size_t>(L)].phys >= 0)
            highest = L;
    // At least five letters, A to E, are always reported. For example, if H: is the highest mapped
    // letter, last_drive is 8.
    m->last_drive = std::max(5, highest + 1);
    // Program files get handle 5 and up; shutdown's close loop starts at 5 for the same reason.
    m->files.resize(5);  // 0-4 are the standard handles
    for (int i = 1; i < argc; ++i) {
        // Each argument is preceded by one space, so "a b" becomes " a b".
        m->tail += ' ';
        m->tail += argv[i];
    }
    if (!arena_init(arena)) {
        error = "cannot allocate the far memory arena";
        return false;
    }
    // M is set only after every check and the arena have succeeded, and the drives are attached
    // only after that.
    M = std::move(m);
    for (auto& p : M->phys)
        p.drive->attach();
    set_start_dir(*M);
    verify_flag = false;
    install_signals();
    if (!g_atexit_installed) {
        // Registered once per process, so exit handlers also run when main returns normally.
        std::atexit(run_exit_handlers);
        g_atexit_installed = true;
    }
    return true;
}

void shutdown() {
    if (!M)
        return;
    // The machine goes: files still open are closed without asking a
    // critical-error handler (a program's handler may be gone already).
    g_critical = nullptr;
    // Only program handles are closed here. The standard handles 0 to 4 are left alone.
    for (size_t h = 5; h < M->files.size(); ++h)
        if (M->files[h].used)
            dos::close(static_cast<Handle>(h));
    M.reset();
    arena_release();
    g_critical = nullptr;
    g_break = nullptr;
    g_divide = nullptr;
    g_exit_handlers.clear();
    g_pending_break = 0;
    verify_flag = false;
}

bool booted() { return M != nullptr; }

const std::string& command_tail() {
    static const std::string empty;
    return M ? M->tail : empty;
}

void exit(int code) {
    run_exit_handlers();
    std::fflush(nullptr);
    // _Exit skips the atexit list and static destructors, since the handlers have already run and
    // stdio has been flushed.
    std::_Exit(code);
}

void add_exit_handler(std::function<void()> fn) { g_exit_handlers.push_back(std::move(fn)); }

void set_critical_handler(CriticalHandler h) { g_critical = std::move(h); }
void set_break_handler(std::function<void()> h) { g_break = std::move(h); }
void set_divide_handler(std::function<void()> h) { g_divide = std::move(h); }

void raise_break() { g_pending_break = SIGINT; }

// The flag is cleared before the handler runs, so the handler does not see its own break again.
// With no handler, the program exits with 128 plus the signal, for example 130 for SIGINT.
void check_break() {
    int sig = g_pending_break;
    if (!sig)
        return;
    g_pending_break = 0;
    if (g_break) {
        g_break();
        return;
    }
    dos::exit(128 + sig);
}

Version version() { return {6, 22}; }

std::string get_env(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    return v ? v : "";
}

std::string program_dir() {
    if (!M)
        return "C:\\KESTRIX";
    if (!M->program_made) {
        // Make each level that is missing.
        const std::string& p = M->program;
        // Each prefix ending at a backslash, and the full path, is created if missing: "C:\A\B"
        // creates "C:\A" and then "C:\A\B".
        for (size_t i = 3; i <= p.size(); ++i) {
            if (i == p.size() || p[i] == '\\') {
                uint8_t a = 0;
                std::string sub = p.substr(0, i);
                if (get_attr(sub, a) != ok)
                    make_dir(sub);
            }
        }
        uint8_t a = 0;
        // program_made stays false unless the final path exists as a directory, so the next call
        // tries again.
        M->program_made = get_attr(p, a) == ok && (a & ATTR_DIRECTORY);
    }
    return M->program;
}

int max_drive_count() { return M ? M->last_drive : 5; }

bool drive_valid(int drive) {
    return M && drive >= 0 && drive < 26 && M->letters[static_cast<size_t>(drive)].phys >= 0;
}

bool drive_removable(int drive) { return drive_valid(drive) && drive_of(drive).removable(); }

bool drive_is_floppy(int drive) { return drive_valid(drive) && drive_of(drive).floppy(); }

bool drive_readonly(int drive) { return drive_valid(drive) && drive_of(drive).readonly(); }

int current_drive() { return M ? M->current : 2; }

void set_current_drive(int drive) {
    // An unmapped drive, or one at or beyond last_drive, is ignored without an error.
    if (drive_valid(drive) && drive < M->last_drive)
        M->current = drive;
}

Err get_current_dir(int drive, std::string& dir) {
    if (!drive_valid(drive))
        return invalid_drive;
    dir = M->letters[static_cast<size_t>(drive)].cwd;
    return ok;
}

Err disk_free(int drive, DiskFree& out) {
    if (!M) return invalid_drive;
    // The readiness check and the query run inside guarded as a read, with write_op false.
    return guarded(drive, false, [&]() -> Err {
        if (Err e = drive_ready(drive); e != ok) return e;
        return drive_of(drive).disk_free(out);
    });
}

Err drive_data(int drive, DriveData& out) {
    if (!drive_valid(drive)) return invalid_drive;
    DiskFree f;
    Err e = disk_free(drive, f);
    if (e != ok) return e;
    // sectors_per_cluster is narrowed to 8 bits.
    out.sectors_per_cluster = static_cast<uint8_t>(f.sectors_per_cluster);
    out.bytes_per_sector = f.bytes_per_sector;
    out.total_clusters = f.total_clusters;
    out.media_descriptor = drive_of(drive).media_descriptor();
    return ok;
}

void disk_reset() {
    if (!M) return;
    for (auto& p : M->phys) p.drive->reset();
}

Err get_logical_drive_map(int drive, uint8_t& active) {
    if (!drive_valid(drive)) return invalid_drive;
    const Physical& p = phys_of(drive);
    // The result is 0 when only one letter maps this physical drive. Otherwise it is the active
    // letter counted from 1, so A: gives 1.
    active = p.letters.size() < 2 ? 0 : static_cast<uint8_t>(p.active_letter + 1);
    return ok;
}

Err set_logical_drive_map(int drive) {
    if (!drive_valid(drive)) return invalid_drive;
    phys_of(drive).active_letter = drive;
    return ok;
}

bool get_verify() { return verify_flag; }
void set_verify(bool on) { verify_flag = on; }

// ---------------------------------------------------------------------------
// Media

bool request_medium(int drive, int disk_number, MediumPurpose purpose, std::string_view set_name,
                    std::string_view dir) {
    if (!M) return false;
    // The drive is recorded even when the request then fails.
    M->last_requested = drive;
    if (!drive_removable(drive)) return false;
    MediumRequest req;
    req.disk_number = disk_number;
    req.purpose = purpose;
    // Set names are cut to 8 characters.
    req.set_name = std::string(set_name.substr(0, 8));
    // The directory from the medium's root, whatever the current one.
    if (dir.size() >= 2 && dir[1] == ':') dir.remove_prefix(2);
    // Each component is walked from the root, with "." dropped and ".." removing one level. For
    // example, "A:\GAME\..\DATA" leaves just the canonical form of DATA.
    for (size_t s = 0; s < dir.size();) {
        size_t e = std::min(dir.find('\\', s), dir.size());
        std::string c;
        std::string_view part = dir.substr(s, e - s);
        if (!part.empty() && part != ".") {
            if (part == "..") {
                if (!req.dir.dirs.empty()) req.dir.dirs.pop_back();
            } else if (canonical_name(part, c, false)) {
                req.dir.dirs.push_back(c);
            } else {
                return false;  // no medium holds a directory of that name
            }
        }
        s = e + 1;
    }
    int want = drive_of(drive).pick_medium(req);
    // A medium number outside 1 to 99 means no medium fits the request.
    if (want < 1 || want > 99) return false;
    insert_medium(drive, want);
    return true;
}

int last_requested_drive() { return M ? M->last_requested : -1; }

Err insert_medium(int drive, int n) {
    if (!drive_removable(drive)) return invalid_drive;
    if (n < 0 || n > 99) return invalid_function;
    Physical& p = phys_of(drive);
    // The generation lets callers see that the medium changed. Every letter on this physical drive
    // has its current directory cleared.
    ++p.generation;
    for (int L : p.letters)
        M->letters[static_cast<size_t>(L)].cwd.clear();
    return p.drive->insert_medium(n);
}

int current_medium(int drive) {
    if (!drive_removable(drive)) return 0;
    return drive_of(drive).medium();
}

uint32_t media_generation(int drive) {
    if (!drive_valid(drive)) return 0;
    return phys_of(drive).generation;
}

void test_inject(int drive, Fault kind, int count, int skip) {
    if (!drive_valid(drive)) return;
    // The rule is keyed to the drive's physical index, as in parse_faults.
    M->faults.push_back({M->letters[static_cast<size_t>(drive)].phys, kind, count, skip});
}

void test_clear_faults() {
    if (M) M->faults.clear();
}

} // namespace dos
