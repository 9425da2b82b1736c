// The engine's side of the BIOS diskette service: its hooks (what it
// changes in the machine and gives back at exit), the sector and track
// primitives on the current disk's geometry, the per-media parameter
// tables and the capture of a drive letter's BIOS drive number.
#pragma once

#include <array>
#include <cstdint>

#include "platform/bios.h"

// Current disk geometry (set by the floppy preparation from its media row).
extern uint16_t sectors_per_track;
extern uint16_t sectors_per_cylinder;
extern uint8_t bios_drive;   // fixed by identify_drive

// Saves the parameter-table vector and the verify setting, and registers
// remove_disk_hooks to run at every program exit.
void install_disk_hooks();
// Completes a pending operation and gives back what install_disk_hooks saved.
void remove_disk_hooks();
// Returns when no background operation is pending.
void finish_pending();
uint8_t op_busy();
uint16_t op_status();

// Reads (02h) or writes (03h) `count` sectors from logical sector `first`,
// one BIOS call per track; A0h added runs each call in the background (the
// caller then polls op_busy; only a call within one track is useful then).
// Synchronous calls are retried after a reset until `attempts` are used.
// Returns the BIOS status of the last call.
uint8_t floppy_io(uint8_t function, uint8_t drive, uint16_t count, uint32_t first, uint8_t* buffer,
                  int attempts);
// Formats track `track` (cylinder * 2 + head) with 05h or A5h.
uint8_t format_track(uint8_t function, uint16_t track, int attempts);
// Vector 1Eh to the current media type's table.
void set_drive_table();
// Functions 17h and 18h for the current media type (results ignored).
void set_format_media();
// Function 00h (result ignored).
void reset_drive(uint8_t drive);

// The parameter table of a media type (1-6).
const bios::DisketteTable& media_table(int type);
// BIOS drive number of drive letter `drive` (0 = A) through an absolute
// read with the capture on: FFh when nothing was seen.
uint8_t capture_bios_drive(int drive, uint8_t* sector_buffer);

// Keeps the motor turning while the writer waits for data.
void keep_motor_running();

// For tests: forget the hooks' state.
void reset_disk_hooks();
