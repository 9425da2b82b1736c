// FAT12 through the BIOS diskette service (see fat12_volume.h).
#include "fat12_volume.h"

#include "dos_machine.h"
#include "floppy_bytes.h"
#include "floppy_drive.h"
#include "platform/bios.h"

#include <algorithm>
#include <cstring>

namespace floppy {

using dos::Err;

namespace {

// Implements DOS file and directory calls on a FAT12 diskette, reaching the disk only through BIOS
// INT 13h sector calls in io, with write_sectors adding an optional read-back verify. Each public
// call starts with ensure, which detects a changed disk and, when needed, has mount parse the boot
// sector and load one whole FAT copy into fat_. FAT edits stay in that buffer, marked by
// fat_dirty_, until flush_fat writes it to every copy, which commit, close, reset and the
// directory operations trigger. Open files live in files_, tagged with the mounts_ count at open,
// so handles from an earlier disk are refused. tail_ holds the last partly written cluster so the
// next small write needs no read.
constexpr uint16_t FAT_BAD = 0xFF7;
constexpr uint16_t FAT_EOC = 0xFFF;

// Maps a BIOS diskette status byte to a DOS error: 0 is success and any status not listed becomes
// general_failure.
Err status_err(uint8_t st) {
    switch (st) {
    case 0: return dos::ok;
    case bios::ST_TIMEOUT: return dos::not_ready;
    case bios::ST_WRITE_PROTECTED: return dos::write_protected;
    case bios::ST_SECTOR_NOT_FOUND: return dos::sector_not_found;
    case bios::ST_CRC: return dos::crc_error;
    case bios::ST_SEEK: return dos::seek_error;
    default: return dos::general_failure;
    }
}

// Turns an 11-byte FCB name into the dotted form, trimming the blanks of each part: "README  TXT"
// gives "README.TXT" and "MAKEFILE   " gives "MAKEFILE" with no dot.
std::string display_name(const std::string& fcb) {
    std::string base = fcb.substr(0, 8), ext = fcb.substr(8, 3);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    return ext.empty() ? base : base + "." + ext;
}

// Rotate-right-and-add checksum of the 11-byte short name, the value VFAT stores at byte 13 of
// each long-name entry; kill_entry compares it to find the long-name entries that belong to a
// short entry.
uint8_t lfn_checksum(const uint8_t* name11) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
    return sum;
}

// Writes the current DOS time into bytes 22-23 and the date into bytes 24-25 of a 32-byte
// directory entry.
void stamp_now(uint8_t* raw) {
    dos::Date d = dos::get_date();
    dos::Time t = dos::get_time();
    put16(raw + 22, dos::pack_time(t.hour, t.minute, t.second));
    put16(raw + 24, dos::pack_date(d.year, d.month, d.day));
}

} // namespace

// A first byte of 0x05 on disk stands for a name starting with 0xE5, since 0xE5 there marks a
// deleted entry; the returned name has 0xE5 back, so comparisons use the real name.
std::string Fat12::Entry::fcb() const {
    std::string s(reinterpret_cast<const char*>(raw), 11);
    if (static_cast<uint8_t>(s[0]) == 0x05) s[0] = static_cast<char>(0xE5);
    return s;
}

// Only stores the BIOS drive number; no disk access happens until ensure runs.
Fat12::Fat12(int bios_drive) : drive_(bios_drive) {}

// ---------------------------------------------------------------------------
// Sectors

Err Fat12::io(uint8_t fn, uint32_t lba, uint32_t count, uint8_t* buf) {
    // Splits the request at track ends, since one INT 13h call moves sectors on a single track;
    // before a mount has set the geometry, 9 sectors and 2 heads are assumed.
    while (count > 0) {
        const uint32_t spt = spt_ ? spt_ : 9, heads = heads_ ? heads_ : 2;
        // For example with 9 sectors a track, lba 7 and count 5, the first call moves 2 sectors (7
        // and 8) and the loop continues at lba 9.
        uint32_t n = std::min(count, spt - lba % spt);
        // LBA to CHS: with spt 9 and 2 heads, lba 20 gives cylinder 1, head 0, sector 3 (sectors
        // count from 1).
        uint32_t cyl = lba / (spt * heads), head = (lba / spt) % heads, sec = lba % spt + 1;
        uint8_t st = 0;
        for (int attempt = 0; attempt < 3; ++attempt) {
            bios::Regs r;
            r.ax = static_cast<uint16_t>(fn << 8 | n);
            // CH holds the low 8 bits of the cylinder and bits 6-7 of CL hold its bits 8-9, as INT
            // 13h packs them.
            r.cx = static_cast<uint16_t>((cyl & 0xFF) << 8 | sec | ((cyl >> 2) & 0xC0));
            r.dx = static_cast<uint16_t>(head << 8 | static_cast<unsigned>(drive_));
            bios::int13(r, buf, size_t{n} * 512);
            st = r.ah();
            if (st == bios::ST_DISK_CHANGED) {
                // The disk under us is another one: what we cached is stale.
                // Mid-operation the caller's view is gone: fail, and the
                // next call (a Retry) reads the new disk's FAT.
                mounted_ = false;
                // During mount the disk-changed status only clears the flag and the attempt is
                // repeated, so a fresh disk can be read at once.
                if (!mounting_) return dos::general_failure;
                continue;
            }
            // Success, timeout and write-protect end the attempts; any other status is retried up
            // to 3 times, with an INT 13h call carrying only the drive in DX between attempts.
            if (st == 0 || st == bios::ST_TIMEOUT || st == bios::ST_WRITE_PROTECTED) break;
            bios::Regs reset;
            reset.dx = static_cast<uint16_t>(drive_);
            bios::int13(reset);
        }
        // Only the status of the last attempt counts; sectors already moved in earlier chunks stay
        // done.
        if (st != 0) return status_err(st);
        count -= n;
        lba += n;
        buf += size_t{n} * 512;
    }
    return dos::ok;
}

Err Fat12::write_sectors(uint32_t lba, uint32_t count, const uint8_t* buf) {
    // Drops the cached tail cluster when the written range overlaps its sectors [tail_lba_,
    // tail_lba_ + spc_), so write never reuses bytes older than the disk.
    if (tail_lba_ && tail_lba_ + spc_ > lba && tail_lba_ < lba + count) tail_lba_ = 0;  // the caller keeps it anew
    // io takes a non-const buffer, so the data is copied; the copy is also the reference the
    // read-back is compared with.
    std::vector<uint8_t> copy(buf, buf + size_t{count} * 512);
    if (Err e = io(0x03, lba, count, copy.data()); e != dos::ok) return e;
    // With DOS verify on, every write is read back, and any byte that differs reports write_fault.
    if (dos::get_verify()) {
        std::vector<uint8_t> back(copy.size());
        if (Err e = io(0x02, lba, count, back.data()); e != dos::ok) return e;
        if (back != copy) return dos::write_fault;
    }
    return dos::ok;
}

// ---------------------------------------------------------------------------
// Mounting

Err Fat12::ensure() {
    // Finishes pending BIOS work before the disk is probed.
    bios::finish_pending();
    if (mounted_) {
        auto* d = floppy::drive(drive_);
        if (d && d->has_change_line()) {
            bios::Regs r;
            // Function 16h asks the BIOS whether the change line fired; any nonzero status forces
            // a remount.
            r.ax = 0x1600;
            r.dx = static_cast<uint16_t>(drive_);
            bios::int13(r);
            if (r.ah() != 0) mounted_ = false;
        } else {
            // No change line: a different boot sector means another disk.
            uint8_t b[512];
            Err e = read_sectors(0, 1, b);
            if (e != dos::ok) {
                mounted_ = false;
                return e;
            }
            // A read failure leaves the volume unmounted and returns that error; a boot sector
            // differing from the cached copy counts as a different disk.
            if (std::memcmp(b, boot_, 512) != 0) mounted_ = false;
        }
    }
    // A mounted volume that passed the check is reused; otherwise the disk is parsed again.
    return mounted_ ? dos::ok : mount();
}

Err Fat12::mount() {
    mounted_ = false;
    spt_ = 9;
    heads_ = 2;
    uint8_t b[512];
    // Before the boot sector is read, io needs a track length, so it is taken from the geometry of
    // the disk kind the drive reports, else 9.
    if (auto* d = floppy::drive(drive_); d && d->disk()) spt_ = geometry(d->disk()->kind()).sectors;
    // mounting_ lets io retry past a disk-changed status instead of failing, as a new disk is
    // exactly what is being read.
    mounting_ = true;
    Err boot_err = read_sectors(0, 1, b);
    mounting_ = false;
    if (boot_err != dos::ok) return boot_err;
    // The parameter block must describe a FAT12 floppy; anything else is
    // a disk DOS cannot read (general failure).
    uint16_t bps = get16(b + 11);
    uint8_t spc = b[13];
    uint16_t reserved = get16(b + 14);
    uint8_t nfats = b[16];
    uint16_t root = get16(b + 17);
    uint32_t total = get16(b + 19);
    // A total of 0 in the 16-bit field means the 32-bit count at offset 32 is used.
    if (total == 0) total = get16(b + 32) | uint32_t{get16(b + 34)} << 16;
    uint8_t media = b[21];
    uint16_t spf = get16(b + 22), spt = get16(b + 24), heads = get16(b + 26);
    // Sectors per cluster must be a power of two from 1 to 64.
    bool pow2 = spc && (spc & (spc - 1)) == 0 && spc <= 64;
    if (bps != 512 || !pow2 || reserved < 1 || nfats < 1 || nfats > 2 || root == 0 || root % 16 || media < 0xF0 ||
        spf < 1 || spf > 12 || spt < 1 || spt > 36 || heads < 1 || heads > 2 || total > 5760)
        return dos::general_failure;
    // Layout: reserved sectors, then nfats FATs, then the root directory (16 entries a sector),
    // then data. With reserved 1, 2 FATs of 9 sectors, 224 root entries and 2880 sectors:
    // first_root 19, 14 root sectors, first_data 33.
    uint32_t first_root = reserved + uint32_t{nfats} * spf;
    uint32_t root_sectors = root / 16u;
    uint32_t first_data = first_root + root_sectors;
    if (first_data >= total) return dos::general_failure;
    uint32_t clusters = (total - first_data) / spc;
    // FAT12 needs fewer than 4085 clusters, and the FAT must hold 12 bits for each cluster plus
    // the two reserved entries. In the example above, spc 1 gives 2847 clusters, needing 4273
    // bytes of 4608.
    if (clusters < 1 || clusters >= 4085 || (clusters + 2) * 3 / 2 > spf * 512u) return dos::general_failure;
    spc_ = spc;
    reserved_ = reserved;
    nfats_ = nfats;
    root_entries_ = root;
    total_ = total;
    media_ = media;
    spf_ = spf;
    spt_ = spt;
    heads_ = heads;
    first_root_ = first_root;
    root_sectors_ = root_sectors;
    first_data_ = first_data;
    // Data clusters are numbered from 2, so the highest valid number is clusters + 1, 2848 in the
    // example.
    max_cluster_ = static_cast<uint16_t>(clusters + 1);
    fat_.assign(size_t{spf} * 512, 0);
    Err e = read_sectors(reserved, spf, fat_.data());
    // If the first FAT copy cannot be read, the second is tried into the same buffer.
    if (e != dos::ok && nfats > 1) e = read_sectors(reserved + spf, spf, fat_.data());
    if (e != dos::ok) return e;
    // Fields are committed only after the FAT loaded; the cached boot sector is what ensure
    // compares on a disk without a change line.
    std::memcpy(boot_, b, 512);
    tail_lba_ = 0;
    fat_dirty_ = false;
    alloc_hint_ = 2;
    // mounts_ counts successful mounts; files opened under an older count no longer match and are
    // refused or skipped.
    ++mounts_;
    mounted_ = true;
    return dos::ok;
}

void Fat12::reset() {
    bios::finish_pending();
    // Writes back each open file of the current mount, then the FAT, and forces the next call to
    // remount.
    for (auto& f : files_)
        if (f.used && f.mount == mounts_ && mounted_) commit(f);
    if (mounted_) flush_fat();
    mounted_ = false;
}

// ---------------------------------------------------------------------------
// FAT

uint16_t Fat12::fat_get(uint16_t n) const {
    // FAT12 packs two 12-bit entries into 3 bytes, so entry n starts at byte n*3/2. Entry 2 reads
    // bytes 3-4 and takes the low 12 bits; entry 3 reads bytes 4-5 and takes the high 12 bits.
    size_t off = size_t{n} * 3 / 2;
    // An entry past the buffer reads as end of chain, which stops any walk there.
    if (off + 1 >= fat_.size()) return FAT_EOC;
    uint16_t w = get16(&fat_[off]);
    return n & 1 ? static_cast<uint16_t>(w >> 4) : static_cast<uint16_t>(w & 0xFFF);
}

void Fat12::fat_set(uint16_t n, uint16_t v) {
    size_t off = size_t{n} * 3 / 2;
    if (off + 1 >= fat_.size()) return;
    uint16_t w = get16(&fat_[off]);
    // Rewrites only the 12 bits of entry n and keeps the nibble shared with its neighbour.
    w = n & 1 ? static_cast<uint16_t>((w & 0x000F) | v << 4) : static_cast<uint16_t>((w & 0xF000) | (v & 0xFFF));
    put16(&fat_[off], w);
    fat_dirty_ = true;
}

Err Fat12::flush_fat() {
    if (!fat_dirty_) return dos::ok;
    // The same buffer goes to each FAT copy; the dirty flag is cleared only when all copies were
    // written.
    for (unsigned i = 0; i < nfats_; ++i)
        if (Err e = write_sectors(reserved_ + i * spf_, spf_, fat_.data()); e != dos::ok) return e;
    fat_dirty_ = false;
    return dos::ok;
}

uint16_t Fat12::alloc_cluster(uint16_t hint) {
    // The search begins at the hint when chain_ok accepts it, else at the last cluster handed out,
    // and wraps over 2..max_cluster_.
    uint16_t start = chain_ok(hint) ? hint : alloc_hint_;
    for (uint32_t i = 0; i + 2 <= max_cluster_; ++i) {
        // The modulus is the cluster count; with max_cluster_ 10 and start 9 the order is 9, 10,
        // 2, 3, and each cluster is tried once.
        uint16_t c = static_cast<uint16_t>(2 + (start - 2 + i) % (max_cluster_ - 1u));
        if (fat_get(c) == 0) {
            // The new cluster is marked end of chain at once, so it counts as used before it is
            // linked.
            fat_set(c, FAT_EOC);
            alloc_hint_ = c;
            return c;
        }
    }
    // 0 means no free cluster; callers treat it as a full disk.
    return 0;
}

void Fat12::free_chain(uint16_t c) {
    // Bounded: a looped chain on a damaged disk ends the walk.
    for (uint32_t guard = 0; chain_ok(c) && guard <= max_cluster_; ++guard) {
        uint16_t next = fat_get(c);
        // A cluster whose entry reads 0xFF7 is left untouched and ends the walk.
        if (next == FAT_BAD) break;
        fat_set(c, 0);
        c = next;
    }
}

// ---------------------------------------------------------------------------
// Directories

Err Fat12::dir_slots(uint16_t dir_cluster, std::vector<uint32_t>& lbas) {
    lbas.clear();
    // Cluster 0 stands for the root, a fixed run of root_sectors_ sectors after the FATs.
    if (dir_cluster == 0) {
        for (uint32_t i = 0; i < root_sectors_; ++i) lbas.push_back(first_root_ + i);
        return dos::ok;
    }
    uint16_t c = dir_cluster;
    // A subdirectory is the sectors of each cluster in its chain, in chain order.
    for (uint32_t guard = 0; chain_ok(c) && guard <= max_cluster_; ++guard) {
        for (uint32_t i = 0; i < spc_; ++i) lbas.push_back(cluster_lba(c) + i);
        c = fat_get(c);
    }
    return dos::ok;
}

Err Fat12::load_dir(uint16_t dir_cluster, std::vector<Entry>& out, std::vector<uint32_t>* lbas_out) {
    std::vector<uint32_t> lbas;
    dir_slots(dir_cluster, lbas);
    out.clear();
    uint8_t sec[512];
    for (uint32_t lba : lbas) {
        if (Err e = read_sectors(lba, 1, sec); e != dos::ok) return e;
        // Each sector holds 16 entries of 32 bytes; every entry keeps its sector and offset so it
        // can be written back in place.
        for (uint16_t off = 0; off < 512; off += 32) {
            Entry en;
            en.slot = {lba, off};
            std::memcpy(en.raw, sec + off, 32);
            out.push_back(en);
            // A first byte of 0 ends the directory; that entry is still in out, so new_slot can
            // use it as the next free place.
            if (en.raw[0] == 0) {
                if (lbas_out) *lbas_out = lbas;
                return dos::ok;
            }
        }
    }
    if (lbas_out) *lbas_out = lbas;
    return dos::ok;
}

Err Fat12::lookup(uint16_t dir_cluster, std::string_view name, Entry& e, bool& found) {
    found = false;
    std::vector<Entry> all;
    if (Err er = load_dir(dir_cluster, all); er != dos::ok) return er;
    std::string want = dos::detail::to_fcb(name);
    for (auto& en : all) {
        if (en.raw[0] == 0) break;
        // Deleted entries, long-name entries (attribute 0x0F) and the volume label are never
        // matched.
        if (en.raw[0] == 0xE5 || en.attr() == 0x0F || (en.attr() & dos::ATTR_VOLUME)) continue;
        if (en.fcb() == want) {
            e = en;
            found = true;
            return dos::ok;
        }
    }
    return dos::ok;
}

Err Fat12::resolve(const Path& dir, uint16_t& cluster) {
    // Paths are resolved from the root; "." and empty parts are skipped and ".." at the root stays
    // at the root.
    cluster = 0;
    for (const auto& comp : dir) {
        if (comp == "." || comp.empty()) continue;
        if (comp == ".." && cluster == 0) continue;
        Entry e;
        bool found = false;
        if (Err er = lookup(cluster, comp, e, found); er != dos::ok) return er;
        if (!found || !(e.attr() & dos::ATTR_DIRECTORY)) return dos::path_not_found;
        cluster = e.cluster();
        // A ".." entry of a root child holds 0, accepted as the root; any other cluster must pass
        // chain_ok.
        if (cluster != 0 && !chain_ok(cluster)) return dos::path_not_found;
    }
    return dos::ok;
}

Err Fat12::write_entry(const Entry& e) {
    uint8_t sec[512];
    // Read-modify-write of the one sector holding the entry, keeping its 15 neighbours.
    if (Err er = read_sectors(e.slot.lba, 1, sec); er != dos::ok) return er;
    std::memcpy(sec + e.slot.off, e.raw, 32);
    return write_sectors(e.slot.lba, 1, sec);
}

Err Fat12::new_slot(uint16_t dir_cluster, Slot& s) {
    std::vector<Entry> all;
    std::vector<uint32_t> lbas;
    if (Err er = load_dir(dir_cluster, all, &lbas); er != dos::ok) return er;
    for (auto& en : all)
        if (en.raw[0] == 0 || en.raw[0] == 0xE5) {
            s = en.slot;
            return dos::ok;
        }
    if (dir_cluster == 0) return dos::access_denied;  // the root is full
    // Grow the subdirectory by one zeroed cluster.
    uint16_t last = dir_cluster;
    // Walks to the last cluster of the directory so the new one is linked at the end and searched
    // from next to it.
    for (uint32_t guard = 0; chain_ok(fat_get(last)) && guard <= max_cluster_; ++guard) last = fat_get(last);
    uint16_t c = alloc_cluster(last);
    if (!c) return dos::access_denied;
    // The new cluster is zeroed, so its first entry already marks the end of the directory.
    std::vector<uint8_t> zero(size_t{spc_} * 512, 0);
    if (Err er = write_sectors(cluster_lba(c), spc_, zero.data()); er != dos::ok) {
        // If the zeros cannot be written, the cluster is released and the chain is left unchanged.
        fat_set(c, 0);
        return er;
    }
    // The link is made only after the cluster is on disk, and the FAT is flushed at once.
    fat_set(last, c);
    if (Err er = flush_fat(); er != dos::ok) return er;
    s = {cluster_lba(c), 0};
    return dos::ok;
}

// Marks an entry deleted, and the long-name entries just before it that
// belong to it, so no orphaned long name is left behind.
Err Fat12::kill_entry(uint16_t dir_cluster, const Entry& e) {
    std::vector<Entry> all;
    if (Err er = load_dir(dir_cluster, all); er != dos::ok) return er;
    size_t at = 0;
    while (at < all.size() && (all[at].slot.lba != e.slot.lba || all[at].slot.off != e.slot.off)) ++at;
    if (at == all.size()) return dos::file_not_found;
    std::vector<Entry> kill{all[at]};
    uint8_t sum = lfn_checksum(all[at].raw);
    // Walks backwards from the entry over long-name entries whose checksum at byte 13 matches its
    // short name.
    for (size_t i = at; i-- > 0;) {
        if (all[i].attr() != 0x0F || all[i].raw[0] == 0xE5 || all[i].raw[13] != sum) break;
        kill.push_back(all[i]);
        // Bit 0x40 in the sequence byte ends the walk.
        if (all[i].raw[0] & 0x40) break;  // the first long-name entry of the name
    }
    for (auto& k : kill) {
        k.raw[0] = 0xE5;
        if (Err er = write_entry(k); er != dos::ok) return er;
    }
    return dos::ok;
}

Err Fat12::dir_exists(const Path& dir) {
    if (Err e = ensure(); e != dos::ok) return e;
    uint16_t c;
    return resolve(dir, c);
}

Err Fat12::find(const Path& dir, std::string_view pattern, uint8_t attr, std::vector<Found>& out) {
    out.clear();
    if (Err e = ensure(); e != dos::ok) return e;
    uint16_t c;
    if (Err e = resolve(dir, c); e != dos::ok) return e;
    std::vector<Entry> all;
    if (Err e = load_dir(c, all); e != dos::ok) return e;
    std::string pat = dos::detail::to_fcb(pattern);
    for (auto& en : all) {
        // The same skipping rules as lookup, except that a label may be returned.
        if (en.raw[0] == 0) break;
        if (en.raw[0] == 0xE5 || en.attr() == 0x0F) continue;
        uint8_t a = en.attr();
        if (a & dos::ATTR_VOLUME) {
            // The label shows only to a search that asks for it.
            if (!(attr & dos::ATTR_VOLUME)) continue;
        } else {
            // A search for the label attribute alone returns only the label.
            if (attr == dos::ATTR_VOLUME) continue;
            // Hidden, system and directory entries appear only when their bits are in the search
            // attribute; read-only and archive never exclude an entry.
            if ((a & (dos::ATTR_HIDDEN | dos::ATTR_SYSTEM | dos::ATTR_DIRECTORY)) & ~attr) continue;
        }
        std::string f = en.fcb();
        if (!dos::detail::fcb_match(pat, f)) continue;
        Found fd;
        // The label is its 11 bytes with trailing blanks removed and no dot inserted.
        fd.name = (a & dos::ATTR_VOLUME) ? [&] {
            std::string v = f;
            while (!v.empty() && v.back() == ' ') v.pop_back();
            return v;
        }() : display_name(f);
        fd.attr = a;
        fd.time = get16(en.raw + 22);
        fd.date = get16(en.raw + 24);
        fd.size = (a & dos::ATTR_DIRECTORY) ? 0 : en.size();
        out.push_back(fd);
    }
    // An empty result reports no_more_files, as a DOS find-first does.
    return out.empty() ? dos::no_more_files : dos::ok;
}

Err Fat12::stat(const Path& dir, std::string_view name, Found& out) {
    if (Err e = ensure(); e != dos::ok) return e;
    uint16_t c;
    if (Err e = resolve(dir, c); e != dos::ok) return e;
    Entry en;
    bool found = false;
    if (Err e = lookup(c, name, en, found); e != dos::ok) return e;
    if (!found) return dos::file_not_found;
    out.name = display_name(en.fcb());
    out.attr = en.attr();
    out.time = get16(en.raw + 22);
    out.date = get16(en.raw + 24);
    out.size = en.size();
    return dos::ok;
}

// ---------------------------------------------------------------------------
// Files

bool Fat12::is_open(const Slot& s, int except) const {
    // Only handles of the current mount count; except skips one index so a handle can be tested
    // against the others.
    for (size_t i = 0; i < files_.size(); ++i)
        if (static_cast<int>(i) != except && files_[i].used && files_[i].mount == mounts_ &&
            files_[i].slot.lba == s.lba && files_[i].slot.off == s.off)
            return true;
    return false;
}

Fat12::File* Fat12::file(int fid) {
    if (fid < 0 || static_cast<size_t>(fid) >= files_.size() || !files_[static_cast<size_t>(fid)].used) return nullptr;
    return &files_[static_cast<size_t>(fid)];
}

uint64_t Fat12::file_key(int fid) const {
    if (fid < 0 || static_cast<size_t>(fid) >= files_.size()) return 0;
    const File& f = files_[static_cast<size_t>(fid)];
    // Packs mount count, entry sector and entry index into a key: mount in the high 32 bits, lba
    // shifted by 4, and off/32 (0 to 15) in the low 4 bits. lba 19 with off 64 gives 19<<4 | 2 =
    // 306 below the mount.
    return uint64_t{f.mount} << 32 | uint64_t{f.slot.lba} << 4 | f.slot.off / 32u;
}

size_t Fat12::open_count() const {
    // Counts used slots of any mount.
    return static_cast<size_t>(std::count_if(files_.begin(), files_.end(), [](const File& f) { return f.used; }));
}

namespace {
// DOS sharing between two opens of one file.
bool share_ok(uint8_t held, uint8_t want) {
    // Bits 0-2 of the mode are the access and bits 4-6 the sharing mode.
    auto access = [](uint8_t m) { return m & 0x07; };
    auto share = [](uint8_t m) { return m & 0x70; };
    auto writes = [&](uint8_t m) { return access(m) == dos::OPEN_WRITE || access(m) == dos::OPEN_READWRITE; };
    auto reads = [&](uint8_t m) { return access(m) == dos::OPEN_READ || access(m) == dos::OPEN_READWRITE; };
    auto denies = [&](uint8_t holder, uint8_t other) {
        switch (share(holder)) {
        case dos::SHARE_DENY_ALL: return true;
        case dos::SHARE_DENY_WRITE: return writes(other);
        case dos::SHARE_DENY_READ: return reads(other);
        default: return false;
        }
    };
    // Each open's sharing mode is checked against the other's access: a holder opened for read
    // with deny-write refuses a later write open, and a deny-write request is refused while
    // another handle writes.
    return !denies(held, want) && !denies(want, held);
}
} // namespace

Err Fat12::open(const Path& dir, std::string_view name, uint8_t mode, int& fid) {
    // Only access codes 0 to 2 (read, write, read/write) are accepted.
    if ((mode & 0x07) > 2) return dos::invalid_access;
    if (Err e = ensure(); e != dos::ok) return e;
    uint16_t c;
    if (Err e = resolve(dir, c); e != dos::ok) return e;
    Entry en;
    bool found = false;
    if (Err e = lookup(c, name, en, found); e != dos::ok) return e;
    if (!found || (en.attr() & (dos::ATTR_DIRECTORY | dos::ATTR_VOLUME))) return dos::file_not_found;
    // A read-only file opens only for reading.
    if ((mode & 0x07) != dos::OPEN_READ && (en.attr() & dos::ATTR_READONLY)) return dos::access_denied;
    for (auto& f : files_)
        if (f.used && f.mount == mounts_ && f.slot.lba == en.slot.lba && f.slot.off == en.slot.off &&
            !share_ok(f.mode, mode))
            return dos::sharing_violation;
    File f;
    f.used = true;
    f.mount = mounts_;
    f.slot = en.slot;
    f.first = en.cluster();
    f.size = en.size();
    f.mode = mode;
    // Reuses the first free slot, so the returned fid is its index in files_.
    auto it = std::find_if(files_.begin(), files_.end(), [](const File& x) { return !x.used; });
    if (it == files_.end()) it = files_.insert(files_.end(), File{});
    *it = f;
    fid = static_cast<int>(it - files_.begin());
    return dos::ok;
}

Err Fat12::create(const Path& dir, std::string_view name, uint8_t attr, bool only_new, int& fid) {
    if (Err e = ensure(); e != dos::ok) return e;
    uint16_t c;
    if (Err e = resolve(dir, c); e != dos::ok) return e;
    Entry en;
    bool found = false;
    if (Err e = lookup(c, name, en, found); e != dos::ok) return e;
    if (found) {
        if (only_new) return dos::file_exists;
        // Truncating an existing file needs a plain file that is not read-only and not open.
        if (en.attr() & (dos::ATTR_DIRECTORY | dos::ATTR_VOLUME | dos::ATTR_READONLY)) return dos::access_denied;
        if (is_open(en.slot)) return dos::sharing_violation;
        // The old chain is freed and the FAT flushed before the entry is reset to size 0.
        free_chain(en.cluster());
        if (Err e = flush_fat(); e != dos::ok) return e;
    } else {
        Slot s;
        if (Err e = new_slot(c, s); e != dos::ok) return e;
        en = Entry{};
        en.slot = s;
        std::string f = dos::detail::to_fcb(name);
        std::memcpy(en.raw, f.data(), 11);
        // A name starting with 0xE5 is stored as 0x05 so it does not read as deleted.
        if (en.raw[0] == 0xE5) en.raw[0] = 0x05;
    }
    // Only the read-only, hidden, system and archive bits (0x27) are kept, and archive is forced
    // on.
    en.raw[11] = static_cast<uint8_t>((attr & 0x27) | dos::ATTR_ARCHIVE);
    std::memset(en.raw + 12, 0, 10);
    stamp_now(en.raw);
    // First cluster 0 and size 0: the file gets clusters on its first write.
    put16(en.raw + 26, 0);
    put32(en.raw + 28, 0);
    if (Err e = write_entry(en); e != dos::ok) return e;
    File f;
    f.used = true;
    f.mount = mounts_;
    f.slot = en.slot;
    f.mode = dos::OPEN_READWRITE;
    // The handle is dirty so close writes the final size, cluster and time.
    f.dirty = true;
    auto it = std::find_if(files_.begin(), files_.end(), [](const File& x) { return !x.used; });
    if (it == files_.end()) it = files_.insert(files_.end(), File{});
    *it = f;
    fid = static_cast<int>(it - files_.begin());
    return dos::ok;
}

Err Fat12::commit(File& f) {
    // A clean handle still flushes the FAT, which other handles may have changed.
    if (!f.dirty) return flush_fat();
    // The FAT goes out before the entry, so an entry is written only after the chain it points to.
    if (Err e = flush_fat(); e != dos::ok) return e;
    uint8_t sec[512];
    if (Err e = read_sectors(f.slot.lba, 1, sec); e != dos::ok) return e;
    uint8_t* raw = sec + f.slot.off;
    put16(raw + 26, f.first);
    put32(raw + 28, f.size);
    raw[11] |= dos::ATTR_ARCHIVE;
    // A time given through set_file_time wins over the current time.
    if (f.time_set) {
        put16(raw + 22, f.time);
        put16(raw + 24, f.date);
    } else {
        stamp_now(raw);
    }
    if (Err e = write_sectors(f.slot.lba, 1, sec); e != dos::ok) return e;
    f.dirty = false;
    return dos::ok;
}

Err Fat12::close(int fid) {
    File* f = file(fid);
    if (!f) return dos::invalid_handle;
    Err e = dos::ok;
    // Only a handle of the current mount with pending changes touches the disk.
    if (f->mount == mounts_ && (f->dirty || fat_dirty_)) {
        // ensure may remount a new disk, which raises mounts_, so the mount is checked again and a
        // stale handle's changes are dropped.
        if ((e = ensure()) == dos::ok && f->mount == mounts_) e = commit(*f);
    }
    // The slot is freed even if writing back failed.
    f->used = false;
    return e;
}

Err Fat12::cluster_at(File& f, uint32_t index, bool extend, uint16_t& out) {
    // Returns the cluster holding cluster index index of the file, allocating when extend is set.
    if (f.first != 0 && !chain_ok(f.first)) return dos::general_failure;  // a damaged entry
    if (f.first == 0) {
        if (!extend) return dos::general_failure;
        uint16_t c = alloc_cluster(0);
        if (!c) return dos::insufficient_memory;  // disk full
        f.first = c;
        f.dirty = true;
        f.hint_index = 0;
        f.hint_cluster = c;
    }
    uint32_t i = 0;
    uint16_t c = f.first;
    // The last position found is cached in hint_index/hint_cluster, so sequential access walks one
    // link per cluster instead of from the start.
    if (f.hint_cluster && f.hint_index <= index) {
        i = f.hint_index;
        c = f.hint_cluster;
    }
    while (i < index) {
        uint16_t next = fat_get(c);
        if (!chain_ok(next)) {
            // 0 and values from 0xFF8 end the chain; any other invalid value is a broken chain.
            if (next < 0xFF8 && next != 0) return dos::general_failure;  // a broken chain
            if (!extend) return dos::general_failure;
            // A new cluster is searched from the one after the last, keeping files contiguous
            // where possible.
            uint16_t n = alloc_cluster(static_cast<uint16_t>(c + 1));
            if (!n) return dos::insufficient_memory;
            fat_set(c, n);
            f.dirty = true;
            next = n;
        }
        c = next;
        ++i;
        // A chain longer than the cluster count must loop, so the walk stops.
        if (i > max_cluster_) return dos::general_failure;
    }
    f.hint_index = index;
    f.hint_cluster = c;
    out = c;
    return dos::ok;
}

Err Fat12::read(int fid, void* buf, size_t n, size_t& got) {
    got = 0;
    File* f = file(fid);
    if (!f) return dos::invalid_handle;
    if ((f->mode & 0x07) == dos::OPEN_WRITE) return dos::access_denied;
    if (Err e = ensure(); e != dos::ok) return e;
    if (f->mount != mounts_) return dos::invalid_handle;
    // Reading at or past the end returns 0 bytes and success; the request is clamped to the bytes
    // left.
    if (f->pos >= f->size) return dos::ok;
    n = std::min<size_t>(n, f->size - f->pos);
    const uint32_t cbytes = spc_ * 512u;
    auto* out = static_cast<uint8_t*>(buf);
    std::vector<uint8_t> cl(cbytes);
    // A failed read leaves the position where it began, so a Retry from the
    // critical-error handler reads the whole request again.
    const uint32_t start = f->pos;
    auto failed = [&](Err e) {
        f->pos = start;
        got = 0;
        return e;
    };
    while (got < n) {
        uint16_t c;
        if (Err e = cluster_at(*f, f->pos / cbytes, false, c); e != dos::ok) return failed(e);
        uint32_t in = f->pos % cbytes;
        size_t take = std::min<size_t>(cbytes - in, n - got);
        if (in == 0 && take == cbytes) {
            // Whole clusters that lie one after the other go in one call
            // (split at track ends), as DOS reads a contiguous file.
            uint32_t k = 1;
            uint16_t next;
            // With 1 sector a cluster, pos 0, 1536 bytes and clusters 5, 6, 7, k grows to 3 and
            // one call reads 3 sectors.
            while ((k + 1) * size_t{cbytes} <= n - got &&
                   cluster_at(*f, f->pos / cbytes + k, false, next) == dos::ok && next == c + k)
                ++k;
            take = size_t{k} * cbytes;
            if (Err e = read_sectors(cluster_lba(c), k * spc_, out + got); e != dos::ok) return failed(e);
        } else {
            // A partial cluster is read whole into cl and only the requested part copied out.
            if (Err e = read_sectors(cluster_lba(c), spc_, cl.data()); e != dos::ok) return failed(e);
            std::memcpy(out + got, cl.data() + in, take);
        }
        got += take;
        f->pos += static_cast<uint32_t>(take);
    }
    return dos::ok;
}

Err Fat12::write(int fid, const void* buf, size_t n, size_t& written) {
    written = 0;
    File* f = file(fid);
    if (!f) return dos::invalid_handle;
    if ((f->mode & 0x07) == dos::OPEN_READ) return dos::access_denied;
    if (Err e = ensure(); e != dos::ok) return e;
    if (f->mount != mounts_) return dos::invalid_handle;
    // A write of 0 bytes sets the end of the file to the position, as DOS does.
    if (n == 0) return truncate(fid);
    // Clamped so the position never passes 0xFFFFFFFF.
    if (uint64_t{f->pos} + n > 0xFFFFFFFFull) n = 0xFFFFFFFFu - f->pos;
    const uint32_t cbytes = spc_ * 512u;
    std::vector<uint8_t> cl(cbytes);
    // A write beyond the end fills the gap with zeros.
    if (f->pos > f->size) {
        uint32_t want = f->pos;
        f->pos = f->size;
        std::vector<uint8_t> zeros(want - f->size, 0);
        size_t w = 0;
        // The zeros go through this same method; if the disk fills during the gap, success is
        // returned with 0 bytes written.
        if (Err e = write(fid, zeros.data(), zeros.size(), w); e != dos::ok) return e;
        f = file(fid);
        if (w < zeros.size()) return dos::ok;  // full
    }
    auto* in = static_cast<const uint8_t*>(buf);
    Err result = dos::ok;
    const uint32_t start = f->pos;  // a failed write leaves it here (Retry writes it all again)
    while (written < n) {
        uint16_t c;
        Err e = cluster_at(*f, f->pos / cbytes, true, c);
        if (e == dos::insufficient_memory) break;  // disk full: a short write
        if (e != dos::ok) { result = e; break; }
        uint32_t at = f->pos % cbytes;
        size_t put = std::min<size_t>(cbytes - at, n - written);
        if (at == 0 && put == cbytes) {
            uint32_t k = 1;
            uint16_t next;
            // Probing with extend allocates and links the next clusters; they are part of the file
            // and are written by this or a later pass.
            while ((k + 1) * size_t{cbytes} <= n - written &&
                   cluster_at(*f, f->pos / cbytes + k, true, next) == dos::ok && next == c + k)
                ++k;
            put = size_t{k} * cbytes;
            e = write_sectors(cluster_lba(c), k * spc_, in + written);
        } else {
            // The cluster a previous write left half full is still in the
            // buffer, as in DOS's: no read before the write.
            if (tail_lba_ == cluster_lba(c) && tail_.size() == cbytes) cl = tail_;
            else if (f->pos < f->size || at != 0) e = read_sectors(cluster_lba(c), spc_, cl.data());
            else std::fill(cl.begin(), cl.end(), 0);
            if (e == dos::ok) {
                std::memcpy(cl.data() + at, in + written, put);
                e = write_sectors(cluster_lba(c), spc_, cl.data());
            }
            if (e == dos::ok) {
                // After a successful partial write the cluster image is kept with its sector.
                tail_ = cl;
                tail_lba_ = cluster_lba(c);
            } else {
                tail_lba_ = 0;
            }
        }
        if (e != dos::ok) { result = e; break; }
        written += put;
        f->pos += static_cast<uint32_t>(put);
        // The size grows only when the position passes the old end.
        if (f->pos > f->size) f->size = f->pos;
        f->dirty = true;
    }
    // The FAT goes to the disk when the file is closed (or at a disk
    // reset), as DOS keeps it in its buffers: not after every write.
    f->dirty = true;
    if (result != dos::ok) {
        // On error the position returns to where the call began and written reports 0, though
        // clusters already allocated stay in the chain.
        f->pos = start;
        written = 0;
    }
    return result;
}

Err Fat12::truncate(int fid) {
    File* f = file(fid);
    if (!f) return dos::invalid_handle;
    // Truncate at the position: a read-only handle is refused.
    if ((f->mode & 0x07) == dos::OPEN_READ) return dos::access_denied;
    if (Err e = ensure(); e != dos::ok) return e;
    if (f->pos > f->size) {
        // Extending: zeros up to the position.
        uint32_t want = f->pos;
        f->pos = f->size;
        std::vector<uint8_t> zeros(want - f->size, 0);
        size_t w = 0;
        // A position past the end extends the file with zeros through write.
        return write(fid, zeros.data(), zeros.size(), w);
    }
    const uint32_t cbytes = spc_ * 512u;
    // Clusters to keep are the position rounded up: with 512-byte clusters, pos 700 keeps 2 and
    // pos 0 keeps none.
    uint32_t keep = (f->pos + cbytes - 1) / cbytes;
    if (keep == 0) {
        free_chain(f->first);
        f->first = 0;
    } else if (f->first) {
        uint16_t last;
        if (Err e = cluster_at(*f, keep - 1, false, last); e != dos::ok) return e;
        // Frees everything after the last kept cluster and ends the chain there.
        free_chain(fat_get(last));
        fat_set(last, FAT_EOC);
    }
    // The chain changed, so the cached walk position is dropped.
    f->hint_cluster = 0;
    f->hint_index = 0;
    f->size = f->pos;
    f->dirty = true;
    return dos::ok;
}

Err Fat12::seek(int fid, int64_t offset, dos::Seek whence, uint32_t& pos) {
    File* f = file(fid);
    if (!f) return dos::invalid_handle;
    // Only the position changes; a position past the end is allowed and filled with zeros by the
    // next write.
    int64_t base = whence == dos::Seek::set ? 0 : whence == dos::Seek::cur ? f->pos : f->size;
    int64_t p = base + offset;
    // Results below 0 or above 0xFFFFFFFF are refused.
    if (p < 0 || p > 0xFFFFFFFFll) return dos::invalid_function;
    f->pos = static_cast<uint32_t>(p);
    pos = f->pos;
    return dos::ok;
}

Err Fat12::get_file_time(int fid, uint16_t& date, uint16_t& time) {
    File* f = file(fid);
    if (!f) return dos::invalid_handle;
    // A time set on this handle but not yet committed is returned without a disk read.
    if (f->time_set) {
        date = f->date;
        time = f->time;
        return dos::ok;
    }
    if (Err e = ensure(); e != dos::ok) return e;
    uint8_t sec[512];
    if (Err e = read_sectors(f->slot.lba, 1, sec); e != dos::ok) return e;
    time = get16(sec + f->slot.off + 22);
    date = get16(sec + f->slot.off + 24);
    return dos::ok;
}

Err Fat12::set_file_time(int fid, uint16_t date, uint16_t time) {
    File* f = file(fid);
    if (!f) return dos::invalid_handle;
    // The new stamp is kept in the handle and written by commit at close.
    f->time_set = true;
    f->date = date;
    f->time = time;
    f->dirty = true;
    return dos::ok;
}

// ---------------------------------------------------------------------------
// Names and directories

Err Fat12::remove(const Path& dir, std::string_view name) {
    if (Err e = ensure(); e != dos::ok) return e;
    uint16_t c;
    if (Err e = resolve(dir, c); e != dos::ok) return e;
    Entry en;
    bool found = false;
    if (Err e = lookup(c, name, en, found); e != dos::ok) return e;
    if (!found) return dos::file_not_found;
    // Directories and read-only files cannot be deleted here, nor open files.
    if (en.attr() & (dos::ATTR_DIRECTORY | dos::ATTR_READONLY)) return dos::access_denied;
    if (is_open(en.slot)) return dos::sharing_violation;
    // The entry and its long name are marked deleted before the chain is freed and the FAT
    // flushed.
    if (Err e = kill_entry(c, en); e != dos::ok) return e;
    free_chain(en.cluster());
    return flush_fat();
}

Err Fat12::rename(const Path& from_dir, std::string_view from, const Path& to_dir, std::string_view to) {
    if (Err e = ensure(); e != dos::ok) return e;
    uint16_t fc, tc;
    if (Err e = resolve(from_dir, fc); e != dos::ok) return e;
    if (Err e = resolve(to_dir, tc); e != dos::ok) return e;
    Entry en, other;
    bool found = false, exists = false;
    if (Err e = lookup(fc, from, en, found); e != dos::ok) return e;
    if (!found) return dos::file_not_found;
    if (Err e = lookup(tc, to, other, exists); e != dos::ok) return e;
    // An existing target refuses the rename, and directories keep their parent directory.
    if (exists) return dos::access_denied;
    if ((en.attr() & dos::ATTR_DIRECTORY) && fc != tc) return dos::access_denied;
    if (is_open(en.slot)) return dos::sharing_violation;
    Entry moved = en;
    std::string f = dos::detail::to_fcb(to);
    std::memcpy(moved.raw, f.data(), 11);
    // Same 0xE5 to 0x05 substitution as create.
    if (moved.raw[0] == 0xE5) moved.raw[0] = 0x05;
    if (Err e = kill_entry(fc, en); e != dos::ok) return e;
    if (fc == tc) {
        // In the same directory the entry keeps its slot: kill_entry marked it deleted and the
        // write below restores it under the new name, dropping its long-name entries.
        moved.slot = en.slot;  // in place
    } else if (Err e = new_slot(tc, moved.slot); e != dos::ok) {
        // If no slot is free in the target, the old entry is written back unchanged.
        write_entry(en);  // put the old entry back
        return e;
    }
    return write_entry(moved);
}

Err Fat12::get_attr(const Path& dir, std::string_view name, uint8_t& attr) {
    Found fd;
    Err e = stat(dir, name, fd);
    if (e == dos::ok) attr = fd.attr;
    return e;
}

Err Fat12::set_attr(const Path& dir, std::string_view name, uint8_t attr) {
    // The directory, volume and top two bits cannot be set; the existing directory bit is kept.
    if (attr & (dos::ATTR_DIRECTORY | dos::ATTR_VOLUME | 0xC0)) return dos::access_denied;
    if (Err e = ensure(); e != dos::ok) return e;
    uint16_t c;
    if (Err e = resolve(dir, c); e != dos::ok) return e;
    Entry en;
    bool found = false;
    if (Err e = lookup(c, name, en, found); e != dos::ok) return e;
    if (!found) return dos::file_not_found;
    en.raw[11] = static_cast<uint8_t>((en.raw[11] & dos::ATTR_DIRECTORY) | attr);
    return write_entry(en);
}

Err Fat12::make_dir(const Path& dir, std::string_view name) {
    if (Err e = ensure(); e != dos::ok) return e;
    uint16_t parent;
    if (Err e = resolve(dir, parent); e != dos::ok) return e;
    Entry en;
    bool found = false;
    if (Err e = lookup(parent, name, en, found); e != dos::ok) return e;
    if (found) return dos::access_denied;
    Slot s;
    // The slot in the parent is taken first, so a full root refuses before any cluster is
    // allocated.
    if (Err e = new_slot(parent, s); e != dos::ok) return e;
    uint16_t c = alloc_cluster(0);
    if (!c) return dos::access_denied;
    std::vector<uint8_t> body(size_t{spc_} * 512, 0);
    Entry dot;
    std::memcpy(dot.raw, ".          ", 11);
    dot.raw[11] = dos::ATTR_DIRECTORY;
    stamp_now(dot.raw);
    // The "." entry points at the new cluster and ".." at the parent, 0 when the parent is the
    // root.
    put16(dot.raw + 26, c);
    std::memcpy(body.data(), dot.raw, 32);
    // ".." reuses the "." bytes, so both carry the same time stamp.
    std::memcpy(dot.raw, "..         ", 11);
    put16(dot.raw + 26, parent);
    std::memcpy(body.data() + 32, dot.raw, 32);
    // If the body cannot be written the cluster is released; the FAT is flushed only after the
    // body is on disk.
    if (Err e = write_sectors(cluster_lba(c), spc_, body.data()); e != dos::ok) {
        fat_set(c, 0);
        return e;
    }
    if (Err e = flush_fat(); e != dos::ok) return e;
    en = Entry{};
    en.slot = s;
    std::string f = dos::detail::to_fcb(name);
    std::memcpy(en.raw, f.data(), 11);
    en.raw[11] = dos::ATTR_DIRECTORY;
    stamp_now(en.raw);
    put16(en.raw + 26, c);
    return write_entry(en);
}

Err Fat12::remove_dir(const Path& dir, std::string_view name) {
    if (Err e = ensure(); e != dos::ok) return e;
    uint16_t parent;
    if (Err e = resolve(dir, parent); e != dos::ok) return e;
    Entry en;
    bool found = false;
    if (Err e = lookup(parent, name, en, found); e != dos::ok) return e;
    if (!found || !(en.attr() & dos::ATTR_DIRECTORY)) return dos::path_not_found;
    std::vector<Entry> all;
    // A directory without a valid cluster is removed without the emptiness check.
    if (chain_ok(en.cluster())) {
        if (Err e = load_dir(en.cluster(), all); e != dos::ok) return e;
        for (auto& x : all) {
            if (x.raw[0] == 0) break;
            if (x.raw[0] == 0xE5 || x.attr() == 0x0F) continue;
            std::string fx = x.fcb();
            // Only "." and ".." may remain; any other live entry means the directory is not empty.
            if (fx == ".          " || fx == "..         ") continue;
            return dos::access_denied;  // not empty
        }
    }
    if (Err e = kill_entry(parent, en); e != dos::ok) return e;
    free_chain(en.cluster());
    return flush_fat();
}

Err Fat12::disk_free(dos::DiskFree& out) {
    if (Err e = ensure(); e != dos::ok) return e;
    uint32_t free = 0;
    // Counts free FAT entries among clusters 2..max_cluster_.
    for (uint16_t c = 2; c <= max_cluster_; ++c)
        if (fat_get(c) == 0) ++free;
    out.sectors_per_cluster = spc_;
    out.bytes_per_sector = 512;
    // max_cluster_ - 1 is the data cluster count: 2847 for max_cluster_ 2848.
    out.total_clusters = static_cast<uint16_t>(max_cluster_ - 1u);
    out.available_clusters = static_cast<uint16_t>(free);
    return dos::ok;
}

Err Fat12::drive_data(dos::DriveData& out) {
    if (Err e = ensure(); e != dos::ok) return e;
    // The same geometry as disk_free, plus the media byte read from the boot sector.
    out.sectors_per_cluster = static_cast<uint8_t>(spc_);
    out.bytes_per_sector = 512;
    out.total_clusters = static_cast<uint16_t>(max_cluster_ - 1u);
    out.media_descriptor = media_;
    return dos::ok;
}

} // namespace floppy
