// The backup set on disk: the set name and its marker, the file header of
// the data stream, the index image (index header and list entries), the
// names of a set's files, and the log copies of the index on hard disks.
//
// All multi-byte fields are little-endian. The serialisers write and read
// byte spans field by field; parsers take outside input and check every
// length before they read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// ---------------------------------------------------------------------------
// Set name

// Eight characters: YYMMDD, the drive letter of the first file backed up and
// a sequence letter A-Z shared by all drives of a day. Empty until made.
extern char set_name[9];
// DOS date and time words taken when the set name was made; stamped on the
// floppies' directory entries and on every log copy.
extern uint16_t set_date;
extern uint16_t set_time;

// Directory of the log copies and of the set-name marker, in a drive's root.
inline constexpr const char* LOG_DIR_NAME = "}H_DD_N{";

// Makes the set name for a backup whose first file is on `drive` (a letter),
// from today's date and the marker "*.BSN" left by the previous backup (in
// X:\}H_DD_N{ when that exists, else in the program directory). Replaces the
// marker by one with the new name; a marker that cannot be deleted or made
// is ignored.
void make_set_name(char drive);

// File names of a set (8.3, upper case as the set name is).
std::string data_file_name(std::string_view set, int disk);      // SET._01
std::string index_file_name(std::string_view set, int piece);    // SET.BK1
std::string log_copy_name(std::string_view set);                 // SET.BK
std::string pointer_copy_name(std::string_view set, char drive); // SET.BKD
std::string marker_name(std::string_view set);                   // SET.BSN

// ---------------------------------------------------------------------------
// File header: "QZ", 01h, 01h, method, attribute, time, date, size and the
// zero-terminated full path.

inline constexpr size_t FH_FIXED = 14;          // bytes before the path
inline constexpr size_t FH_MAX_PATH = 127;      // longest path a header may hold
inline constexpr uint8_t METHOD_STORED = 0;
inline constexpr uint8_t METHOD_LZW = 1;
inline constexpr uint32_t SIZE_FAILED_OPEN = 0xFFFFFFFFu;

struct FileHeader {
    uint8_t method = METHOD_STORED;
    uint8_t attr = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t size = 0;
    std::string path;
};

// 15 + the path's length.
size_t file_header_length(const FileHeader& h);
// Writes the header; returns its length, or 0 when `out` is too small or
// the path is too long or holds a zero byte.
size_t encode_file_header(const FileHeader& h, std::span<uint8_t> out);
// Reads a header at the start of `in`; returns its length, or 0 when the
// bytes are not a whole header (short, wrong magic, no terminator within
// FH_MAX_PATH + 1 bytes). The method is not judged here.
size_t parse_file_header(std::span<const uint8_t> in, FileHeader& h);

// ---------------------------------------------------------------------------
// Index image: a 32-byte index header and list entries (25 fixed bytes and
// a zero-terminated name each, back to back).

inline constexpr size_t IH_SIZE = 32;
inline constexpr uint16_t IH_FORMAT = 0x0100;
inline constexpr size_t IH_TOTAL_LENGTH = 4;    // field offsets
inline constexpr size_t IH_ENTRY_COUNT = 8;
inline constexpr size_t IH_INDEX_DISK = 10;

struct IndexHeader {
    uint16_t format = IH_FORMAT;
    uint8_t dos_major = 0;       // low byte of the version word
    uint8_t dos_minor = 0;       // high byte
    uint32_t total_length = IH_SIZE;
    uint16_t entry_count = 0;
    uint8_t index_disk = 0;
};

// Writes 32 bytes (reserved ones zero); false when `out` is shorter.
bool encode_index_header(const IndexHeader& h, std::span<uint8_t> out);
// False when fewer than 32 bytes are given; the fields are not judged.
bool parse_index_header(std::span<const uint8_t> in, IndexHeader& h);

inline constexpr size_t LIST_ENTRY_FIXED = 25;
inline constexpr size_t LIST_ENTRY_MAX_NAME = 127;

struct ListEntry {
    uint8_t method = METHOD_STORED;
    uint8_t attr = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t size = 0;
    uint32_t stored_size = 0;
    uint32_t crc = 0;
    uint8_t disk = 0;            // bit 7 is the restore engine's selected mark
    uint32_t offset = 0;         // of the file header in that disk's data file
    uint16_t dir_index = 0;
    std::string name;
};

// 26 + the name's length.
size_t list_entry_length(const ListEntry& e);
// Returns the entry's length, or 0 when it does not fit or the name is too
// long or holds a zero byte.
size_t encode_list_entry(const ListEntry& e, std::span<uint8_t> out);
// Reads an entry at the start of `in`; returns its length (where the next
// entry starts), or 0 when the bytes are not a whole entry.
size_t parse_list_entry(std::span<const uint8_t> in, ListEntry& e);

// ---------------------------------------------------------------------------
// Log copies

// Writes the log and pointer copies of the index image held in the file
// list block, named by set_name and stamped with set_date and set_time, to
// the drives marked in the drive-used table, or only to the directory that
// KSX_LOG names. Nothing is reported: the set itself is already written.
// The restore engine sets set_name, set_date and set_time to the set's
// before calling it.
void write_log_copies();

// The same for a given image, name, stamp and drive set (drive_used[0] is A).
void write_log_copies_of(std::span<const uint8_t> image, std::string_view name,
                         uint16_t date, uint16_t time, const bool drive_used[26]);

// Keeps the five "*.BK?" files of `dir` (a DOS directory path ending in a
// backslash) whose names sort highest and deletes the others.
void prune_log_dir(std::string_view dir);
