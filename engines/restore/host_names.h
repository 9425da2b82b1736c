// kesload's side of the host-name table (engines/backup/name_table.h):
// restored files and directories get their host names back where the set
// has a table and the name is free, and the headless listings show them.
#pragma once

#include <cstdint>
#include <string>

// After a list is loaded and checked (before selection redirects its
// entries): reads the set's table and notes each entry's original path.
void remember_host_names();
// The host name the set's table keeps for an entry, or "" (no table, or
// the entry's host name is its DOS name).
std::string entry_host_name(const uint8_t* e);
// After a file was restored to `out_path`: gives it its host name, and
// notes its directories for give_directory_host_names.
void give_host_name(const uint8_t* e, const std::string& out_path);
// At the end of a restore: renames the noted directories, deepest first.
void give_directory_host_names();
// Headless listings: a log line with the entry's host name, if it has one.
void log_host_name(const uint8_t* e);
