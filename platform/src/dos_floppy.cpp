// The floppy drive as a DOS drive: FAT12 on the disk in a BIOS diskette
// drive, the disk box as its media and the feeder that takes disks from it.
#include "dos_machine.h"
#include "fat12_volume.h"
#include "floppy_drive.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace dos::detail {

namespace {

class FloppyDosDrive;

// Wraps one open file number of the FAT12 volume; the destructor closes it. Copying is deleted so
// the number is closed only once. The verify flag is not passed on, and commit keeps the default
// ok.
class FloppyFile final : public DriveFile {
public:
    FloppyFile(floppy::Fat12& v, int fid, FileId id) : vol_(v), fid_(fid), id_(id) {}
    ~FloppyFile() override { vol_.close(fid_); }
    FloppyFile(const FloppyFile&) = delete;
    FloppyFile& operator=(const FloppyFile&) = delete;
    FileId id() const override { return id_; }
    Err read(void* buf, size_t n, size_t& got) override { return vol_.read(fid_, buf, n, got); }
    Err write(const void* buf, size_t n, size_t& done, bool) override { return vol_.write(fid_, buf, n, done); }
    Err seek(int64_t offset, Seek whence, uint32_t& pos) override { return vol_.seek(fid_, offset, whence, pos); }
    Err get_time(uint16_t& date, uint16_t& time) override { return vol_.get_file_time(fid_, date, time); }
    Err set_time(uint16_t date, uint16_t time) override { return vol_.set_file_time(fid_, date, time); }

private:
    floppy::Fat12& vol_;
    int fid_;
    FileId id_;
};

// Every match is gathered into found by find_first. next then walks pos through that list, without
// going back to the disk.
class FloppySearch final : public DriveSearch {
public:
    std::vector<floppy::Fat12::Found> found;
    size_t pos = 0;
    Err next(FindData& fd) override {
        if (pos >= found.size()) return no_more_files;
        const auto& f = found[pos++];
        fd.attr = f.attr;
        fd.time = f.time;
        fd.date = f.date;
        fd.size = f.size;
        // The name field is zero-filled first, then at most 12 characters are copied.
        std::memset(fd.name, 0, sizeof fd.name);
        std::memcpy(fd.name, f.name.data(), std::min<size_t>(f.name.size(), 12));
        return ok;
    }
    bool exhausted() const override { return pos >= found.size(); }
};

class FloppyDosDrive final : public Drive {
public:
    floppy::Box box;
    int bios = -1;
    floppy::Kind type = floppy::Kind::k1440;
    bool feed_auto = true;
    floppy::Kind new_kind = floppy::Kind::k1440;
    bool new_formatted = true;
    std::unique_ptr<floppy::Fat12> vol;
    std::string letter = "A:";

    // Stats are written first, and the volume is released before the BIOS drive is detached.
    ~FloppyDosDrive() override {
        write_stats();
        vol.reset();
        floppy::detach(bios);
    }

    // KSX_FLOPPY_STATS names a host file that gets one line per drive when
    // the machine goes down: what the drive model accounted, for benchmarks.
    void write_stats() {
        const char* path = std::getenv("KSX_FLOPPY_STATS");
        // Writes only once, only when the variable names a file, and only for an attached BIOS
        // drive.
        if (!path || !*path || bios < 0 || stats_written) return;
        stats_written = true;
        auto s = bios::drive_stats(static_cast<uint8_t>(bios));
        // Appends. When the file cannot be opened, the line is skipped.
        if (FILE* f = std::fopen(path, "a")) {
            std::fprintf(f, "drive=%s bios=%d busy_ns=%lld model_ns=%lld operations=%u buffer_changes=%u\n",
                         letter.c_str(), bios, static_cast<long long>(s.busy_ns), static_cast<long long>(s.now_ns),
                         s.operations, s.buffer_changes);
            std::fclose(f);
        }
    }
    bool stats_written = false;

    bool removable() const override { return true; }
    bool floppy() const override { return true; }
    bool readonly() const override { return false; }
    uint8_t media_descriptor() const override { return vol->media(); }

    // The disk's place in the box, as it was when it went in.
    int medium() const override { return medium_; }

    Err insert_medium(int n) override {
        auto all = box.disks();
        std::string err;
        // Valid values run from 0 to count + 1. With 3 disks in the box, 0 empties the drive, 1 to
        // 3 pick a disk, and 4 adds a fresh disk of new_kind and inserts it.
        if (n < 0 || n > static_cast<int>(all.size()) + 1) return invalid_function;
        if (n == static_cast<int>(all.size()) + 1) {
            // A fresh disk from the shelf.
            if (box.add_disk(new_kind, new_formatted, err).empty()) return general_failure;
            all = box.disks();
        }
        std::string name = n == 0 ? std::string() : all[static_cast<size_t>(n) - 1];
        if (!box.set_in_drive(name, err)) return general_failure;
        // load works out medium_ again from the box's in-drive name.
        load();
        return ok;
    }

    int pick_medium(const MediumRequest& req) override {
        if (!feed_auto) return 0;
        auto all = box.disks();
        const int count = static_cast<int>(all.size());
        const int cur = medium();
        std::string set = req.set_name.empty() ? std::string() : req.set_name.substr(0, 8);
        // For each file listed on disk n, the first 8 characters are compared with the set name
        // (any set when it is empty), and the text from position 9 goes to match.
        auto holds = [&](int n, auto&& match) {
            auto s = box.summary(all[static_cast<size_t>(n) - 1]);
            for (const auto& f : s.set_files)
                if ((set.empty() || f.compare(0, 8, set) == 0) && match(f.substr(9))) return true;
            return false;
        };
        switch (req.purpose) {
        case MediumPurpose::any:
        case MediumPurpose::backup_next:
            // The disk after the current one. Current 2 of 3 gives 3; current 3 of 3 gives 4, a
            // new disk; an empty drive gives 1.
            return std::min(cur + 1, count + 1);  // past the last: a new disk
        case MediumPurpose::restore_disk: {
            if (req.disk_number < 1 || req.disk_number > 99) return 0;
            // Disk 3, for example, looks for a file whose text from position 9 is "_03". Numbers
            // outside 1 to 99 yield 0.
            std::string ext = fmt::format("_{:02d}", req.disk_number);
            for (int n = 1; n <= count; ++n)
                if (holds(n, [&](const std::string& e) { return e == ext; })) return n;
            // Not found by its name: the next disk in order, as a person
            // would try; never round again past the last one.
            return cur + 1 <= count ? cur + 1 : 0;
        }
        case MediumPurpose::restore_index: {
            // Numbers 1 to 9 look for "BK" and the number; otherwise any text starting with "BK"
            // matches. The search runs from the last disk down, so the latest disk in box order
            // wins.
            std::string ext = req.disk_number >= 1 && req.disk_number <= 9 ? fmt::format("BK{}", req.disk_number) : "";
            for (int n = count; n >= 1; --n)
                if (holds(n, [&](const std::string& e) { return ext.empty() ? e.rfind("BK", 0) == 0 : e == ext; }))
                    return n;
            return 0;
        }
        }
        return 0;
    }

    Err open(const DosPath& p, uint8_t mode, std::unique_ptr<DriveFile>& out) override {
        int fid = -1;
        if (Err e = vol->open(p.dirs, p.name, mode, fid); e != ok) return e;
        out = std::make_unique<FloppyFile>(*vol, fid, file_id(fid));
        return ok;
    }
    Err create(const DosPath& p, uint8_t attr, bool must_be_new, std::unique_ptr<DriveFile>& out) override {
        int fid = -1;
        if (Err e = vol->create(p.dirs, p.name, attr, must_be_new, fid); e != ok) return e;
        out = std::make_unique<FloppyFile>(*vol, fid, file_id(fid));
        return ok;
    }
    Err remove(const DosPath& p) override { return vol->remove(p.dirs, p.name); }
    Err rename(const DosPath& from, const DosPath& to, bool from_holds_cwd) override {
        uint8_t a = 0;
        // A directory holding a current directory cannot be renamed. A file passes through to the
        // volume.
        if (from_holds_cwd && vol->get_attr(from.dirs, from.name, a) == ok && (a & ATTR_DIRECTORY))
            return access_denied;
        return vol->rename(from.dirs, from.name, to.dirs, to.name);
    }
    Err get_attr(const DosPath& p, uint8_t& attr) override {
        // With no name, only the directory's existence is checked, and it reports as
        // ATTR_DIRECTORY.
        if (p.name.empty()) return vol->dir_exists(p.dirs) == ok ? (attr = ATTR_DIRECTORY, ok) : path_not_found;
        return vol->get_attr(p.dirs, p.name, attr);
    }
    Err set_attr(const DosPath& p, uint8_t attr) override { return vol->set_attr(p.dirs, p.name, attr); }
    Err check_dir(const DosPath& p) override {
        // The final name, when there is one, is treated as one more directory level.
        std::vector<std::string> all = p.dirs;
        if (!p.name.empty()) all.push_back(p.name);
        return vol->dir_exists(all);
    }
    Err make_dir(const DosPath& p) override {
        size_t len = 0;
        for (auto& c : p.dirs) len += c.size() + 1;
        // Each directory counts its length plus one separator. For dirs {"A","BB"} that is 5, and
        // with the name the total may not pass 63.
        if (len + p.name.size() > 63) return path_not_found;
        return vol->make_dir(p.dirs, p.name);
    }
    Err remove_dir(const DosPath& p, bool holds_cwd) override {
        // Refused before the volume is touched when a letter's current directory is in it.
        if (holds_cwd) return remove_current_dir;
        return vol->remove_dir(p.dirs, p.name);
    }
    Err find_first(const DosPath& p, uint8_t attr, FindData& fd, std::unique_ptr<DriveSearch>& out) override {
        auto s = std::make_unique<FloppySearch>();
        // An empty name searches for "*.*".
        Err e = vol->find(p.dirs, p.name.empty() ? "*.*" : p.name, attr, s->found);
        if (e != ok) return e;
        // The first entry is returned here. When there is none, the error comes back and no search
        // is handed out.
        if ((e = s->next(fd)) != ok) return e;
        out = std::move(s);
        return ok;
    }
    Err disk_free(DiskFree& out) override { return vol->disk_free(out); }
    void reset() override { vol->reset(); }
    void attach() override {
        const auto& letters = M->phys[static_cast<size_t>(phys)].letters;
        // Every alias letter is mapped to the same BIOS drive. letter is taken from the first one,
        // so letters {0} gives "A:".
        for (int L : letters) floppy::map_letter(L, bios);
        letter = std::string(1, static_cast<char>('A' + letters.front())) + ":";
        // Whatever way the program ends, a pending operation is completed
        // (and the model's figures are written when asked for).
        dos::add_exit_handler([this] {
            bios::finish_pending();
            // DOS closes a program's files when it ends: what is still
            // buffered (the FAT, open files' entries) goes to the disk.
            vol->reset();
            write_stats();
        });
    }

    // Puts the disk the box names into the BIOS drive.
    void load() {
        auto* d = floppy::drive(bios);
        std::string name = box.in_drive();
        auto all = box.disks();
        auto it = std::find(all.begin(), all.end(), name);
        // medium_ is the 1-based position of the in-drive name in the box. It is 0 when the drive
        // is empty or the name is not in the list.
        medium_ = name.empty() || it == all.end() ? 0 : static_cast<int>(it - all.begin()) + 1;
        std::unique_ptr<floppy::Disk> disk;
        if (!name.empty()) {
            std::string err;
            disk = floppy::Disk::open(box.fd(), name, err);
            // A disk that cannot be opened reads as no disk at all.
        }
        // Inserted even when disk is null, so the drive then holds no disk.
        d->insert(std::move(disk));
    }

private:
    int medium_ = 0;
    // The volume field is a fixed base plus the BIOS number, so files on the two floppy drives do
    // not compare equal. The node is the volume's key for the file.
    FileId file_id(int fid) const { return {0xF10000ull + static_cast<uint64_t>(bios), vol->file_key(fid)}; }
};

} // namespace

// A drive map line "floppy TYPE BOXDIR [options]" (words after the letter).
std::unique_ptr<Drive> make_floppy_drive(const std::vector<std::string>& words,
                                         const std::function<std::string(const std::string&)>& host_of,
                                         std::string& error) {
    // words[1] is the type and words[2] the box directory; options start at words[3].
    if (words.size() < 3) {
        error = "expected: X: floppy 360K|1.2M|720K|1.44M BOXDIR [feed=...] [new=...] [timing=...] [overlap=...]";
        return nullptr;
    }
    auto kind = floppy::kind_from_name(words[1]);
    if (!kind) {
        error = fmt::format("unknown floppy drive type \"{}\" (360K, 1.2M, 720K or 1.44M)", words[1]);
        return nullptr;
    }
    auto d = std::make_unique<FloppyDosDrive>();
    d->type = *kind;
    d->new_kind = *kind;
    floppy::Timing timing;
    bool overlap = true;
    for (size_t i = 3; i < words.size(); ++i) {
        const std::string& o = words[i];
        if (o == "feed=auto") d->feed_auto = true;
        else if (o == "feed=manual") d->feed_auto = false;
        else if (o.rfind("new=", 0) == 0) {
            std::string v = o.substr(4);
            // The part before ':' must be formatted or blank. A kind after ':' must match the
            // drive in inch35 size, as in new=formatted:720K on a 1.44M drive.
            std::string what = v.substr(0, v.find(':'));
            if (what != "formatted" && what != "blank") {
                error = fmt::format("bad option \"{}\" (new=formatted, new=blank or new=formatted:720K)", o);
                return nullptr;
            }
            d->new_formatted = what == "formatted";
            if (v.find(':') != std::string::npos) {
                auto k = floppy::kind_from_name(v.substr(v.find(':') + 1));
                if (!k || floppy::geometry(*k).inch35 != floppy::geometry(*kind).inch35) {
                    error = fmt::format("bad option \"{}\": not a disk for a {} drive", o, words[1]);
                    return nullptr;
                }
                d->new_kind = *k;
            }
        } else if (o == "overlap=yes" || o == "overlap=no") {
            overlap = o == "overlap=yes";
        } else if (o.rfind("timing=", 0) == 0) {
            if (!floppy::parse_timing(o.substr(7), timing)) {
                error = fmt::format("bad option \"{}\" (timing=fast, real or real/N)", o);
                return nullptr;
            }
        } else {
            error = fmt::format("unknown option \"{}\"", o);
            return nullptr;
        }
    }
    // host_of turns the box word into a host directory.
    std::string dir = host_of(words[2]);
    std::string err;
    auto box = floppy::Box::open(dir, err);
    if (!box) {
        error = err;
        return nullptr;
    }
    d->box = std::move(*box);
    // A negative number means no BIOS slot was free.
    d->bios = floppy::attach(std::make_unique<floppy::Drive>(*kind, timing, 1));
    if (d->bios < 0) {
        error = "at most two floppy drives";
        return nullptr;
    }
    floppy::drive(d->bios)->set_overlap(overlap);
    // The volume is built on the attached BIOS drive, then load puts in the disk the box names as
    // in the drive.
    d->vol = std::make_unique<floppy::Fat12>(d->bios);
    d->load();
    return d;
}

} // namespace dos::detail
