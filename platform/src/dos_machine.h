// Private state of the DOS machine: drives, the name-mapping caches, open
// handles and searches. One Machine per process between boot and shutdown.
#pragma once

#include "platform/dos.h"
#include "dos_drive.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

namespace dos::detail {

// One physical drive; alias letters share it.
struct Physical {
    std::unique_ptr<Drive> drive;
    uint32_t generation = 0;   // counts medium changes
    std::vector<int> letters;  // letters answering to this drive
    int active_letter = -1;
};

struct Letter {
    int phys = -1;             // index into Machine::phys, -1 = not configured
    std::string cwd;           // "DIR\SUB" without leading backslash
};

struct DirEntry {
    std::string dos;           // 8.3 name, upper case
    std::string host;          // host name
    bool is_dir = false;
};

// A descriptor closed with its owner.
class HeldFd {
public:
    HeldFd() = default;
    HeldFd(HeldFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    HeldFd& operator=(HeldFd&& o) noexcept {
        if (this != &o) {
            reset(o.fd_);
            o.fd_ = -1;
        }
        return *this;
    }
    HeldFd(const HeldFd&) = delete;
    HeldFd& operator=(const HeldFd&) = delete;
    ~HeldFd() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

struct DirCache {
    bool valid = false;
    bool readable = true;      // false: the last listing failed
    ino_t ino = 0;
    timespec mtime{};
    timespec scanned{};        // when the host directory was last read
    timespec checked{};        // when its stamp was last compared
    int64_t scan_ns = 0;       // what reading it cost
    std::vector<DirEntry> entries;                 // sorted by DOS name
    std::map<std::string, std::string> assigned;   // host name -> DOS name, kept for the run
    std::map<std::string, std::string> deleted;    // DOS name -> host name of deleted files
    // The directory kept open between calls (an O_PATH descriptor), with
    // the inode it holds: a use first checks that its name still leads to
    // that inode and is no link.
    HeldFd fd;
    dev_t fd_dev = 0;
    ino_t fd_ino = 0;
};

struct OpenFile {
    bool used = false;
    std::unique_ptr<DriveFile> file;
    int drive = -1;            // letter
    int phys = -1;
    uint8_t mode = 0;
    bool time_set = false;     // stamped by set_file_time: stamped again at close
    bool written_since_stamp = false;  // ... when written after it
    uint16_t set_date = 0, set_time = 0;
};

struct Search {
    uint32_t id = 0;
    int drive = -1;
    std::unique_ptr<DriveSearch> state;
    uint64_t last_use = 0;
    uint32_t generation = 0;   // media generation when the search began
};

struct FaultRule {
    int phys = -1;
    Fault kind = Fault::not_ready;
    int count = 0;
    int skip = 0;
};

struct Machine {
    std::vector<Physical> phys;
    std::array<Letter, 26> letters{};
    int last_drive = 5;
    int current = 2;
    std::string program = "C:\\KESTRIX";
    bool program_made = false;
    std::string map_dir;
    std::unordered_map<std::string, DirCache> dirs;
    // Moves on whenever a name cache may have changed (entries, validity,
    // one dropped): what was looked up through the caches before is stale.
    uint64_t names_generation = 0;
    std::vector<OpenFile> files;   // index = handle
    std::vector<Search> searches;
    uint32_t next_search = 1;
    uint64_t search_clock = 0;
    std::vector<FaultRule> faults;
    int last_requested = -1;
    std::string tail;
    bool xattrs = true;            // KSX_XATTR=off: behave as without them
};

extern std::unique_ptr<Machine> M;
extern bool verify_flag;

// Reads names' attributes through /proc/self/fd, as where the kernel has no
// getxattrat (tests compare the two ways).
void use_proc_xattr_reads(bool on);

// Name services (dos_names.cpp)
bool valid_char(unsigned char c);
bool is_valid_83(std::string_view host);
// Canonical DOS form of one path component; false when it is not a valid
// name (wild allows ? and *).
bool canonical_name(std::string_view in, std::string& out, bool wild);
std::string generated_name(std::string_view host, int salt);
// The name cache of the host directory open as `dirfd` (any descriptor of
// it, O_PATH will do), kept under `key`, its host path. Reread when the
// directory changed; nullptr when dirfd is not a directory. A directory that
// cannot be listed gives a cache with `readable` false and no entries.
// `known`: the directory's stat, when the caller has just taken it.
DirCache* dir_cache(const std::string& key, int dirfd, const struct stat* known = nullptr);
void invalidate_dir(const std::string& key);
inline void names_changed() { ++M->names_generation; }
// The cache was checked against its directory so lately (100 ms, or ten
// times what reading the directory costs) that a create may act on a miss
// in it without looking again: a host change older than that is seen.
bool recently_checked(const DirCache& c);
// Brings a cached directory up to date with a change made through the layer
// and takes its new stamp (dirfd < 0: leaves the stamp to its next check).
void cache_add(const std::string& key, int dirfd, const std::string& host, bool is_dir);
void cache_remove(const std::string& key, int dirfd, const std::string& host);
const DirEntry* find_entry(const DirCache& c, std::string_view dos);
std::string to_fcb(std::string_view name);  // 11-byte blank padded form
bool fcb_match(const std::string& pat, const std::string& name);

int path_drive(std::string_view path);  // letter the path names or -1
// Parses a DOS path for the drive it names (the current one when none):
// the current directory, "." and "..", canonical names and DOS's length
// limits. want_name: the last component is a file name (kept apart); wild
// allows wildcards in it. Fails with not_ready on an empty drive.
Err parse_path(std::string_view path, int& drive, DosPath& out, bool want_name, bool wild);
// The non-empty components of a backslash-separated directory path.
std::vector<std::string> split_dos_dir(std::string_view dir);

// Drive state (dos_core.cpp)
Err drive_ready(int drive);            // configured and, if removable, a medium in
Err inject(int phys, bool write_op, bool verify = false);
// Fault kinds a backing acts out itself (lost_write): consumes one.
bool fault_due(int phys, Fault kind);
// After a failed operation on `drive`: true when the installed
// critical-error handler answered Retry (the operation is then repeated).
bool critical_retry(int drive, bool write_op, Err e);
// Checks for a break and for an injected fault first.
Err pre_op(int drive, bool write_op);

// Runs op, sending critical errors through the installed handler.
template <class F>
Err guarded(int drive, bool write_op, F&& op) {
    for (;;) {
        Err e = pre_op(drive, write_op);
        if (e == ok)
            e = op();
        if (e == ok || !critical_retry(drive, write_op, e))
            return e;
    }
}
Physical& phys_of(int drive);       // the drive behind a configured letter
Drive& drive_of(int drive);

// Clock (dos_clock.cpp)
bool parse_clock(const char* s, std::string& error);
void reset_clock();

// Arena (dos_arena.cpp)
bool arena_init(size_t bytes);
void arena_release();

} // namespace dos::detail
