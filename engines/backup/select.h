// File selection and the file list of the backup engine, and the selection
// tables both engines share: the directory table, the drive-used table and
// the exclude table, with the DOS 8.3 wildcard match.
//
// The file list lives in the buffer manager's file-list block: a 32-byte
// index header followed by list entries (25 fixed bytes and a zero-terminated
// name). Positions in it are byte offsets from the start of the block, so the
// first entry lies at offset 32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engines/common/get_buf.h"

// ---------------------------------------------------------------------------
// Directory table

inline constexpr int DIR_TABLE_SLOTS = 1000;    // slots 0..999
inline constexpr int DIR_LIMIT = 500;           // first region: 0..499
inline constexpr int OUTPUT_DIR_FIRST = 501;    // second region: 501..999

// Used slots of the first region (starts at 1: slot 0 is the empty path)
// and of the second region (starts at OUTPUT_DIR_FIRST).
extern int dir_count;
extern int output_dir_count;

// The directory path of a slot, ending in a backslash ("" for slot 0);
// nullptr for a slot that holds no path.
const char* dir_path(int index);
// Its length (0 for an empty or unused slot).
uint16_t dir_length(int index);

// One flag per drive letter A..Z: a directory on that drive is in the table.
extern bool drive_used[26];

// Index of the directory part of `path` in the first region; 0 when it was
// not there and has been added (its index is then dir_count - 1). Ends the
// program with code 57 when the region is full.
int find_directory(std::string_view path);
// Index of a directory path (ending in a backslash) in the second region,
// adding it when missing. Returns -1 when the region is full (the caller
// reports it; the engines have no exit code for this case).
int find_output_directory(std::string_view path);

// ---------------------------------------------------------------------------
// Exclude table

inline constexpr int MAX_EXCLUDES = 100;

struct ExcludeEntry {
    std::string text;        // upper case, cut before "/S"
    uint8_t subdirs = 0;     // reaches into subdirectories
    uint16_t dir_len = 0;    // length of its directory part, 0 for none
};

extern int exclude_count;
extern ExcludeEntry exclude_table[MAX_EXCLUDES];

// Adds one exclude line's file spec; ends the program with code 13, 14 or 15.
void add_exclude(std::string_view spec);
// 1 when an exclude entry matches the full path, else 0.
int is_excluded(std::string_view path);

// Releases the directory paths and exclude texts and sets the counts back.
void free_selection_tables();

// ---------------------------------------------------------------------------
// Matching and drives

// DOS 8.3 wildcard match of an upper-case name against a pattern: 1 or 0.
int match_name(std::string_view pattern, std::string_view name);
// 1 when `source` and `target` are one physical floppy drive (message
// shown), else 0.
int same_floppy_drive(char source, char target);

// ---------------------------------------------------------------------------
// File list (backup engine). The block and its positions (list_end,
// dir_queue_pos, walk_pos, list_cursor) belong to the buffer manager
// (engines/common/get_buf.h); this is how entries in it are read and made.

// List-entry layout: field offsets from the start of an entry.
inline constexpr size_t LE_METHOD = 0;
inline constexpr size_t LE_ATTR = 1;
inline constexpr size_t LE_TIME = 2;
inline constexpr size_t LE_DATE = 4;
inline constexpr size_t LE_SIZE = 6;
inline constexpr size_t LE_STORED = 10;
inline constexpr size_t LE_CRC = 14;
inline constexpr size_t LE_DISK = 18;
inline constexpr size_t LE_POS = 19;
inline constexpr size_t LE_DIRIDX = 23;
inline constexpr size_t LE_NAME = 25;
inline constexpr uint32_t SIZE_UNREADABLE = 0xFFFFFFFFu;
// The list counts entries in 16 bits: it is full at this many entries.
inline constexpr uint32_t MAX_LIST_ENTRIES = 65535;

// The entry after `entry`.
uint8_t* next_entry(uint8_t* entry);
// Full path of an entry: its directory's path followed by its name.
std::string entry_path(const uint8_t* entry);
// The same into `out`, whose buffer is reused (once per file read).
void entry_path_into(const uint8_t* entry, std::string& out);

// Same-drive flag: an include line was refused because source and target
// are one floppy drive.
extern int same_drive_flag;

// Appends the next selected entry at the list end: 1, or 0 when the include
// lines are exhausted. The caller moves the list end past the entry.
int next_selected();
// Fills the input buffer with raw file data; bytes now in it.
uint32_t fill_input();
// When set, told the bytes in the input buffer as the fill goes on (before
// each file and after each read); entries before list_end are complete.
extern void (*fill_progress)(uint32_t filled);
// The list has no room for another selection (its margin or its entry
// count is reached).
bool list_full();
// Runs the selection to its end first (totals and preview).
void build_whole_list();
// 1 when the entry's file changed size after its header had gone out with
// the listed size: its data was cut or padded to that size and must not
// be trusted (the driver gives it a CRC that cannot match).
int entry_changed(const uint8_t* entry);

// Files and directories that were selected but could not be read (a file
// that could not be opened, a directory that could not be listed, a file
// of 4 GiB or more, a path too long for a header, a file that changed
// while it was read), and whether selection stopped at a full list: the
// run then ends with code 44 instead of 1.
extern uint32_t not_backed_up;
extern bool list_was_full;

// Clears the archive bits of the files read whole in this run, once the set
// is complete: only of files that still have the size, date and time their
// entry recorded and still show the bit (a file changed since it was read
// keeps it, so the next incremental backup takes it again).
void clear_archive_bits();

// Resets the selection state (process-wide) for a new run; the tables are
// set up in the buffer manager's directory blocks.
void reset_selection();
