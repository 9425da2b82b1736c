// The PC BIOS diskette service of the machine: interrupt 13h on floppy
// drives whose disks are image files, with background operations, the
// diskette parameter table (vector 1Eh), the motor-off counter 0040:0040,
// the capture of a BIOS drive number and the absolute disk read (int 25h).
//
// A function code with A0h added starts a background operation: int13
// returns at once and the operation runs on the drive's own thread;
// op_busy() is 1 until it ends and op_status() then holds its AX. Every
// new interrupt 13h call, and every DOS call that reaches a floppy drive,
// first waits for a pending operation (finish_pending).
#pragma once

#include "platform/dos.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace bios {

// Diskette status codes (AH after interrupt 13h).
inline constexpr uint8_t ST_OK = 0x00;
inline constexpr uint8_t ST_BAD_COMMAND = 0x01;
inline constexpr uint8_t ST_NO_ADDRESS_MARK = 0x02;
inline constexpr uint8_t ST_WRITE_PROTECTED = 0x03;
inline constexpr uint8_t ST_SECTOR_NOT_FOUND = 0x04;
inline constexpr uint8_t ST_DISK_CHANGED = 0x06;
inline constexpr uint8_t ST_MEDIA_NOT_SUPPORTED = 0x0C;
inline constexpr uint8_t ST_CRC = 0x10;
inline constexpr uint8_t ST_CONTROLLER = 0x20;
inline constexpr uint8_t ST_SEEK = 0x40;
inline constexpr uint8_t ST_TIMEOUT = 0x80;

struct Regs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, di = 0;
    bool carry = false;
    uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
    uint8_t al() const { return static_cast<uint8_t>(ax); }
    uint8_t bl() const { return static_cast<uint8_t>(bx); }
    uint8_t ch() const { return static_cast<uint8_t>(cx >> 8); }
    uint8_t cl() const { return static_cast<uint8_t>(cx); }
    uint8_t dh() const { return static_cast<uint8_t>(dx >> 8); }
    uint8_t dl() const { return static_cast<uint8_t>(dx); }
    void set_ah(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | v << 8); }
    void set_al(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
};

// The 11-byte diskette parameter table (step rate and head unload, head
// load and DMA, motor-off delay in ticks, bytes-per-sector code, sectors
// per track, gap, data length, format gap, format fill byte, head settle
// in ms, motor start in 1/8 s).
using DisketteTable = std::array<uint8_t, 11>;

// Interrupt 13h. `buffer` is ES:BX: the sectors of a read/write (at least
// AL * 512 bytes), the address-field table of a format (4 bytes per
// sector). A background operation keeps using the buffer until op_busy()
// is 0 again; the caller must not change it meanwhile. Function 08h gives
// the drive's table in `table_out` when not null (ES:DI).
void int13(Regs& r, void* buffer = nullptr, size_t size = 0, DisketteTable* table_out = nullptr);

uint8_t op_busy();
uint16_t op_status();
// Returns when no background operation is pending.
void finish_pending();

// Vector 1Eh: the table in force. set_vector_1e(nullptr) gives the BIOS's
// own table back. The BIOS reads the table at the start of each operation.
void set_vector_1e(const DisketteTable* table);
const DisketteTable* vector_1e();
const DisketteTable& bios_default_table();

// The BIOS data byte 0040:0040: motor-off counter in timer ticks.
uint8_t motor_counter();
void set_motor_counter(uint8_t ticks);

// Capture of the BIOS drive number: while on, every read (AH=02h) records
// its DL. captured_drive() is FFh when none was seen.
void begin_capture();
void end_capture();
uint8_t captured_drive();

// Absolute disk read (interrupt 25h) of `count` sectors from logical sector
// `sector` of drive letter `drive` (0 = A). A floppy letter reads through
// interrupt 13h (a capture sees its BIOS drive number); a fixed host drive
// shows as a hard disk (80h and up); a removable directory drive is served
// without the BIOS. Errors come back to the caller; the critical-error
// handler is never called.
dos::Err absolute_read(int drive, uint32_t sector, uint16_t count, void* buffer);

// Program waits (two-second polls, pauses): with timing=real the caller
// sleeps; with fast and real/N the machine's clock jumps forward by the
// time instead, and no wall time passes.
void idle(std::chrono::nanoseconds t);

// What the drive model accounted (all in model time, not wall time).
struct DriveStats {
    int64_t busy_ns = 0;        // mechanically busy: motor start, seek, settle, rotation, transfer
    int64_t now_ns = 0;         // the drive's model clock
    uint32_t operations = 0;
    uint32_t buffer_changes = 0;  // background writes whose buffer changed while they ran
};
DriveStats drive_stats(uint8_t bios_drive);

// Number of floppy drives (BIOS drives 0 and 1 at most).
int floppy_count();

} // namespace bios
