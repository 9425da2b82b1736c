// The diskette drives behind the BIOS service: one device per BIOS drive
// with its disk slot, change line, mechanical model and worker thread.
#pragma once

#include "floppy_media.h"
#include "platform/bios.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>

namespace floppy {

enum class TimingMode { fast, real, scaled };
struct Timing {
    TimingMode mode = TimingMode::fast;
    unsigned factor = 1;       // real/N
};
bool parse_timing(std::string_view s, Timing& out);

class Drive {
public:
    Drive(Kind type, Timing timing, uint64_t seed = 1);
    ~Drive();
    Drive(const Drive&) = delete;
    Drive& operator=(const Drive&) = delete;

    Kind type() const { return type_; }
    const Timing& timing() const { return timing_; }
    bool has_change_line() const { return type_ != Kind::k360; }

    // Puts a disk in (null: empties the drive). Raises the change line.
    void insert(std::unique_ptr<Disk> d);
    // The disk in the drive (null when empty). Only for inspection between
    // operations.
    Disk* disk() const { return disk_.get(); }
    uint32_t generation() const { return generation_; }

    // Runs one BIOS function (AH without A0h) on the calling thread.
    void execute(bios::Regs& r, uint8_t* buf, size_t size, const bios::DisketteTable& table,
                 bios::DisketteTable* table_out);
    // Runs it on the drive's thread; `done(ax)` is called there at the end.
    void start_background(const bios::Regs& r, uint8_t* buf, size_t size, const bios::DisketteTable& table);
    // Waits for a background operation of this drive.
    void wait_idle();

    bios::DriveStats stats() const;
    // Motor model, for the BIOS data byte.
    uint8_t motor_ticks_left() const;
    void reload_motor(uint8_t ticks);
    // false: the BIOS never announces its waits (interrupt 15h, 90h), so a
    // background operation completes inside the interrupt 13h call.
    bool overlap() const { return overlap_; }
    void set_overlap(bool on) { overlap_ = on; }
    // The pause of a background operation with fast timing (seeded).
    void set_fast_delay(unsigned min_us, unsigned span_us);
    // The model clock jumps (program waits with fast timing).
    void jump(int64_t ns);

private:
    void run(bios::Regs& r, uint8_t* buf, size_t size, const bios::DisketteTable& table,
             bios::DisketteTable* table_out, bool background);
    uint8_t transfer(uint8_t fn, const bios::Regs& r, uint8_t* buf, size_t size, const bios::DisketteTable& t,
                     unsigned& done);
    uint8_t format(const bios::Regs& r, const uint8_t* buf, size_t size, const bios::DisketteTable& t);
    int64_t model_now() const;
    int64_t mechanics(uint8_t fn, unsigned cyl, unsigned sector, unsigned count, const bios::DisketteTable& t);
    void worker();
    void fast_pause();
    void note_buffer_change();
    int64_t busy_total() const;

    Kind type_;
    Timing timing_;
    std::unique_ptr<Disk> disk_;
    uint32_t generation_ = 0;
    bool changed_ = true;         // change line: active until a disk is accessed
    // Media type chosen for a format by 17h/18h (0 = from the disk).
    uint8_t format_sectors_ = 0;
    bool overlap_ = true;

    // Model state.
    std::chrono::steady_clock::time_point start_;
    int64_t jumped_ns_ = 0;
    int64_t last_end_ns_ = 0;
    int64_t motor_off_ns_ = -1;
    unsigned cylinder_ = 0;
    int64_t busy_ns_ = 0;
    uint32_t operations_ = 0;
    uint32_t buffer_changes_ = 0;
    std::mt19937_64 rng_;
    unsigned fast_min_us_ = 1000, fast_span_us_ = 3000;

    mutable std::mutex model_mu_;   // the model state above

    // Worker.
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool job_ = false;
    bool running_ = false;
    bool stop_ = false;
    bios::Regs job_regs_;
    uint8_t* job_buf_ = nullptr;
    size_t job_size_ = 0;
    bios::DisketteTable job_table_{};
    uint64_t job_hash_ = 0;
    std::thread thread_;
};

// The machine's floppy drives (BIOS drives 0 and 1).
// Attaches a drive as the next BIOS drive number; returns it.
int attach(std::unique_ptr<Drive> d);
Drive* drive(int bios_drive);
// Detaches every drive (finishing a pending operation first).
void detach_all();
// Detaches one drive; the machine is back to no drives once both are gone.
void detach(int bios_drive);
// Drive letter -> BIOS drive of a floppy letter (-1 to forget it).
void map_letter(int letter, int bios_drive);
int letter_bios_drive(int letter);

} // namespace floppy
