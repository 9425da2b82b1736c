// The floppy writer: drains the output ring onto disks through the BIOS,
// run by run (a run never crosses a track end or a bad cluster), formatting
// tracks of a disk formatted in this run, reading every run back, marking
// bad clusters, and asking for the next disk when one is full. Operations
// run in the background while the ring has room.
#pragma once

#include <cstdint>

extern uint16_t out_step;
extern uint16_t next_sector;
extern uint16_t run_sectors;
extern uint16_t chain_tail;
extern int index_phase;
extern uint32_t data_size;
extern uint32_t index_size;
extern uint16_t index_first_cluster;
extern uint16_t data_first_cluster;   // first cluster linked for the data file (0: none)

// Room the producer always finds when write_step returns.
inline constexpr uint32_t PRODUCER_ROOM = 8192;

// Per-disk state after prepare_disk accepted a disk.
void start_disk_state();
// Advances the writer; returns when the producer may append again.
void write_step();
// Writes the rest of the stream and the index, and closes the last disk.
void finish_floppy_backup();
// Chooses the next run on the current track.
void plan_run();
// The run is on the disk: the ring and the disk position move on.
void commit_run();
// Room for the producer now (wraps the ring when due).
uint32_t producer_room();
// Returns once the disk this run prepared is in the drive again (its boot
// sector is the one in the track buffer); asks for it meanwhile.
void wait_for_this_disk();
// For tests: a fresh run.
void reset_floppy_writer();
