// The host-directory drive: a fixed drive on a host directory, or a
// removable one whose media are the subdirectories DISK01, DISK02, ... of a
// host directory. Names come from the per-directory name caches
// (dos_names.cpp); attributes from the write bits and user.DOSATTRIB.
#include "dos_machine.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fmt/format.h>

namespace dos::detail {

namespace {

constexpr const char* k_xattr = "user.DOSATTRIB";
// mtime and size of a file when its archive bit was cleared.
constexpr const char* k_clean = "user.ksx.clean";
constexpr uint64_t k_max_size = 0xFFFFFFFFull;

// Extended attributes may be switched off (KSX_XATTR=off) to see the
// defaults of a file system without them.
bool xattrs_on() { return M && M->xattrs; }

bool read_xattr_byte(const std::string& path, uint8_t& v) {
    if (!xattrs_on())
        return false;
    char buf[64];
    ssize_t n = getxattr(path.c_str(), k_xattr, buf, sizeof buf - 1);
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

void write_xattr_byte(const std::string& path, uint8_t v) {
    if (!xattrs_on())
        return;
    std::string s = fmt::format("0x{:x}", v);
    setxattr(path.c_str(), k_xattr, s.data(), s.size() + 1, 0);
}

std::string clean_stamp(const struct stat& st) {
    return fmt::format("{}.{:09d} {} {}", static_cast<long long>(st.st_mtim.tv_sec),
                       static_cast<long>(st.st_mtim.tv_nsec), static_cast<long long>(st.st_size),
                       static_cast<unsigned long long>(st.st_ino));
}

bool still_clean(const std::string& path, const struct stat& st) {
    if (!xattrs_on())
        return false;
    char buf[128];
    ssize_t n = getxattr(path.c_str(), k_clean, buf, sizeof buf - 1);
    if (n <= 0)
        return false;
    buf[n] = 0;
    return clean_stamp(st) == buf;
}

uint8_t attr_from(const std::string& path, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) {
        uint8_t x = 0;
        read_xattr_byte(path, x);
        return static_cast<uint8_t>(ATTR_DIRECTORY | (x & (ATTR_HIDDEN | ATTR_SYSTEM)));
    }
    uint8_t a = 0, x = 0;
    if (read_xattr_byte(path, x)) {
        a = x & (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE);
        // A change made on the host after the bit was cleared shows it again.
        if (!(a & ATTR_ARCHIVE) && !still_clean(path, st))
            a |= ATTR_ARCHIVE;
    } else {
        a = ATTR_ARCHIVE;  // no record: treat as changed
    }
    if (!(st.st_mode & S_IWUSR))
        a |= ATTR_READONLY;
    return a;
}

void mark_archive(const std::string& host_path) {
    uint8_t x = 0;
    bool have = read_xattr_byte(host_path, x);
    if (have && (x & ATTR_ARCHIVE)) return;
    write_xattr_byte(host_path, static_cast<uint8_t>((x & (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_READONLY)) | ATTR_ARCHIVE));
}

Err errno_err(int e, Err fallback = access_denied) {
    switch (e) {
    case ENOENT: return file_not_found;
    case ENOTDIR: return path_not_found;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENOTEMPTY:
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
    std::string root;
    std::vector<std::string> comps;   // directory components (DOS names)
    std::string host_dir;             // host path of the directory holding `name`
    std::string name;                 // final component ("" for a directory itself)
    std::optional<DirEntry> found;    // the final component when it exists

    // The found entry, else the name to create.
    std::string host_path() const {
        if (name.empty())
            return host_dir;
        if (found)
            return host_dir + "/" + found->host;
        return host_dir + "/" + host_name_for_new();
    }
    std::string host_name_for_new() const {
        // A file deleted and created again in one run keeps its host name.
        auto it = M->dirs.find(host_dir);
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
    HostFile(HostDrive& d, int fd, const struct stat& st, std::string host_path)
        : drive_(d), fd_(fd), id_(id_of(st)), host_path_(std::move(host_path)) {}
    ~HostFile() override {
        if (fd_ >= 0)
            ::close(fd_);
    }
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    FileId id() const override { return id_; }
    Err read(void* buf, size_t n, size_t& got) override;
    Err write(const void* buf, size_t n, size_t& done, bool verify) override;
    Err seek(int64_t offset, Seek whence, uint32_t& pos) override;
    Err get_time(uint16_t& date, uint16_t& time) override;
    Err set_time(uint16_t date, uint16_t time) override;

    int fd() const { return fd_; }
    bool archive_done = false;  // archive bit already set for this handle

private:
    void archive_once() {
        if (!archive_done) {
            mark_archive(host_path_);
            archive_done = true;
        }
    }
    HostDrive& drive_;
    int fd_;
    FileId id_;
    std::string host_path_;
};

class HostSearch final : public DriveSearch {
public:
    std::string host_dir;
    std::string root;
    std::vector<DirEntry> entries;  // candidates in DOS-name order
    size_t pos = 0;
    uint8_t attr = 0;

    Err next(FindData& fd) override;
    bool exhausted() const override { return pos >= entries.size(); }
};

class HostDrive final : public Drive {
public:
    std::string host;          // fixed: the root; removable: the media directory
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
    void attach() override;

    // Host root of what is in the drive ("" when a removable drive is empty).
    std::string root() const {
        if (!removable_)
            return host;
        if (medium_ <= 0)
            return {};
        return medium_dir(medium_);
    }
    std::string medium_dir(int n) const { return host + fmt::format("/DISK{:02d}", n); }
    std::string state_file() const { return host + "/.ksx-medium"; }
    uint32_t total_clusters() const { return static_cast<uint32_t>(capacity / cluster); }
    int64_t medium_used_clusters();
    Err writable() const { return readonly_ ? write_protected : ok; }
    Err lookup(const DosPath& p, Resolved& r);
    Err open_host(const Resolved& r, const std::string& hp, int flags, uint8_t mode, std::unique_ptr<HostFile>& out);
    void save_medium() const;
    bool medium_has(int n, const std::string& pattern) const;
    int highest_medium() const;
};

// ---------------------------------------------------------------------------
// Files

Err HostFile::read(void* buf, size_t n, size_t& got) {
    got = 0;
    auto* p = static_cast<char*>(buf);
    while (got < n) {
        ssize_t r = ::read(fd_, p + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return read_fault;
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return ok;
}

Err HostFile::write(const void* buf, size_t n, size_t& written, bool verify) {
    written = 0;
    HostDrive& p = drive_;
    off_t pos = lseek(fd_, 0, SEEK_CUR);
    if (pos < 0) return seek_error;
    uint64_t upos = static_cast<uint64_t>(pos);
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
        ssize_t w = ::write(fd_, src + done, allowed - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT) break;
            if (done == 0) return write_fault;
            break;
        }
        done += static_cast<size_t>(w);
    }
    if (done > 0 && verify) {
        // Read back what the medium holds, past the page cache: the
        // written range goes to the device and is waited for (DOS verify
        // checks the sectors written, not the directory, so a full
        // fdatasync with its journal commit and cache flush is not
        // needed), then its pages are dropped so the read comes from
        // the device.
        if (sync_file_range(fd_, pos, static_cast<off_t>(done),
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0)
            fdatasync(fd_);   // a file system without range syncs
        posix_fadvise(fd_, pos, static_cast<off_t>(done), POSIX_FADV_DONTNEED);
        std::vector<char> back(done);
        ssize_t r = pread(fd_, back.data(), done, pos);
        bool bad = r != static_cast<ssize_t>(done) || std::memcmp(back.data(), src, done) != 0;
        if (inject(p.phys, true, true) != ok) bad = true;
        if (bad) {
            lseek(fd_, pos, SEEK_SET);
            return write_fault;
        }
    }
    if (p.removable_ && p.used_clusters >= 0) {
        uint64_t c = p.cluster;
        uint64_t nsize = std::max<uint64_t>(size, upos + done);
        p.used_clusters += static_cast<int64_t>((nsize + c - 1) / c) - static_cast<int64_t>((size + c - 1) / c);
    }
    archive_once();
    written = done;
    return ok;
}

Err HostFile::seek(int64_t offset, Seek whence, uint32_t& new_pos) {
    int w = whence == Seek::set ? SEEK_SET : whence == Seek::cur ? SEEK_CUR : SEEK_END;
    off_t base = 0;
    if (w == SEEK_CUR) {
        base = lseek(fd_, 0, SEEK_CUR);
        if (base < 0) return seek_error;
    } else if (w == SEEK_END) {
        struct stat st{};
        if (fstat(fd_, &st) != 0) return general_failure;
        base = st.st_size;
    }
    int64_t target = base + offset;
    if (target < 0 || static_cast<uint64_t>(target) > 0xFFFFFFFFull) return invalid_function;
    if (lseek(fd_, static_cast<off_t>(target), SEEK_SET) < 0) return seek_error;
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
    int64_t t = dos_to_host_time(date, time);
    timespec ts[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
    if (futimens(fd_, ts) != 0) return errno_err(errno);
    return ok;
}

// ---------------------------------------------------------------------------
// Lookup

Err HostDrive::lookup(const DosPath& p, Resolved& r) {
    r = Resolved{};
    r.root = root();
    std::string h = r.root;
    for (auto& c : p.dirs) {
        DirCache* dc = dir_cache(h, r.root);
        if (!dc)
            return path_not_found;
        const DirEntry* e = find_entry(*dc, c);
        if (!e || !e->is_dir)
            return path_not_found;
        h += "/" + e->host;
    }
    r.comps = p.dirs;
    r.host_dir = std::move(h);
    r.name = p.name;
    if (!r.name.empty() && !is_wild(r.name)) {
        DirCache* dc = dir_cache(r.host_dir, r.root);
        if (!dc)
            return path_not_found;
        if (const DirEntry* e = find_entry(*dc, r.name))
            r.found = *e;
    }
    return ok;
}

// Opens the host file and takes the advisory lock that carries deny-all to
// other processes.
Err HostDrive::open_host(const Resolved& r, const std::string& hp, int flags, uint8_t mode,
                         std::unique_ptr<HostFile>& out) {
    int fd = ::open(hp.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0666);
    // Only a link the directory listing presented (it stays inside the
    // drive) is followed; a new name never goes through a link.
    if (fd < 0 && errno == ELOOP && r.found)
        fd = ::open(hp.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0 && (flags & O_ACCMODE) == O_RDWR && (errno == EACCES || errno == EPERM)) {
        flags = (flags & ~O_ACCMODE) | O_WRONLY;
        fd = ::open(hp.c_str(), flags | O_CLOEXEC | (r.found ? 0 : O_NOFOLLOW), 0666);
    }
    if (fd < 0)
        return errno == ELOOP ? access_denied : errno_err(errno);
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > k_max_size) {
        ::close(fd);
        // A host object the layer does not present still holds the name.
        return r.found ? access_denied : (flags & O_CREAT) ? access_denied : file_not_found;
    }
    auto f = std::make_unique<HostFile>(*this, fd, st, hp);
    if (Err e = share_check(f->id(), mode); e != ok)
        return e;
    int lk = (mode & 0x70) == SHARE_DENY_ALL ? LOCK_EX : LOCK_SH;
    if (flock(fd, lk | LOCK_NB) != 0)
        return sharing_violation;
    out = std::move(f);
    return ok;
}

Err HostDrive::open(const DosPath& p, uint8_t mode, std::unique_ptr<DriveFile>& out) {
    Resolved r;
    if (Err e = lookup(p, r); e != ok) return e;
    if (!r.found) return r.name.empty() ? path_not_found : file_not_found;
    if (r.found->is_dir) return access_denied;
    bool wr = (mode & 0x07) != OPEN_READ;
    std::string hp = r.host_path();
    if (wr) {
        if (Err e = writable(); e != ok) return e;
        struct stat st{};
        // Read-only holds for root as well: the layer checks it itself.
        if (stat(hp.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR)) return access_denied;
    }
    std::unique_ptr<HostFile> f;
    if (Err e = open_host(r, hp, wr ? O_RDWR : O_RDONLY, mode, f); e != ok) return e;
    out = std::move(f);
    return ok;
}

Err HostDrive::create(const DosPath& p, uint8_t attr, bool must_be_new, std::unique_ptr<DriveFile>& out) {
    Resolved r;
    if (Err e = lookup(p, r); e != ok) return e;
    if (Err e = writable(); e != ok) return e;
    if (r.found) {
        if (must_be_new) return file_exists;
        if (r.found->is_dir) return access_denied;
    }
    std::string hp = r.host_path();
    if (r.found) {
        struct stat st{};
        if (stat(hp.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR)) return access_denied;
    }
    // Truncated only once the lock is held: a file another process has
    // open deny-all keeps its data.
    int flags = O_RDWR | O_CREAT | (must_be_new ? O_EXCL : 0);
    if (r.found) {
        struct stat st{};
        if (stat(hp.c_str(), &st) == 0 && open_elsewhere(id_of(st))) return sharing_violation;
    }
    std::unique_ptr<HostFile> f;
    if (Err e = open_host(r, hp, flags, OPEN_READWRITE, f); e != ok) return e;
    if (!r.found) cache_add(r.host_dir, hp.substr(r.host_dir.size() + 1), false);
    if (auto it = M->dirs.find(r.host_dir); it != M->dirs.end()) it->second.deleted.erase(r.name);
    if (removable_) used_clusters = -1;
    uint8_t a = static_cast<uint8_t>((attr & (ATTR_HIDDEN | ATTR_SYSTEM)) | ATTR_ARCHIVE);
    write_xattr_byte(hp, a);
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
    Resolved r;
    if (Err e = lookup(p, r); e != ok) return e;
    if (!r.found) return r.name.empty() ? path_not_found : file_not_found;
    if (r.found->is_dir) return access_denied;
    if (Err e = writable(); e != ok) return e;
    std::string hp = r.host_path();
    struct stat st{};
    if (stat(hp.c_str(), &st) != 0) return file_not_found;
    if (!(st.st_mode & S_IWUSR)) return access_denied;
    if (open_elsewhere(id_of(st))) return sharing_violation;
    if (::unlink(hp.c_str()) != 0) return errno_err(errno);
    cache_remove(r.host_dir, r.found->host);
    // Created again under this name in this run, it keeps its host name.
    M->dirs[r.host_dir].deleted[r.name] = r.found->host;
    if (removable_) used_clusters = -1;
    return ok;
}

Err HostDrive::rename(const DosPath& from, const DosPath& to, bool from_holds_cwd) {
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
        if (a.host_dir != b.host_dir) return access_denied;
        if (from_holds_cwd) return access_denied;
    }
    std::string src = a.host_path(), dst = b.host_path();
    struct stat st{};
    if (stat(src.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && open_elsewhere(id_of(st)))
        return sharing_violation;
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EINVAL || errno == ENOSYS) {
            if (::access(dst.c_str(), F_OK) == 0) return access_denied;
            if (::rename(src.c_str(), dst.c_str()) != 0) return errno_err(errno);
        } else {
            return errno_err(errno);
        }
    }
    cache_remove(a.host_dir, a.found->host);
    cache_add(b.host_dir, dst.substr(b.host_dir.size() + 1), a.found->is_dir);
    if (auto it = M->dirs.find(b.host_dir); it != M->dirs.end()) it->second.deleted.erase(b.name);
    return ok;
}

Err HostDrive::get_attr(const DosPath& p, uint8_t& attr) {
    Resolved r;
    if (Err e = lookup(p, r); e != ok) return e;
    if (!r.found) return r.name.empty() ? path_not_found : file_not_found;
    std::string hp = r.host_path();
    struct stat st{};
    if (stat(hp.c_str(), &st) != 0) return file_not_found;
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > k_max_size) return file_not_found;
    attr = attr_from(hp, st);
    return ok;
}

Err HostDrive::set_attr(const DosPath& p, uint8_t attr) {
    Resolved r;
    if (Err e = lookup(p, r); e != ok) return e;
    if (!r.found) return r.name.empty() ? path_not_found : file_not_found;
    if (Err e = writable(); e != ok) return e;
    std::string hp = r.host_path();
    struct stat st{};
    if (stat(hp.c_str(), &st) != 0) return file_not_found;
    if (S_ISDIR(st.st_mode)) {
        write_xattr_byte(hp, static_cast<uint8_t>(attr & (ATTR_HIDDEN | ATTR_SYSTEM)));
        return ok;
    }
    mode_t mode = st.st_mode & 07777;
    if (attr & ATTR_READONLY)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else if (!(mode & S_IWUSR))
        mode |= S_IWUSR;
    if (mode != (st.st_mode & 07777) && chmod(hp.c_str(), mode) != 0) return errno_err(errno);
    write_xattr_byte(hp, attr);
    if (!(attr & ATTR_ARCHIVE) && xattrs_on()) {
        struct stat now{};
        if (stat(hp.c_str(), &now) == 0) {
            std::string s = clean_stamp(now);
            setxattr(hp.c_str(), k_clean, s.data(), s.size(), 0);
        }
    }
    return ok;
}

// ---------------------------------------------------------------------------
// Directories

Err HostDrive::check_dir(const DosPath& p) {
    Resolved r;
    return lookup(p, r);
}

Err HostDrive::make_dir(const DosPath& p) {
    Resolved r;
    if (Err e = lookup(p, r); e != ok) return e;
    if (Err e = writable(); e != ok) return e;
    if (r.found) return access_denied;
    size_t len = 0;
    for (auto& c : r.comps) len += c.size() + 1;
    if (len + r.name.size() > 63) return path_not_found;
    std::string hp = r.host_path();
    if (::mkdir(hp.c_str(), 0777) != 0) return errno_err(errno);
    cache_add(r.host_dir, hp.substr(r.host_dir.size() + 1), true);
    if (removable_) used_clusters = -1;
    return ok;
}

Err HostDrive::remove_dir(const DosPath& p, bool holds_cwd) {
    Resolved r;
    if (Err e = lookup(p, r); e != ok) return e;
    if (!r.found) return path_not_found;
    if (!r.found->is_dir) return path_not_found;
    if (Err e = writable(); e != ok) return e;
    if (holds_cwd) return remove_current_dir;
    std::string hp = r.host_path();
    DirCache* c = dir_cache(hp, r.root);
    if (c && !c->entries.empty()) return access_denied;
    if (::rmdir(hp.c_str()) != 0) return errno_err(errno);
    cache_remove(r.host_dir, r.found->host);
    M->dirs.erase(hp);
    if (removable_) used_clusters = -1;
    return ok;
}

Err HostSearch::next(FindData& fd) {
    while (pos < entries.size()) {
        const DirEntry& e = entries[pos++];
        std::string hp = e.dos == "." ? host_dir
                         : e.dos == ".." ? (host_dir == root ? root : host_dir.substr(0, host_dir.rfind('/')))
                                         : host_dir + "/" + e.host;
        struct stat st{};
        if (stat(hp.c_str(), &st) != 0) continue;  // gone since the search began
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
        uint8_t a = attr_from(hp, st);
        if (a & ~attr & (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY)) continue;
        fd.attr = a;
        host_to_dos_time(st.st_mtim.tv_sec, fd.date, fd.time);
        // A file of 4 GiB or more shows the largest size DOS can tell (it
        // cannot be opened), so a program can report it instead of missing it.
        fd.size = S_ISDIR(st.st_mode) ? 0
                                      : static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), k_max_size));
        std::memset(fd.name, 0, sizeof fd.name);
        std::memcpy(fd.name, e.dos.data(), std::min<size_t>(e.dos.size(), 12));
        return ok;
    }
    return no_more_files;
}

Err HostDrive::find_first(const DosPath& p, uint8_t attr, FindData& fd, std::unique_ptr<DriveSearch>& out) {
    Resolved r;
    if (Err e = lookup(p, r); e != ok) return e;
    DirCache* c = dir_cache(r.host_dir, r.root);
    if (!c) return path_not_found;
    // A directory that cannot be listed is not an empty one.
    if (c->entries.empty()) {
        DIR* d = opendir(r.host_dir.c_str());
        if (!d && (errno == EACCES || errno == EPERM)) return access_denied;
        if (d) closedir(d);
    }
    auto s = std::make_unique<HostSearch>();
    s->host_dir = r.host_dir;
    s->root = r.root;
    s->attr = attr;
    std::string pf = to_fcb(r.name);
    if ((attr & ATTR_DIRECTORY) && r.host_dir != r.root) {
        // A subdirectory lists "." and ".." first, as DOS does.
        for (const char* dn : {".", ".."})
            if (fcb_match(pf, to_fcb(dn)) || pf == std::string(11, '?')) s->entries.push_back({dn, dn, true});
    }
    for (const auto& e : c->entries)
        if (fcb_match(pf, to_fcb(e.dos))) s->entries.push_back(e);
    if (Err e = s->next(fd); e != ok) return e;
    out = std::move(s);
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
    if (statvfs(host.c_str(), &sv) != 0) return general_failure;
    uint64_t total = static_cast<uint64_t>(sv.f_blocks) * sv.f_frsize;
    uint64_t avail = readonly_ ? 0 : static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize;
    fit_clusters(total, avail, out);
    return ok;
}

void HostDrive::reset() {
    used_clusters = -1;
    for (auto& [k, c] : M->dirs) c.valid = false;
}

int64_t HostDrive::medium_used_clusters() {
    if (used_clusters >= 0)
        return used_clusters;
    // Files take whole clusters, subdirectories one each (the root none).
    int64_t used = 0;
    std::vector<std::string> todo{root()};
    while (!todo.empty()) {
        std::string d = todo.back();
        todo.pop_back();
        DIR* dir = opendir(d.c_str());
        if (!dir) continue;
        while (dirent* e = readdir(dir)) {
            std::string_view n = e->d_name;
            if (n == "." || n == "..") continue;
            struct stat st{};
            std::string full = d + "/" + std::string(n);
            if (lstat(full.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                used += 1;
                todo.push_back(full);
            } else if (S_ISREG(st.st_mode)) {
                used += static_cast<int64_t>((static_cast<uint64_t>(st.st_size) + cluster - 1) / cluster);
            }
        }
        closedir(dir);
    }
    used_clusters = used;
    return used;
}

void HostDrive::save_medium() const {
    std::string tmp = state_file() + ".tmp";
    {
        std::ofstream f(tmp, std::ios::trunc);
        f << medium_ << "\n";
        if (!f) return;
    }
    ::rename(tmp.c_str(), state_file().c_str());
}

Err HostDrive::insert_medium(int n) {
    if (!removable_) return invalid_drive;
    medium_ = n;
    used_clusters = -1;
    if (medium_ > 0)
        ::mkdir(medium_dir(medium_).c_str(), 0777);
    save_medium();
    return ok;
}

void HostDrive::attach() {
    if (removable_ && medium_ > 0)
        ::mkdir(root().c_str(), 0777);
}

bool HostDrive::medium_has(int n, const std::string& pattern) const {
    std::string dir = medium_dir(n);
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    bool hit = false;
    std::string pf = to_fcb(pattern);
    while (dirent* e = readdir(d)) {
        std::string_view nm = e->d_name;
        if (!is_valid_83(nm)) continue;
        std::string cn;
        if (!canonical_name(nm, cn, false)) continue;
        if (fcb_match(pf, to_fcb(cn))) { hit = true; break; }
    }
    closedir(d);
    return hit;
}

int HostDrive::highest_medium() const {
    int hi = 0;
    DIR* d = opendir(host.c_str());
    if (!d) return 0;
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
            if (medium_has(n, pat)) want = n;
        break;
    }
    case MediumPurpose::restore_index: {
        std::string pat = req.disk_number >= 1 && req.disk_number <= 9 ? fmt::format("{}.BK{}", set, req.disk_number)
                                                                       : set + ".BK?";
        int hi = highest_medium();
        // The index lies on the last disk: look from the highest medium down.
        for (int n = hi; n >= 1 && !want; --n)
            if (medium_has(n, pat)) want = n;
        break;
    }
    }
    return want;
}

std::optional<HostPlace> HostDrive::place_of_host_dir(const std::string& cwd) {
    std::string r = root();
    if (r.empty()) return std::nullopt;
    if (!(cwd == r || (cwd.size() > r.size() && cwd.compare(0, r.size(), r) == 0 && cwd[r.size()] == '/')))
        return std::nullopt;
    // Walk the host components as DOS names.
    HostPlace place;
    place.root_length = r.size();
    std::string rest = cwd.substr(r.size());
    std::string h = r;
    size_t s = 0;
    while (s < rest.size()) {
        size_t e = rest.find('/', s);
        if (e == std::string::npos) e = rest.size();
        std::string comp = rest.substr(s, e - s);
        s = e + 1;
        if (comp.empty()) continue;
        DirCache* c = dir_cache(h, r);
        if (!c) break;
        auto it = c->assigned.find(comp);
        if (it == c->assigned.end()) break;
        std::string next = (place.dos_dir.empty() ? "" : place.dos_dir + "\\") + it->second;
        if (next.size() > 63) break;
        place.dos_dir = next;
        h += "/" + comp;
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
    if (p->host.empty()) {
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
        std::ifstream st(p->state_file());
        int med = 0;
        if (st >> med && med >= 0 && med <= 99)
            p->medium_ = med;
    } else if (have_cap || p->cluster != 512 || !p->feed_auto) {
        error = "capacity, cluster and feed apply to removable drives only";
        return nullptr;
    }
    return p;
}

} // namespace dos::detail
