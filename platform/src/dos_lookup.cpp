/*
 * Translates between host paths and DOS paths on the running machine `M`. `dos_path_of_host`
 * resolves a host path, finds the configured drive whose root holds its directory, and builds the
 * drive-letter path from that drive's own name mapping. The other entries parse a DOS path through
 * `on_drive` and pass the drive and parsed path to a `Drive` method. Every entry returns
 * `invalid_function` while `M` is null.
 */
#include "platform/dos_lookup.h"

#include "dos_machine.h"

#include <climits>
#include <cstdlib>

#include <sys/stat.h>

namespace dos {

using namespace detail;

namespace {

// Counts the non-empty pieces between separators, so leading, doubled or trailing separators add
// nothing: "/a//b/" gives 2.
size_t count_parts(const std::string& s, char sep) {
    size_t n = 0;
    size_t i = 0;
    while (i < s.size()) {
        size_t e = s.find(sep, i);
        if (e == std::string::npos) e = s.size();
        if (e > i) ++n;
        i = e + 1;
    }
    return n;
}

} // namespace

Err dos_path_of_host(const std::string& host_path, std::string& dos_path) {
    dos_path.clear();
    if (!M)
        return invalid_function;
    char buf[PATH_MAX];
    // `realpath` resolves links and "..", so the directory later compared with drive roots is
    // canonical.
    if (!realpath(host_path.c_str(), buf))
        return file_not_found;
    const std::string real = buf;
    struct stat st{};
    if (stat(real.c_str(), &st) != 0)
        return file_not_found;
    const bool is_dir = S_ISDIR(st.st_mode);
    std::string dir = real, name;
    if (!is_dir) {
        size_t slash = real.rfind('/');
        // A file directly under "/" has its slash at 0, where `substr(0, 0)` would give an empty
        // directory.
        dir = slash == 0 ? "/" : real.substr(0, slash);
        name = real.substr(slash + 1);
    }
    // The deepest drive root holding it; an alias answers to its drive's
    // first letter.
    int best = -1;
    HostPlace place;
    for (int L = 0; L < 26; ++L) {
        const Letter& l = M->letters[static_cast<size_t>(L)];
        if (l.phys < 0)
            continue;
        const Physical& p = M->phys[static_cast<size_t>(l.phys)];
        // Only a physical drive's first letter is tried, so an alias letter never wins over it.
        if (p.letters.empty() || p.letters.front() != L)
            continue;
        auto got = p.drive->place_of_host_dir(dir);
        // A longer root length means a deeper drive root holding the directory; with ">=", a later
        // letter wins a tie.
        if (got && (best < 0 || got->root_length >= place.root_length)) {
            best = L;
            place = *got;
        }
    }
    if (best < 0)
        return path_not_found;
    // Every host directory below the root must have a DOS name.
    if (count_parts(dir.substr(place.root_length), '/') != count_parts(place.dos_dir, '\\'))
        return file_not_found;
    std::string path = std::string(1, static_cast<char>('A' + best)) + ":\\" + place.dos_dir;
    if (!is_dir) {
        std::string dos_name;
        DosPath d{split_dos_dir(place.dos_dir), ""};
        if (Err e = drive_of(best).dos_name_of_host(d, name, dos_name); e != ok)
            return e;
        // At the drive root `dos_dir` is empty, so "C:\" + "FOO.TXT" gets no doubled backslash.
        path += (place.dos_dir.empty() ? "" : "\\") + dos_name;
    }
    // DOS paths stop at 79 characters (63 for the directory part).
    if (path.size() > 79)
        return path_not_found;
    dos_path = path;
    return ok;
}

namespace {

// `call` on the drive and parsed path of `dos_path` (its last component a
// name when `want_name`).
template <typename Call>
Err on_drive(std::string_view dos_path, bool want_name, Call call) {
    if (!M)
        return invalid_function;
    int d = -1;
    DosPath p;
    // `want_name` decides whether the last component becomes the parsed name or stays a directory.
    if (Err e = parse_path(dos_path, d, p, want_name, false); e != ok)
        return e;
    return call(drive_of(d), p);
}

} // namespace

Err host_path_of_dos(std::string_view dos_path, std::string& host_path, bool& exists) {
    host_path.clear();
    exists = false;
    return on_drive(dos_path, true, [&](Drive& drive, const DosPath& p) { return drive.host_path_of(p, host_path, exists); });
}

Err cached_host_names(std::string_view dos_dir, std::vector<std::pair<std::string, std::string>>& names) {
    names.clear();
    return on_drive(dos_dir, false, [&](Drive& drive, const DosPath& p) { return drive.cached_host_names(p, names); });
}

Err set_host_name(std::string_view dos_path, const std::string& host_name) {
    if (!M)
        return invalid_function;
    // Only a single host component is accepted: no slash, no NUL, not "." or "..", and at most 255
    // bytes.
    if (host_name.empty() || host_name == "." || host_name == ".." || host_name.size() > 255 ||
        host_name.find('/') != std::string::npos || host_name.find('\0') != std::string::npos)
        return invalid_access;
    return on_drive(dos_path, true, [&](Drive& drive, const DosPath& p) { return drive.set_host_name(p, host_name); });
}

} // namespace dos
