// The drive interface. Every DOS file service reaches a drive through the
// classes here; the layer above (dos_files.cpp, dos_core.cpp) parses DOS
// paths, keeps the handle and search tables, the sharing rules, the break
// check, fault injection and the critical-error retry, and never asks what
// kind of drive it talks to.
//
// Where a new backing goes: derive from Drive (and DriveFile, DriveSearch),
// put it in its own dos_<kind>.cpp, and build it in make_drive()
// (dos_core.cpp) from its drive map line. The host-directory drive
// (dos_host.cpp) is one backing; a backing on sectors (a disk image behind
// a BIOS service) fits the same calls: handles and find state are its own
// objects, every answer is a DOS error code, and the layer's critical-error
// handling sees not ready, write protect and general failure as DOS does.
#pragma once

#include "platform/dos.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace dos::detail {

// A DOS path inside one drive, already parsed by the layer: canonical 8.3
// directory names from the drive's root and the final name ("" when the
// path names a directory itself; it may hold wildcards for a find).
struct DosPath {
    std::vector<std::string> dirs;
    std::string name;
    // The directory part as DOS writes it: "DIR\SUB" ("" at the root).
    std::string dir_string() const;
    // dirs and name as one "DIR\SUB\NAME".
    std::string full_string() const;
};

// What makes two handles the same file, for the sharing rules (a host
// file's device and inode; an image file's entry position).
struct FileId {
    uint64_t volume = 0;
    uint64_t node = 0;
    bool operator==(const FileId&) const = default;
};

// The DOS sharing rules between this process's handles. A backing calls
// them once it knows the file's identity and before it changes anything:
// share_check for the open itself (mode = access | sharing bits),
// open_elsewhere before a create truncates, a delete or a rename.
Err share_check(const FileId& id, uint8_t mode);
bool open_elsewhere(const FileId& id);

// One open file. Destroying it closes it.
class DriveFile {
public:
    virtual ~DriveFile() = default;
    virtual FileId id() const = 0;
    // Short only at the end of the file.
    virtual Err read(void* buf, size_t n, size_t& got) = 0;
    // Short only when the medium is full; n == 0 sets the file's size to
    // the position. With verify the written data is read back from the
    // medium and compared, at once or (a backing that gathers writes into
    // larger pieces) by a later write, set_time or commit of the same
    // file; a difference is write_fault from the call that made the
    // check, with the position left where that call began, and a retry of
    // that call writes again whatever the check covered.
    virtual Err write(const void* buf, size_t n, size_t& done, bool verify) = 0;
    // Verifies what was written and not yet read back (close calls it
    // before the file goes).
    virtual Err commit() { return ok; }
    // Beyond 0 .. 4 GiB - 1: invalid_function.
    virtual Err seek(int64_t offset, Seek whence, uint32_t& pos) = 0;
    virtual Err get_time(uint16_t& date, uint16_t& time) = 0;
    virtual Err set_time(uint16_t date, uint16_t time) = 0;
    // Finer than the DOS time, taken at open (dos::file_stamp); 0: none.
    virtual uint64_t change_stamp() const { return 0; }
};

// The state of one find-first/find-next, owned by the backing.
class DriveSearch {
public:
    virtual ~DriveSearch() = default;
    // The next entry matching the search: ok, or no_more_files.
    virtual Err next(FindData& fd) = 0;
    // Nothing left to return: the layer forgets the search.
    virtual bool exhausted() const = 0;
};

// A prompt asking for another medium (dos::request_medium).
struct MediumRequest {
    int disk_number = 0;
    MediumPurpose purpose = MediumPurpose::any;
    std::string set_name;   // 8 characters or "" for any set
    DosPath dir;            // where on the medium the set's files lie
};

struct HostPlace {
    size_t root_length = 0;
    std::string dos_dir;
};

// One physical drive. Alias letters share it; the layer keeps the letters,
// their current directories and the medium generation.
class Drive {
public:
    virtual ~Drive() = default;

    // --- What the drive is
    virtual bool removable() const = 0;
    virtual bool floppy() const { return false; }
    virtual bool readonly() const = 0;
    virtual uint8_t media_descriptor() const = 0;

    // --- Media. A fixed drive always holds medium 1.
    // 0: the drive is empty and every operation on it is not_ready.
    virtual int medium() const = 0;
    // Puts medium n in the drive (0 empties it); the layer counts the change.
    virtual Err insert_medium(int n) = 0;
    // feed=auto: the medium a person would insert for this prompt; 0 when
    // the drive is fed by hand or no medium fits.
    virtual int pick_medium(const MediumRequest& req) = 0;

    // --- Files
    virtual Err open(const DosPath& p, uint8_t mode, std::unique_ptr<DriveFile>& out) = 0;
    // Creates or truncates (must_be_new: file_exists when the name exists).
    // The handle is read-write; attr read-only applies after close.
    virtual Err create(const DosPath& p, uint8_t attr, bool must_be_new, std::unique_ptr<DriveFile>& out) = 0;
    virtual Err remove(const DosPath& p) = 0;
    // Same drive. from_holds_cwd: `from` is, or holds, the current
    // directory of one of the drive's letters (a directory then stays).
    virtual Err rename(const DosPath& from, const DosPath& to, bool from_holds_cwd) = 0;
    virtual Err get_attr(const DosPath& p, uint8_t& attr) = 0;
    virtual Err set_attr(const DosPath& p, uint8_t attr) = 0;
    // Clears the archive bit of the file p when it is still as it was read
    // (size, date and time as found then) and the bit is set, keeping its
    // other attributes as they are now; ok also when there was nothing to
    // clear or the file is gone. By default a search and set_attr.
    virtual Err clear_archive(const DosPath& p, uint32_t size, uint16_t date, uint16_t time, uint64_t stamp);

    // --- Directories
    // ok when p (its dirs; name is empty) is an existing directory.
    virtual Err check_dir(const DosPath& p) = 0;
    virtual Err make_dir(const DosPath& p) = 0;
    // holds_cwd: p is, or holds, a current directory of the drive's letters.
    virtual Err remove_dir(const DosPath& p, bool holds_cwd) = 0;
    // Starts a search of p.dirs for p.name (wildcards allowed); returns the
    // first entry in fd, and the search in `out` when more may follow.
    virtual Err find_first(const DosPath& p, uint8_t attr, FindData& fd, std::unique_ptr<DriveSearch>& out) = 0;

    // --- The drive as a whole
    virtual Err disk_free(DiskFree& out) = 0;
    // DOS forgets what it knew of the drive (function 0Dh).
    virtual void reset() = 0;
    // Where the host directory `host` (a real path) lies on the drive, when
    // the drive shows host directories: the length of the host root holding
    // it (the deepest root wins) and the DOS directory without drive and
    // leading backslash. The start directory of a program comes from this.
    virtual std::optional<HostPlace> place_of_host_dir(const std::string& host) {
        (void)host;
        return std::nullopt;
    }
    // Called once the machine is up (a removable drive makes its medium).
    virtual void attach() {}

    // --- Host names, for drives that show host directories (the name
    // lookups of dos_lookup.h); others answer invalid_function.
    // The DOS name under which the host entry `host_name` of the directory
    // dir.dirs appears (file_not_found when it does not appear).
    virtual Err dos_name_of_host(const DosPath& dir, const std::string& host_name, std::string& dos_name) {
        (void)dir, (void)host_name, (void)dos_name;
        return invalid_function;
    }
    // The host path p names; `exists` tells whether it is there now.
    virtual Err host_path_of(const DosPath& p, std::string& host_path, bool& exists) {
        (void)p, (void)host_path, (void)exists;
        return invalid_function;
    }
    // The DOS and host names of the entries of directory dir.dirs as the
    // name caches hold them, sorted by DOS name, without a call to the
    // host: file_not_found when a cache on the way is missing or stale.
    virtual Err cached_host_names(const DosPath& dir, std::vector<std::pair<std::string, std::string>>& names) {
        (void)dir, (void)names;
        return invalid_function;
    }
    // Gives the existing entry p the host name `host_name`, never over
    // another entry.
    virtual Err set_host_name(const DosPath& p, const std::string& host_name) {
        (void)p, (void)host_name;
        return invalid_function;
    }

    int phys = -1;  // its index in the machine (fault injection)
};

// Builds a host-directory drive from the options of its drive map line
// (words after the host directory); fills `error` (without the file and
// line) when an option is bad.
std::unique_ptr<Drive> make_host_drive(const std::string& host, const std::vector<std::string>& options,
                                       std::string& error);

} // namespace dos::detail
