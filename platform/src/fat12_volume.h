// FAT12 on a floppy drive: every DOS file service on the disk in a BIOS
// diskette drive, through interrupt 13h, as DOS does it.
//
// Paths come as directory components and a final name, each a canonical
// 8.3 DOS name ("SUB", "FILE.TXT"). Errors are DOS error codes; the file
// layer turns the disk ones into critical errors. A disk change (change
// line, or on a drive without one a different boot sector) makes the next
// call read the boot sector and the FAT again.
#pragma once

#include "platform/dos.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace floppy {

class Fat12 {
public:
    explicit Fat12(int bios_drive);
    Fat12(const Fat12&) = delete;
    Fat12& operator=(const Fat12&) = delete;

    using Path = std::vector<std::string>;

    struct Found {
        std::string name;     // "NAME.EXT"
        uint8_t attr = 0;
        uint16_t time = 0, date = 0;
        uint32_t size = 0;
    };
    // Entries of directory `dir` matching the 8.3 pattern, in the
    // directory's physical order; long-name entries never show.
    dos::Err find(const Path& dir, std::string_view pattern, uint8_t attr, std::vector<Found>& out);
    dos::Err dir_exists(const Path& dir);
    // Entry of `dir\name` (attributes, size, dates).
    dos::Err stat(const Path& dir, std::string_view name, Found& out);

    dos::Err open(const Path& dir, std::string_view name, uint8_t mode, int& fid);
    dos::Err create(const Path& dir, std::string_view name, uint8_t attr, bool only_new, int& fid);
    dos::Err close(int fid);
    dos::Err read(int fid, void* buf, size_t n, size_t& got);
    dos::Err write(int fid, const void* buf, size_t n, size_t& written);
    dos::Err seek(int fid, int64_t offset, dos::Seek whence, uint32_t& pos);
    dos::Err truncate(int fid);
    dos::Err get_file_time(int fid, uint16_t& date, uint16_t& time);
    dos::Err set_file_time(int fid, uint16_t date, uint16_t time);

    dos::Err remove(const Path& dir, std::string_view name);
    dos::Err rename(const Path& from_dir, std::string_view from, const Path& to_dir, std::string_view to);
    dos::Err get_attr(const Path& dir, std::string_view name, uint8_t& attr);
    dos::Err set_attr(const Path& dir, std::string_view name, uint8_t attr);
    dos::Err make_dir(const Path& dir, std::string_view name);
    dos::Err remove_dir(const Path& dir, std::string_view name);

    dos::Err disk_free(dos::DiskFree& out);
    dos::Err drive_data(dos::DriveData& out);
    // Disk reset: writes what is pending and forgets the cached FAT.
    void reset();
    // What tells files apart: the disk's mount and the entry's place.
    uint64_t file_key(int fid) const;
    // Open files of this volume (for sharing checks and tests).
    size_t open_count() const;
    // Media byte of the disk last read (F0h before any).
    uint8_t media() const { return media_; }
    // Bumped whenever the boot sector and FAT were read again.
    uint32_t mounts() const { return mounts_; }

private:
    struct Slot { uint32_t lba = 0; uint16_t off = 0; };
    struct Entry {
        Slot slot;
        uint8_t raw[32] = {};
        uint8_t attr() const { return raw[11]; }
        uint16_t cluster() const { return static_cast<uint16_t>(raw[26] | raw[27] << 8); }
        uint32_t size() const { return uint32_t{raw[28]} | uint32_t{raw[29]} << 8 | uint32_t{raw[30]} << 16 | uint32_t{raw[31]} << 24; }
        std::string fcb() const;   // 11 bytes, E5 for a leading 05h
    };
    struct File {
        bool used = false;
        uint32_t mount = 0;
        Slot slot;
        uint16_t first = 0;
        uint32_t size = 0;
        uint32_t pos = 0;
        uint8_t mode = 0;
        bool dirty = false;
        bool time_set = false;
        uint16_t date = 0, time = 0;
        // Last cluster looked up: (index in chain, cluster).
        uint32_t hint_index = 0;
        uint16_t hint_cluster = 0;
    };

    dos::Err ensure();
    dos::Err mount();
    dos::Err io(uint8_t fn, uint32_t lba, uint32_t count, uint8_t* buf);
    dos::Err read_sectors(uint32_t lba, uint32_t count, uint8_t* buf) { return io(0x02, lba, count, buf); }
    dos::Err write_sectors(uint32_t lba, uint32_t count, const uint8_t* buf);
    uint16_t fat_get(uint16_t n) const;
    void fat_set(uint16_t n, uint16_t v);
    dos::Err flush_fat();
    uint16_t alloc_cluster(uint16_t hint);
    void free_chain(uint16_t first);
    bool chain_ok(uint16_t c) const { return c >= 2 && c <= max_cluster_; }
    uint32_t cluster_lba(uint16_t c) const { return first_data_ + uint32_t{c - 2u} * spc_; }

    dos::Err dir_slots(uint16_t dir_cluster, std::vector<uint32_t>& lbas);
    dos::Err load_dir(uint16_t dir_cluster, std::vector<Entry>& out, std::vector<uint32_t>* lbas = nullptr);
    dos::Err resolve(const Path& dir, uint16_t& cluster);
    dos::Err lookup(uint16_t dir_cluster, std::string_view name, Entry& e, bool& found);
    dos::Err write_entry(const Entry& e);
    dos::Err new_slot(uint16_t dir_cluster, Slot& s);
    dos::Err kill_entry(uint16_t dir_cluster, const Entry& e);
    bool is_open(const Slot& s, int except = -1) const;
    File* file(int fid);
    dos::Err cluster_at(File& f, uint32_t index, bool extend, uint16_t& out);
    dos::Err commit(File& f);

    int drive_;
    uint32_t mounts_ = 0;
    bool mounted_ = false;
    bool mounting_ = false;
    uint8_t boot_[512] = {};
    // Boot parameters.
    uint16_t spc_ = 1, reserved_ = 1, root_entries_ = 0, spf_ = 0, spt_ = 9, heads_ = 2;
    uint8_t nfats_ = 2, media_ = 0xF0;
    uint32_t total_ = 0, first_root_ = 0, root_sectors_ = 0, first_data_ = 0;
    uint16_t max_cluster_ = 0;
    std::vector<uint8_t> fat_;
    bool fat_dirty_ = false;
    uint16_t alloc_hint_ = 2;
    std::vector<File> files_;
    // The last cluster a write left partly filled (0: none).
    uint32_t tail_lba_ = 0;
    std::vector<uint8_t> tail_;
};

} // namespace floppy
