// The DOS machine: drives, files, names, attributes, clock, memory and the
// hooks a DOS program installs (critical error, break, divide, exit).
//
// Everything here speaks DOS: drive numbers (0 = A), DOS paths with
// backslashes, 8.3 names, attribute bytes, DOS date and time words and DOS
// error codes. Host directories and disk images stay behind this interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace dos {

// DOS error codes (the extended error codes of function 59h).
enum Err : uint16_t {
    ok = 0,
    invalid_function = 1,
    file_not_found = 2,
    path_not_found = 3,
    too_many_open_files = 4,
    access_denied = 5,
    invalid_handle = 6,
    insufficient_memory = 8,
    invalid_access = 12,
    invalid_drive = 15,
    remove_current_dir = 16,
    not_same_device = 17,
    no_more_files = 18,
    write_protected = 19,
    not_ready = 21,
    crc_error = 23,
    seek_error = 25,
    sector_not_found = 27,
    write_fault = 29,
    read_fault = 30,
    general_failure = 31,
    sharing_violation = 32,
    lock_violation = 33,
    file_exists = 80,
};

const char* error_text(Err e);

// Attribute bits.
inline constexpr uint8_t ATTR_READONLY = 0x01;
inline constexpr uint8_t ATTR_HIDDEN = 0x02;
inline constexpr uint8_t ATTR_SYSTEM = 0x04;
inline constexpr uint8_t ATTR_VOLUME = 0x08;
inline constexpr uint8_t ATTR_DIRECTORY = 0x10;
inline constexpr uint8_t ATTR_ARCHIVE = 0x20;

// ---------------------------------------------------------------------------
// Start-up and exit

// Boots the machine for a program: reads the drive map (KSX_DRIVES or the
// default place), the clock override (KSX_CLOCK), the arena size
// (KSX_MEMORY), installs the signal plumbing and sets the current drive and
// directory. `args` are the program's arguments after its name; they make the
// DOS command tail. Returns false and fills `error` when the machine cannot
// be configured (nothing is half-configured then).
bool boot(int argc, char** argv, std::string& error);
// Tears the machine down again (tests boot several machines in one process).
void shutdown();
bool booted();

// The DOS command tail: the arguments joined by single blanks, with a
// leading blank as DOS keeps it.
const std::string& command_tail();

// Runs the registered exit handlers (last registered first, each at most
// once: a handler that exits again only runs those still left), then ends
// the process with `code`. Never returns. Files still open are not closed
// through the layer: with verify on, the last piece of a file (up to about
// 1 MB) is checked only by `close` or `set_file_time`, so a program that
// wants "Written & Verified" closes what it wrote and checks the answer.
[[noreturn]] void exit(int code);
// Registers a handler that runs on every exit path through dos::exit, the
// break and divide handlers included.
void add_exit_handler(std::function<void()> fn);

// ---------------------------------------------------------------------------
// Hooks

enum class CriticalAnswer { retry, abort };
// Called inside a failing operation on a drive, as DOS's interrupt 24h.
// `code` is the critical-error code (0 write-protected, 2 not ready,
// 12 general failure, ...); `ax` has bit 15 set for a non-disk error, else
// its low byte is the drive (0 = A). Retry repeats the operation; abort
// makes the operation fail with its DOS error code (the engines' handler
// never returns abort: it ends the program).
using CriticalHandler = std::function<CriticalAnswer(int code, uint16_t ax)>;
void set_critical_handler(CriticalHandler h);

// Ctrl-C, Ctrl-Break and SIGTERM raise a break. The break handler runs at
// the next point where DOS checks for a break (any DOS or keyboard call),
// never inside a signal handler.
void set_break_handler(std::function<void()> h);
// Checks for a pending break and runs the handler (DOS does this inside its
// calls; the platform's own calls do it too). Without a handler the program
// ends through dos::exit(128 + signal number).
void check_break();
// Raises a break as Ctrl-C / Ctrl-Break would (the screen layer calls this
// for those keys); the handler runs at the next check_break().
void raise_break();
// A divide fault (SIGFPE) runs this handler; it must not return (without
// one the program ends through dos::exit(136)).
void set_divide_handler(std::function<void()> h);

// ---------------------------------------------------------------------------
// Version, clock, environment

struct Version { uint8_t major, minor; };
Version version();  // 6.22

struct Date { uint16_t year; uint8_t month, day, day_of_week; };
struct Time { uint8_t hour, minute, second, hundredths; };
Date get_date();
Time get_time();

// DOS date and time words.
uint16_t pack_date(int year, int month, int day);
uint16_t pack_time(int hour, int minute, int second);
// Host time (seconds since the epoch) to DOS words in local time, clamped
// to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58; and back.
void host_to_dos_time(int64_t host, uint16_t& date, uint16_t& time);
int64_t dos_to_host_time(uint16_t date, uint16_t time);

// The program's environment (the host's).
std::string get_env(std::string_view name);

// The suite's program directory as a DOS path without a trailing backslash
// (default C:\KESTRIX); created on the first call when it does not exist.
std::string program_dir();

// ---------------------------------------------------------------------------
// Drives

int max_drive_count();          // LASTDRIVE: number of letters, at least 5
bool drive_valid(int drive);     // configured (0 = A)
bool drive_removable(int drive);
bool drive_is_floppy(int drive); // backed by a floppy disk image
bool drive_readonly(int drive);  // mapped readonly: every write fails
int current_drive();
void set_current_drive(int drive);
// Current directory of a drive without drive and leading backslash
// ("" at the root), as function 47h gives it. drive 0 = A.
Err get_current_dir(int drive, std::string& dir);

struct DiskFree {
    uint16_t sectors_per_cluster = 0;
    uint16_t bytes_per_sector = 0;
    uint16_t available_clusters = 0;
    uint16_t total_clusters = 0;
};
// Function 36h: never more than about 2 GB, never wrapped.
Err disk_free(int drive, DiskFree& out);
// Function 1Ch style drive data; media descriptor F8h for fixed drives.
struct DriveData {
    uint8_t sectors_per_cluster = 0;
    uint16_t bytes_per_sector = 0;
    uint16_t total_clusters = 0;
    uint8_t media_descriptor = 0;
};
Err drive_data(int drive, DriveData& out);
void disk_reset();

// IOCTL 440Eh: 0 when only one letter is assigned to the physical drive,
// else the letter (1 = A) it is currently known under. 440Fh makes `drive`
// the active letter of its physical drive.
Err get_logical_drive_map(int drive, uint8_t& active);
Err set_logical_drive_map(int drive);

// Verify setting (functions 2Eh and 54h).
bool get_verify();
void set_verify(bool on);

// ---------------------------------------------------------------------------
// Media of removable drives

// restore_index asks for the medium holding index piece `disk_number` of
// the set (0: any piece), that is the last disk of a set.
enum class MediumPurpose { any, backup_next, restore_disk, restore_index };
// A prompt asking for another medium calls this before it waits: the
// drive's feeder (feed=auto) inserts the medium a person would (the next
// one for a backup, the one holding disk `disk_number`'s data for a
// restore). Returns true when the feeder acted and answers the prompt
// itself; with feed=manual it returns false and the person changes media
// by key.
// `set_name` (8 characters, when known) narrows a restore's search to that
// set's files; `dir` (a DOS path, its drive letter ignored: "D:\BACKUP\",
// "\BACKUP"; empty for the root) is the directory on each medium where the
// set's files are looked for.
bool request_medium(int drive, int disk_number, MediumPurpose purpose,
                    std::string_view set_name = {}, std::string_view dir = {});
// The drive of the last request_medium (-1 before any): the screen layer
// sends its medium-change key there.
int last_requested_drive();
// Inserts medium n (1-based) into a removable drive, as a person would.
Err insert_medium(int drive, int n);
int current_medium(int drive);
// Counts medium changes of a drive; a reader may cache what it learned of
// the medium while this stays the same.
uint32_t media_generation(int drive);

// ---------------------------------------------------------------------------
// Directories and names

Err change_dir(std::string_view path);
Err make_dir(std::string_view path);
Err remove_dir(std::string_view path);

// Find first / find next. `attr` selects hidden, system, directory and
// volume entries in addition to the normal ones. Entries come in DOS-name
// order.
struct FindData {
    uint8_t attr = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t size = 0;
    char name[13] = {};
    // Search state, private to the platform.
    uint32_t search_id = 0;
};
Err find_first(std::string_view pattern, uint8_t attr, FindData& fd);
Err find_next(FindData& fd);
// Ends a search early (DOS has no such call; the platform frees its state).
void find_close(FindData& fd);

// DOS wildcard match of an 8.3 name against an 8.3 pattern (* and ?).
bool wildcard_match(std::string_view pattern, std::string_view name);

// ---------------------------------------------------------------------------
// Files

using Handle = int;
// Open modes: access in the low bits, sharing in bits 4-6.
inline constexpr uint8_t OPEN_READ = 0x00;
inline constexpr uint8_t OPEN_WRITE = 0x01;
inline constexpr uint8_t OPEN_READWRITE = 0x02;
inline constexpr uint8_t SHARE_COMPAT = 0x00;
inline constexpr uint8_t SHARE_DENY_ALL = 0x10;
inline constexpr uint8_t SHARE_DENY_WRITE = 0x20;
inline constexpr uint8_t SHARE_DENY_READ = 0x30;
inline constexpr uint8_t SHARE_DENY_NONE = 0x40;

enum class Seek { set = 0, cur = 1, end = 2 };

Err create(std::string_view path, uint8_t attr, Handle& h);      // 3Ch: truncates
Err create_new(std::string_view path, uint8_t attr, Handle& h);  // 5Bh: fails if it exists
Err open(std::string_view path, uint8_t mode, Handle& h);        // 3Dh
// With verify on, written data is read back in pieces of up to 1 MB: a
// difference can be reported by a later write, set_file_time or close of
// the same handle (write fault; Retry writes the piece again), so a
// program that writes with verify checks what close answers.
Err close(Handle h);
// Reads and writes may be short; a short write is a full medium.
Err read(Handle h, void* buf, size_t n, size_t& got);
// A read of bytes the program may never need (reading ahead): a failure
// comes back without the critical-error handler, and while KSX_FAULTS are
// set nothing is read (general_failure), so the program's own reads meet
// every error, real or injected, where they would have.
Err read_quiet(Handle h, void* buf, size_t n, size_t& got);
Err write(Handle h, const void* buf, size_t n, size_t& written);
Err seek(Handle h, int64_t offset, Seek whence, uint32_t& new_pos);
Err remove(std::string_view path);
Err rename(std::string_view from, std::string_view to);
Err get_attr(std::string_view path, uint8_t& attr);
Err set_attr(std::string_view path, uint8_t attr);
// Not a DOS service: clears the archive bit of a file a backup has taken,
// only when the file is still as it was read (size, date and time words as
// found then, and `stamp` from file_stamp unless it is 0) and the bit is
// set; its other attributes stay as they are now. ok also when there was
// nothing to clear or the file is gone.
Err clear_archive(std::string_view path, uint32_t size, uint16_t date, uint16_t time, uint64_t stamp = 0);
// Not a DOS service: a value that changes with the open file's data as the
// drive saw it when the file was opened (on a host directory its
// modification time to the nanosecond, size and identity), finer than the
// 2-second DOS time; 0 where the drive keeps nothing finer.
Err file_stamp(Handle h, uint64_t& stamp);
Err get_file_time(Handle h, uint16_t& date, uint16_t& time);
Err set_file_time(Handle h, uint16_t date, uint16_t time);
// Truncates or extends the file at the current position (a write of 0 bytes).
Err truncate(Handle h);

// ---------------------------------------------------------------------------
// Far memory arena (default 4 MB, KSX_MEMORY in KB, at most 16 MB)

void* far_alloc(size_t n);           // null when no block is large enough
void far_free(void* p);
// Grows or shrinks a block in place; false when it cannot.
bool far_resize(void* p, size_t n);
size_t far_largest_free();           // largest block far_alloc could give
size_t far_core_left();              // free memory above the heap's top
bool far_heap_ok();                  // false when the heap's links are damaged
size_t far_arena_size();

// ---------------------------------------------------------------------------
// Test hooks (also reachable from child processes through KSX_FAULTS, see
// docs/platform-dos.md)

enum class Fault { not_ready, write_protected, general_failure, verify_mismatch, lost_write };
// The next `count` operations on `drive` that the fault applies to fail
// (count < 0: all of them), after `skip` such operations have succeeded.
// not_ready and general_failure hit every operation on the drive,
// write_protected the writing ones, verify_mismatch the read-back of a
// verified piece (up to 1 MB of writes), lost_write a verified write call
// on a host drive, whose bytes then differ on the medium in one place.
void test_inject(int drive, Fault kind, int count, int skip = 0);
void test_clear_faults();
// Damages a link of the far heap so that far_heap_ok() fails.
void test_corrupt_far_heap();

} // namespace dos
