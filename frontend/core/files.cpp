/*
 * Wraps the DOS machine's file calls so that a critical error becomes a Retry/Cancel question, and
 * builds whole-file helpers and the configuration pick list on top of them. The installed handler
 * records the code, sets g_flag and answers abort. retrying clears g_flag before each attempt and,
 * when the flag got set, asks the prompt from set_hardware_error_prompt, looping while it answers
 * true. After a Cancel the flag stays set until the next retrying call, so callers must read it
 * right after the failure. read_text_lines, write_binary_file and config_pick_list are built from
 * the retry_ calls.
 */
#include "frontend/core/files.h"

#include "frontend/core/model.h"
#include "frontend/core/text.h"

#include <algorithm>
#include <utility>

namespace fe {
namespace {

// Shared between the critical handler and retrying. g_flag also answers critical_error_flag.
bool g_flag = false;
int g_code = 0;

// A function-local static, so the prompt is constructed on first use.
HardwareErrorPrompt& prompt() {
    static HardwareErrorPrompt p;
    return p;
}

// One call through the retry loop: clear the flag, call, and when a
// critical error happened ask Retry/Cancel.
template <typename F>
dos::Err retrying(F&& call) {
    for (;;) {
        g_flag = false;
        dos::Err e = call();
        if (!g_flag)
            return e;
        // With no prompt installed, a critical error counts as Cancel.
        bool retry = prompt() ? prompt()(g_code) : false;
        if (!retry)
            return e == dos::ok ? dos::general_failure : e;
    }
}

std::string current_dir_path() {
    // The drive number is 0-based. Drive 2 with directory "WORK" gives "C:\WORK\", and the result
    // always ends in a backslash.
    int d = dos::current_drive();
    std::string dir;
    dos::get_current_dir(d, dir);
    std::string p(1, static_cast<char>('A' + d));
    p += ":\\";
    p += dir;
    if (p.back() != '\\')
        p += '\\';
    return p;
}

} // namespace

std::string program_dir() {
    std::string p = dos::program_dir();
    // The trailing backslash lets callers append names directly. An empty result becomes "\".
    if (p.empty() || p.back() != '\\')
        p += '\\';
    return p;
}

void install_critical_handler() {
    dos::set_critical_handler([](int code, uint16_t) {
        g_flag = true;
        // Only the low four bits are kept. Answering abort makes the DOS call fail, so retrying
        // sees the error.
        g_code = code & 0x0F;
        return dos::CriticalAnswer::abort;
    });
}

void set_hardware_error_prompt(HardwareErrorPrompt p) { prompt() = std::move(p); }
bool critical_error_flag() { return g_flag; }
int critical_error_code() { return g_code; }

dos::Err retry_open(std::string_view path, uint8_t mode, dos::Handle& h) {
    return retrying([&] { return dos::open(path, mode, h); });
}

dos::Err retry_create(std::string_view path, dos::Handle& h) {
    return retrying([&] { return dos::create(path, 0, h); });
}

dos::Err retry_find_first(std::string_view pattern, uint8_t attr, dos::FindData& fd) {
    return retrying([&] { return dos::find_first(pattern, attr, fd); });
}

dos::Err retry_find_next(dos::FindData& fd) {
    return retrying([&] { return dos::find_next(fd); });
}

dos::Err retry_write(dos::Handle h, std::string_view bytes) {
    size_t written = 0;
    dos::Err e = retrying([&] { return dos::write(h, bytes.data(), bytes.size(), written); });
    // A write that stops early, such as 100 of 120 bytes, reports write_fault.
    if (e == dos::ok && written != bytes.size())
        e = dos::write_fault;
    return e;
}

dos::Err read_binary_file(std::string_view path, std::string& bytes, std::size_t max_bytes) {
    bytes.clear();
    dos::Handle h = -1;
    if (dos::Err e = retry_open(path, dos::OPEN_READ | dos::SHARE_DENY_WRITE, h); e != dos::ok)
        return e;
    // Each read asks for at most the remaining budget, so bytes never exceeds max_bytes. A larger
    // file is cut off without an error.
    char buf[4096];
    dos::Err e = dos::ok;
    while (bytes.size() < max_bytes) {
        size_t got = 0;
        e = retrying([&] { return dos::read(h, buf, std::min(sizeof buf, max_bytes - bytes.size()), got); });
        // got == 0 is the end of the file.
        if (e != dos::ok || got == 0)
            break;
        bytes.append(buf, got);
    }
    dos::close(h);
    // Returns the read error, if any. The result of close is ignored.
    return e;
}

dos::Err read_text_lines(std::string_view path, std::vector<std::string>& lines, std::size_t max_line) {
    lines.clear();
    std::string bytes;
    // A job file is at most a few thousand lines; 1 MB is far beyond that.
    if (dos::Err e = read_binary_file(path, bytes, 1u << 20); e != dos::ok)
        return e;
    // The DOS end-of-file mark ends a text file.
    if (auto eof = bytes.find('\x1A'); eof != std::string::npos)
        bytes.resize(eof);
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t nl = bytes.find('\n', pos);
        std::size_t end = nl == std::string::npos ? bytes.size() : nl;
        std::string_view line(bytes.data() + pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // A longer line continues as the next one, as a fixed buffer reads it.
        do {
            // With max_line 255, a 600-character line gives lines of 255, 255 and 90 characters.
            // An empty line still pushes one empty string, so blank lines are kept.
            std::size_t take = std::min(line.size(), max_line);
            lines.emplace_back(line.substr(0, take));
            line.remove_prefix(take);
        } while (!line.empty());
        // A last line without LF is still taken, while a final LF adds no empty line. An empty
        // file gives no lines.
        pos = end + 1;
    }
    return dos::ok;
}

dos::Err write_binary_file(std::string_view path, std::string_view bytes) {
    dos::Handle h = -1;
    if (dos::Err e = retry_create(path, h); e != dos::ok)
        return e;
    dos::Err e = retry_write(h, bytes);
    dos::Err c = dos::close(h);
    // A write error takes precedence over a close error.
    return e != dos::ok ? e : c;
}

std::vector<std::string> list_base_names(std::string_view pattern, bool* cancelled) {
    std::vector<std::string> names;
    if (cancelled)
        *cancelled = false;
    dos::FindData fd;
    dos::Err e = retry_find_first(pattern, 0, fd);
    while (e == dos::ok) {
        std::string n = fd.name;
        // The name is cut at its first dot.
        if (auto dot = n.find('.'); dot != std::string::npos)
            n.resize(dot);
        names.push_back(n);
        e = retry_find_next(fd);
    }
    // Every retrying call clears the flag, so this reports a Cancel only when the call that ended
    // the loop was cancelled.
    if (critical_error_flag() && cancelled)
        *cancelled = true;
    dos::find_close(fd);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> config_pick_list(int* message) {
    if (message)
        *message = 0;
    std::string prog = program_dir();
    std::vector<std::string> out = list_base_names(prog + "*.KSX");
    std::string cur = current_dir_path();
    // The comparison ignores case, so "c:\kestrix\" and "C:\KESTRIX\" count as the same directory.
    if (upper(cur) != upper(prog)) {
        // Shown with their directory (without the drive), shortened as the
        // status window's drive line.
        std::string dir = cur.substr(2);
        for (auto& n : list_base_names(cur + "*.KSX"))
            out.push_back(shorten_path(dir + n, 24));
    }
    std::sort(out.begin(), out.end());
    // The cut comes after sorting, so the entries dropped are the last in sort order.
    if (out.size() > kMaxSpecLines) {
        out.resize(kMaxSpecLines);
        if (message)
            *message = -1;
    }
    return out;
}

std::string pick_entry_to_field(std::string_view entry) {
    if (!entry.empty() && entry.front() == '\\') {
        // The entry may have been shortened for the list: its file name in
        // the current directory is what it stands for.
        auto slash = entry.find_last_of('\\');
        // Only the part after the last backslash is kept, so whatever shorten_path removed from
        // the directory does not matter: the current drive and directory are put back in front.
        return current_dir_path() + std::string(entry.substr(slash + 1));
    }
    return std::string(entry);
}

} // namespace fe
