// Files, directories, attributes and find-first/find-next.
#include "dos_machine.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

Physical& phys_of(int drive) {
    return M->phys[static_cast<size_t>(M->letters[static_cast<size_t>(drive)].phys)];
}

Err writable_drive(int drive) {
    return phys_of(drive).readonly ? write_protected : ok;
}

OpenFile* handle(Handle h) {
    if (!M || h < 5 || static_cast<size_t>(h) >= M->files.size() || !M->files[static_cast<size_t>(h)].used)
        return nullptr;
    return &M->files[static_cast<size_t>(h)];
}

// DOS sharing between the handles of this process.
Err share_check(dev_t dev, ino_t ino, uint8_t mode) {
    int acc = mode & 0x07, share = mode & 0x70;
    bool wants_read = acc == OPEN_READ || acc == OPEN_READWRITE;
    bool wants_write = acc == OPEN_WRITE || acc == OPEN_READWRITE;
    for (size_t h = 5; h < M->files.size(); ++h) {
        const OpenFile& f = M->files[h];
        if (!f.used || f.dev != dev || f.ino != ino) continue;
        int oacc = f.mode & 0x07, oshare = f.mode & 0x70;
        bool oread = oacc == OPEN_READ || oacc == OPEN_READWRITE;
        bool owrite = oacc == OPEN_WRITE || oacc == OPEN_READWRITE;
        if (share == SHARE_DENY_ALL || oshare == SHARE_DENY_ALL) return sharing_violation;
        if (oshare == SHARE_DENY_WRITE && wants_write) return sharing_violation;
        if (oshare == SHARE_DENY_READ && wants_read) return sharing_violation;
        if (share == SHARE_DENY_WRITE && owrite) return sharing_violation;
        if (share == SHARE_DENY_READ && oread) return sharing_violation;
    }
    return ok;
}

bool open_elsewhere(dev_t dev, ino_t ino) {
    for (size_t h = 5; h < M->files.size(); ++h)
        if (M->files[h].used && M->files[h].dev == dev && M->files[h].ino == ino)
            return true;
    return false;
}

Err new_handle(OpenFile f, Handle& h) {
    for (size_t i = 5; i < M->files.size(); ++i)
        if (!M->files[i].used) {
            M->files[i] = std::move(f);
            M->files[i].used = true;
            h = static_cast<Handle>(i);
            return ok;
        }
    if (M->files.size() >= 255) {
        ::close(f.fd);
        return too_many_open_files;
    }
    M->files.push_back(std::move(f));
    M->files.back().used = true;
    h = static_cast<Handle>(M->files.size() - 1);
    return ok;
}

// Opens the host file and takes the advisory lock that carries deny-all to
// other processes.
Err open_host(const Resolved& r, const std::string& hp, int flags, uint8_t mode, Handle& h) {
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
    if (Err e = share_check(st.st_dev, st.st_ino, mode); e != ok) {
        ::close(fd);
        return e;
    }
    int lk = (mode & 0x70) == SHARE_DENY_ALL ? LOCK_EX : LOCK_SH;
    if (flock(fd, lk | LOCK_NB) != 0) {
        ::close(fd);
        return sharing_violation;
    }
    OpenFile f;
    f.fd = fd;
    f.drive = r.drive;
    f.phys = r.phys;
    f.host_path = hp;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.mode = mode;
    f.medium_size = static_cast<uint64_t>(st.st_size);
    return new_handle(std::move(f), h);
}

Err do_create(std::string_view path, uint8_t attr, Handle& h, bool must_be_new) {
    int drive = path_drive(path);
    return guarded(drive, true, [&]() -> Err {
        Resolved r;
        if (Err e = resolve(path, r, true, false); e != ok) return e;
        if (r.name.empty() || r.name == "." || r.name == "..") return path_not_found;
        if (Err e = writable_drive(r.drive); e != ok) return e;
        if (r.found) {
            if (must_be_new) return file_exists;
            if (r.found->is_dir) return access_denied;
        }
        std::string hp = r.host_path();
        if (r.found) {
            struct stat st{};
            if (stat(hp.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR)) return access_denied;
        }
        Physical& p = phys_of(r.drive);
        // Truncated only once the lock is held: a file another process has
        // open deny-all keeps its data.
        int flags = O_RDWR | O_CREAT | (must_be_new ? O_EXCL : 0);
        if (r.found) {
            struct stat st{};
            if (stat(hp.c_str(), &st) == 0 && open_elsewhere(st.st_dev, st.st_ino)) return sharing_violation;
        }
        Err e = open_host(r, hp, flags, OPEN_READWRITE, h);
        if (e != ok) return e;
        if (!r.found) cache_add(r.host_dir, hp.substr(r.host_dir.size() + 1), false);
        if (auto it = M->dirs.find(r.host_dir); it != M->dirs.end()) it->second.deleted.erase(r.name);
        if (p.kind == DriveKind::removable) p.used_clusters = -1;
        uint8_t a = static_cast<uint8_t>((attr & (ATTR_HIDDEN | ATTR_SYSTEM)) | ATTR_ARCHIVE);
        write_xattr_byte(hp, a);
        OpenFile& f = M->files[static_cast<size_t>(h)];
        if (!must_be_new && ftruncate(f.fd, 0) != 0) {
            dos::close(h);
            return access_denied;
        }
        f.archive_done = true;
        f.medium_size = 0;
        if (attr & ATTR_READONLY) {
            struct stat st{};
            if (fstat(f.fd, &st) == 0)
                fchmod(f.fd, st.st_mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH));
        }
        return ok;
    });
}

} // namespace

uint8_t host_attr(const std::string& host_path, bool) {
    struct stat st{};
    if (stat(host_path.c_str(), &st) != 0) return 0;
    return attr_from(host_path, st);
}

void mark_archive(const std::string& host_path) {
    uint8_t x = 0;
    bool have = read_xattr_byte(host_path, x);
    if (have && (x & ATTR_ARCHIVE)) return;
    write_xattr_byte(host_path, static_cast<uint8_t>((x & (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_READONLY)) | ATTR_ARCHIVE));
}

} // namespace dos::detail

namespace dos {

using namespace detail;

Err create(std::string_view path, uint8_t attr, Handle& h) {
    if (!M) return invalid_drive;
    return do_create(path, attr, h, false);
}

Err create_new(std::string_view path, uint8_t attr, Handle& h) {
    if (!M) return invalid_drive;
    return do_create(path, attr, h, true);
}

Err open(std::string_view path, uint8_t mode, Handle& h) {
    if (!M) return invalid_drive;
    int acc = mode & 0x07;
    if (acc > OPEN_READWRITE || (mode & 0x70) > SHARE_DENY_NONE || (mode & 0x08)) return invalid_access;
    bool wr = acc != OPEN_READ;
    int drive = path_drive(path);
    return guarded(drive, wr, [&]() -> Err {
        Resolved r;
        if (Err e = resolve(path, r, true, false); e != ok) return e;
        if (!r.found) return r.name.empty() ? path_not_found : file_not_found;
        if (r.found->is_dir) return access_denied;
        std::string hp = r.host_path();
        if (wr) {
            if (Err e = writable_drive(r.drive); e != ok) return e;
            struct stat st{};
            // Read-only holds for root as well: the layer checks it itself.
            if (stat(hp.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR)) return access_denied;
        }
        int flags = wr ? O_RDWR : O_RDONLY;
        return open_host(r, hp, flags, mode, h);
    });
}

Err close(Handle h) {
    OpenFile* f = handle(h);
    if (!f) return invalid_handle;
    if (f->time_set) {
        int64_t t = dos_to_host_time(f->set_date, f->set_time);
        timespec ts[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
        futimens(f->fd, ts);
    }
    ::close(f->fd);
    *f = OpenFile{};
    return ok;
}

Err read(Handle h, void* buf, size_t n, size_t& got) {
    got = 0;
    OpenFile* f = handle(h);
    if (!f) return invalid_handle;
    if ((f->mode & 0x07) == OPEN_WRITE) return access_denied;
    int drive = f->drive;
    int fd = f->fd;
    return guarded(drive, false, [&]() -> Err {
        if (Err e = drive_ready(drive); e != ok) return e;
        auto* p = static_cast<char*>(buf);
        while (got < n) {
            ssize_t r = ::read(fd, p + got, n - got);
            if (r < 0) {
                if (errno == EINTR) continue;
                return read_fault;
            }
            if (r == 0) break;
            got += static_cast<size_t>(r);
        }
        return ok;
    });
}

Err write(Handle h, const void* buf, size_t n, size_t& written) {
    written = 0;
    OpenFile* f0 = handle(h);
    if (!f0) return invalid_handle;
    if ((f0->mode & 0x07) == OPEN_READ) return access_denied;
    int drive = f0->drive;
    return guarded(drive, true, [&]() -> Err {
        OpenFile* f = handle(h);
        if (!f) return invalid_handle;
        if (Err e = drive_ready(drive); e != ok) return e;
        if (Err e = writable_drive(drive); e != ok) return e;
        Physical& p = phys_of(drive);
        off_t pos = lseek(f->fd, 0, SEEK_CUR);
        if (pos < 0) return seek_error;
        uint64_t upos = static_cast<uint64_t>(pos);
        // Only a removable medium's cluster count needs the file's size.
        uint64_t size = 0;
        if (p.kind == DriveKind::removable) {
            struct stat st{};
            if (fstat(f->fd, &st) != 0) return general_failure;
            size = static_cast<uint64_t>(st.st_size);
        }
        size_t allowed = n;
        // A DOS file ends at 4 GiB - 1.
        if (upos >= k_max_size) allowed = 0;
        else allowed = static_cast<size_t>(std::min<uint64_t>(n, k_max_size - upos));
        if (n == 0) {
            // A write of nothing sets the file's size to the position.
            if (ftruncate(f->fd, pos) != 0) return write_fault;
            if (p.kind == DriveKind::removable) p.used_clusters = -1;
            if (!f->archive_done) { mark_archive(f->host_path); f->archive_done = true; }
            return ok;
        }
        if (p.kind == DriveKind::removable) {
            // A full medium shows itself as a short write.
            uint64_t c = p.cluster;
            int64_t used = medium_used_clusters(p);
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
            ssize_t w = ::write(f->fd, src + done, allowed - done);
            if (w < 0) {
                if (errno == EINTR) continue;
                if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT) break;
                if (done == 0) return write_fault;
                break;
            }
            done += static_cast<size_t>(w);
        }
        if (done > 0 && verify_flag) {
            // Read back what the medium holds, past the page cache: the
            // written range goes to the device and is waited for (DOS verify
            // checks the sectors written, not the directory, so a full
            // fdatasync with its journal commit and cache flush is not
            // needed), then its pages are dropped so the read comes from
            // the device.
            if (sync_file_range(f->fd, pos, static_cast<off_t>(done),
                                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0)
                fdatasync(f->fd);   // a file system without range syncs
            posix_fadvise(f->fd, pos, static_cast<off_t>(done), POSIX_FADV_DONTNEED);
            std::vector<char> back(done);
            ssize_t r = pread(f->fd, back.data(), done, pos);
            bool bad = r != static_cast<ssize_t>(done) || std::memcmp(back.data(), src, done) != 0;
            if (inject(f->phys, true, true) != ok) bad = true;
            if (bad) {
                lseek(f->fd, pos, SEEK_SET);
                return write_fault;
            }
        }
        if (p.kind == DriveKind::removable && p.used_clusters >= 0) {
            uint64_t c = p.cluster;
            uint64_t nsize = std::max<uint64_t>(size, upos + done);
            p.used_clusters += static_cast<int64_t>((nsize + c - 1) / c) - static_cast<int64_t>((size + c - 1) / c);
        }
        if (!f->archive_done) {
            mark_archive(f->host_path);
            f->archive_done = true;
        }
        written = done;
        return ok;
    });
}

Err seek(Handle h, int64_t offset, Seek whence, uint32_t& new_pos) {
    OpenFile* f = handle(h);
    if (!f) return invalid_handle;
    int w = whence == Seek::set ? SEEK_SET : whence == Seek::cur ? SEEK_CUR : SEEK_END;
    off_t base = 0;
    if (w == SEEK_CUR) {
        base = lseek(f->fd, 0, SEEK_CUR);
        if (base < 0) return seek_error;
    } else if (w == SEEK_END) {
        struct stat st{};
        if (fstat(f->fd, &st) != 0) return general_failure;
        base = st.st_size;
    }
    int64_t target = base + offset;
    if (target < 0 || static_cast<uint64_t>(target) > 0xFFFFFFFFull) return invalid_function;
    if (lseek(f->fd, static_cast<off_t>(target), SEEK_SET) < 0) return seek_error;
    new_pos = static_cast<uint32_t>(target);
    return ok;
}

Err truncate(Handle h) {
    size_t w = 0;
    return write(h, "", 0, w);
}

Err remove(std::string_view path) {
    if (!M) return invalid_drive;
    return guarded(path_drive(path), true, [&]() -> Err {
        Resolved r;
        if (Err e = resolve(path, r, true, false); e != ok) return e;
        if (!r.found) return r.name.empty() ? path_not_found : file_not_found;
        if (r.found->is_dir) return access_denied;
        if (Err e = writable_drive(r.drive); e != ok) return e;
        std::string hp = r.host_path();
        struct stat st{};
        if (stat(hp.c_str(), &st) != 0) return file_not_found;
        if (!(st.st_mode & S_IWUSR)) return access_denied;
        if (open_elsewhere(st.st_dev, st.st_ino)) return sharing_violation;
        if (::unlink(hp.c_str()) != 0) return errno_err(errno);
        cache_remove(r.host_dir, r.found->host);
        // Created again under this name in this run, it keeps its host name.
        M->dirs[r.host_dir].deleted[r.name] = r.found->host;
        Physical& p = phys_of(r.drive);
        if (p.kind == DriveKind::removable) p.used_clusters = -1;
        return ok;
    });
}

Err rename(std::string_view from, std::string_view to) {
    if (!M) return invalid_drive;
    int d1 = path_drive(from), d2 = path_drive(to);
    if (d1 != d2) return not_same_device;
    return guarded(d1, true, [&]() -> Err {
        Resolved a, b;
        if (Err e = resolve(from, a, true, false); e != ok) return e;
        if (!a.found) return a.name.empty() ? path_not_found : file_not_found;
        if (Err e = resolve(to, b, true, false); e != ok) return e;
        if (a.phys != b.phys || a.root != b.root) return not_same_device;
        if (b.name.empty() || b.name == "." || b.name == "..") return path_not_found;
        if (Err e = writable_drive(a.drive); e != ok) return e;
        if (b.found) return access_denied;
        // DOS moves files between directories, not directories, and keeps
        // every letter's current directory where it is.
        if (a.found->is_dir) {
            if (a.host_dir != b.host_dir) return access_denied;
            std::string mine;
            for (auto& c : a.comps) mine += c + "\\";
            mine += a.name;
            for (int L : phys_of(a.drive).letters) {
                const std::string& cwd = M->letters[static_cast<size_t>(L)].cwd;
                if (cwd == mine || (cwd.size() > mine.size() && cwd.compare(0, mine.size(), mine) == 0 && cwd[mine.size()] == '\\'))
                    return access_denied;
            }
        }
        std::string src = a.host_path(), dst = b.host_path();
        struct stat st{};
        if (stat(src.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && open_elsewhere(st.st_dev, st.st_ino))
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
    });
}

Err get_attr(std::string_view path, uint8_t& attr) {
    if (!M) return invalid_drive;
    return guarded(path_drive(path), false, [&]() -> Err {
        Resolved r;
        if (Err e = resolve(path, r, true, false); e != ok) return e;
        if (!r.found) return r.name.empty() ? path_not_found : file_not_found;
        std::string hp = r.host_path();
        struct stat st{};
        if (stat(hp.c_str(), &st) != 0) return file_not_found;
        if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > k_max_size) return file_not_found;
        attr = attr_from(hp, st);
        return ok;
    });
}

Err set_attr(std::string_view path, uint8_t attr) {
    if (!M) return invalid_drive;
    if (attr & (ATTR_VOLUME | ATTR_DIRECTORY | 0xC0)) return access_denied;
    return guarded(path_drive(path), true, [&]() -> Err {
        Resolved r;
        if (Err e = resolve(path, r, true, false); e != ok) return e;
        if (!r.found) return r.name.empty() ? path_not_found : file_not_found;
        if (Err e = writable_drive(r.drive); e != ok) return e;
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
    });
}

Err get_file_time(Handle h, uint16_t& date, uint16_t& time) {
    OpenFile* f = handle(h);
    if (!f) return invalid_handle;
    if (f->time_set) {
        date = f->set_date;
        time = f->set_time;
        return ok;
    }
    struct stat st{};
    if (fstat(f->fd, &st) != 0) return general_failure;
    host_to_dos_time(st.st_mtim.tv_sec, date, time);
    return ok;
}

Err set_file_time(Handle h, uint16_t date, uint16_t time) {
    OpenFile* f = handle(h);
    if (!f) return invalid_handle;
    int drive = f->drive;
    return guarded(drive, true, [&]() -> Err {
        OpenFile* g = handle(h);
        if (!g) return invalid_handle;
        if (Err e = writable_drive(drive); e != ok) return e;
        int64_t t = dos_to_host_time(date, time);
        timespec ts[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
        if (futimens(g->fd, ts) != 0) return errno_err(errno);
        // Later writes through this handle do not move the stamp again.
        g->time_set = true;
        g->set_date = date;
        g->set_time = time;
        return ok;
    });
}

// ---------------------------------------------------------------------------
// Directories

Err change_dir(std::string_view path) {
    if (!M) return invalid_drive;
    return guarded(path_drive(path), false, [&]() -> Err {
        Resolved r;
        if (Err e = resolve(path, r, false, false); e != ok) return e;
        std::string cwd;
        for (auto& c : r.comps) cwd += (cwd.empty() ? "" : "\\") + c;
        M->letters[static_cast<size_t>(r.drive)].cwd = cwd;
        return ok;
    });
}

Err make_dir(std::string_view path) {
    if (!M) return invalid_drive;
    return guarded(path_drive(path), true, [&]() -> Err {
        Resolved r;
        if (Err e = resolve(path, r, true, false); e != ok) return e;
        if (r.name.empty() || r.name == "." || r.name == "..") return access_denied;
        if (Err e = writable_drive(r.drive); e != ok) return e;
        if (r.found) return access_denied;
        size_t len = 0;
        for (auto& c : r.comps) len += c.size() + 1;
        if (len + r.name.size() > 63) return path_not_found;
        std::string hp = r.host_path();
        if (::mkdir(hp.c_str(), 0777) != 0) return errno_err(errno);
        cache_add(r.host_dir, hp.substr(r.host_dir.size() + 1), true);
        Physical& p = phys_of(r.drive);
        if (p.kind == DriveKind::removable) p.used_clusters = -1;
        return ok;
    });
}

Err remove_dir(std::string_view path) {
    if (!M) return invalid_drive;
    return guarded(path_drive(path), true, [&]() -> Err {
        Resolved r;
        if (Err e = resolve(path, r, true, false); e != ok) return e;
        if (r.name.empty()) return r.comps.empty() ? access_denied : remove_current_dir;
        if (r.name == "." || r.name == "..") return access_denied;
        if (!r.found) return path_not_found;
        if (!r.found->is_dir) return path_not_found;
        if (Err e = writable_drive(r.drive); e != ok) return e;
        std::vector<std::string> full = r.comps;
        full.push_back(r.name);
        for (int L : phys_of(r.drive).letters) {
            // The current directory of any letter of this drive, or one above it.
            std::string cwd = M->letters[static_cast<size_t>(L)].cwd;
            std::string mine;
            for (auto& c : full) mine += (mine.empty() ? "" : "\\") + c;
            if (cwd == mine || (cwd.size() > mine.size() && cwd.compare(0, mine.size(), mine) == 0 && cwd[mine.size()] == '\\'))
                return remove_current_dir;
        }
        std::string hp = r.host_path();
        DirCache* c = dir_cache(hp, r.root);
        if (c && !c->entries.empty()) return access_denied;
        if (::rmdir(hp.c_str()) != 0) return errno_err(errno);
        cache_remove(r.host_dir, r.found->host);
        M->dirs.erase(hp);
        Physical& p = phys_of(r.drive);
        if (p.kind == DriveKind::removable) p.used_clusters = -1;
        return ok;
    });
}

// ---------------------------------------------------------------------------
// Find first / find next

namespace {

constexpr size_t k_max_searches = 64;

Err fill_next(Search& s, FindData& fd) {
    while (s.next < s.entries.size()) {
        const DirEntry& e = s.entries[s.next++];
        std::string hp = e.dos == "." ? s.host_dir
                         : e.dos == ".." ? (s.host_dir == s.root ? s.root : s.host_dir.substr(0, s.host_dir.rfind('/')))
                                         : s.host_dir + "/" + e.host;
        struct stat st{};
        if (stat(hp.c_str(), &st) != 0) continue;  // gone since the search began
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
        uint8_t a = attr_from(hp, st);
        if (a & ~s.attr & (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY)) continue;
        fd.attr = a;
        host_to_dos_time(st.st_mtim.tv_sec, fd.date, fd.time);
        // A file of 4 GiB or more shows the largest size DOS can tell (it
        // cannot be opened), so a program can report it instead of missing it.
        fd.size = S_ISDIR(st.st_mode) ? 0
                                      : static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), k_max_size));
        std::memset(fd.name, 0, sizeof fd.name);
        std::memcpy(fd.name, e.dos.data(), std::min<size_t>(e.dos.size(), 12));
        s.last_use = ++M->search_clock;
        return ok;
    }
    return no_more_files;
}

void drop_search(uint32_t id) {
    auto it = std::find_if(M->searches.begin(), M->searches.end(), [&](const Search& s) { return s.id == id; });
    if (it != M->searches.end()) M->searches.erase(it);
}

} // namespace

Err find_first(std::string_view pattern, uint8_t attr, FindData& fd) {
    if (!M) return invalid_drive;
    if (fd.search_id) drop_search(fd.search_id);
    fd.search_id = 0;
    return guarded(path_drive(pattern), false, [&]() -> Err {
        Resolved r;
        if (Err e = resolve(pattern, r, true, true); e != ok) return e == file_not_found ? no_more_files : e;
        // Only the volume label asked for: these drives carry none.
        if (attr == ATTR_VOLUME || r.name.empty()) return no_more_files;
        DirCache* c = dir_cache(r.host_dir, r.root);
        if (!c) return path_not_found;
        // A directory that cannot be listed is not an empty one.
        if (c->entries.empty()) {
            DIR* d = opendir(r.host_dir.c_str());
            if (!d && (errno == EACCES || errno == EPERM)) return access_denied;
            if (d) closedir(d);
        }
        Search s;
        s.id = M->next_search++;
        if (M->next_search == 0) M->next_search = 1;
        s.drive = r.drive;
        s.host_dir = r.host_dir;
        s.root = r.root;
        s.attr = attr;
        s.generation = media_generation(r.drive);
        std::string pf = to_fcb(r.name);
        if ((attr & ATTR_DIRECTORY) && r.host_dir != r.root) {
            // A subdirectory lists "." and ".." first, as DOS does.
            for (const char* dn : {".", ".."})
                if (fcb_match(pf, to_fcb(dn)) || pf == std::string(11, '?')) s.entries.push_back({dn, dn, true});
        }
        for (const auto& e : c->entries)
            if (fcb_match(pf, to_fcb(e.dos))) s.entries.push_back(e);
        Err e = fill_next(s, fd);
        if (e != ok) return e;
        if (s.next < s.entries.size()) {
            if (M->searches.size() >= k_max_searches) {
                // DOS has no end-of-search call: forget the least used one.
                auto old = std::min_element(M->searches.begin(), M->searches.end(),
                                            [](const Search& a, const Search& b) { return a.last_use < b.last_use; });
                M->searches.erase(old);
            }
            fd.search_id = s.id;
            M->searches.push_back(std::move(s));
        }
        return ok;
    });
}

Err find_next(FindData& fd) {
    if (!M) return no_more_files;
    if (!fd.search_id) return no_more_files;
    auto it = std::find_if(M->searches.begin(), M->searches.end(), [&](const Search& s) { return s.id == fd.search_id; });
    if (it == M->searches.end()) {
        fd.search_id = 0;
        return no_more_files;
    }
    int drive = it->drive;
    uint32_t id = fd.search_id;
    uint32_t gen = it->generation;
    return guarded(drive, false, [&]() -> Err {
        auto s = std::find_if(M->searches.begin(), M->searches.end(), [&](const Search& x) { return x.id == id; });
        if (s == M->searches.end()) return no_more_files;
        if (Err e = drive_ready(drive); e != ok) return e;
        if (media_generation(drive) != gen) return no_more_files;
        Err e = fill_next(*s, fd);
        if (e != ok || s->next >= s->entries.size()) {
            M->searches.erase(s);
            fd.search_id = 0;
        }
        return e;
    });
}

void find_close(FindData& fd) {
    if (M && fd.search_id) drop_search(fd.search_id);
    fd.search_id = 0;
}

} // namespace dos
