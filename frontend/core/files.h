// File calls of the front end through the DOS machine: calls that retry
// after a critical error through the Hardware Error window, the program
// directory, and the pick lists.
#pragma once

#include <platform/dos.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fe {

// The program directory as a DOS path with a trailing backslash
// (the drive map's `program` line, e.g. "C:\KESTRIX\").
std::string program_dir();

// Critical errors. install_critical_handler() hooks the DOS machine: the
// handler records the code (low four bits), sets the flag and makes the
// call fail. The retrying calls below clear the flag, call, and when the
// flag got set ask the Hardware Error prompt: true repeats the call, false
// (Cancel) returns the failure with the flag still set.
using HardwareErrorPrompt = std::function<bool(int code)>;
void install_critical_handler();
void set_hardware_error_prompt(HardwareErrorPrompt prompt);
bool critical_error_flag();
int critical_error_code();
// True when the last failed retrying call was a Cancel after a critical
// error (callers then abandon quietly with -33 not shown).
inline bool cancelled_after_critical_error() { return critical_error_flag(); }

dos::Err retry_open(std::string_view path, uint8_t mode, dos::Handle& h);
dos::Err retry_create(std::string_view path, dos::Handle& h);
dos::Err retry_find_first(std::string_view pattern, uint8_t attr, dos::FindData& fd);
dos::Err retry_find_next(dos::FindData& fd);
// Writes all of `bytes`; a short write is reported as write_fault.
dos::Err retry_write(dos::Handle h, std::string_view bytes);

// Whole-file helpers on DOS paths (retrying). read_text_lines splits on LF
// and drops a CR before it; a line longer than `max_line` is split as a
// fixed buffer would.
dos::Err read_text_lines(std::string_view path, std::vector<std::string>& lines, std::size_t max_line = 255);
dos::Err read_binary_file(std::string_view path, std::string& bytes, std::size_t max_bytes);
dos::Err write_binary_file(std::string_view path, std::string_view bytes);

// Names (without extension) of the files matching `pattern` (a DOS path
// with wildcards), sorted. `cancelled` reports a Cancel after a critical
// error.
std::vector<std::string> list_base_names(std::string_view pattern, bool* cancelled = nullptr);

// "Existing Config Files": *.KSX of the program directory (bare names),
// then those of the current directory when it differs (with their
// directory, shortened to 24 characters), sorted, at most 1024 entries;
// `message` gets -1 when there were more.
std::vector<std::string> config_pick_list(int* message = nullptr);
// A pick-list entry as the file-name field takes it: an entry beginning
// with a backslash gets the current drive and directory in front.
std::string pick_entry_to_field(std::string_view entry);

} // namespace fe
