// Files, directories, attributes and find-first/find-next: the DOS side of
// every file service (paths, handles, sharing, searches, breaks and critical
// errors). The drive behind a letter does the rest (dos_drive.h).
#include "dos_machine.h"

#include <algorithm>
#include <cstring>

namespace dos::detail {

// Goes through the letter's phys index, so alias letters of one physical drive resolve to the same
// Physical entry.
Physical& phys_of(int drive) {
    return M->phys[static_cast<size_t>(M->letters[static_cast<size_t>(drive)].phys)];
}

Drive& drive_of(int drive) { return *phys_of(drive).drive; }

// DOS sharing between the handles of this process.
Err share_check(const FileId& id, uint8_t mode) {
    // Access is in the low three bits and sharing in bits 4 to 6. The scan starts at slot 5
    // because handle(), free_slot and open_elsewhere never treat slots 0 to 4 as file handles.
    int acc = mode & 0x07, share = mode & 0x70;
    bool wants_read = acc == OPEN_READ || acc == OPEN_READWRITE;
    bool wants_write = acc == OPEN_WRITE || acc == OPEN_READWRITE;
    for (size_t h = 5; h < M->files.size(); ++h) {
        const OpenFile& f = M->files[h];
        if (!f.used || !(f.file->id() == id)) continue;
        int oacc = f.mode & 0x07, oshare = f.mode & 0x70;
        bool oread = oacc == OPEN_READ || oacc == OPEN_READWRITE;
        bool owrite = oacc == OPEN_WRITE || oacc == OPEN_READWRITE;
        // Deny-all on either side refuses any second open. Otherwise each side's deny bits are
        // checked against the other's access. For example, an existing handle with deny-write
        // refuses a new write or read-write open, but a new read-only open with no deny bits
        // passes. Sharing values other than the named deny modes pass without a conflict.
        if (share == SHARE_DENY_ALL || oshare == SHARE_DENY_ALL) return sharing_violation;
        if (oshare == SHARE_DENY_WRITE && wants_write) return sharing_violation;
        if (oshare == SHARE_DENY_READ && wants_read) return sharing_violation;
        if (share == SHARE_DENY_WRITE && owrite) return sharing_violation;
        if (share == SHARE_DENY_READ && oread) return sharing_violation;
    }
    return ok;
}

bool open_elsewhere(const FileId& id) {
    // Any used handle on the same file counts, whatever its access or sharing mode.
    for (size_t h = 5; h < M->files.size(); ++h)
        if (M->files[h].used && M->files[h].file->id() == id)
            return true;
    return false;
}

namespace {

OpenFile* handle(Handle h) {
    // Null when there is no machine, for slots 0 to 4, for a number past the table and for a freed
    // slot. Callers look the pointer up again inside each guarded attempt, because install can
    // grow the vector and close can clear a slot.
    if (!M || h < 5 || static_cast<size_t>(h) >= M->files.size() || !M->files[static_cast<size_t>(h)].used)
        return nullptr;
    return &M->files[static_cast<size_t>(h)];
}

// A free handle number, or too_many_open_files; asked before a drive opens
// anything, so a refused open leaves no trace on the drive.
Err free_slot(size_t& slot) {
    // The lowest freed slot from 5 up is reused first. Otherwise the next index is handed out, so
    // the table holds at most 255 slots and handles run 5 to 254.
    for (size_t i = 5; i < M->files.size(); ++i)
        if (!M->files[i].used) {
            slot = i;
            return ok;
        }
    if (M->files.size() >= 255) return too_many_open_files;
    slot = M->files.size();
    return ok;
}

Handle install(size_t slot, int drive, uint8_t mode, std::unique_ptr<DriveFile> file) {
    // A slot equal to the table size is a new one and is appended here. A reused slot is reset to
    // a fresh OpenFile so that no stamp or written flag survives from its previous user.
    if (slot == M->files.size()) M->files.emplace_back();
    OpenFile& f = M->files[slot];
    f = OpenFile{};
    f.used = true;
    f.file = std::move(file);
    f.drive = drive;
    // Records the physical drive behind the letter at open time.
    f.phys = M->letters[static_cast<size_t>(drive)].phys;
    f.mode = mode;
    return static_cast<Handle>(slot);
}

Err writable_drive(int drive) { return drive_of(drive).readonly() ? write_protected : ok; }

// The path of a directory (as in a letter's cwd) is `dir` or lies below it.
bool within(const std::string& cwd, const std::string& dir) {
    // Compares whole path components. With dir "A\B", the cwd "A\B\C" matches but "A\BC" does not,
    // because the character after the prefix must be a backslash.
    return cwd == dir || (cwd.size() > dir.size() && cwd.compare(0, dir.size(), dir) == 0 && cwd[dir.size()] == '\\');
}

// `p` is, or holds, the current directory of one of the drive's letters.
bool holds_cwd(int drive, const DosPath& p) {
    std::string mine = p.full_string();
    // Every letter aliasing the physical drive is checked, since each keeps its own current
    // directory on the same medium.
    for (int L : phys_of(drive).letters)
        if (within(M->letters[static_cast<size_t>(L)].cwd, mine))
            return true;
    return false;
}

Err do_create(std::string_view path, uint8_t attr, Handle& h, bool must_be_new) {
    int drive = path_drive(path);
    // The drive number comes from the path text before the lambda parses it inside guarded.
    return guarded(drive, true, [&]() -> Err {
        int d = -1;
        DosPath p;
        if (Err e = parse_path(path, d, p, true, false); e != ok) return e;
        // A create needs a final name. A path naming a directory itself, or ending in "." or "..",
        // is path_not_found.
        if (p.name.empty() || p.name == "." || p.name == "..") return path_not_found;
        size_t slot = 0;
        if (Err e = free_slot(slot); e != ok) return e;
        std::unique_ptr<DriveFile> f;
        if (Err e = drive_of(d).create(p, attr, must_be_new, f); e != ok) return e;
        // The handle is stored as OPEN_READWRITE with no sharing bits, whatever attr asks for.
        h = install(slot, d, OPEN_READWRITE, std::move(f));
        return ok;
    });
}

} // namespace

Err Drive::clear_archive(const DosPath& p, uint32_t size, uint16_t date, uint16_t time, uint64_t) {
    FindData fd;
    std::unique_ptr<DriveSearch> search;
    // Hidden and system are included so that such files are found too.
    if (find_first(p, ATTR_HIDDEN | ATTR_SYSTEM, fd, search) != ok)
        return ok;   // gone or renamed since: nothing to clear
    // A size, date or time that differs from what the caller read means the file changed since
    // then, so it is left alone. The stamp is not used by this default.
    if (fd.size != size || fd.date != date || fd.time != time || !(fd.attr & ATTR_ARCHIVE))
        return ok;
    // The new attributes are read-only, hidden and system as they stand now, with archive dropped.
    return set_attr(p, static_cast<uint8_t>(fd.attr & (ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM)));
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
    // Refuses access codes above read-write, sharing codes above deny-none, and bit 3 set, before
    // any drive is touched.
    if (acc > OPEN_READWRITE || (mode & 0x70) > SHARE_DENY_NONE || (mode & 0x08)) return invalid_access;
    // Write-only and read-write opens both count as writes for guarded.
    bool wr = acc != OPEN_READ;
    int drive = path_drive(path);
    return guarded(drive, wr, [&]() -> Err {
        int d = -1;
        DosPath p;
        if (Err e = parse_path(path, d, p, true, false); e != ok) return e;
        size_t slot = 0;
        // The slot is taken before the drive opens anything. Nothing is installed unless the
        // drive's open succeeds.
        if (Err e = free_slot(slot); e != ok) return e;
        std::unique_ptr<DriveFile> f;
        if (Err e = drive_of(d).open(p, mode, f); e != ok) return e;
        h = install(slot, d, mode, std::move(f));
        return ok;
    });
}

Err close(Handle h) {
    OpenFile* f = handle(h);
    if (!f) return invalid_handle;
    // Written data not yet read back is verified before the file goes; a
    // difference is a write fault (Retry writes it again). The handle is
    // closed either way, and the error is the caller's to act on.
    int drive = f->drive;
    Err e = ok;
    // Retries the commit for as long as critical_retry asks for another attempt. With no retry,
    // the error ends the loop and the handle still closes.
    for (;;) {
        e = f->file->commit();
        if (e == ok || !critical_retry(drive, true, e)) break;
        // The handle is looked up again because the table may have changed during the
        // critical-error handling, and the handle may be gone.
        f = handle(h);
        if (!f) return invalid_handle;
    }
    // A stamp set through the handle holds whatever was written after it.
    if (e == ok && f->time_set && f->written_since_stamp) e = f->file->set_time(f->set_date, f->set_time);
    *f = OpenFile{};
    return e;
}

Err read(Handle h, void* buf, size_t n, size_t& got) {
    got = 0;
    OpenFile* f = handle(h);
    if (!f) return invalid_handle;
    // A write-only handle is refused before any drive work.
    if ((f->mode & 0x07) == OPEN_WRITE) return access_denied;
    int drive = f->drive;
    return guarded(drive, false, [&]() -> Err {
        OpenFile* g = handle(h);
        if (!g) return invalid_handle;
        // Readiness is asked on every attempt, so a retry after not_ready checks the drive again.
        if (Err e = drive_ready(drive); e != ok) return e;
        return g->file->read(buf, n, got);
    });
}

Err read_quiet(Handle h, void* buf, size_t n, size_t& got) {
    got = 0;
    OpenFile* f = handle(h);
    if (!f) return invalid_handle;
    if ((f->mode & 0x07) == OPEN_WRITE) return access_denied;
    // This path has no guarded wrapper, so no break check and no critical retry. While any fault
    // is set up it answers general_failure without reading.
    if (!M->faults.empty()) return general_failure;
    if (Err e = drive_ready(f->drive); e != ok) return e;
    return f->file->read(buf, n, got);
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
        // Checked on each attempt, together with readiness.
        if (Err e = writable_drive(drive); e != ok) return e;
        Err e = f->file->write(buf, n, written, verify_flag);
        // Data written, or a zero-byte size-setting write, marks the handle. close then re-applies
        // a time set through set_file_time.
        if (written > 0 || n == 0) f->written_since_stamp = true;
        return e;
    });
}

Err seek(Handle h, int64_t offset, Seek whence, uint32_t& new_pos) {
    OpenFile* f = handle(h);
    if (!f) return invalid_handle;
    // No readiness check and no critical-error path: only the backing's position changes here.
    return f->file->seek(offset, whence, new_pos);
}

Err truncate(Handle h) {
    size_t w = 0;
    // A zero-byte write sets the size to the position. It goes through all of write's checks, so a
    // read-only handle gets access_denied.
    return write(h, "", 0, w);
}

Err remove(std::string_view path) {
    if (!M) return invalid_drive;
    return guarded(path_drive(path), true, [&]() -> Err {
        int d = -1;
        DosPath p;
        if (Err e = parse_path(path, d, p, true, false); e != ok) return e;
        // Whether the file is open through a handle is the drive's check, through open_elsewhere.
        return drive_of(d).remove(p);
    });
}

Err rename(std::string_view from, std::string_view to) {
    if (!M) return invalid_drive;
    int d1 = path_drive(from), d2 = path_drive(to);
    // Drive numbers taken from the raw paths are compared first. "A:X" to "B:Y" fails without
    // touching either drive.
    if (d1 != d2) return not_same_device;
    return guarded(d1, true, [&]() -> Err {
        int da = -1, db = -1;
        DosPath a, b;
        if (Err e = parse_path(from, da, a, true, false); e != ok) return e;
        if (Err e = parse_path(to, db, b, true, false); e != ok) return e;
        if (da != db) return not_same_device;
        // The layer keeps the current directories, so it tells the drive whether `from` holds one.
        return drive_of(da).rename(a, b, holds_cwd(da, a));
    });
}

Err get_attr(std::string_view path, uint8_t& attr) {
    if (!M) return invalid_drive;
    return guarded(path_drive(path), false, [&]() -> Err {
        int d = -1;
        DosPath p;
        if (Err e = parse_path(path, d, p, true, false); e != ok) return e;
        return drive_of(d).get_attr(p, attr);
    });
}

Err set_attr(std::string_view path, uint8_t attr) {
    if (!M) return invalid_drive;
    // The volume and directory bits, and the two top bits, cannot be set.
    if (attr & (ATTR_VOLUME | ATTR_DIRECTORY | 0xC0)) return access_denied;
    return guarded(path_drive(path), true, [&]() -> Err {
        int d = -1;
        DosPath p;
        if (Err e = parse_path(path, d, p, true, false); e != ok) return e;
        return drive_of(d).set_attr(p, attr);
    });
}

Err clear_archive(std::string_view path, uint32_t size, uint16_t date, uint16_t time, uint64_t stamp) {
    if (!M) return invalid_drive;
    return guarded(path_drive(path), true, [&]() -> Err {
        int d = -1;
        DosPath p;
        if (Err e = parse_path(path, d, p, true, false); e != ok) return e;
        // A path naming a directory itself has no file to clear.
        if (p.name.empty()) return file_not_found;
        return drive_of(d).clear_archive(p, size, date, time, stamp);
    });
}

Err file_stamp(Handle h, uint64_t& stamp) {
    // The stamp is zeroed first, so an invalid handle also leaves 0.
    stamp = 0;
    OpenFile* f = handle(h);
    if (!f) return invalid_handle;
    stamp = f->file->change_stamp();
    return ok;
}

Err get_file_time(Handle h, uint16_t& date, uint16_t& time) {
    OpenFile* f = handle(h);
    if (!f) return invalid_handle;
    // A time set through this handle is returned as set, without asking the drive.
    if (f->time_set) {
        date = f->set_date;
        time = f->set_time;
        return ok;
    }
    return f->file->get_time(date, time);
}

Err set_file_time(Handle h, uint16_t date, uint16_t time) {
    OpenFile* f = handle(h);
    if (!f) return invalid_handle;
    int drive = f->drive;
    return guarded(drive, true, [&]() -> Err {
        OpenFile* g = handle(h);
        if (!g) return invalid_handle;
        if (Err e = writable_drive(drive); e != ok) return e;
        if (Err e = g->file->set_time(date, time); e != ok) return e;
        // Later writes through this handle do not move the stamp again.
        g->time_set = true;
        g->written_since_stamp = false;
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
        int d = -1;
        DosPath p;
        if (Err e = parse_path(path, d, p, false, false); e != ok) return e;
        // The directory is checked before the cwd changes, so a failure leaves the letter's cwd as
        // it was.
        if (Err e = drive_of(d).check_dir(p); e != ok) return e;
        M->letters[static_cast<size_t>(d)].cwd = p.dir_string();
        return ok;
    });
}

Err make_dir(std::string_view path) {
    if (!M) return invalid_drive;
    return guarded(path_drive(path), true, [&]() -> Err {
        int d = -1;
        DosPath p;
        if (Err e = parse_path(path, d, p, true, false); e != ok) return e;
        // Needs a new final name; "." and ".." are refused.
        if (p.name.empty() || p.name == "." || p.name == "..") return access_denied;
        return drive_of(d).make_dir(p);
    });
}

Err remove_dir(std::string_view path) {
    if (!M) return invalid_drive;
    return guarded(path_drive(path), true, [&]() -> Err {
        int d = -1;
        DosPath p;
        if (Err e = parse_path(path, d, p, true, false); e != ok) return e;
        // The root is access_denied. A path naming a directory itself, with an empty name, is
        // remove_current_dir.
        if (p.name.empty()) return p.dirs.empty() ? access_denied : remove_current_dir;
        if (p.name == "." || p.name == "..") return access_denied;
        return drive_of(d).remove_dir(p, holds_cwd(d, p));
    });
}

// ---------------------------------------------------------------------------
// Find first / find next

namespace {

// The cap on kept searches. A new search beyond it evicts the least recently used one.
constexpr size_t k_max_searches = 64;

void drop_search(uint32_t id) {
    auto it = std::find_if(M->searches.begin(), M->searches.end(), [&](const Search& s) { return s.id == id; });
    // An unknown id is ignored.
    if (it != M->searches.end()) M->searches.erase(it);
}

} // namespace

Err find_first(std::string_view pattern, uint8_t attr, FindData& fd) {
    if (!M) return invalid_drive;
    // Reusing a FindData drops its earlier search, so repeated find_first calls on one record do
    // not pile up table entries.
    if (fd.search_id) drop_search(fd.search_id);
    fd.search_id = 0;
    return guarded(path_drive(pattern), false, [&]() -> Err {
        int d = -1;
        DosPath p;
        // A missing file from parsing is reported as no_more_files, as a search that found
        // nothing.
        if (Err e = parse_path(pattern, d, p, true, true); e != ok) return e == file_not_found ? no_more_files : e;
        // Only the volume label asked for: these drives carry none.
        if (attr == ATTR_VOLUME || p.name.empty()) return no_more_files;
        std::unique_ptr<DriveSearch> state;
        if (Err e = drive_of(d).find_first(p, attr, fd, state); e != ok) return e;
        // A search that is already used up after its first entry is not kept, and search_id stays
        // 0.
        if (state && !state->exhausted()) {
            if (M->searches.size() >= k_max_searches) {
                // DOS has no end-of-search call: forget the least used one.
                auto old = std::min_element(M->searches.begin(), M->searches.end(),
                                            [](const Search& a, const Search& b) { return a.last_use < b.last_use; });
                M->searches.erase(old);
            }
            Search s;
            // Ids wrap around and skip 0, since 0 in search_id means no search.
            s.id = M->next_search++;
            if (M->next_search == 0) M->next_search = 1;
            s.drive = d;
            s.state = std::move(state);
            // last_use comes from a counter that only grows, which gives the eviction its order.
            s.last_use = ++M->search_clock;
            // The medium generation is recorded so that find_next can end the search after a
            // medium change.
            s.generation = media_generation(d);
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
    // An evicted or unknown id resets the record and ends the search.
    if (it == M->searches.end()) {
        fd.search_id = 0;
        return no_more_files;
    }
    int drive = it->drive;
    // The id and generation are copied because the iterator may not survive into the guarded
    // lambda.
    uint32_t id = fd.search_id;
    uint32_t gen = it->generation;
    return guarded(drive, false, [&]() -> Err {
        auto s = std::find_if(M->searches.begin(), M->searches.end(), [&](const Search& x) { return x.id == id; });
        if (s == M->searches.end()) return no_more_files;
        if (Err e = drive_ready(drive); e != ok) return e;
        // A different medium since find_first ends the search with no_more_files.
        if (media_generation(drive) != gen) return no_more_files;
        Err e = s->state->next(fd);
        // Only a successful step refreshes the search's recent use.
        if (e == ok) s->last_use = ++M->search_clock;
        // Any error, or nothing left after this entry, removes the search and clears search_id.
        if (e != ok || s->state->exhausted()) {
            M->searches.erase(s);
            fd.search_id = 0;
        }
        return e;
    });
}

void find_close(FindData& fd) {
    // Dropping an unknown or already removed id has no effect.
    if (M && fd.search_id) drop_search(fd.search_id);
    fd.search_id = 0;
}

} // namespace dos
