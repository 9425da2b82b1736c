// Disk images, their sidecars and the box (see floppy_media.h).
#include "floppy_media.h"
#include "floppy_bytes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace floppy {

namespace {

const Geometry g_geo[4] = {
    {Kind::k360, "360K", 40, 9, false, false, 368640, 0xFD, 2, 112, 2},
    {Kind::k1200, "1.2M", 80, 15, true, false, 1228800, 0xF9, 1, 224, 7},
    {Kind::k720, "720K", 80, 9, false, true, 737280, 0xF9, 2, 112, 3},
    {Kind::k1440, "1.44M", 80, 18, true, true, 1474560, 0xF0, 1, 224, 9},
};

// Reads a whole small file named relative to the directory descriptor, refusing links, anything
// that is not a regular file and anything over 1 MiB (1 << 20 bytes). Reading stops at the first
// zero or failing read, and the bytes read so far are kept, so a short result still returns true.
bool read_all_at(int fd, const std::string& name, std::string& out) {
    int f = ::openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (f < 0) return false;
    struct stat st{};
    if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 1 << 20) {
        ::close(f);
        return false;
    }
    out.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(f, out.data() + got, out.size() - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(f);
    out.resize(got);
    return true;
}

// Writes a small file as a fresh file and renames it over the old one, so a
// reader never sees half of it and a link planted under the name is
// replaced, never followed.
bool replace_file_at(int fd, const std::string& name, std::string_view data) {
    // The temporary name is the target name with a leading dot and a ".new" suffix, which keeps it
    // in the same directory so that renameat can replace the target in one step.
    std::string tmp = "." + name + ".new";
    ::unlinkat(fd, tmp.c_str(), 0);
    int f = ::openat(fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (f < 0) return false;
    bool ok = ::write(f, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    // A failing close counts as a failed write, because buffered data may only be reported lost at
    // close.
    ok = ::close(f) == 0 && ok;
    if (!ok || ::renameat(fd, tmp.c_str(), fd, name.c_str()) != 0) {
        ::unlinkat(fd, tmp.c_str(), 0);
        return false;
    }
    return true;
}

// Boot sector, both FATs and an empty root: what FORMAT leaves on a disk.
void write_filesystem(std::vector<uint8_t>& img, const Geometry& g, uint32_t serial) {
    // Offsets follow the FAT boot-sector layout with 512-byte sectors, one reserved sector and two
    // FAT copies. The caller must have zeroed the system area first, because only the listed bytes
    // are set.
    uint8_t* b = img.data();
    b[0] = 0xEB; b[1] = 0x3C; b[2] = 0x90;
    std::memcpy(b + 3, "KESDISK ", 8);
    put16(b + 11, 512);
    b[13] = g.cluster_sectors;
    put16(b + 14, 1);
    b[16] = 2;
    put16(b + 17, g.root_entries);
    // The total sector count is narrowed to 16 bits, which holds every size in the geometry table.
    put16(b + 19, static_cast<uint16_t>(g.total_sectors()));
    b[21] = g.media_byte;
    put16(b + 22, g.fat_sectors);
    put16(b + 24, g.sectors);
    put16(b + 26, 2);
    b[38] = 0x29;
    put32(b + 39, serial);
    std::memcpy(b + 43, "NO NAME    ", 11);
    std::memcpy(b + 54, "FAT12   ", 8);
    // Not bootable: the boot code asks the BIOS for the next boot device.
    b[62] = 0xCD; b[63] = 0x18;
    b[510] = 0x55; b[511] = 0xAA;
    // Each FAT copy begins with the media byte and two 0xFF bytes. The copies start after the
    // single reserved sector; with fat_sectors = 9 they start at byte 512 and at byte 512 * 10 =
    // 5120.
    for (int f = 0; f < 2; ++f) {
        uint8_t* fat = b + 512 * (1 + f * g.fat_sectors);
        fat[0] = g.media_byte; fat[1] = 0xFF; fat[2] = 0xFF;
    }
}

} // namespace

// Indexes the table by the Kind value minus one, so it relies on the four kinds having the values
// 1 to 4 in table order.
const Geometry& geometry(Kind k) { return g_geo[static_cast<int>(k) - 1]; }

// Accepts a table name written exactly or in all lower case (for example "1.44M" or "1.44m"), plus
// the 1440K and 1200K spellings in either case. Any other mix of cases is rejected.
std::optional<Kind> kind_from_name(std::string_view s) {
    for (const auto& g : g_geo) {
        std::string n = g.name;
        std::string lower = n;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (s == n || s == lower) return g.kind;
    }
    if (s == "1440K" || s == "1440k") return Kind::k1440;
    if (s == "1200K" || s == "1200k") return Kind::k1200;
    return std::nullopt;
}

// Only an exact byte count matches, so an image padded or cut by even one byte has no kind.
std::optional<Kind> kind_from_size(uint64_t bytes) {
    for (const auto& g : g_geo)
        if (g.bytes == bytes) return g.kind;
    return std::nullopt;
}

bool is_image_name(std::string_view n) {
    // The name needs at least one character before a four-character extension, and dot-names are
    // skipped. For example, "A.img" passes, while ".IMG" and ".X.IMG" do not.
    if (n.size() < 5 || n[0] == '.') return false;
    std::string ext(n.substr(n.size() - 4));
    for (auto& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ext == ".IMG";
}

std::string sidecar_name(const std::string& image) { return image + ".kesdisk"; }

// ---------------------------------------------------------------------------
// Sidecar text:
//   kind 1.44M
//   protect yes|no
//   tracks FIRST-LAST SECTORS     (formatted tracks; tracks not named are blank)
//   bad SECTOR crc|missing

std::string Sidecar::text() const {
    std::string t = "# kesdisk sidecar: what the raw image beside it cannot say\n";
    t += fmt::format("kind {}\nprotect {}\n", geometry(kind).name, protect ? "yes" : "no");
    // Groups neighbouring tracks that have the same sector count into one line. For example,
    // counts {18, 18, 0, 9} give "tracks 0-1 18" and "tracks 3-3 9". Blank tracks are left out,
    // because parse treats tracks that are not named as blank.
    size_t i = 0;
    while (i < track_sectors.size()) {
        if (track_sectors[i] == 0) { ++i; continue; }
        size_t j = i;
        while (j + 1 < track_sectors.size() && track_sectors[j + 1] == track_sectors[i]) ++j;
        t += fmt::format("tracks {}-{} {}\n", i, j, track_sectors[i]);
        i = j + 1;
    }
    for (auto [s, k] : bad) t += fmt::format("bad {} {}\n", s, k == Bad::crc ? "crc" : "missing");
    return t;
}

bool Sidecar::fully_formatted() const {
    // An empty track list counts as fully formatted, because all_of is true over no elements.
    return std::all_of(track_sectors.begin(), track_sectors.end(), [](uint8_t s) { return s != 0; });
}

bool Sidecar::parse(std::string_view text, Sidecar& out, std::string& error) {
    Sidecar s;
    bool have_kind = false;
    std::vector<std::pair<std::pair<unsigned, unsigned>, unsigned>> ranges;
    int line_no = 0;
    size_t pos = 0;
    // Using <= runs the loop once more when the text ends in a newline. The empty final piece is
    // then caught by the blank-line test and ends the loop.
    while (pos <= text.size()) {
        size_t e = text.find('\n', pos);
        if (e == std::string_view::npos) e = text.size();
        std::string line(text.substr(pos, e - pos));
        pos = e + 1;
        ++line_no;
        // Everything from '#' onward is a comment, so the header line that text() writes parses as
        // a blank line.
        if (auto h = line.find('#'); h != std::string::npos) line.resize(h);
        char w1[16] = {}, w2[16] = {};
        unsigned a = 0, b = 0, c = 0;
        auto bad = [&](const char* why) {
            error = fmt::format("sidecar line {}: {}", line_no, why);
            return false;
        };
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            if (e == text.size()) break;
            continue;
        }
        // Each sscanf pattern matches by its leading keyword; a later line of the same kind
        // overwrites an earlier one.
        if (std::sscanf(line.c_str(), "kind %15s", w1) == 1) {
            auto k = kind_from_name(w1);
            if (!k) return bad("unknown kind");
            s.kind = *k;
            have_kind = true;
        } else if (std::sscanf(line.c_str(), "protect %15s", w1) == 1) {
            if (std::string_view(w1) != "yes" && std::string_view(w1) != "no") return bad("protect yes or no");
            s.protect = std::string_view(w1) == "yes";
        } else if (std::sscanf(line.c_str(), "tracks %u-%u %u", &a, &b, &c) == 3) {
            // Track ranges are only collected here, because the kind line that gives the disk's
            // limits may come after them.
            ranges.push_back({{a, b}, c});
        } else if (std::sscanf(line.c_str(), "bad %u %15s", &a, w2) == 2) {
            std::string_view k = w2;
            if (k != "crc" && k != "missing") return bad("bad sectors are crc or missing");
            // 2880 is an upper limit for any kind; sectors beyond the chosen kind's own size are
            // removed after the loop.
            if (a >= 2880) return bad("bad sector beyond any disk");
            s.bad[a] = k == "crc" ? Bad::crc : Bad::missing;
        } else {
            return bad("unknown line");
        }
        if (e == text.size()) break;
    }
    if (!have_kind) {
        error = "sidecar: no kind line";
        return false;
    }
    const Geometry& g = geometry(s.kind);
    // Tracks that no range names stay at 0, meaning blank.
    s.track_sectors.assign(g.tracks(), 0);
    for (auto [r, n] : ranges) {
        // Rejects a reversed range, a track past the disk, and a sector count of zero or more than
        // the geometry allows. For example, on a 1.44M disk "tracks 0-79 19" fails.
        if (r.first > r.second || r.second >= g.tracks() || n == 0 || n > g.sectors) {
            error = fmt::format("sidecar: tracks {}-{} with {} sectors do not fit a {} disk", r.first, r.second, n,
                                g.name);
            return false;
        }
        for (unsigned t = r.first; t <= r.second; ++t) s.track_sectors[t] = static_cast<uint8_t>(n);
    }
    // Quietly drops bad sectors that lie beyond this kind's total sector count, instead of failing
    // the whole sidecar.
    for (auto it = s.bad.begin(); it != s.bad.end();)
        it = it->first >= g.total_sectors() ? s.bad.erase(it) : std::next(it);
    // out is written only on success, so a caller's Sidecar is left untouched when parsing fails.
    out = std::move(s);
    return true;
}

// ---------------------------------------------------------------------------
// Disk

Disk::~Disk() {
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<Disk> Disk::open(int boxfd, const std::string& name, std::string& error) {
    std::unique_ptr<Disk> d(new Disk());
    d->boxfd_ = boxfd;
    d->name_ = name;
    // The first open is read-only and non-blocking, so a FIFO planted under the name cannot block
    // before fstat rejects it. O_NOFOLLOW makes a link fail with ELOOP, which is reported
    // separately.
    int fd = ::openat(boxfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = fmt::format("{}: {}", name, errno == ELOOP ? "is a link (not followed)" : std::strerror(errno));
        return nullptr;
    }
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = fmt::format("{}: not a regular file", name);
        return nullptr;
    }
    // Decided from the mode bits, never from whether a write open fails: a
    // test (or a backup) running as root could open anything.
    d->mode_protected_ = (st.st_mode & 0222) == 0;
    if (!d->mode_protected_) {
        // Reopens for writing without following links; the read-only descriptor is then swapped
        // for the writable one.
        int rw = ::openat(boxfd, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (rw < 0) {
            d->mode_protected_ = true;  // not ours to write after all
        } else {
            ::close(fd);
            fd = rw;
        }
    }
    // fd_ is set before the sidecar checks, so every later nullptr return closes the descriptor
    // through ~Disk.
    d->fd_ = fd;
    std::string side;
    if (read_all_at(boxfd, sidecar_name(name), side)) {
        if (!Sidecar::parse(side, d->side_, error)) {
            error = fmt::format("{}: {}", sidecar_name(name), error);
            return nullptr;
        }
        d->has_sidecar_ = true;
        // With a sidecar, the kind comes from the sidecar, and the file size must still match that
        // kind exactly.
        if (static_cast<uint64_t>(st.st_size) != d->geo().bytes) {
            error = fmt::format("{}: {} bytes, a {} disk has {}", name, st.st_size, d->geo().name, d->geo().bytes);
            return nullptr;
        }
    } else {
        auto k = kind_from_size(static_cast<uint64_t>(st.st_size));
        if (!k) {
            error = fmt::format("{}: {} bytes is no floppy size (368640, 737280, 1228800, 1474560)", name,
                                st.st_size);
            return nullptr;
        }
        d->side_.kind = *k;
        // Without a sidecar, the kind is taken from the file size and every track counts as fully
        // formatted with the full sector count.
        d->side_.track_sectors.assign(d->geo().tracks(), d->geo().sectors);
    }
    return d;
}

bool Disk::make(int boxfd, const std::string& name, Kind kind, bool formatted, std::string& error) {
    const Geometry& g = geometry(kind);
    // An unformatted image is all zeros and has every track blank in its sidecar.
    std::vector<uint8_t> img(g.bytes, formatted ? 0xF6 : 0x00);
    Sidecar s;
    s.kind = kind;
    s.track_sectors.assign(g.tracks(), formatted ? g.sectors : 0);
    if (formatted) {
        // Zeros the system area: one boot sector, two FAT copies and the root directory at 16
        // entries per sector. For example, with fat_sectors 9 and 224 root entries this is 1 + 18
        // + 14 = 33 sectors, or 16896 bytes.
        std::fill(img.begin(), img.begin() + 512 * (1 + 2 * g.fat_sectors + g.root_entries / 16), 0);
        {
            // A serial of its own: DOS tells disks apart by it on a drive
            // without a change line.
            std::random_device rd;
            write_filesystem(img, g, rd());
        }
    }
    // O_EXCL makes creation fail rather than overwrite an existing image or follow a name that is
    // already taken.
    int fd = ::openat(boxfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = fmt::format("{}: {}", name, std::strerror(errno));
        return false;
    }
    bool ok = ::write(fd, img.data(), img.size()) == static_cast<ssize_t>(img.size());
    ok = ::close(fd) == 0 && ok;
    // A formatted disk needs no sidecar: a plain image says all of it.
    ::unlinkat(boxfd, sidecar_name(name).c_str(), 0);
    if (ok && !formatted) ok = replace_file_at(boxfd, sidecar_name(name), s.text());
    if (!ok) {
        error = fmt::format("{}: cannot write the image", name);
        ::unlinkat(boxfd, name.c_str(), 0);
        return false;
    }
    return true;
}

uint8_t Disk::track_sectors(uint32_t track) const {
    // A track past the geometry reads as blank (0 sectors) instead of failing.
    return track < side_.track_sectors.size() ? side_.track_sectors[track] : 0;
}

std::optional<Bad> Disk::bad_at(uint32_t lba) const {
    auto it = side_.bad.find(lba);
    if (it == side_.bad.end()) return std::nullopt;
    return it->second;
}

bool Disk::read_sectors(uint32_t lba, uint32_t count, uint8_t* out) const {
    size_t n = size_t{count} * 512;
    // Rejects any range that reaches past the image size; a short pread also counts as a failure.
    if (size_t{lba + count} * 512 > geo().bytes) return false;
    return ::pread(fd_, out, n, static_cast<off_t>(lba) * 512) == static_cast<ssize_t>(n);
}

bool Disk::write_sectors(uint32_t lba, uint32_t count, const uint8_t* in) {
    size_t n = size_t{count} * 512;
    // Write protection refuses the write before any bounds check or I/O.
    if (write_protected() || size_t{lba + count} * 512 > geo().bytes) return false;
    return ::pwrite(fd_, in, n, static_cast<off_t>(lba) * 512) == static_cast<ssize_t>(n);
}

bool Disk::format_track(uint32_t track, uint8_t sectors, uint8_t fill) {
    if (write_protected() || track >= geo().tracks() || sectors == 0 || sectors > geo().sectors) return false;
    // Always rewrites the whole track at the disk's full sector count. The requested count only
    // changes the sidecar, which records how many sectors the track now holds.
    std::vector<uint8_t> buf(size_t{geo().sectors} * 512, fill);
    if (::pwrite(fd_, buf.data(), buf.size(), static_cast<off_t>(track) * geo().sectors * 512) !=
        static_cast<ssize_t>(buf.size()))
        return false;
    // The sidecar is rewritten only when the track's recorded sector count actually changes.
    if (side_.track_sectors[track] == sectors) return true;
    side_.track_sectors[track] = sectors;
    return save_sidecar();
}

bool Disk::save_sidecar() {
    // A plain fully formatted disk without marks needs none.
    bool plain = !side_.protect && side_.bad.empty() &&
                 std::all_of(side_.track_sectors.begin(), side_.track_sectors.end(),
                             [&](uint8_t s) { return s == geo().sectors; });
    if (plain) {
        // A plain disk has no protect flag, no bad sectors and every track at full size. Such a
        // disk has its sidecar deleted, because open derives the same state from the image size
        // alone.
        if (has_sidecar_) ::unlinkat(boxfd_, sidecar_name(name_).c_str(), 0);
        has_sidecar_ = false;
        return true;
    }
    has_sidecar_ = replace_file_at(boxfd_, sidecar_name(name_), side_.text());
    return has_sidecar_;
}

bool Disk::set_protect(bool on, std::string& error) {
    side_.protect = on;
    // The mode bits protect as well: unprotecting gives the owner write back.
    struct stat st{};
    if (fstat(fd_, &st) == 0) {
        // Protecting clears every write bit. Unprotecting restores only the owner's write bit; the
        // 07777 mask keeps the file-type bits out of fchmod.
        mode_t m = on ? (st.st_mode & ~0222) : (st.st_mode | 0200);
        if (fchmod(fd_, m & 07777) != 0) {
            error = fmt::format("{}: {}", name_, std::strerror(errno));
            return false;
        }
        // If fstat fails, the mode bits and mode_protected_ are left as they were, and only the
        // sidecar flag records the change.
        mode_protected_ = on;
    }
    if (!save_sidecar()) {
        error = fmt::format("{}: cannot write the sidecar", name_);
        return false;
    }
    return true;
}

bool Disk::mark_bad(uint32_t lba, Bad kind, std::string& error) {
    if (lba >= geo().total_sectors()) {
        error = fmt::format("sector {} is beyond the {} sectors of a {} disk", lba, geo().total_sectors(), geo().name);
        return false;
    }
    side_.bad[lba] = kind;
    if (!save_sidecar()) {
        error = fmt::format("{}: cannot write the sidecar", name_);
        return false;
    }
    return true;
}

bool Disk::clear_bad(uint32_t lba, std::string& error) {
    // Clearing a sector that is not marked succeeds without touching the sidecar.
    if (side_.bad.erase(lba) == 0) return true;
    if (!save_sidecar()) {
        error = fmt::format("{}: cannot write the sidecar", name_);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Box

Box::~Box() {
    if (fd_ >= 0) ::close(fd_);
}
// The moved-from box gets fd_ = -1, so only one object closes the descriptor.
Box::Box(Box&& o) noexcept : dir_(std::move(o.dir_)), fd_(o.fd_) { o.fd_ = -1; }
Box& Box::operator=(Box&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        dir_ = std::move(o.dir_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

std::optional<Box> Box::open(const std::string& dir, std::string& error) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = fmt::format("disk box {}: {}", dir, std::strerror(errno));
        return std::nullopt;
    }
    Box b;
    b.dir_ = dir;
    b.fd_ = fd;
    return b;
}

std::vector<std::string> Box::disks() const {
    std::vector<std::string> out;
    // Opens a second descriptor for the directory, because closedir closes the descriptor that
    // fdopendir was given. This keeps fd_ usable after the listing.
    int d2 = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d2 < 0) return out;
    DIR* d = fdopendir(d2);
    if (!d) {
        ::close(d2);
        return out;
    }
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (!is_image_name(n)) continue;
        struct stat st{};
        // Uses lstat-style checks, so links and non-regular entries are left out even when their
        // names look like images.
        if (fstatat(fd_, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        out.push_back(n);
    }
    closedir(d);
    // Sorted by name, so in_drive's fallback picks the same first disk every time.
    std::sort(out.begin(), out.end());
    return out;
}

std::string Box::in_drive() const {
    std::string s;
    if (!read_all_at(fd_, state_name, s)) {
        // With no state file, the drive holds the first disk by name, or nothing if the box has no
        // images.
        auto all = disks();
        return all.empty() ? std::string() : all.front();
    }
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    // A recorded name that is not an image name, or that contains a slash, reads as an empty
    // drive, so the state file can never point outside the box.
    if (!s.empty() && (!is_image_name(s) || s.find('/') != std::string::npos)) return {};
    return s;
}

bool Box::set_in_drive(const std::string& name, std::string& error) {
    // An empty name is allowed and records an empty drive.
    if (!name.empty() && (!is_image_name(name) || name.find('/') != std::string::npos)) {
        error = fmt::format("{} is no disk image name", name);
        return false;
    }
    if (!replace_file_at(fd_, state_name, name + "\n")) {
        error = fmt::format("{}: cannot write {}", dir_, state_name);
        return false;
    }
    return true;
}

std::string Box::add_disk(Kind kind, bool formatted, std::string& error) {
    // Takes the lowest free name from DISK01.IMG to DISK99.IMG. Any existing entry, including a
    // dangling link, counts as taken, and Disk::make's O_EXCL refuses a name created in the
    // meantime.
    for (int n = 1; n <= 99; ++n) {
        std::string name = fmt::format("DISK{:02d}.IMG", n);
        struct stat st{};
        if (fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
        if (!Disk::make(fd_, name, kind, formatted, error)) return {};
        return name;
    }
    error = fmt::format("{}: the box already holds DISK01.IMG to DISK99.IMG", dir_);
    return {};
}

std::vector<std::string> set_files_in_root(const uint8_t* root, size_t bytes, std::string* volume) {
    std::vector<std::string> out;
    // Walks 32-byte FAT directory entries. A first byte of 0 ends the directory; deleted entries
    // (0xE5) and long-name entries (attribute 0x0F) are skipped.
    for (size_t off = 0; off + 32 <= bytes; off += 32) {
        const uint8_t* e = root + off;
        if (e[0] == 0) break;
        if (e[0] == 0xE5 || e[11] == 0x0F) continue;
        std::string base(reinterpret_cast<const char*>(e), 8), ext(reinterpret_cast<const char*>(e + 8), 3);
        while (!base.empty() && base.back() == ' ') base.pop_back();
        while (!ext.empty() && ext.back() == ' ') ext.pop_back();
        // A volume-label entry is not listed as a file; it replaces *volume when the caller asks
        // for it.
        if (e[11] & 0x08) {
            if (volume) {
                std::string v(reinterpret_cast<const char*>(e), 11);
                while (!v.empty() && v.back() == ' ') v.pop_back();
                *volume = v;
            }
            continue;
        }
        bool data = ext.size() == 3 && ext[0] == '_' && std::isdigit(static_cast<unsigned char>(ext[1])) &&
                    std::isdigit(static_cast<unsigned char>(ext[2]));
        bool index = ext.size() == 3 && ext[0] == 'B' && ext[1] == 'K' && std::isdigit(static_cast<unsigned char>(ext[2]));
        // Keeps only names with an eight-character base and an extension of '_' plus two digits or
        // "BK" plus one digit, for example "ABCDEFGH._01" or "ABCDEFGH.BK3".
        if (base.size() == 8 && (data || index)) out.push_back(base + "." + ext);
    }
    return out;
}

DiskSummary Box::summary(const std::string& name) const {
    DiskSummary s;
    s.name = name;
    auto d = Disk::open(fd_, name, s.error);
    // When the image cannot be opened, ok stays false and error holds the reason from Disk::open.
    if (!d) return s;
    s.ok = true;
    s.kind = d->kind();
    s.formatted = d->sidecar().fully_formatted();
    s.partly = !s.formatted && std::any_of(d->sidecar().track_sectors.begin(), d->sidecar().track_sectors.end(),
                                           [](uint8_t n) { return n != 0; });
    s.write_protected = d->write_protected();
    s.bad_sectors = d->sidecar().bad.size();
    // A blank track 0 holds no boot sector, so the filesystem fields are left at their defaults.
    if (d->track_sectors(0) == 0) return s;
    uint8_t boot[512];
    if (!d->read_sectors(0, 1, boot) || boot[510] != 0x55 || boot[511] != 0xAA) return s;
    uint16_t reserved = get16(boot + 14);
    uint16_t root_entries = get16(boot + 17);
    uint16_t spf = get16(boot + 22);
    // The root directory follows the reserved sectors and all the FAT copies. For example, 1
    // reserved sector plus 2 copies of 9 sectors puts it at sector 19, and 224 entries take (224 *
    // 32 + 511) / 512 = 14 sectors.
    uint32_t first_root = reserved + uint32_t{boot[16]} * spf;
    uint32_t root_sectors = (uint32_t{root_entries} * 32 + 511) / 512;
    // Boot-sector values that would place the root past the disk, or give it no sectors, stop the
    // summary before any read.
    if (first_root + root_sectors > d->geo().total_sectors() || root_sectors == 0) return s;
    std::vector<uint8_t> root(size_t{root_sectors} * 512);
    if (!d->read_sectors(first_root, root_sectors, root.data())) return s;
    if (boot[38] == 0x29) {
        std::string v(reinterpret_cast<const char*>(boot + 43), 11);
        while (!v.empty() && v.back() == ' ') v.pop_back();
        // The boot sector's label is used only when it is not the "NO NAME" default. A label entry
        // in the root directory, read next, takes precedence over it.
        if (v != "NO NAME") s.volume = v;
    }
    s.set_files = set_files_in_root(root.data(), root.size(), &s.volume);
    return s;
}

} // namespace floppy
