// The host-name table of a set: SETNAME.KNT beside the index on a DOS-drive
// target and beside each log copy. A set stores DOS names only; the table
// keeps the host names of entries whose host name is not their DOS name
// (`My Letter.txt` for C:\MY~1IPVO.TXT), so a restore elsewhere can give
// them back. The classic readers ignore the extra file, and a set without
// one restores under its DOS names.
//
// Text, one entry a line after the first: "KNT1", then
// "DOSPATH<TAB>HOSTNAME" with CR LF; bytes below 20h, 7Fh and '%' in a
// host name are written as %XX.
#pragma once

#include <map>
#include <string>
#include <string_view>

inline constexpr const char* NAME_TABLE_EXT = ".KNT";

using name_table = std::map<std::string, std::string>;   // DOS path -> host name

std::string encode_name_table(const name_table& t);
// Lines that do not parse are passed over; a text without the first line
// is no table (empty result).
name_table decode_name_table(std::string_view text);

// Backup engine, at the end of a run on a DOS drive: looks up the host name
// of every entry in the file list and writes the table beside the index and
// beside the log copies that were written. Nothing is written when no
// entry has a host name of its own.
void write_name_tables();
