// Drive, path and time services of the engines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos.h"

// Path buffers the engines use hold this many bytes (a path itself is at
// most 79 characters; longer results are refused, never overflowed).
inline constexpr size_t PATH_SIZE = 128;

void check_drive(char letter);
uint32_t free_bytes(char letter);
char* shorten_path(char* path, int max);

void dir_part(char* dest, const char* path);
void file_name_part(char* dest, const char* path);
void base_name_part(char* dest, const char* path);
// Replacements keep `path` within `size` bytes (they cut what does not fit).
void replace_file_name(char* path, const char* source, size_t size = PATH_SIZE);
void replace_base_name(char* path, const char* source, size_t size = PATH_SIZE);
// Expands `path` (a buffer of `size` bytes) to drive, full directory path
// and name in upper case; the current drive and the drive's current
// directory stay as they were.
void full_path(char* path, size_t size = PATH_SIZE);
// "X:\dir\" of the drive's current directory.
void drive_cwd(char letter, char* dest, size_t size = PATH_SIZE);
// Changes to `path` (trailing backslash allowed); 0 on success.
int change_dir(char* path);

void mark_time();
// Time from `from` to `to`, across midnight when `to` is earlier.
dos::Time time_difference(const dos::Time& from, const dos::Time& to);
dos::Time elapsed_time();
int two_seconds_passed();
