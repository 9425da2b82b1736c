// The restore engine kesload: run state and the routines of its modules
// (ks_s_opt, read_bkx, mrk_rstr, do_prvw, creat_nm and the restore loop).
// The preview and overwrite flags are the shared job settings of
// engines/backup/options.h, the same-drive flag the selection's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "engines/backup/driver.h"
#include "platform/dos.h"

// ---------------------------------------------------------------------------
// Run state (ks_s_opt and the driver)

extern int display_flag;        // /DBS, /C_RATIO
extern int compare_flag;        // /VERIFY
extern uint8_t* compare_buffer; // COMPARE_BUF_SIZE bytes with /VERIFY
extern std::string source_dir;  // drive and directory of the backup data, ends in '\'
extern int wanted_disk;
extern uint16_t files_counter;
extern uint16_t total_files;
extern uint32_t bytes_counter;
extern uint32_t total_bytes;

inline constexpr size_t SOURCE_DIR_MAX = 127;   // the 128-byte field
inline constexpr size_t SET_NAME_MAX = 8;
inline constexpr size_t COMPARE_BUF_SIZE = 10240;

// The set name and its stamp (those of the set format module, so that
// write_log_copies names and stamps the copies of a rebuilt index).
const std::string& current_set_name();
void set_current_set(std::string_view name);
uint16_t current_set_date();
uint16_t current_set_time();
void set_current_stamp(uint16_t date, uint16_t time);

// Options line: tokens in order; locates the backup data.
void ks_s_opt(char* line);

// Status line of row 19 with the counters.
void write_status_line();
// Percentage bytes / (total / 100); a total below 100 bytes has no divisor:
// it shows 100 once everything is done, else 0.
uint32_t status_percent(uint32_t bytes, uint32_t total);
// "%2.2ld:%2.2ld.%3.3d elapsed time" for a span in milliseconds.
std::string elapsed_text(int64_t ms);

// Waits for one of `keys` (upper-cased unless `exact`) with the buttons
// already on the screen; Esc asks confirm_exit and X ends with code 16.
// `medium_drive` >= 0 lets the platform's feeder answer a disk prompt for
// data disk `disk` (or, with `index`, index piece `disk`, 0 for any).
int wait_prompt_key(const char* keys, bool exact, int medium_drive = -1, int disk = 0, bool index = false);
// Polls Esc (confirmed exit ends with 16).
void poll_escape();
// Two seconds on the DOS clock (at most two on the host's) with Esc polled.
void pause_two_seconds();
// DOS name of the data file of `disk` of the current set in source_dir.
std::string set_data_file(int disk);

// A DOS file handle and whether it is open.
struct DosHandle {
    dos::Handle h = 0;
    bool open = false;
    void close() {
        if (open)
            dos::close(h);
        open = false;
    }
};

// An open DOS file, closed when it goes out of scope.
struct DosFile : DosHandle {
    DosFile() = default;
    DosFile(const DosFile&) = delete;
    DosFile& operator=(const DosFile&) = delete;
    ~DosFile() { close(); }
    bool open_read(const std::string& path) {
        close();
        open = dos::open(path, dos::OPEN_READ, h) == dos::ok;
        return open;
    }
};

// ---------------------------------------------------------------------------
// Buffers (the get_buf blocks as the restore engine uses them)

void restore_buffers();
uint8_t* list_base();          // the file-list block
size_t list_capacity();
uint8_t* read_buffer();        // 61440 bytes
size_t read_buffer_size();
uint8_t* output_buffer();      // decoded bytes of one chunk
size_t output_buffer_size();

// ---------------------------------------------------------------------------
// The file list (the index image in the list block)

inline constexpr size_t LIST_FIRST_ENTRY = 32;
inline constexpr size_t ENTRY_FIXED = 25;
inline constexpr uint8_t SELECTED_MARK = 0x80;

extern uint32_t list_length;           // bytes of the block holding list data
extern int built_last_disk;            // highest data disk a Build read, else 0
extern bool directory_table_built;

// Offset of the entry after the one at `at`, or 0 when no whole entry lies
// at `at` within the list length.
size_t entry_end(size_t at);
uint8_t* entry_ptr(size_t at);
// The whole entry at `at`, with `at` moved past it; null at the end of the
// list or where no whole entry lies.
uint8_t* next_entry_at(size_t& at);
inline bool entry_is_dir(const uint8_t* e) { return (e[1] & 0x10) != 0; }
inline uint8_t entry_disk(const uint8_t* e) { return e[18] & 0x7F; }
inline bool entry_selected(const uint8_t* e) { return (e[18] & SELECTED_MARK) != 0; }
inline const char* entry_name(const uint8_t* e) { return reinterpret_cast<const char*>(e + 25); }

// Loads the list (log copy, media index or a Build) for `drive`.
void read_bkx(char drive);
void bld_list();
// A Build stopped with N inside a file leaves that entry open: before it is
// restored, the Build goes on from the next disk until the entry is whole.
// False when its data cannot be had (the entry stays cut); true for every
// other entry.
bool build_entry_complete(size_t entry_at);
// Whether the entry at `entry_at` is the one a stopped Build left open.
bool build_entry_open(size_t entry_at);
int cur_disk(int wanted);
// Full path of an entry: directory string and name ("" when its directory
// index is not in the table).
std::string list_entry_path(const uint8_t* e);
// The path an entry claims in the set, also under a refused directory (whose
// slot holds a path nothing matches): only for telling a user that a file
// asked for cannot be restored.
std::string claimed_path(const uint8_t* e);

// Checks the loaded list (bounds, paths, directory indexes, disk numbers)
// and fills the directory table in list order; bad entries are reported
// and taken out of the run.
void check_list();

// ---------------------------------------------------------------------------
// Selection and listings

void mrk_rstr();
void mk_dirs(const std::string& path);
void do_prvw();
void dsp_set();

// Output path of an entry, as the restore step makes it.
std::string output_path(const uint8_t* e);

// ---------------------------------------------------------------------------
// Restore loop

void do_rstr();
// Files that failed their CRC, could not be created, had an unknown method,
// ran out of data, differed in a compare, or were selected but are not in
// the set in usable form; a run with any ends with code 45.
extern uint32_t failed_files;

// ---------------------------------------------------------------------------
// Names

void creat_nm(std::string& out, std::string_view name, std::string_view pattern);
std::string ext_part(std::string_view path);
void replace_ext(std::string& path, std::string_view source);
std::string dt_str(uint16_t date, uint16_t time);
// A rooted path with "." and ".." components and empty ones folded away
// (".." at the root stays at the root); other paths come back unchanged.
std::string fold_dots(std::string_view path);
// Why a full DOS path taken from a backup set may not be used, or nullptr.
const char* path_problem(std::string_view path);
// std::string versions of the path services.
std::string str_dir_part(const std::string& path);
std::string str_file_name_part(const std::string& path);
std::string str_base_name_part(const std::string& path);
std::string str_shorten(const std::string& path, int max);
std::string str_full_path(const std::string& path);
