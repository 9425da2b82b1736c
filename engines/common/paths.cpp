/*
 * Drive, path and time services built on the dos layer. Drives are checked and measured, and paths
 * are cut, split and rebuilt in place in char buffers; results that would not fit are cut by
 * copy_cut. full_path lets the system resolve a path by changing into it, then changes back to the
 * directory it remembered. The timer keeps one start mark, set by mark_time, that elapsed_time and
 * two_seconds_passed measure from.
 */
#include "engines/common/paths.h"

#include <cstring>
#include <string>

#include "engines/common/console.h"

namespace {

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Start of the file name: after the last backslash, or after "X:".
size_t name_start(const char* path) {
    // For example, "C:\DOS\X.EXE" gives 7, "A:X" gives 2 and "X" gives 0.
    const char* bs = std::strrchr(path, '\\');
    if (bs)
        return static_cast<size_t>(bs - path) + 1;
    if (path[0] && path[1] == ':')
        return 2;
    return 0;
}

// Copies src into dest (size bytes), cutting what does not fit.
void copy_cut(char* dest, std::string_view src, size_t size) {
    if (size == 0)
        return;
    // At most size - 1 bytes are copied so the terminator fits: size 4 turns "ABCDE" into "ABC".
    size_t n = src.size() < size - 1 ? src.size() : size - 1;
    std::memmove(dest, src.data(), n);
    dest[n] = 0;
}

// Start of the stopwatch; it is all zero until mark_time is first called.
dos::Time mark{};

uint32_t hundredths(const dos::Time& t) {
    // Hundredths since midnight: 1:02:03.04 gives (3600 + 120 + 3) * 100 + 4 = 372304.
    return ((t.hour * 3600u + t.minute * 60u + t.second) * 100u) + t.hundredths;
}

} // namespace

void check_drive(char letter) {
    letter = upper(letter);
    int d = letter - 'A';
    if (d < 0 || d >= 26 || !dos::drive_valid(d))
        fatal_exit(60, "Invalid drive, %c:\n", letter);
    // Other drives are valid only if their drive data can be read.
    if (letter != 'A' && letter != 'B') {
        dos::DriveData dd;
        if (dos::drive_data(d, dd) != dos::ok)
            fatal_exit(60, "Invalid drive, %c:\n", letter);
        return;
    }
    dos::Version v = dos::version();
    // Below version 3.20 the logical drive map is not asked for.
    if (v.major < 3 || (v.major == 3 && v.minor < 20))
        return;
    uint8_t active = 0;
    // A map answer of 0 means the drive has only one letter; d + 1 means this letter is already
    // the active one, since the map counts drives from 1.
    if (dos::get_logical_drive_map(d, active) != dos::ok || active == 0 || active == d + 1)
        return;
    // One physical drive answers to A: and B:; it is known under the other
    // letter now, so the user must swap the disk.
    dos::disk_reset();
    open_message_center();
    show_text("\r\n Insert Disk %c, Press any key when ready", letter);
    wait_any_key(1);
    close_message_center();
    // Once the disk is swapped, this letter becomes the active one.
    dos::set_logical_drive_map(d);
}

uint32_t free_bytes(char letter) {
    dos::DiskFree df;
    if (dos::disk_free(upper(letter) - 'A', df) != dos::ok)
        return 0;
    return static_cast<uint32_t>(df.available_clusters) * df.sectors_per_cluster *
           df.bytes_per_sector;
}

char* shorten_path(char* path, int max) {
    size_t len = std::strlen(path);
    if (max < 0 || len <= static_cast<size_t>(max))
        return path;
    // max below 8 just truncates the path.
    if (max < 8) {   // no room for "X:\" and "..."
        path[max] = 0;
        return path;
    }
    // Keeps the first four characters, then "...", then the tail from the first backslash within
    // the last max - 7 characters: "C:\AAAA\BBBB\CCCC\FILE.TXT" with max 20 becomes
    // "C:\A...\FILE.TXT".
    size_t keep = static_cast<size_t>(max) - 7;
    const char* bs = std::strchr(path + (len - keep), '\\');
    // Without a backslash in the tail the last max - 7 characters are kept.
    size_t from = bs ? static_cast<size_t>(bs - path) : len - keep;
    // The tail starts past index 7 because len > max, so moving it left with its terminator never
    // overwrites the dots.
    std::memmove(path + 7, path + from, len - from + 1);
    std::memcpy(path + 4, "...", 3);
    return path;
}

void dir_part(char* dest, const char* path) {
    const char* bs = std::strrchr(path, '\\');
    if (bs) {
        // The trailing backslash is kept: "C:\DOS\X.EXE" gives "C:\DOS\".
        size_t n = static_cast<size_t>(bs - path) + 1;
        std::memmove(dest, path, n);
        dest[n] = 0;
    } else if (path[0] && path[1] == ':') {
        dest[0] = path[0];
        dest[1] = ':';
        dest[2] = 0;
    } else {
        dest[0] = 0;
    }
}

void file_name_part(char* dest, const char* path) {
    std::memmove(dest, path + name_start(path), std::strlen(path + name_start(path)) + 1);
}

void base_name_part(char* dest, const char* path) {
    const char* name = path + name_start(path);
    // The base name ends at the first dot, so "A.B.C" gives "A".
    size_t n = std::strcspn(name, ".");
    std::memmove(dest, name, n);
    dest[n] = 0;
}

void replace_file_name(char* path, const char* source, size_t size) {
    // The result is built in a separate string and written only by copy_cut, so path and source
    // may share a buffer.
    std::string result(path, name_start(path));
    result += source + name_start(source);
    copy_cut(path, result, size);
}

void replace_base_name(char* path, const char* source, size_t size) {
    size_t start = name_start(path);
    const char* name = path + start;
    size_t base_len = std::strcspn(name, ".");
    const char* src_name = source + name_start(source);
    std::string result(path, start);
    // path "C:\X\OLD.TXT" with source "NEW.DOC" becomes "C:\X\NEW.TXT".
    result.append(src_name, std::strcspn(src_name, "."));
    result += name + base_len;
    copy_cut(path, result, size);
}

void drive_cwd(char letter, char* dest, size_t size) {
    letter = upper(letter);
    std::string dir;
    dos::get_current_dir(letter - 'A', dir);
    std::string s = std::string(1, letter) + ":\\" + dir;
    if (s.back() != '\\' && s.back() != ':')
        s += '\\';
    copy_cut(dest, s, size);
}

int change_dir(char* path) {
    size_t len = std::strlen(path);
    // An empty path or a bare "X:" counts as success and changes nothing.
    if (len == 0 || (len == 2 && path[1] == ':'))
        return 0;
    // A trailing backslash is removed for the call, except after a root "X:", and put back so the
    // caller's buffer ends up as it was.
    bool cut = len >= 3 && path[len - 1] == '\\' && path[len - 2] != ':';
    if (cut)
        path[len - 1] = 0;
    dos::Err e = dos::change_dir(path);
    if (cut)
        path[len - 1] = '\\';
    return e == dos::ok ? 0 : -1;
}

void full_path(char* path, size_t size) {
    const std::string kept = path;
    char letter = (path[0] && path[1] == ':') ? upper(path[0])
                                              : static_cast<char>('A' + dos::current_drive());
    char remembered[PATH_SIZE];
    drive_cwd(letter, remembered, sizeof remembered);

    std::string work = kept;
    if (work.size() >= 3 && work.back() == '\\' && work[work.size() - 2] != ':')
        work.pop_back();
    bool ok = true;
    std::string name;
    // A path that is not a directory is split: "C:\DOS\X.EXE" changes to "C:\DOS\" and keeps
    // "X.EXE" as the name.
    if (change_dir(work.data()) != 0) {
        name = work.substr(name_start(work.c_str()));
        std::string dir = work.substr(0, name_start(work.c_str()));
        // A bare name has an empty directory part and stays in the current directory.
        if (!dir.empty() && change_dir(dir.data()) != 0)
            ok = false;
    }
    if (ok) {
        char cwd[PATH_SIZE];
        drive_cwd(letter, cwd, sizeof cwd);
        std::string result = std::string(cwd) + name;
        if (result.size() + 1 > size)
            ok = false;   // refuse rather than cut a path in the middle
        else
            copy_cut(path, result, size);
    }
    if (!ok)
        copy_cut(path, kept, size);
    // A kept original is also upper-cased.
    for (char* p = path; *p; ++p)
        *p = upper(*p);
    change_dir(remembered);
}

void mark_time() {
    mark = dos::get_time();
}

dos::Time time_difference(const dos::Time& from, const dos::Time& to) {
    uint32_t now = hundredths(to);
    uint32_t then = hundredths(from);
    // Across midnight, 23:59:59.00 to 00:00:01.00 gives 200 hundredths, which is 2 seconds.
    if (then > now)
        now += 24u * 3600u * 100u;
    uint32_t d = now - then;
    dos::Time t{};
    t.hundredths = static_cast<uint8_t>(d % 100);
    d /= 100;
    t.second = static_cast<uint8_t>(d % 60);
    d /= 60;
    t.minute = static_cast<uint8_t>(d % 60);
    t.hour = static_cast<uint8_t>(d / 60);
    return t;
}

dos::Time elapsed_time() {
    return time_difference(mark, dos::get_time());
}

int two_seconds_passed() {
    dos::Time e = elapsed_time();
    // The mark is reset only on a true result, so this reports at most once per two seconds.
    if (e.hour > 0 || e.minute > 0 || e.second >= 2) {
        mark_time();
        return 1;
    }
    return 0;
}
