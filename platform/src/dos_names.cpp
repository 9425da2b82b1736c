// 8.3 names over host directories, and DOS paths onto host paths.
#include "dos_machine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dos::detail {

namespace {

constexpr std::string_view k_specials = "!#$%&'()-@^_`{}~";

char up(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

std::string upper(std::string_view s) {
    std::string r(s);
    for (auto& c : r)
        c = up(c);
    return r;
}

uint64_t fnv1a(std::string_view s, int salt) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](unsigned char b) { h ^= b; h *= 1099511628211ull; };
    for (unsigned char b : s)
        mix(b);
    for (int i = 0; i < 4; ++i)
        mix(static_cast<unsigned char>((salt >> (8 * i)) & 0xFF));
    return h;
}

// A coarse filesystem clock stamps changes made within one tick alike, so
// a directory read within that long after its last change may change again
// unseen: such a reading is suspect and is redone at the next lookup. In a
// large directory it is redone only after ten times what a reading costs,
// so that a burst of changes through the layer there stays cheap.
constexpr int64_t k_racy_ns = 100'000'000;
constexpr size_t k_small_dir = 256;

int64_t diff_ns(const timespec& a, const timespec& b) {
    return (static_cast<int64_t>(a.tv_sec) - b.tv_sec) * 1'000'000'000 + (a.tv_nsec - b.tv_nsec);
}

timespec now_real() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

bool needs_scan(const DirCache& c, const struct stat& st) {
    if (!c.valid || c.ino != st.st_ino || c.mtime.tv_sec != st.st_mtim.tv_sec || c.mtime.tv_nsec != st.st_mtim.tv_nsec)
        return true;
    if (diff_ns(c.scanned, c.mtime) >= k_racy_ns)
        return false;
    return c.entries.size() < k_small_dir || diff_ns(now_real(), c.scanned) >= 10 * c.scan_ns;
}

template <class Taken>
std::string assign_name(DirCache& c, const std::string& host, Taken taken) {
    auto it = c.assigned.find(host);
    if (it != c.assigned.end() && !taken(it->second))
        return it->second;
    if (is_valid_83(host)) {
        std::string u = upper(host);
        if (!taken(u))
            return u;
    }
    for (int salt = 0;; ++salt) {
        std::string g = generated_name(host, salt);
        if (!taken(g))
            return g;
    }
}

// Lists the directory open as dirfd. Only regular files and directories
// appear: a symbolic link is never followed, so it neither leads out of
// the drive nor shows a tree twice. False when the directory cannot be
// listed (permission, I/O error).
struct Found { std::string host; bool is_dir; };

// Reads the entries of the directory open as `fd` (readable) from its start.
template <class Each>
bool read_entries(int fd, Each each) {
    if (lseek(fd, 0, SEEK_SET) != 0)
        return false;
    alignas(8) char buf[32768];
    for (;;) {
        long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        for (long off = 0; off < n;) {
            auto* d = reinterpret_cast<const struct dirent64*>(buf + off);
            each(d->d_name, d->d_type);
            off += d->d_reclen;
        }
    }
}

bool list_dir(int dirfd, std::vector<Found>& found) {
    auto each = [&](const char* name, unsigned char t) {
        std::string_view n = name;
        if (n == "." || n == "..")
            return;
        if (t == DT_UNKNOWN) {
            struct stat st{};
            if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                return;
            t = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (t == DT_DIR || t == DT_REG)
            found.push_back({std::string(n), t == DT_DIR});
    };
    // The directory's own descriptor is read directly when it is readable
    // (host drives keep it so); a path-only one is opened for reading.
    if (read_entries(dirfd, each))
        return true;
    if (errno != EBADF)
        return false;
    found.clear();
    int dfd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return false;
    bool good = read_entries(dfd, each);
    ::close(dfd);
    return good;
}

bool scan(DirCache& c, int dirfd) {
    std::vector<Found> found;
    if (!list_dir(dirfd, found)) {
        c.entries.clear();
        return false;
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.host < b.host; });

    std::set<std::string> taken;
    std::vector<std::string> assigned(found.size());   // DOS name of found[i], "" while none
    std::vector<size_t> rest;
    // Names this run already gave keep them.
    for (size_t i = 0; i < found.size(); ++i) {
        auto it = c.assigned.find(found[i].host);
        if (it != c.assigned.end() && taken.insert(it->second).second)
            assigned[i] = it->second;
    }
    // Valid 8.3 names in any case appear upper-cased, first in byte order wins.
    for (size_t i = 0; i < found.size(); ++i) {
        if (!assigned[i].empty())
            continue;
        if (is_valid_83(found[i].host)) {
            std::string u = upper(found[i].host);
            if (taken.insert(u).second) {
                assigned[i] = std::move(u);
                continue;
            }
        }
        rest.push_back(i);
    }
    for (size_t i : rest) {
        for (int salt = 0;; ++salt) {
            std::string g = generated_name(found[i].host, salt);
            if (taken.insert(g).second) {
                assigned[i] = std::move(g);
                break;
            }
        }
    }
    c.entries.clear();
    c.entries.reserve(found.size());
    for (size_t i = 0; i < found.size(); ++i)
        c.entries.push_back({assigned[i], found[i].host, found[i].is_dir});
    std::sort(c.entries.begin(), c.entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.dos < b.dos; });
    // found is in the record's own order: each name goes in just before
    // the hint, not through a search of its own.
    auto hint = c.assigned.begin();
    for (size_t i = 0; i < found.size(); ++i) {
        hint = c.assigned.insert_or_assign(hint, found[i].host, std::move(assigned[i]));
        ++hint;
    }
    return true;
}

// A suspect reading is redone while the directory's stamp cannot be
// trusted, often at every lookup while a program fills the directory. When
// the stamp is unchanged and the host holds exactly the names and kinds the
// cache holds, a full reading would give the same DOS names (names given in
// this run are kept), so listing the names is enough.
bool same_listing(const DirCache& c, int dirfd) {
    std::vector<Found> found;
    if (!list_dir(dirfd, found) || found.size() != c.entries.size())
        return false;
    std::vector<std::pair<std::string, bool>> now, had;
    now.reserve(found.size());
    had.reserve(c.entries.size());
    for (const auto& f : found)
        now.emplace_back(f.host, f.is_dir);
    for (const auto& e : c.entries)
        had.emplace_back(e.host, e.is_dir);
    std::sort(now.begin(), now.end());
    std::sort(had.begin(), had.end());
    return now == had;
}

} // namespace

bool valid_char(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= 'a' && c <= 'z') return true;
    if (c >= '0' && c <= '9') return true;
    return c != 0 && k_specials.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_valid_83(std::string_view h) {
    auto dot = h.find('.');
    std::string_view base = h.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : h.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3)
        return false;
    if (dot != std::string_view::npos && ext.empty())
        return false;
    for (unsigned char ch : base)
        if (!valid_char(ch)) return false;
    for (unsigned char ch : ext)
        if (!valid_char(ch)) return false;
    return true;
}

bool canonical_name(std::string_view in, std::string& out, bool wild) {
    if (in == "." || in == "..") {
        out = std::string(in);
        return true;
    }
    // Views, no copies: this runs for every component of every path.
    std::string_view s = in;
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    if (!s.empty() && s.back() == '.')
        s.remove_suffix(1);
    auto dot = s.find('.');
    std::string_view base = s.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
    if (ext.find('.') != std::string_view::npos)
        return false;
    base = base.substr(0, 8);
    ext = ext.substr(0, 3);
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    while (!ext.empty() && ext.back() == ' ') ext.remove_suffix(1);
    if (base.empty())
        return false;
    auto ok = [&](char ch) {
        return valid_char(static_cast<unsigned char>(ch)) || (wild && (ch == '?' || ch == '*'));
    };
    for (char ch : base)
        if (!ok(ch)) return false;
    for (char ch : ext)
        if (!ok(ch)) return false;
    // At most 8 + 1 + 3 characters: built on the stack, assigned once.
    char buf[12];
    size_t n = 0;
    for (char ch : base)
        buf[n++] = up(ch);
    if (!ext.empty()) {
        buf[n++] = '.';
        for (char ch : ext)
            buf[n++] = up(ch);
    }
    out.assign(buf, n);
    return true;
}

std::string generated_name(std::string_view host, int salt) {
    std::string_view s = host;
    while (!s.empty() && s.front() == '.')
        s.remove_prefix(1);
    std::string_view base = s, ext;
    auto dot = s.rfind('.');
    if (dot != std::string_view::npos && dot > 0) {
        base = s.substr(0, dot);
        ext = s.substr(dot + 1);
    }
    std::string prefix, e;
    for (char ch : base)
        if (prefix.size() < 2 && valid_char(static_cast<unsigned char>(ch)) && ch != '~')
            prefix += up(ch);
    for (char ch : ext)
        if (e.size() < 3 && valid_char(static_cast<unsigned char>(ch)))
            e += up(ch);
    if (prefix.empty())
        prefix += '_';  // GCC 12 warns falsely on an assignment here
    static constexpr char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    uint64_t h = fnv1a(host, salt);
    std::string code;
    // Five hash characters (60 million values) keep clashes, the only thing
    // that could ever move a name between runs, rare even in large
    // directories of look-alike names.
    for (int i = 0; i < 5; ++i) {
        code += digits[h % 36];
        h /= 36;
    }
    std::string r = prefix + "~" + code;
    if (!e.empty())
        r += "." + e;
    return r;
}

void HeldFd::reset(int fd) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

DirCache* dir_cache(const std::string& key, int dirfd, const struct stat* known) {
    struct stat st{};
    if (known)
        st = *known;
    else if (fstat(dirfd, &st) != 0)
        return nullptr;
    if (!S_ISDIR(st.st_mode))
        return nullptr;
    DirCache& c = M->dirs[key];
    if (needs_scan(c, st)) {
        names_changed();
        const bool same_stamp = c.valid && c.ino == st.st_ino && c.mtime.tv_sec == st.st_mtim.tv_sec &&
                                c.mtime.tv_nsec == st.st_mtim.tv_nsec;
        c.scanned = now_real();
        c.readable = true;
        if (!same_stamp || !same_listing(c, dirfd))
            c.readable = scan(c, dirfd);
        c.scan_ns = diff_ns(now_real(), c.scanned);
        // A directory that could not be listed is tried again next time.
        c.valid = c.readable;
        c.ino = st.st_ino;
        c.mtime = st.st_mtim;
    }
    c.checked = now_real();
    return &c;
}

bool recently_checked(const DirCache& c) {
    int64_t age = diff_ns(now_real(), c.checked);
    return age >= 0 && age < std::max<int64_t>(k_racy_ns, 10 * c.scan_ns);
}

void invalidate_dir(const std::string& key) {
    auto it = M->dirs.find(key);
    if (it != M->dirs.end()) {
        it->second.valid = false;
        names_changed();
    }
}

namespace {
void refresh_stamp(DirCache& c, int dirfd) {
    if (dirfd < 0) {
        // Changed without a look at its stamp: the next check reads it again.
        c.mtime = timespec{0, -1};
        return;
    }
    struct stat st{};
    if (fstat(dirfd, &st) != 0) {
        c.valid = false;
        names_changed();
        return;
    }
    c.ino = st.st_ino;
    c.mtime = st.st_mtim;
}
} // namespace

void cache_add(const std::string& key, int dirfd, const std::string& host, bool is_dir) {
    auto it = M->dirs.find(key);
    if (it == M->dirs.end() || !it->second.valid)
        return;
    DirCache& c = it->second;
    names_changed();
    // Every entry's host name is in `assigned` under its DOS name (scan and
    // this function keep it so): a lookup by name, not a pass over the
    // directory for every file made in it.
    if (auto a = c.assigned.find(host); a != c.assigned.end())
        if (const DirEntry* e = find_entry(c, a->second); e && e->host == host)
            return;
    std::string dos = assign_name(c, host, [&](const std::string& n) { return find_entry(c, n) != nullptr; });
    c.assigned[host] = dos;
    DirEntry e{dos, host, is_dir};
    auto pos = std::lower_bound(c.entries.begin(), c.entries.end(), e,
                                [](const DirEntry& a, const DirEntry& b) { return a.dos < b.dos; });
    c.entries.insert(pos, std::move(e));
    c.deleted.erase(dos);
    refresh_stamp(c, dirfd);
}

void cache_remove(const std::string& key, int dirfd, const std::string& host) {
    auto it = M->dirs.find(key);
    if (it == M->dirs.end() || !it->second.valid)
        return;
    DirCache& c = it->second;
    names_changed();
    c.entries.erase(std::remove_if(c.entries.begin(), c.entries.end(), [&](const DirEntry& e) { return e.host == host; }),
                    c.entries.end());
    refresh_stamp(c, dirfd);
}

const DirEntry* find_entry(const DirCache& c, std::string_view dos) {
    auto it = std::lower_bound(c.entries.begin(), c.entries.end(), dos,
                               [](const DirEntry& e, std::string_view n) { return e.dos < n; });
    if (it != c.entries.end() && it->dos == dos)
        return &*it;
    return nullptr;
}

std::string to_fcb(std::string_view name) {
    std::string r(11, ' ');
    if (name == "." || name == "..") {
        for (size_t i = 0; i < name.size(); ++i)
            r[i] = '.';
        return r;
    }
    auto dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    for (size_t i = 0, j = 0; i < base.size() && j < 8; ++i) {
        if (base[i] == '*') {
            while (j < 8) r[j++] = '?';
            break;
        }
        r[j++] = up(base[i]);
    }
    for (size_t i = 0, j = 8; i < ext.size() && j < 11; ++i) {
        if (ext[i] == '*') {
            while (j < 11) r[j++] = '?';
            break;
        }
        r[j++] = up(ext[i]);
    }
    return r;
}

bool fcb_match(const std::string& pat, const std::string& name) {
    for (size_t i = 0; i < 11; ++i)
        if (pat[i] != '?' && pat[i] != name[i])
            return false;
    return true;
}

std::string DosPath::dir_string() const {
    std::string r;
    for (const auto& c : dirs)
        r += (r.empty() ? "" : "\\") + c;
    return r;
}

std::string DosPath::full_string() const {
    std::string r = dir_string();
    if (!name.empty())
        r += (r.empty() ? "" : "\\") + name;
    return r;
}

int path_drive(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':') {
        char c = up(path[0]);
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        return -1;
    }
    return M ? M->current : -1;
}

std::vector<std::string> split_dos_dir(std::string_view dir) {
    std::vector<std::string> out;
    size_t s = 0;
    while (s < dir.size()) {
        size_t e = dir.find('\\', s);
        if (e == std::string_view::npos) e = dir.size();
        if (e > s) out.emplace_back(dir.substr(s, e - s));
        s = e + 1;
    }
    return out;
}

Err parse_path(std::string_view path, int& out_drive, DosPath& out, bool want_name, bool wild) {
    out = DosPath{};
    out_drive = -1;
    if (path.size() > 127 || path.find('\0') != std::string_view::npos)
        return path_not_found;
    std::string_view p = path;
    int drive = M->current;
    if (p.size() >= 2 && p[1] == ':') {
        char c = up(p[0]);
        if (c < 'A' || c > 'Z')
            return invalid_drive;
        drive = c - 'A';
        p.remove_prefix(2);
    }
    if (drive < 0 || drive >= 26 || M->letters[static_cast<size_t>(drive)].phys < 0)
        return invalid_drive;
    out_drive = drive;
    Letter& L = M->letters[static_cast<size_t>(drive)];
    if (Err e = drive_ready(drive); e != ok)
        return e;

    std::vector<std::string> raw;
    raw.reserve(8);
    if (p.empty() || (p.front() != '\\')) {
        raw = split_dos_dir(L.cwd);  // relative to the drive's current directory
        std::string cc;
        for (auto& c : raw) {
            if (!canonical_name(c, cc, false))
                return path_not_found;
            c.swap(cc);
        }
    }
    // Empty components come from leading, doubled or trailing backslashes.
    // With a file name wanted, trailing backslashes go and the last
    // component (unless "." or "..") is the name.
    std::string_view dirs = p;
    std::string_view last;
    bool has_last = false;
    if (want_name) {
        while (!dirs.empty() && dirs.back() == '\\')
            dirs.remove_suffix(1);
        const size_t bs = dirs.rfind('\\');
        std::string_view tail = bs == std::string_view::npos ? dirs : dirs.substr(bs + 1);
        if (!tail.empty() && tail != "." && tail != "..") {
            last = tail;
            has_last = true;
            dirs = bs == std::string_view::npos ? std::string_view{} : dirs.substr(0, bs);
        }
    }
    for (size_t s = 0; s <= dirs.size();) {
        size_t e = dirs.find('\\', s);
        if (e == std::string_view::npos) e = dirs.size();
        const std::string_view part = dirs.substr(s, e - s);
        s = e + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!raw.empty()) raw.pop_back();  // ".." at the root stays at the root
            continue;
        }
        if (part.find('/') != std::string_view::npos)
            return path_not_found;
        std::string c;
        // Canonical names are their own canonical form: no second pass.
        if (!canonical_name(part, c, false))
            return path_not_found;
        raw.push_back(std::move(c));
    }
    if (has_last) {
        if (last.find('/') != std::string_view::npos)
            return want_name && wild ? path_not_found : file_not_found;
        if (!canonical_name(last, out.name, wild))
            return file_not_found;
    }
    // DOS keeps a directory path within 63 characters (function 47h's
    // 64-byte buffer) and a whole path within 79.
    size_t dirlen = 0;
    for (auto& c : raw)
        dirlen += c.size() + (dirlen ? 1 : 0);
    if (dirlen > 63 || 3 + dirlen + (dirlen ? 1 : 0) + out.name.size() > 79)
        return path_not_found;
    out.dirs = std::move(raw);
    return ok;
}

} // namespace dos::detail

namespace dos {

bool wildcard_match(std::string_view pattern, std::string_view name) {
    return detail::fcb_match(detail::to_fcb(pattern), detail::to_fcb(name));
}

} // namespace dos
