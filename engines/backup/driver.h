// The backup engine's main flow, after start-up and the options line.
#pragma once

#include <cstdint>
#include <string_view>

// Run counters.
extern uint16_t files_done;
extern uint32_t bytes_done;
extern uint16_t total_files;
extern uint32_t total_bytes;
extern int16_t approx_disks;

// Preview, totals or plain run, the end of the run and the exit; never
// returns.
[[noreturn]] void kessave_run();

// Approximate number of disks for total_bytes on media of `capacity` bytes.
int16_t approx_disk_count(uint32_t capacity);
// Percentage shown with totals (bytes done of total bytes).
int percent_done();

// The set banner in the totals or plain place (at the first file opened).
void show_set_banner();
// Counts one file entry of the whole list (totals and preview) and, in a
// preview, lists it with paging. Returns the entry the walk looks at next
// (paging back moves it back).
uint8_t* count_listed_file(uint8_t* entry);

// Ends the run when a walk over the list found no file with data: code 43
// when an include line named the output drive, else 56.
void end_if_nothing_found(uint32_t files, uint32_t bytes);

// Whether a file is compressed: not with /NC, nor when the path its header
// holds (`name`) ends in four characters found in ".ZIP.ARC.PAK.LZS.LZH.ZOO".
bool compression_wanted(std::string_view name);

// Resets the driver state (tests run several passes in one process).
void reset_driver();
