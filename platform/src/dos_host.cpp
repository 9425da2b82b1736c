// The host-directory drive: a fixed drive on a host directory, or a
// removable one whose media are the subdirectories DISK01, DISK02, ... of a
// host directory. Names come from the per-directory name caches
// (dos_names.cpp); attributes from the write bits and user.DOSATTRIB.
//
// Every host access goes from a descriptor of the drive's root (held from
// boot) one component at a time, and never through a symbolic link: the
// directories of a path are opened beneath their parent with openat2
// (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) or, on kernels without it, openat
// with O_NOFOLLOW; files are opened, stamped, changed and removed relative
// to the descriptor of their directory, and attributes go through the
// file's own descriptor. A directory swapped for a link between two calls
// thus fails the second call instead of leading it out of the drive.
#include "dos_machine.h"

#include <algorithm>
#include <array>
#include <deque>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fmt/compile.h>
#include <fmt/format.h>

namespace dos::detail {

namespace {

constexpr const char* k_xattr = "user.DOSATTRIB";
// mtime and size of a file when its archive bit was cleared.
constexpr const char* k_clean = "user.ksx.clean";
constexpr uint64_t k_max_size = 0xFFFFFFFFull;
constexpr const char* k_state = ".ksx-medium";
constexpr const char* k_state_tmp = ".ksx-medium.tmp";

// A descriptor, owned or borrowed (the drive's root stays open for the run).
class Dir {
public:
    Dir() = default;
    static Dir own(int fd) { return Dir(fd, true); }
    static Dir borrow(int fd) { return Dir(fd, false); }
    Dir(Dir&& o) noexcept : fd_(o.fd_), owned_(o.owned_) { o.fd_ = -1; o.owned_ = false; }
    Dir& operator=(Dir&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            owned_ = o.owned_;
            o.fd_ = -1;
            o.owned_ = false;
        }
        return *this;
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    ~Dir() { reset(); }
    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // A descriptor of its own, to keep beyond the current call.
    Dir owned() const { return Dir::own(fd_ < 0 ? -1 : fcntl(fd_, F_DUPFD_CLOEXEC, 0)); }
    void reset() {
        if (owned_ && fd_ >= 0) ::close(fd_);
        fd_ = -1;
        owned_ = false;
    }

private:
    Dir(int fd, bool owned) : fd_(fd), owned_(fd >= 0 && owned) {}
    int fd_ = -1;
    bool owned_ = false;
};

bool g_no_openat2 = false;  // the kernel (or a filter) refused openat2 once

// Opens one name in the directory `dirfd` without following a link; the
// name comes from a listing or is a canonical DOS name (no slash, never
// "." or "..").
int open_beneath(int dirfd, const std::string& name, int flags, mode_t mode = 0) {
    flags |= O_CLOEXEC | O_NOFOLLOW;
    if (!g_no_openat2) {
        open_how how{};
        how.flags = static_cast<uint64_t>(flags);
        how.mode = (flags & O_CREAT) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        long r = syscall(SYS_openat2, dirfd, name.c_str(), &how, sizeof how);
        if (r >= 0) return static_cast<int>(r);
        if (errno != ENOSYS && errno != EPERM) return -1;
        g_no_openat2 = true;
    }
    return openat(dirfd, name.c_str(), flags, mode);
}

// A directory is kept open for reading (its listing then needs no open of
// its own); one that cannot be read is still entered by a path-only
// descriptor.
int open_subdir(int dirfd, const std::string& name) {
    int fd = open_beneath(dirfd, name, O_RDONLY | O_DIRECTORY);
    if (fd < 0 && (errno == EACCES || errno == EPERM))
        fd = open_beneath(dirfd, name, O_PATH | O_DIRECTORY);
    return fd;
}

// Opens `rel`, a host path of one or more components taken from the name
// caches, beneath `base` in one call: the kernel refuses a link anywhere on
// the way and any step out of `base`. Where only openat is there it fails
// with ENOSYS and the caller goes one component at a time instead.
int open_rel(int base, const std::string& rel, int flags, mode_t mode = 0) {
    if (g_no_openat2 || rel.empty()) {
        errno = ENOSYS;
        return -1;
    }
    flags |= O_CLOEXEC | O_NOFOLLOW;
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long r = syscall(SYS_openat2, base, rel.c_str(), &how, sizeof how);
    if (r < 0 && errno == EPERM && rel.find('/') != std::string::npos) errno = ENOSYS;  // a filter: one at a time
    return static_cast<int>(r);
}

std::string join(const std::string& dir, const std::string& name) { return dir.empty() ? name : dir + "/" + name; }

// A descriptor opened with O_PATH has no xattr or chmod calls of its own;
// its /proc/self/fd entry names exactly the object it holds.
bool proc_fd_works() {
    static const bool works = ::access("/proc/self/fd", X_OK) == 0;
    return works;
}

std::string proc_path(int fd, const std::string& name = {}) {
    return name.empty() ? fmt::format("/proc/self/fd/{}", fd) : fmt::format("/proc/self/fd/{}/{}", fd, name);
}

ssize_t fd_getx(int fd, const char* key, char* buf, size_t n) {
    ssize_t r = fgetxattr(fd, key, buf, n);
    if (r < 0 && errno == EBADF && proc_fd_works()) r = getxattr(proc_path(fd).c_str(), key, buf, n);
    return r;
}

int fd_setx(int fd, const char* key, const void* v, size_t n) {
    int r = fsetxattr(fd, key, v, n, 0);
    if (r < 0 && errno == EBADF && proc_fd_works()) r = setxattr(proc_path(fd).c_str(), key, v, n, 0);
    return r;
}

int fd_chmod(int fd, mode_t mode) {
    int r = fchmod(fd, mode);
    if (r < 0 && errno == EBADF && proc_fd_works()) r = chmod(proc_path(fd).c_str(), mode);
    return r;
}

// getxattrat (Linux 6.13) reads a name's attribute relative to its
// directory in one lookup; through /proc/self/fd the kernel walks the
// magic link and the process's fd table first. New system calls share one
// number on every architecture but alpha.
#if defined(__linux__) && !defined(__alpha__)
#ifndef SYS_getxattrat
#define SYS_getxattrat 464
#endif
#define KSX_HAVE_GETXATTRAT 1
#endif

bool g_no_getxattrat = false;  // the kernel (or a filter) refused it once

// Returns -1 with errno ENOSYS where the call is not there or refused it.
ssize_t getx_at(int dirfd, const char* name, unsigned at_flags, const char* key, char* buf, size_t n) {
#ifdef KSX_HAVE_GETXATTRAT
    if (!g_no_getxattrat) {
        struct {
            uint64_t value;
            uint32_t size;
            uint32_t flags;
        } args{reinterpret_cast<uintptr_t>(buf), static_cast<uint32_t>(n), 0};
        static_assert(sizeof args == 16);
        long r = syscall(SYS_getxattrat, dirfd, name, at_flags, key, &args, sizeof args);
        if (r >= 0 || (errno != ENOSYS && errno != EPERM && errno != EINVAL))
            return static_cast<ssize_t>(r);
        // EPERM is a filter, or a name that has no user attributes (a
        // link, a device): the caller's other way tells the two apart.
        if (errno != EPERM) g_no_getxattrat = true;
    }
#else
    (void)dirfd, (void)name, (void)at_flags, (void)key, (void)buf, (void)n;
#endif
    errno = ENOSYS;
    return -1;
}

// The other way's result: where it read what getxattrat was refused, a
// filter refuses getxattrat, which is then left alone.
ssize_t refused_at(ssize_t r) {
    if (r >= 0) g_no_getxattrat = true;
    return r;
}

} // namespace

void use_proc_xattr_reads(bool on) { g_no_getxattrat = on; }

namespace {

// Where extended attributes are read from: an open descriptor, or a name in
// a directory (never followed if it has become a link).
struct XSource {
    int fd = -1;
    int dirfd = -1;
    const std::string* name = nullptr;
    bool path_only = false;  // fd is an O_PATH descriptor: no fgetxattr

    ssize_t get(const char* key, char* buf, size_t n) const {
        if (fd >= 0 && path_only) {
            ssize_t r = getx_at(fd, "", AT_EMPTY_PATH, key, buf, n);
            if (r >= 0 || errno != ENOSYS) return r;
            if (proc_fd_works()) return refused_at(getxattr(proc_path(fd).c_str(), key, buf, n));
        }
        if (fd >= 0) return fd_getx(fd, key, buf, n);
        ssize_t r = getx_at(dirfd, name->c_str(), AT_SYMLINK_NOFOLLOW, key, buf, n);
        if (r >= 0 || errno != ENOSYS) return r;
        if (proc_fd_works()) return refused_at(lgetxattr(proc_path(dirfd, *name).c_str(), key, buf, n));
        int f = open_beneath(dirfd, *name, O_RDONLY | O_NONBLOCK);
        if (f < 0) return -1;
        ssize_t got = fgetxattr(f, key, buf, n);
        ::close(f);
        return got;
    }
};

// Extended attributes may be switched off (KSX_XATTR=off) to see the
// defaults of a file system without them.
bool xattrs_on() { return M && M->xattrs; }

bool read_xattr_byte(const XSource& src, uint8_t& v) {
    if (!xattrs_on())
        return false;
    char buf[64];
    ssize_t n = src.get(k_xattr, buf, sizeof buf - 1);
    if (n <= 0)
        return false;
    buf[n] = 0;
    // Samba's text form "0x20"; a trailing NUL may be part of the value.
    if (n >= 3 && buf[0] == '0' && (buf[1] == 'x' || buf[1] == 'X')) {
        v = static_cast<uint8_t>(std::strtoul(buf + 2, nullptr, 16));
        return true;
    }
    return false;
}

void write_xattr_byte(int fd, uint8_t v) {
    if (!xattrs_on())
        return;
    std::string s = fmt::format("0x{:x}", v);
    fd_setx(fd, k_xattr, s.data(), s.size() + 1);
}

// mtime, size and inode as text, on the stack (this runs for every file
// searched); at most 72 characters: "SEC.NNNNNNNNN SIZE INODE".
using Stamp = std::array<char, 96>;

char* put_decimal(char* p, uint64_t v) {
    char tmp[20];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0) *p++ = tmp[--n];
    return p;
}

char* put_signed(char* p, int64_t v) {
    if (v < 0) {
        *p++ = '-';
        return put_decimal(p, 0 - static_cast<uint64_t>(v));
    }
    return put_decimal(p, static_cast<uint64_t>(v));
}

size_t format_stamp(Stamp& out, const struct stat& st) {
    const long nsec = static_cast<long>(st.st_mtim.tv_nsec);
    if (nsec < 0 || nsec > 999'999'999) {
        // Never from a kernel; the general form keeps the text exact.
        const auto r = fmt::format_to_n(out.data(), out.size(), FMT_COMPILE("{}.{:09d} {} {}"),
                                        static_cast<long long>(st.st_mtim.tv_sec), nsec,
                                        static_cast<long long>(st.st_size), static_cast<unsigned long long>(st.st_ino));
        return std::min(r.size, out.size());
    }
    char* p = put_signed(out.data(), static_cast<int64_t>(st.st_mtim.tv_sec));
    *p++ = '.';
    uint32_t ns = static_cast<uint32_t>(nsec);
    for (int i = 8; i >= 0; --i) {
        p[i] = static_cast<char>('0' + ns % 10);
        ns /= 10;
    }
    p += 9;
    *p++ = ' ';
    p = put_signed(p, static_cast<int64_t>(st.st_size));
    *p++ = ' ';
    p = put_decimal(p, static_cast<uint64_t>(st.st_ino));
    return static_cast<size_t>(p - out.data());
}

std::string clean_stamp(const struct stat& st) {
    Stamp s;
    return std::string(s.data(), format_stamp(s, st));
}

// The record kept when the archive bit is cleared: 8 bytes (a 64-bit FNV-1a
// of the stamp, little-endian), so that it and user.DOSATTRIB fit in the
// inode's own xattr room on ext4 (256-byte inodes) and a file gets no extra
// block. Records of the older text form are still read.
uint64_t stamp_hash(const struct stat& st) {
    Stamp stamp;
    const size_t n = format_stamp(stamp, st);
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) {
        h ^= static_cast<unsigned char>(stamp[i]);
        h *= 1099511628211ull;
    }
    return h;
}

using Record = std::array<char, 8>;
Record clean_record(const struct stat& st) {
    const uint64_t h = stamp_hash(st);
    Record r;
    for (int i = 0; i < 8; ++i) r[static_cast<size_t>(i)] = static_cast<char>((h >> (8 * i)) & 0xFF);
    return r;
}

// What dos::file_stamp gives for a host file: the clean record's hash of
// the modification time to the nanosecond, size and inode (an attribute
// change moves none of them); never 0, which means "no stamp".
uint64_t change_stamp_of(const struct stat& st) {
    const uint64_t h = stamp_hash(st);
    return h == 0 ? 1 : h;
}

bool still_clean(const XSource& src, const struct stat& st) {
    if (!xattrs_on())
        return false;
    char buf[128];
    ssize_t n = src.get(k_clean, buf, sizeof buf - 1);
    if (n <= 0)
        return false;
    if (n == 8) {
        const Record r = clean_record(st);
        return std::memcmp(buf, r.data(), r.size()) == 0;
    }
    buf[n] = 0;
    return clean_stamp(st) == buf;
}

uint8_t attr_from(const XSource& src, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) {
        uint8_t x = 0;
        read_xattr_byte(src, x);
        return static_cast<uint8_t>(ATTR_DIRECTORY | (x & (ATTR_HIDDEN | ATTR_SYSTEM)));
    }
    uint8_t a = 0, x = 0;
    if (read_xattr_byte(src, x)) {
        a = x & (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE);
        // A change made on the host after the bit was cleared shows it again.
        if (!(a & ATTR_ARCHIVE) && !still_clean(src, st))
            a |= ATTR_ARCHIVE;
    } else {
        a = ATTR_ARCHIVE;  // no record: treat as changed
    }
    if (!(st.st_mode & S_IWUSR))
        a |= ATTR_READONLY;
    return a;
}

void mark_archive(int fd) {
    uint8_t x = 0;
    bool have = read_xattr_byte(XSource{fd}, x);
    if (have && (x & ATTR_ARCHIVE)) return;
    write_xattr_byte(fd, static_cast<uint8_t>((x & (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_READONLY)) | ATTR_ARCHIVE));
}

Err errno_err(int e, Err fallback = access_denied) {
    switch (e) {
    case ENOENT: return file_not_found;
    case ENOTDIR: return path_not_found;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENOTEMPTY:
    case ELOOP:
    case EXDEV:
    case EEXIST: return access_denied;
    case EROFS: return write_protected;
    case EMFILE:
    case ENFILE: return too_many_open_files;
    case EIO: return general_failure;
    default: return fallback;
    }
}

FileId id_of(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool is_wild(const std::string& n) { return n.find_first_of("?*") != std::string::npos; }

// A DOS path looked up in the host directories.
struct Resolved {
    std::string key;                  // host path of the directory holding `name` (its cache key)
    std::string rel;                  // the same beneath the drive's host directory ("" there)
    Dir dir;                          // that directory (only after a walk)
    Dir parent;                       // its parent (none at the root)
    std::vector<std::string> comps;   // directory components (DOS names)
    std::string name;                 // final component ("" for a directory itself)
    std::optional<DirEntry> found;    // the final component when it exists
    DirCache* cache = nullptr;        // the name cache of `dir`

    // The host name of the found entry, else the name to create.
    std::string host_name() const {
        if (found)
            return found->host;
        // A file deleted and created again in one run keeps its host name.
        auto it = M->dirs.find(key);
        if (it != M->dirs.end()) {
            auto d = it->second.deleted.find(name);
            if (d != it->second.deleted.end())
                return d->second;
        }
        return name;
    }
};

class HostDrive;

class HostFile final : public DriveFile {
public:
    HostFile(HostDrive& d, int fd, const struct stat& st)
        : drive_(d), fd_(fd), id_(id_of(st)), id_known_(true), size_seen_(st.st_size), stamp_(change_stamp_of(st)) {}
    // A file this call has just made: its identity is asked of the host
    // only when a sharing check needs it.
    HostFile(HostDrive& d, int fd) : drive_(d), fd_(fd) {}
    ~HostFile() override {
        if (fd_ >= 0)
            ::close(fd_);
    }
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    FileId id() const override {
        if (!id_known_) {
            struct stat st{};
            if (fstat(fd_, &st) == 0) id_ = id_of(st);
            id_known_ = true;
        }
        return id_;
    }
    Err read(void* buf, size_t n, size_t& got) override;
    Err write(const void* buf, size_t n, size_t& done, bool verify) override;
    Err seek(int64_t offset, Seek whence, uint32_t& pos) override;
    Err get_time(uint16_t& date, uint16_t& time) override;
    Err set_time(uint16_t date, uint16_t time) override;
    Err commit() override;
    uint64_t change_stamp() const override { return stamp_; }

    int fd() const { return fd_; }
    bool archive_done = false;  // archive bit already set for this handle

private:
    void archive_once() {
        if (!archive_done) {
            mark_archive(fd_);
            archive_done = true;
        }
    }
    // The kept run of bytes not yet verified, and its end.
    size_t run_size() const { return reading_.size() + flight_.size() + unverified_.size(); }
    off_t run_end() const { return run_pos_ + static_cast<off_t>(run_size()); }
    // After a failed check: the whole run goes out again from the copies
    // and counts as not yet written back.
    Err rewrite_run();
    // Waits until [at, at + n) is on the device and drops its pages, so
    // that the next read of it comes from the medium.
    Err settle(off_t at, size_t n);
    // Reads the first n bytes of the run and compares them with the
    // copies.
    Err compare(size_t n);
    // A failed check: write_fault, and the run is written again before the
    // next one.
    Err check_failed();
    HostDrive& drive_;
    int fd_;
    mutable FileId id_;
    mutable bool id_known_ = false;
    // The size when opened: a short read there is the end, no second read
    // needed to see it.
    off_t size_seen_ = 0;
    uint64_t stamp_ = 0;   // at open; 0 for a file this call made
    // The file position is kept here (reads and writes are positioned), so
    // a call costs no seek.
    off_t pos_ = 0;
    // With verify, writes are read back in pieces of about k_verify_piece
    // bytes, and the device's work overlaps the caller's: when a piece is
    // complete its writeback is started and the call returns. When the
    // next one is complete, the piece is waited for, dropped from the cache
    // and its read from the device is started; when the one after that is
    // complete, it is read and compared. The whole run is checked before a
    // write elsewhere, a truncation, a write without verify, a stamp and at
    // close. Until then the layer keeps copies of the bytes written and not
    // yet verified, as one run from run_pos_: `reading_`, `flight_` (its
    // writeback started), then `unverified_`, the piece being gathered.
    // Pieces end on a page boundary, so no page of one is written again
    // with the next.
    std::vector<char> reading_;
    std::vector<char> flight_;
    std::vector<char> unverified_;
    off_t run_pos_ = 0;
    bool rewrite_ = false;      // the last check failed: write the run again first
    std::vector<char> back_;    // the read-back, kept for the next piece
};

// Flushing and reading back 1 MB at once costs about a sixth of doing it
// in 19 KB pieces.
constexpr size_t k_verify_piece = size_t{1} << 20;
// Where pieces end (a multiple of the host's page size).
constexpr off_t k_page = 64 * 1024;
// What one request to read ahead surely reads.
constexpr size_t k_read_ahead = 128 * 1024;

class HostSearch final : public DriveSearch {
public:
    Dir dir;                        // the directory searched
    Dir parent;                     // for ".."
    std::vector<DirEntry> entries;  // candidates in DOS-name order
    size_t pos = 0;
    uint8_t attr = 0;

    Err next(FindData& fd) override;
    bool exhausted() const override { return pos >= entries.size(); }
};

class HostDrive final : public Drive {
public:
    std::string host;          // fixed: the root; removable: the media directory
    Dir host_dir;              // descriptor of `host`, open for the run
    bool readonly_ = false;
    bool removable_ = false;
    uint64_t capacity = 0;     // removable: bytes, whole clusters
    uint32_t cluster = 512;
    bool feed_auto = true;
    int medium_ = 0;           // removable: 1-based, 0 = drive empty
    int64_t used_clusters = -1;  // removable: -1 = count again

    bool removable() const override { return removable_; }
    bool readonly() const override { return readonly_; }
    uint8_t media_descriptor() const override { return removable_ ? 0xF0 : 0xF8; }
    int medium() const override { return removable_ ? medium_ : 1; }
    Err insert_medium(int n) override;
    int pick_medium(const MediumRequest& req) override;

    Err open(const DosPath& p, uint8_t mode, std::unique_ptr<DriveFile>& out) override;
    Err create(const DosPath& p, uint8_t attr, bool must_be_new, std::unique_ptr<DriveFile>& out) override;
    Err remove(const DosPath& p) override;
    Err rename(const DosPath& from, const DosPath& to, bool from_holds_cwd) override;
    Err get_attr(const DosPath& p, uint8_t& attr) override;
    Err set_attr(const DosPath& p, uint8_t attr) override;
    Err check_dir(const DosPath& p) override;
    Err make_dir(const DosPath& p) override;
    Err remove_dir(const DosPath& p, bool holds_cwd) override;
    Err find_first(const DosPath& p, uint8_t attr, FindData& fd, std::unique_ptr<DriveSearch>& out) override;
    Err disk_free(DiskFree& out) override;
    void reset() override;
    std::optional<HostPlace> place_of_host_dir(const std::string& cwd) override;
    Err dos_name_of_host(const DosPath& dir, const std::string& host_name, std::string& dos_name) override;
    Err host_path_of(const DosPath& p, std::string& host_path, bool& exists) override;
    Err cached_host_names(const DosPath& dir, std::vector<std::pair<std::string, std::string>>& names) override;
    Err set_host_name(const DosPath& p, const std::string& host_name) override;
    void attach() override;

    // Host path of what is in the drive ("" when a removable drive is
    // empty): the key of its root's name cache.
    std::string root_key() const {
        if (!removable_)
            return host;
        if (medium_ <= 0)
            return {};
        return host + "/" + medium_name(medium_);
    }
    static std::string medium_name(int n) { return fmt::format("DISK{:02d}", n); }
    uint32_t total_clusters() const { return static_cast<uint32_t>(capacity / cluster); }
    int64_t medium_used_clusters();
    Err writable() const { return readonly_ ? write_protected : ok; }
    // The root of medium n (of the drive for a fixed one); a medium
    // directory that is a link is no medium.
    Err enter(int parent, const std::string& name, const std::string& key, Dir& out, DirCache*& cache);
    Err walk(int n, const std::vector<std::string>& dirs, Resolved& r);
    // Closes the directory descriptors kept longest once there are too
    // many; called where a call begins, never while one holds them.
    void trim();
    std::deque<std::string> held;  // cache keys in the order their descriptors were opened
    Err lookup(const DosPath& p, Resolved& r);
    // The path through the name caches alone, without a call to the host:
    // false when a directory on the way has no valid cache or lacks the
    // next name. The caller then acts on the host object itself beneath
    // the drive's host directory (open_rel), and anything unexpected there
    // sends it down the walk, which checks every directory.
    bool cached_lookup(const DosPath& p, Resolved& r);
    // The directory part of cached_lookup: the name cache of `dirs`, its
    // key and its path beneath the host directory in dir_memo_ (nullptr
    // where cached_lookup would fail). Consecutive files mostly share a
    // directory, so the last answer is kept while no name cache changed.
    DirCache* cached_dir(const std::vector<std::string>& dirs);
    struct DirMemo {
        DirCache* cache = nullptr;  // nullptr: nothing kept
        uint64_t generation = 0;
        int medium = 0;
        std::vector<std::string> dirs;
        std::string key, rel;
    } dir_memo_;
    std::string open_rel_buf_;  // fast_open's path, kept from call to call
    // The host showed that what the caches hold for r's path is out of
    // date: its directories are read again at the next walk.
    void distrust(const Resolved& r) { distrust_key(r.key); }
    void distrust_key(std::string key);
    // A descriptor of r's directory for this call, opened beneath the host
    // directory in one go (path-only when it cannot be read).
    Dir open_dir(const Resolved& r, bool path_only);
    Err lock_file(HostFile& f, uint8_t mode);
    Err change_attr(int fd, const struct stat& st, uint8_t attr);
    bool fast_open(const DosPath& p, uint8_t mode, std::unique_ptr<DriveFile>& out, Err& err);
    bool fast_create(const DosPath& p, uint8_t attr, std::unique_ptr<DriveFile>& out, Err& err);
    bool fast_remove(const DosPath& p, Err& err);
    int open_found(const Resolved& r, bool& path_only);
    Err clear_archive(const DosPath& p, uint32_t size, uint16_t date, uint16_t time, uint64_t stamp) override;
    Err open_host(const Resolved& r, const std::string& name, int flags, uint8_t mode, std::unique_ptr<HostFile>& out);
    void save_medium() const;
    bool medium_has(int n, const DosPath& dir, const std::string& pattern);
    int highest_medium() const;
};

// ---------------------------------------------------------------------------
// Files

Err HostFile::read(void* buf, size_t n, size_t& got) {
    got = 0;
    auto* p = static_cast<char*>(buf);
    while (got < n) {
        ssize_t r = pread(fd_, p + got, n - got, pos_ + static_cast<off_t>(got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return read_fault;
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
        // Short at or past the size seen at open: the end, without a second
        // call (a file this handle made knows no size and reads on).
        if (got < n && size_seen_ > 0 && pos_ + static_cast<off_t>(got) >= size_seen_) break;
    }
    pos_ += static_cast<off_t>(got);
    return ok;
}

Err HostFile::rewrite_run() {
    if (!rewrite_)
        return ok;
    // One piece again: none of it is known to be on the device.
    reading_.insert(reading_.end(), flight_.begin(), flight_.end());
    reading_.insert(reading_.end(), unverified_.begin(), unverified_.end());
    unverified_.swap(reading_);
    reading_.clear();
    flight_.clear();
    size_t done = 0;
    while (done < unverified_.size()) {
        ssize_t w = pwrite(fd_, unverified_.data() + done, unverified_.size() - done, run_pos_ + static_cast<off_t>(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return write_fault;
        done += static_cast<size_t>(w);
    }
    rewrite_ = false;
    return ok;
}

Err HostFile::check_failed() {
    rewrite_ = true;
    if (drive_.removable_) drive_.used_clusters = -1;   // count the medium again
    return write_fault;
}

Err HostFile::settle(off_t at, size_t n) {
    if (n == 0)
        return ok;
    // The range goes to the device and is waited for (DOS verify checks
    // the sectors written, not the directory, so a full fdatasync with its
    // journal commit and cache flush is not needed), then its pages are
    // dropped so the read-back comes from the device.
    // A failed writeback is a write fault even if the pages still read back
    // right from the cache: the error is reported once, so it is taken here.
    bool synced = sync_file_range(fd_, at, static_cast<off_t>(n),
                                  SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                      SYNC_FILE_RANGE_WAIT_AFTER) == 0;
    if (!synced && (errno == EINVAL || errno == ENOSYS || errno == ESPIPE || errno == EOPNOTSUPP))
        synced = fdatasync(fd_) == 0;   // a file system without range syncs
    if (!synced)
        return check_failed();
    posix_fadvise(fd_, at, static_cast<off_t>(n), POSIX_FADV_DONTNEED);
    return ok;
}

Err HostFile::compare(size_t n) {
    if (n == 0)
        return ok;
    // Read in pieces, the copies side by side with what the medium holds.
    bool bad = false;
    size_t at = 0;    // offset in the run
    size_t part = 0;  // in the stage being compared
    const std::vector<char>* stages[] = {&reading_, &flight_, &unverified_};
    size_t stage = 0;
    while (at < n && !bad) {
        const size_t want = std::min(n - at, k_verify_piece);
        back_.resize(want);
        size_t got = 0;
        while (got < want) {
            ssize_t r = pread(fd_, back_.data() + got, want - got, run_pos_ + static_cast<off_t>(at + got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        if (got != want) {
            bad = true;
            break;
        }
        size_t off = 0;
        while (off < want && !bad) {
            while (part == stages[stage]->size()) {
                ++stage;
                part = 0;
            }
            const size_t k = std::min(want - off, stages[stage]->size() - part);
            bad = std::memcmp(back_.data() + off, stages[stage]->data() + part, k) != 0;
            off += k;
            part += k;
        }
        at += want;
    }
    if (inject(drive_.phys, true, true) != ok) bad = true;
    return bad ? check_failed() : ok;
}

Err HostFile::commit() {
    if (run_size() == 0)
        return ok;
    if (Err e = rewrite_run(); e != ok) return e;
    // The piece being read needs no second drop.
    if (Err e = settle(run_pos_ + static_cast<off_t>(reading_.size()), flight_.size() + unverified_.size()); e != ok)
        return e;
    if (Err e = compare(run_size()); e != ok) return e;
    reading_.clear();
    flight_.clear();
    unverified_.clear();
    return ok;
}

Err HostFile::write(const void* buf, size_t n, size_t& written, bool verify) {
    written = 0;
    HostDrive& p = drive_;
    off_t pos = pos_;
    uint64_t upos = static_cast<uint64_t>(pos);
    // Bytes still to verify that this write does not continue are checked
    // first (a write elsewhere, verify switched off, a truncation).
    if (run_size() > 0 && (!verify || n == 0 || pos != run_end()))
        if (Err e = commit(); e != ok) return e;
    // Only a removable medium's cluster count needs the file's size.
    uint64_t size = 0;
    if (p.removable_) {
        struct stat st{};
        if (fstat(fd_, &st) != 0) return general_failure;
        size = static_cast<uint64_t>(st.st_size);
    }
    size_t allowed = n;
    // A DOS file ends at 4 GiB - 1.
    if (upos >= k_max_size) allowed = 0;
    else allowed = static_cast<size_t>(std::min<uint64_t>(n, k_max_size - upos));
    if (n == 0) {
        // A write of nothing sets the file's size to the position.
        if (ftruncate(fd_, pos) != 0) return write_fault;
        if (p.removable_) p.used_clusters = -1;
        archive_once();
        return ok;
    }
    if (p.removable_) {
        // A full medium shows itself as a short write.
        uint64_t c = p.cluster;
        int64_t used = p.medium_used_clusters();
        int64_t free_cl = static_cast<int64_t>(p.total_clusters()) - used;
        if (free_cl < 0) free_cl = 0;
        uint64_t have = (size + c - 1) / c * c;  // bytes the file's clusters hold
        uint64_t limit = have + static_cast<uint64_t>(free_cl) * c;
        uint64_t end = upos + allowed;
        if (end > limit) allowed = upos >= limit ? 0 : static_cast<size_t>(limit - upos);
    }
    const char* src = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < allowed) {
        ssize_t w = pwrite(fd_, src + done, allowed - done, pos + static_cast<off_t>(done));
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT) break;
            if (done == 0) return write_fault;
            break;
        }
        done += static_cast<size_t>(w);
    }
    if (done > 0 && verify) {
        if (run_size() == 0)
            run_pos_ = pos;
        if (fault_due(p.phys, Fault::lost_write)) {
            // Test fault: the medium keeps a wrong byte in the middle.
            char c = static_cast<char>(~src[done / 2]);
            if (pwrite(fd_, &c, 1, pos + static_cast<off_t>(done / 2)) != 1) return write_fault;
        }
        if (unverified_.size() + done >= k_verify_piece) {
            // The piece is complete: the device starts writing it while the
            // caller goes on, the piece before it is settled and its read
            // started, and the one before that compared. A difference is
            // this write's fault, with the position left where it began
            // (Retry writes it again, and the run before it from the
            // copies).
            if (Err e = rewrite_run(); e != ok) return e;
            const off_t piece = pos - static_cast<off_t>(unverified_.size());
            const off_t end = pos + static_cast<off_t>(done);
            const off_t cut = end - end % k_page;   // beyond piece: pieces hold a megabyte
            // Only a start: a failed writeback shows when the piece is
            // settled, which waits for the range (and a file system without
            // range syncs is checked with fdatasync there).
            (void)sync_file_range(fd_, piece, cut - piece, SYNC_FILE_RANGE_WRITE);
            if (Err e = compare(reading_.size()); e != ok) return e;
            run_pos_ += static_cast<off_t>(reading_.size());
            reading_.clear();
            if (!flight_.empty()) {
                if (Err e = settle(run_pos_, flight_.size()); e != ok) return e;
                // The read from the device runs while the caller goes on.
                // The kernel reads ahead at most its window per call (128 KB
                // by default), so the piece is asked for in windows.
                for (size_t at = 0; at < flight_.size(); at += k_read_ahead)
                    posix_fadvise(fd_, run_pos_ + static_cast<off_t>(at),
                                  static_cast<off_t>(std::min(k_read_ahead, flight_.size() - at)),
                                  POSIX_FADV_WILLNEED);
            }
            // This write's bytes up to the page boundary end the piece; the
            // rest begins the next one.
            unverified_.insert(unverified_.end(), src, src + done);
            const size_t keep = static_cast<size_t>(cut - piece);
            reading_.swap(flight_);
            flight_.swap(unverified_);
            unverified_.assign(flight_.begin() + static_cast<std::ptrdiff_t>(keep), flight_.end());
            flight_.resize(keep);
        } else {
            unverified_.insert(unverified_.end(), src, src + done);
        }
    }
    if (p.removable_ && p.used_clusters >= 0) {
        uint64_t c = p.cluster;
        uint64_t nsize = std::max<uint64_t>(size, upos + done);
        p.used_clusters += static_cast<int64_t>((nsize + c - 1) / c) - static_cast<int64_t>((size + c - 1) / c);
    }
    archive_once();
    pos_ = pos + static_cast<off_t>(done);
    written = done;
    return ok;
}

Err HostFile::seek(int64_t offset, Seek whence, uint32_t& new_pos) {
    int w = whence == Seek::set ? SEEK_SET : whence == Seek::cur ? SEEK_CUR : SEEK_END;
    off_t base = 0;
    if (w == SEEK_CUR) {
        base = pos_;
    } else if (w == SEEK_END) {
        struct stat st{};
        if (fstat(fd_, &st) != 0) return general_failure;
        base = st.st_size;
    }
    int64_t target = base + offset;
    if (target < 0 || static_cast<uint64_t>(target) > 0xFFFFFFFFull) return invalid_function;
    pos_ = static_cast<off_t>(target);
    new_pos = static_cast<uint32_t>(target);
    return ok;
}

Err HostFile::get_time(uint16_t& date, uint16_t& time) {
    struct stat st{};
    if (fstat(fd_, &st) != 0) return general_failure;
    host_to_dos_time(st.st_mtim.tv_sec, date, time);
    return ok;
}

Err HostFile::set_time(uint16_t date, uint16_t time) {
    // What is still to verify is checked first: a Retry that writes it
    // again must not move the stamp.
    if (Err e = commit(); e != ok) return e;
    int64_t t = dos_to_host_time(date, time);
    timespec ts[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
    if (futimens(fd_, ts) != 0) return errno_err(errno);
    return ok;
}

// ---------------------------------------------------------------------------
// Lookup

constexpr size_t k_max_held = 256;

void HostDrive::trim() {
    while (held.size() > k_max_held) {
        auto it = M->dirs.find(held.front());
        if (it != M->dirs.end()) it->second.fd.reset();
        held.pop_front();
    }
}

// The directory `name` in `parent`: through the descriptor kept with its
// name cache while the name still leads to that very directory (not a
// link, not another one put in its place), else opened anew beneath the
// parent. Brings the name cache up to date.
Err HostDrive::enter(int parent, const std::string& name, const std::string& key, Dir& out, DirCache*& cache) {
    struct stat st{};
    if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return path_not_found;
    DirCache& c = M->dirs[key];
    if (c.fd.get() < 0 || c.fd_ino != st.st_ino || c.fd_dev != st.st_dev) {
        int fd = open_subdir(parent, name);
        if (fd < 0)
            return path_not_found;
        if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
            ::close(fd);
            return path_not_found;
        }
        c.fd.reset(fd);
        c.fd_dev = st.st_dev;
        c.fd_ino = st.st_ino;
        held.push_back(key);
    }
    cache = dir_cache(key, c.fd.get(), &st);
    if (!cache)
        return path_not_found;
    out = Dir::borrow(c.fd.get());
    return ok;
}

// Walks `dirs` (DOS names) down from the root of medium n (of the drive
// for a fixed one), one directory at a time.
Err HostDrive::walk(int n, const std::vector<std::string>& dirs, Resolved& r) {
    Dir cur, parent;
    DirCache* dc = nullptr;
    std::string key, rel;
    if (!removable_) {
        key = host;
        struct stat st{};
        if (fstat(host_dir.fd(), &st) != 0) return path_not_found;
        dc = dir_cache(key, host_dir.fd(), &st);
        if (!dc) return path_not_found;
        cur = Dir::borrow(host_dir.fd());
    } else {
        if (n <= 0) return not_ready;
        // A medium directory that is a link is no medium.
        key = host + "/" + medium_name(n);
        rel = medium_name(n);
        if (Err e = enter(host_dir.fd(), medium_name(n), key, cur, dc); e != ok) return e;
    }
    for (const auto& c : dirs) {
        const DirEntry* e = find_entry(*dc, c);
        if (!e || !e->is_dir)
            return path_not_found;
        std::string sub = key + "/" + e->host;
        Dir next;
        if (enter(cur.fd(), e->host, sub, next, dc) != ok) {
            // Gone, or swapped for something that is not a directory.
            invalidate_dir(key);
            return path_not_found;
        }
        key = std::move(sub);
        rel = join(rel, e->host);
        parent = std::move(cur);
        cur = std::move(next);
    }
    r.key = std::move(key);
    r.rel = std::move(rel);
    r.dir = std::move(cur);
    r.parent = std::move(parent);
    r.comps = dirs;
    r.cache = dc;
    return ok;
}

Err HostDrive::lookup(const DosPath& p, Resolved& r) {
    r = Resolved{};
    if (Err e = walk(medium_, p.dirs, r); e != ok) return e;
    r.name = p.name;
    if (!r.name.empty() && !is_wild(r.name))
        if (const DirEntry* e = find_entry(*r.cache, r.name))
            r.found = *e;
    return ok;
}

DirCache* HostDrive::cached_dir(const std::vector<std::string>& dirs) {
    DirMemo& m = dir_memo_;
    if (m.cache && m.generation == M->names_generation && m.medium == medium_ && m.dirs == dirs)
        return m.cache;
    m.cache = nullptr;
    if (removable_ && medium_ <= 0) return nullptr;
    m.key.assign(host);
    m.rel.clear();
    if (removable_) {
        m.rel = medium_name(medium_);
        m.key += '/';
        m.key += m.rel;
    }
    auto it = M->dirs.find(m.key);
    if (it == M->dirs.end() || !it->second.valid) return nullptr;
    DirCache* dc = &it->second;
    for (const auto& c : dirs) {
        const DirEntry* e = find_entry(*dc, c);
        if (!e || !e->is_dir) return nullptr;
        m.key += '/';
        m.key += e->host;
        if (!m.rel.empty()) m.rel += '/';
        m.rel += e->host;
        it = M->dirs.find(m.key);
        if (it == M->dirs.end() || !it->second.valid) return nullptr;
        dc = &it->second;
    }
    m.dirs = dirs;
    m.medium = medium_;
    m.generation = M->names_generation;
    m.cache = dc;
    return dc;
}

bool HostDrive::cached_lookup(const DosPath& p, Resolved& r) {
    r = Resolved{};
    DirCache* dc = cached_dir(p.dirs);
    if (!dc) return false;
    r.key = dir_memo_.key;
    r.rel = dir_memo_.rel;
    r.comps = p.dirs;
    r.name = p.name;
    r.cache = dc;
    if (!r.name.empty() && !is_wild(r.name))
        if (const DirEntry* e = find_entry(*dc, r.name))
            r.found = *e;
    return true;
}

void HostDrive::distrust_key(std::string key) {
    const std::string top = root_key();
    while (key.size() >= top.size() && !key.empty()) {
        invalidate_dir(key);
        if (key.size() == top.size()) break;
        key.resize(key.rfind('/'));
    }
}

Dir HostDrive::open_dir(const Resolved& r, bool path_only) {
    if (r.rel.empty()) return Dir::borrow(host_dir.fd());
    int fd = -1;
    if (!path_only) fd = open_rel(host_dir.fd(), r.rel, O_RDONLY | O_DIRECTORY);
    if (fd < 0 && (path_only || errno == EACCES || errno == EPERM))
        fd = open_rel(host_dir.fd(), r.rel, O_PATH | O_DIRECTORY);
    return Dir::own(fd);
}

// The found entry of r opened beneath the host directory for reading its
// attributes or changing them: readable when it can be, else path-only.
int HostDrive::open_found(const Resolved& r, bool& path_only) {
    const std::string rel = join(r.rel, r.found->host);
    path_only = false;
    int fd = open_rel(host_dir.fd(), rel, O_RDONLY | O_NONBLOCK);
    if (fd < 0 && (errno == EACCES || errno == EPERM)) {
        path_only = true;
        fd = open_rel(host_dir.fd(), rel, O_PATH);
    }
    return fd;
}

// Gone, renamed, or a link or other kind in its place: what the caches
// hold no longer matches the host.
bool host_moved(int e) { return e == ENOENT || e == ENOTDIR || e == ELOOP || e == EXDEV || e == EEXIST; }

// The sharing rules in this process, and the advisory lock that carries
// deny-all to other processes.
Err HostDrive::lock_file(HostFile& f, uint8_t mode) {
    if (Err e = share_check(f.id(), mode); e != ok)
        return e;
    int lk = (mode & 0x70) == SHARE_DENY_ALL ? LOCK_EX : LOCK_SH;
    if (flock(f.fd(), lk | LOCK_NB) != 0)
        return sharing_violation;
    return ok;
}

// An open is one call beneath the host directory when the caches know the
// name; the walk answers everything else (errors included).
bool HostDrive::fast_open(const DosPath& p, uint8_t mode, std::unique_ptr<DriveFile>& out, Err& err) {
    // cached_lookup's answer without its copies: this runs for every file
    // a backup reads.
    if (p.name.empty() || is_wild(p.name)) return false;
    DirCache* dc = cached_dir(p.dirs);
    if (!dc) return false;
    const DirEntry* found = find_entry(*dc, p.name);
    if (!found || found->is_dir) return false;
    bool wr = (mode & 0x07) != OPEN_READ;
    if (wr && readonly_) return false;
    std::string& rel = open_rel_buf_;
    rel.assign(dir_memo_.rel);
    if (!rel.empty()) rel += '/';
    rel += found->host;
    // O_NONBLOCK: a FIFO put in a file's place must not hang the open.
    int fd = open_rel(host_dir.fd(), rel, (wr ? O_RDWR : O_RDONLY) | O_NONBLOCK);
    if (fd < 0) {
        if (host_moved(errno)) distrust_key(dir_memo_.key);
        return false;
    }
    struct stat st{};
    // Read-only holds for root as well: the layer checks it itself.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > k_max_size ||
        (wr && !(st.st_mode & S_IWUSR))) {
        ::close(fd);
        return false;
    }
    auto f = std::make_unique<HostFile>(*this, fd, st);
    err = lock_file(*f, mode);
    if (err == ok) out = std::move(f);
    return true;
}

// A name the caches do not hold is made with an exclusive create beneath
// the host directory, while its directory was checked lately: a host file
// of exactly that name, made since, makes it fail, and the walk (reading
// the directory again) answers instead; a longer time since the check
// takes the walk first. The directory's stamp is not taken: its next check
// reads it again.
bool HostDrive::fast_create(const DosPath& p, uint8_t attr, std::unique_ptr<DriveFile>& out, Err& err) {
    if (readonly_) return false;
    Resolved r;
    if (!cached_lookup(p, r) || r.found || r.name.empty() || !recently_checked(*r.cache)) return false;
    std::string name = r.host_name();
    int fd = open_rel(host_dir.fd(), join(r.rel, name), O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK, 0666);
    if (fd < 0) {
        if (host_moved(errno)) distrust(r);
        return false;
    }
    // Made by this call: no handle has it, there is nothing to truncate.
    auto f = std::make_unique<HostFile>(*this, fd);
    cache_add(r.key, -1, name, false);
    if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
        err = sharing_violation;
        return true;
    }
    if (auto it = M->dirs.find(r.key); it != M->dirs.end()) it->second.deleted.erase(r.name);
    if (removable_) used_clusters = -1;
    write_xattr_byte(fd, static_cast<uint8_t>((attr & (ATTR_HIDDEN | ATTR_SYSTEM)) | ATTR_ARCHIVE));
    f->archive_done = true;
    if (attr & ATTR_READONLY) {
        struct stat st{};
        if (fstat(fd, &st) == 0)
            fchmod(fd, st.st_mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH));
    }
    out = std::move(f);
    err = ok;
    return true;
}

bool HostDrive::fast_remove(const DosPath& p, Err& err) {
    if (readonly_) return false;
    Resolved r;
    if (!cached_lookup(p, r) || !r.found || r.found->is_dir) return false;
    Dir dir = open_dir(r, true);
    if (!dir) {
        if (host_moved(errno)) distrust(r);
        return false;
    }
    const std::string& name = r.found->host;
    struct stat st{};
    if (fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        distrust(r);
        return false;
    }
    if (!(st.st_mode & S_IWUSR)) err = access_denied;
    else if (open_elsewhere(id_of(st))) err = sharing_violation;
    else if (::unlinkat(dir.fd(), name.c_str(), 0) != 0) {
        if (host_moved(errno)) {
            distrust(r);
            return false;
        }
        err = errno_err(errno);
    } else {
        cache_remove(r.key, -1, name);
        // Created again under this name in this run, it keeps its host name.
        M->dirs[r.key].deleted[r.name] = name;
        if (removable_) used_clusters = -1;
        err = ok;
    }
    return true;
}

// Opens the host file `name` in the resolved directory and takes the
// advisory lock that carries deny-all to other processes.
Err HostDrive::open_host(const Resolved& r, const std::string& name, int flags, uint8_t mode,
                         std::unique_ptr<HostFile>& out) {
    // O_NONBLOCK: a FIFO put in a file's place must not hang the open.
    int fd = open_beneath(r.dir.fd(), name, flags | O_NONBLOCK, 0666);
    if (fd < 0 && (flags & O_ACCMODE) == O_RDWR && (errno == EACCES || errno == EPERM)) {
        flags = (flags & ~O_ACCMODE) | O_WRONLY;
        fd = open_beneath(r.dir.fd(), name, flags | O_NONBLOCK, 0666);
    }
    if (fd < 0)
        return errno_err(errno);
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > k_max_size) {
        ::close(fd);
        // A host object the layer does not present still holds the name.
        return r.found ? access_denied : (flags & O_CREAT) ? access_denied : file_not_found;
    }
    auto f = std::make_unique<HostFile>(*this, fd, st);
    if (Err e = lock_file(*f, mode); e != ok)
        return e;
    out = std::move(f);
    return ok;
}

Err HostDrive::open(const DosPath& p, uint8_t mode, std::unique_ptr<DriveFile>& out) {
    trim();
    if (Err e = ok; fast_open(p, mode, out, e)) return e;
    Resolved r;
    if (Err e = lookup(p, r); e != ok) return e;
    if (!r.found) return r.name.empty() ? path_not_found : file_not_found;
    if (r.found->is_dir) return access_denied;
    bool wr = (mode & 0x07) != OPEN_READ;
    if (wr) {
        if (Err e = writable(); e != ok) return e;
        struct stat st{};
        // Read-only holds for root as well: the layer checks it itself.
        if (fstatat(r.dir.fd(), r.found->host.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !(st.st_mode & S_IWUSR))
            return access_denied;
    }
    std::unique_ptr<HostFile> f;
    if (Err e = open_host(r, r.found->host, wr ? O_RDWR : O_RDONLY, mode, f); e != ok) return e;
    out = std::move(f);
    return ok;
}

Err HostDrive::create(const DosPath& p, uint8_t attr, bool must_be_new, std::unique_ptr<DriveFile>& out) {
    trim();
    if (Err e = ok; fast_create(p, attr, out, e)) return e;
    Resolved r;
    if (Err e = lookup(p, r); e != ok) return e;
    if (Err e = writable(); e != ok) return e;
    if (r.found) {
        if (must_be_new) return file_exists;
        if (r.found->is_dir) return access_denied;
    }
    std::string name = r.host_name();
    if (r.found) {
        struct stat st{};
        if (fstatat(r.dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!(st.st_mode & S_IWUSR)) return access_denied;
            if (open_elsewhere(id_of(st))) return sharing_violation;
        }
    }
    // Truncated only once the lock is held: a file another process has
    // open deny-all keeps its data.
    int flags = O_RDWR | O_CREAT | (must_be_new ? O_EXCL : 0);
    std::unique_ptr<HostFile> f;
    if (Err e = open_host(r, name, flags, OPEN_READWRITE, f); e != ok) return e;
    if (!r.found) cache_add(r.key, r.dir.fd(), name, false);
    if (auto it = M->dirs.find(r.key); it != M->dirs.end()) it->second.deleted.erase(r.name);
    if (removable_) used_clusters = -1;
    write_xattr_byte(f->fd(), static_cast<uint8_t>((attr & (ATTR_HIDDEN | ATTR_SYSTEM)) | ATTR_ARCHIVE));
    if (!must_be_new && ftruncate(f->fd(), 0) != 0)
        return access_denied;
    f->archive_done = true;
    if (attr & ATTR_READONLY) {
        struct stat st{};
        if (fstat(f->fd(), &st) == 0)
            fchmod(f->fd(), st.st_mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH));
    }
    out = std::move(f);
    return ok;
}

Err HostDrive::remove(const DosPath& p) {
    trim();
    if (Err e = ok; fast_remove(p, e)) return e;
    Resolved r;
    if (Err e = lookup(p, r); e != ok) return e;
    if (!r.found) return r.name.empty() ? path_not_found : file_not_found;
    if (r.found->is_dir) return access_denied;
    if (Err e = writable(); e != ok) return e;
    const std::string& name = r.found->host;
    struct stat st{};
    if (fstatat(r.dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return file_not_found;
    if (!(st.st_mode & S_IWUSR)) return access_denied;
    if (open_elsewhere(id_of(st))) return sharing_violation;
    if (::unlinkat(r.dir.fd(), name.c_str(), 0) != 0) return errno_err(errno);
    cache_remove(r.key, r.dir.fd(), name);
    // Created again under this name in this run, it keeps its host name.
    M->dirs[r.key].deleted[r.name] = name;
    if (removable_) used_clusters = -1;
    return ok;
}

Err HostDrive::rename(const DosPath& from, const DosPath& to, bool from_holds_cwd) {
    trim();
    Resolved a, b;
    if (Err e = lookup(from, a); e != ok) return e;
    if (!a.found) return a.name.empty() ? path_not_found : file_not_found;
    if (Err e = lookup(to, b); e != ok) return e;
    if (b.name.empty() || b.name == "." || b.name == "..") return path_not_found;
    if (Err e = writable(); e != ok) return e;
    if (b.found) return access_denied;
    // DOS moves files between directories, not directories, and keeps
    // every letter's current directory where it is.
    if (a.found->is_dir) {
        if (a.key != b.key) return access_denied;
        if (from_holds_cwd) return access_denied;
    }
    const std::string& src = a.found->host;
    std::string dst = b.host_name();
    struct stat st{};
    if (fstatat(a.dir.fd(), src.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode) &&
        open_elsewhere(id_of(st)))
        return sharing_violation;
    if (::renameat2(a.dir.fd(), src.c_str(), b.dir.fd(), dst.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EINVAL || errno == ENOSYS) {
            if (fstatat(b.dir.fd(), dst.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return access_denied;
            if (::renameat(a.dir.fd(), src.c_str(), b.dir.fd(), dst.c_str()) != 0) return errno_err(errno);
        } else {
            return errno_err(errno);
        }
    }
    cache_remove(a.key, a.dir.fd(), src);
    cache_add(b.key, b.dir.fd(), dst, a.found->is_dir);
    if (auto it = M->dirs.find(b.key); it != M->dirs.end()) it->second.deleted.erase(b.name);
    return ok;
}

Err HostDrive::get_attr(const DosPath& p, uint8_t& attr) {
    trim();
    if (Resolved r; cached_lookup(p, r) && r.found) {
        bool path_only = false;
        int fd = open_found(r, path_only);
        if (fd >= 0) {
            Dir node = Dir::own(fd);
            struct stat st{};
            if (fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
                XSource src;
                src.fd = fd;
                src.path_only = path_only;
                attr = attr_from(src, st);
                return ok;
            }
        } else if (host_moved(errno)) {
            distrust(r);
        }
    }
    Resolved r;
    if (Err e = lookup(p, r); e != ok) return e;
    if (!r.found) return r.name.empty() ? path_not_found : file_not_found;
    const std::string& name = r.found->host;
    struct stat st{};
    if (fstatat(r.dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return file_not_found;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return file_not_found;
    attr = attr_from(XSource{-1, r.dir.fd(), &name}, st);
    return ok;
}

Err HostDrive::set_attr(const DosPath& p, uint8_t attr) {
    trim();
    if (Resolved r; !readonly_ && cached_lookup(p, r) && r.found) {
        bool path_only = false;
        int fd = open_found(r, path_only);
        if (fd >= 0) {
            Dir node = Dir::own(fd);
            struct stat st{};
            if (fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
                return change_attr(fd, st, attr);
        } else if (host_moved(errno)) {
            distrust(r);
        }
    }
    Resolved r;
    if (Err e = lookup(p, r); e != ok) return e;
    if (!r.found) return r.name.empty() ? path_not_found : file_not_found;
    if (Err e = writable(); e != ok) return e;
    // Changed through a descriptor of the file itself, never by path.
    int fd = open_beneath(r.dir.fd(), r.found->host, O_RDONLY | O_NONBLOCK);
    if (fd < 0 && (errno == EACCES || errno == EPERM)) fd = open_beneath(r.dir.fd(), r.found->host, O_PATH);
    if (fd < 0) return file_not_found;
    Dir node = Dir::own(fd);
    struct stat st{};
    if (fstat(fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) return file_not_found;
    return change_attr(fd, st, attr);
}

// Through one descriptor of the file: its state, its attributes and, when
// the bit goes, the new ones.
Err HostDrive::clear_archive(const DosPath& p, uint32_t size, uint16_t date, uint16_t time, uint64_t stamp) {
    trim();
    Resolved r;
    if (readonly_ || !cached_lookup(p, r) || !r.found || r.found->is_dir) return Drive::clear_archive(p, size, date, time, stamp);
    bool path_only = false;
    int fd = open_found(r, path_only);
    if (fd < 0) {
        if (host_moved(errno)) distrust(r);
        return Drive::clear_archive(p, size, date, time, stamp);
    }
    Dir node = Dir::own(fd);
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Drive::clear_archive(p, size, date, time, stamp);
    uint16_t d = 0, t = 0;
    host_to_dos_time(st.st_mtim.tv_sec, d, t);
    if (std::min<uint64_t>(static_cast<uint64_t>(st.st_size), k_max_size) != size || d != date || t != time)
        return ok;
    // Written again within the same two seconds, at the same size: the
    // DOS time cannot tell, the host's can.
    if (stamp != 0 && change_stamp_of(st) != stamp)
        return ok;
    XSource src;
    src.fd = fd;
    src.path_only = path_only;
    uint8_t a = attr_from(src, st);
    if (!(a & ATTR_ARCHIVE)) return ok;
    return change_attr(fd, st, static_cast<uint8_t>(a & (ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM)));
}

Err HostDrive::change_attr(int fd, const struct stat& st, uint8_t attr) {
    if (S_ISDIR(st.st_mode)) {
        write_xattr_byte(fd, static_cast<uint8_t>(attr & (ATTR_HIDDEN | ATTR_SYSTEM)));
        return ok;
    }
    mode_t mode = st.st_mode & 07777;
    if (attr & ATTR_READONLY)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else if (!(mode & S_IWUSR))
        mode |= S_IWUSR;
    if (mode != (st.st_mode & 07777) && fd_chmod(fd, mode) != 0) return errno_err(errno);
    write_xattr_byte(fd, attr);
    // Neither a mode nor an xattr change moves what the record holds
    // (modification time, size, inode).
    if (!(attr & ATTR_ARCHIVE) && xattrs_on()) {
        const Record rec = clean_record(st);
        fd_setx(fd, k_clean, rec.data(), rec.size());
    }
    return ok;
}

// ---------------------------------------------------------------------------
// Directories

Err HostDrive::check_dir(const DosPath& p) {
    trim();
    Resolved r;
    return lookup(p, r);
}

Err HostDrive::make_dir(const DosPath& p) {
    trim();
    Resolved r;
    if (Err e = lookup(p, r); e != ok) return e;
    if (Err e = writable(); e != ok) return e;
    if (r.found) return access_denied;
    size_t len = 0;
    for (auto& c : r.comps) len += c.size() + 1;
    if (len + r.name.size() > 63) return path_not_found;
    std::string name = r.host_name();
    if (::mkdirat(r.dir.fd(), name.c_str(), 0777) != 0) return errno_err(errno);
    cache_add(r.key, r.dir.fd(), name, true);
    if (removable_) used_clusters = -1;
    return ok;
}

Err HostDrive::remove_dir(const DosPath& p, bool holds_cwd) {
    trim();
    Resolved r;
    if (Err e = lookup(p, r); e != ok) return e;
    if (!r.found) return path_not_found;
    if (!r.found->is_dir) return path_not_found;
    if (Err e = writable(); e != ok) return e;
    if (holds_cwd) return remove_current_dir;
    const std::string& name = r.found->host;
    std::string key = r.key + "/" + name;
    {
        Dir sub;
        DirCache* c = nullptr;
        if (enter(r.dir.fd(), name, key, sub, c) != ok) return path_not_found;
        if (!c->entries.empty()) return access_denied;
    }
    if (::unlinkat(r.dir.fd(), name.c_str(), AT_REMOVEDIR) != 0) return errno_err(errno);
    cache_remove(r.key, r.dir.fd(), name);
    M->dirs.erase(key);
    names_changed();
    if (removable_) used_clusters = -1;
    return ok;
}

Err HostSearch::next(FindData& fd) {
    while (pos < entries.size()) {
        const DirEntry& e = entries[pos++];
        struct stat st{};
        XSource src;
        if (e.dos == "." || e.dos == "..") {
            int f = e.dos == "." || !parent ? dir.fd() : parent.fd();
            if (fstat(f, &st) != 0) continue;
            src.fd = f;
        } else {
            if (fstatat(dir.fd(), e.host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone since
            src.dirfd = dir.fd();
            src.name = &e.host;
        }
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
        uint8_t a = attr_from(src, st);
        if (a & ~attr & (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY)) continue;
        fd.attr = a;
        host_to_dos_time(st.st_mtim.tv_sec, fd.date, fd.time);
        // A file of 4 GiB or more shows the largest size DOS can hold; it
        // cannot be opened.
        fd.size = S_ISDIR(st.st_mode) ? 0
                                      : static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), k_max_size));
        std::memset(fd.name, 0, sizeof fd.name);
        std::memcpy(fd.name, e.dos.data(), std::min<size_t>(e.dos.size(), 12));
        return ok;
    }
    return no_more_files;
}

Err HostDrive::find_first(const DosPath& p, uint8_t attr, FindData& fd, std::unique_ptr<DriveSearch>& out) {
    trim();
    Resolved r;
    if (Err e = lookup(p, r); e != ok) return e;
    DirCache* c = r.cache;
    // A directory that cannot be listed is not an empty one.
    if (!c->readable) return access_denied;
    auto s = std::make_unique<HostSearch>();
    s->attr = attr;
    std::string pf = to_fcb(r.name);
    s->entries.reserve(c->entries.size() + 2);
    if ((attr & ATTR_DIRECTORY) && !r.comps.empty()) {
        // A subdirectory lists "." and ".." first, as DOS does.
        for (const char* dn : {".", ".."})
            if (fcb_match(pf, to_fcb(dn)) || pf == std::string(11, '?')) s->entries.push_back({dn, dn, true});
    }
    for (const auto& e : c->entries)
        if (fcb_match(pf, to_fcb(e.dos))) s->entries.push_back(e);
    s->dir = std::move(r.dir);
    s->parent = std::move(r.parent);
    if (Err e = s->next(fd); e != ok) return e;
    if (!s->exhausted()) {
        // It outlives this call: it gets descriptors of its own.
        s->dir = s->dir.owned();
        if (s->parent) s->parent = s->parent.owned();
        out = std::move(s);
    }
    return ok;
}

// ---------------------------------------------------------------------------
// The drive as a whole, and its media

void fit_clusters(uint64_t total_bytes, uint64_t free_bytes, DiskFree& out) {
    // 36h counts clusters in 16 bits: grow the cluster until the drive fits,
    // then cap, so the product stays below 2 GB and never wraps.
    uint16_t spc = 1;
    while (spc < 64 && total_bytes / (512ull * spc) > 65535) spc = static_cast<uint16_t>(spc * 2);
    uint64_t total = std::min<uint64_t>(total_bytes / (512ull * spc), 65535);
    uint64_t avail = std::min<uint64_t>(free_bytes / (512ull * spc), total);
    out.bytes_per_sector = 512;
    out.sectors_per_cluster = spc;
    out.total_clusters = static_cast<uint16_t>(total);
    out.available_clusters = static_cast<uint16_t>(avail);
}

Err HostDrive::disk_free(DiskFree& out) {
    if (removable_) {
        used_clusters = -1;  // count afresh: the host may have changed it
        int64_t used = medium_used_clusters();
        uint32_t total = total_clusters();
        out.bytes_per_sector = 512;
        out.sectors_per_cluster = static_cast<uint16_t>(cluster / 512);
        out.total_clusters = static_cast<uint16_t>(total);
        out.available_clusters = static_cast<uint16_t>(used >= total ? 0 : total - used);
        return ok;
    }
    struct statvfs sv{};
    if (fstatvfs(host_dir.fd(), &sv) != 0) return general_failure;
    uint64_t total = static_cast<uint64_t>(sv.f_blocks) * sv.f_frsize;
    uint64_t avail = readonly_ ? 0 : static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize;
    fit_clusters(total, avail, out);
    return ok;
}

void HostDrive::reset() {
    used_clusters = -1;
    for (auto& [k, c] : M->dirs) c.valid = false;
    names_changed();
}

// Files take whole clusters, subdirectories one each (the root none); links
// are not followed.
int64_t count_clusters(int dirfd, uint32_t cluster, int depth) {
    int dfd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return 0;
    DIR* d = fdopendir(dfd);
    if (!d) {
        ::close(dfd);
        return 0;
    }
    int64_t used = 0;
    while (dirent* e = readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st{};
        if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            used += 1;
            if (depth < 64) {
                Dir sub = Dir::own(open_subdir(dfd, e->d_name));
                if (sub) used += count_clusters(sub.fd(), cluster, depth + 1);
            }
        } else if (S_ISREG(st.st_mode)) {
            used += static_cast<int64_t>((static_cast<uint64_t>(st.st_size) + cluster - 1) / cluster);
        }
    }
    closedir(d);
    return used;
}

int64_t HostDrive::medium_used_clusters() {
    if (used_clusters >= 0)
        return used_clusters;
    Resolved r;
    used_clusters = walk(medium_, {}, r) == ok ? count_clusters(r.dir.fd(), cluster, 0) : 0;
    return used_clusters;
}

// The state file is replaced by a fresh file and a rename: a link planted
// under either name is replaced, never written through.
void HostDrive::save_medium() const {
    int dfd = host_dir.fd();
    int fd = open_beneath(dfd, k_state_tmp, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST) {
        ::unlinkat(dfd, k_state_tmp, 0);
        fd = open_beneath(dfd, k_state_tmp, O_WRONLY | O_CREAT | O_EXCL, 0666);
    }
    if (fd < 0) return;
    std::string text = fmt::format("{}\n", medium_);
    bool good = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    good = ::close(fd) == 0 && good;
    if (!good || ::renameat(dfd, k_state_tmp, dfd, k_state) != 0)
        ::unlinkat(dfd, k_state_tmp, 0);
}

int read_medium_state(int dfd) {
    int fd = open_beneath(dfd, k_state, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return -1;
    char buf[16] = {};
    struct stat st{};
    ssize_t n = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::read(fd, buf, sizeof buf - 1) : -1;
    ::close(fd);
    if (n <= 0) return -1;
    char* end = nullptr;
    long v = std::strtol(buf, &end, 10);
    if (end == buf) return -1;
    return static_cast<int>(std::clamp<long>(v, -1, 1000));
}

Err HostDrive::insert_medium(int n) {
    if (!removable_) return invalid_drive;
    medium_ = n;
    used_clusters = -1;
    if (medium_ > 0)
        ::mkdirat(host_dir.fd(), medium_name(medium_).c_str(), 0777);
    save_medium();
    return ok;
}

void HostDrive::attach() {
    if (removable_ && medium_ > 0)
        ::mkdirat(host_dir.fd(), medium_name(medium_).c_str(), 0777);
}

// Medium n holds a file matching `pattern` in the directory `dir`.
bool HostDrive::medium_has(int n, const DosPath& dir, const std::string& pattern) {
    Resolved r;
    if (walk(n, dir.dirs, r) != ok) return false;
    std::string pf = to_fcb(pattern);
    for (const auto& e : r.cache->entries)
        if (!e.is_dir && fcb_match(pf, to_fcb(e.dos))) return true;
    return false;
}

int HostDrive::highest_medium() const {
    int dfd = openat(host_dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return 0;
    DIR* d = fdopendir(dfd);
    if (!d) {
        ::close(dfd);
        return 0;
    }
    int hi = 0;
    while (dirent* e = readdir(d)) {
        std::string_view n = e->d_name;
        if (n.size() == 6 && n.substr(0, 4) == "DISK" && std::isdigit(static_cast<unsigned char>(n[4])) &&
            std::isdigit(static_cast<unsigned char>(n[5])))
            hi = std::max(hi, (n[4] - '0') * 10 + (n[5] - '0'));
    }
    closedir(d);
    return hi;
}

int HostDrive::pick_medium(const MediumRequest& req) {
    trim();
    if (!removable_ || !feed_auto) return 0;
    std::string set = req.set_name.empty() ? std::string("*") : req.set_name.substr(0, 8);
    int want = 0;
    switch (req.purpose) {
    case MediumPurpose::any:
    case MediumPurpose::backup_next:
        want = medium_ + 1;
        break;
    case MediumPurpose::restore_disk: {
        if (req.disk_number < 1 || req.disk_number > 99) return 0;
        std::string pat = fmt::format("{}._{:02d}", set, req.disk_number);
        int hi = highest_medium();
        for (int n = 1; n <= hi && !want; ++n)
            if (medium_has(n, req.dir, pat)) want = n;
        break;
    }
    case MediumPurpose::restore_index: {
        std::string pat = req.disk_number >= 1 && req.disk_number <= 9 ? fmt::format("{}.BK{}", set, req.disk_number)
                                                                       : set + ".BK?";
        int hi = highest_medium();
        // The index lies on the last disk: look from the highest medium down.
        for (int n = hi; n >= 1 && !want; --n)
            if (medium_has(n, req.dir, pat)) want = n;
        break;
    }
    }
    return want;
}

Err HostDrive::dos_name_of_host(const DosPath& dir, const std::string& host_name, std::string& dos_name) {
    trim();
    Resolved r;
    if (Err e = lookup(DosPath{dir.dirs, ""}, r); e != ok) return e;
    if (!r.cache) return path_not_found;
    for (const auto& ent : r.cache->entries)
        if (ent.host == host_name) {
            dos_name = ent.dos;
            return ok;
        }
    return file_not_found;
}

Err HostDrive::host_path_of(const DosPath& p, std::string& host_path, bool& exists) {
    trim();
    // A name the caches hold is taken as there; one they lack is looked
    // for on the host.
    if (Resolved r; cached_lookup(p, r) && (r.name.empty() || r.found)) {
        exists = true;
        host_path = r.name.empty() ? r.key : r.key + "/" + r.found->host;
        return ok;
    }
    Resolved r;
    if (Err e = lookup(p, r); e != ok) return e;
    exists = r.name.empty() || r.found.has_value();
    host_path = r.name.empty() ? r.key : r.key + "/" + r.host_name();
    return ok;
}

Err HostDrive::cached_host_names(const DosPath& dir, std::vector<std::pair<std::string, std::string>>& names) {
    names.clear();
    trim();
    DosPath d{dir.dirs, ""};
    Resolved r;
    if (!cached_lookup(d, r)) return file_not_found;
    names.reserve(r.cache->entries.size());
    for (const auto& e : r.cache->entries) names.emplace_back(e.dos, e.host);
    return ok;
}

Err HostDrive::set_host_name(const DosPath& p, const std::string& host_name) {
    trim();
    Resolved r;
    if (Err e = lookup(p, r); e != ok) return e;
    if (r.name.empty() || !r.found) return file_not_found;
    if (r.found->host == host_name) return ok;
    if (Err e = writable(); e != ok) return e;
    const std::string src = r.found->host;
    // Never over another entry, even one that appeared a moment ago.
    if (::renameat2(r.dir.fd(), src.c_str(), r.dir.fd(), host_name.c_str(), RENAME_NOREPLACE) != 0)
        return errno == EEXIST ? file_exists : errno_err(errno);
    cache_remove(r.key, r.dir.fd(), src);
    cache_add(r.key, r.dir.fd(), host_name, r.found->is_dir);
    return ok;
}

std::optional<HostPlace> HostDrive::place_of_host_dir(const std::string& cwd) {
    std::string r = root_key();
    if (r.empty()) return std::nullopt;
    if (!(cwd == r || (cwd.size() > r.size() && cwd.compare(0, r.size(), r) == 0 && cwd[r.size()] == '/')))
        return std::nullopt;
    Resolved root;
    if (walk(medium_, {}, root) != ok) return std::nullopt;
    Dir cur = std::move(root.dir);
    // Walk the host components as DOS names.
    HostPlace place;
    place.root_length = r.size();
    std::string rest = cwd.substr(r.size());
    std::string key = r;
    size_t s = 0;
    while (s < rest.size()) {
        size_t e = rest.find('/', s);
        if (e == std::string::npos) e = rest.size();
        std::string comp = rest.substr(s, e - s);
        s = e + 1;
        if (comp.empty()) continue;
        DirCache* c = dir_cache(key, cur.fd());
        if (!c) break;
        auto it = c->assigned.find(comp);
        if (it == c->assigned.end()) break;
        std::string next = (place.dos_dir.empty() ? "" : place.dos_dir + "\\") + it->second;
        if (next.size() > 63) break;
        Dir sub = Dir::own(open_subdir(cur.fd(), comp));
        if (!sub) break;
        place.dos_dir = next;
        key += "/" + comp;
        cur = std::move(sub);
    }
    return place;
}

bool parse_size(std::string_view s, uint64_t& v) {
    if (s.empty()) return false;
    uint64_t mult = 1;
    char last = s.back();
    if (last == 'K' || last == 'k') { mult = 1024; s.remove_suffix(1); }
    else if (last == 'M' || last == 'm') { mult = 1024 * 1024; s.remove_suffix(1); }
    if (s.empty() || s.size() > 12) return false;
    v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    v *= mult;
    return true;
}

std::string real_dir(const std::string& p) {
    char buf[PATH_MAX];
    if (!realpath(p.c_str(), buf))
        return {};
    struct stat st{};
    if (stat(buf, &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    return buf;
}

} // namespace

std::unique_ptr<Drive> make_host_drive(const std::string& host, const std::vector<std::string>& options,
                                       std::string& error) {
    auto p = std::make_unique<HostDrive>();
    p->host = real_dir(host);
    if (!p->host.empty()) {
        int fd = ::open(p->host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) fd = ::open(p->host.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        p->host_dir = Dir::own(fd);
    }
    if (p->host.empty() || !p->host_dir) {
        error = fmt::format("host directory {} does not exist", host);
        return nullptr;
    }
    bool have_cap = false;
    for (const std::string& o : options) {
        if (o == "readonly") p->readonly_ = true;
        else if (o == "removable") p->removable_ = true;
        else if (o.rfind("capacity=", 0) == 0) {
            if (!parse_size(o.substr(9), p->capacity) || p->capacity == 0) {
                error = fmt::format("bad capacity \"{}\"", o.substr(9));
                return nullptr;
            }
            have_cap = true;
        } else if (o.rfind("cluster=", 0) == 0) {
            uint64_t c = 0;
            if (!parse_size(o.substr(8), c) || c < 512 || c > 65536 || (c & (c - 1)) != 0) {
                error = fmt::format("bad cluster size \"{}\" (a power of two from 512 to 65536)", o.substr(8));
                return nullptr;
            }
            p->cluster = static_cast<uint32_t>(c);
        } else if (o == "feed=auto") p->feed_auto = true;
        else if (o == "feed=manual") p->feed_auto = false;
        else {
            error = fmt::format("unknown option \"{}\"", o);
            return nullptr;
        }
    }
    if (p->removable_) {
        if (!have_cap) {
            error = "a removable drive needs capacity=BYTES";
            return nullptr;
        }
        if (p->capacity / p->cluster == 0 || p->capacity / p->cluster > 65535) {
            error = "capacity must be 1 to 65535 clusters";
            return nullptr;
        }
        p->capacity = p->capacity / p->cluster * p->cluster;
        p->medium_ = 1;
        int med = read_medium_state(p->host_dir.fd());
        if (med >= 0 && med <= 99)
            p->medium_ = med;
    } else if (have_cap || p->cluster != 512 || !p->feed_auto) {
        error = "capacity, cluster and feed apply to removable drives only";
        return nullptr;
    }
    return p;
}

} // namespace dos::detail
