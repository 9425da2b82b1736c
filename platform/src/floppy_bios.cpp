// The BIOS diskette service: drive devices, their mechanical model and the
// background operations (see bios.h and floppy_drive.h).
#include "floppy_drive.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace dos::detail {
// Advances the DOS clock by a span of nanoseconds; idle uses it so that a program's wait costs no
// wall time under fast or scaled timing.
void advance_clock(int64_t ns);
}

namespace floppy {

namespace {

using bios::DisketteTable;
using bios::Regs;

// Nanoseconds in one millisecond, the unit the mechanical model uses for step, settle and
// motor-start times.
constexpr int64_t MS = 1'000'000;
constexpr int64_t TICK_NS = 54'925'494;  // one timer tick, 1/18.2065 s

// The tables a BIOS keeps per drive type (what 08h hands out).
const DisketteTable g_tables[4] = {
    {0xDF, 0x02, 0x25, 0x02, 0x09, 0x2A, 0xFF, 0x50, 0xF6, 0x0F, 0x08},
    {0xDF, 0x02, 0x25, 0x02, 0x0F, 0x1B, 0xFF, 0x54, 0xF6, 0x0F, 0x08},
    {0xDF, 0x02, 0x25, 0x02, 0x09, 0x2A, 0xFF, 0x50, 0xF6, 0x0F, 0x08},
    {0xDF, 0x02, 0x25, 0x02, 0x12, 0x1B, 0xFF, 0x6C, 0xF6, 0x0F, 0x08},
};

// Up to two attached drives, indexed by BIOS drive number; only the first g_count slots are filled
// by attach.
std::unique_ptr<Drive> g_drives[2];
int g_count = 0;
// Set to 1 when a background operation starts and cleared by the worker after g_status is stored,
// so a reader that sees 0 with acquire ordering also sees the finished status.
std::atomic<uint8_t> g_busy{0};
std::atomic<uint16_t> g_status{0};
// BIOS drive number whose background operation may still be running, or -1; finish_pending waits
// on it before any other call proceeds.
int g_pending = -1;
// Table installed with set_vector_1e; null means vector_1e hands out the built-in default.
const DisketteTable* g_vector = nullptr;
// While set, int13 and absolute_read record in g_captured which BIOS drive a read went to; 0xFF
// means none yet.
std::atomic<bool> g_capture{false};
std::atomic<uint8_t> g_captured{0xFF};
// Status of the last completed operation, which function 01h reports back in AL and AH.
std::atomic<uint8_t> g_last_status{0};
// DOS drive letter index (0 for A) to BIOS drive number; -1 means the letter is not a diskette
// drive.
int g_letters[26] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                     -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// A disk fits a drive only when both are of the same physical size; density is checked separately
// where it matters.
bool fits(Kind drive, Kind disk) { return geometry(drive).inch35 == geometry(disk).inch35; }

// 64-bit FNV-1a hash of the bytes, used to notice when a caller changes a buffer while a
// background operation still owns it.
uint64_t hash_bytes(const uint8_t* p, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// Status goes to AH and carry is set exactly when the status is nonzero.
void finish(Regs& r, uint8_t st) {
    r.set_ah(st);
    r.carry = st != 0;
}

} // namespace

// Accepts "fast", "real" and "real/N" with one to four digits; for example "real/25" gives scaled
// timing with factor 25, "real/1" is plain real timing, and "real/0" or "real/x" fail.
bool parse_timing(std::string_view s, Timing& out) {
    if (s == "fast") { out = {TimingMode::fast, 1}; return true; }
    if (s == "real") { out = {TimingMode::real, 1}; return true; }
    if (s.rfind("real/", 0) == 0 && s.size() > 5 && s.size() <= 9) {
        unsigned n = 0;
        for (char c : s.substr(5)) {
            if (c < '0' || c > '9') return false;
            n = n * 10 + static_cast<unsigned>(c - '0');
        }
        if (n < 1 || n > 10000) return false;
        out = {n == 1 ? TimingMode::real : TimingMode::scaled, n};
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Drive

Drive::Drive(Kind type, Timing timing, uint64_t seed)
    : type_(type), timing_(timing), start_(std::chrono::steady_clock::now()), rng_(seed) {
    // The worker thread runs for the drive's whole life and executes the operations queued by
    // start_background.
    thread_ = std::thread([this] { worker(); });
}

Drive::~Drive() {
    {
        std::unique_lock lk(mu_);
        // Waits for any queued or running operation to end before stopping, so the worker never
        // runs a job against a destroyed drive.
        cv_.wait(lk, [&] { return !job_ && !running_; });
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void Drive::insert(std::unique_ptr<Disk> d) {
    // The disk is only swapped between operations; the generation bump and changed_ let the next
    // transfer report or notice the change.
    wait_idle();
    disk_ = std::move(d);
    ++generation_;
    changed_ = true;
}

// Model time is wall time since construction, multiplied by the factor under scaled timing, plus
// whatever idle jumped over; for example factor 4 and 10 ms of wall time give 40 ms. Clamping to
// last_end_ns_ keeps the clock from running behind the end of the last modelled operation.
int64_t Drive::model_now() const {
    auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count();
    int64_t base = wall * static_cast<int64_t>(timing_.mode == TimingMode::scaled ? timing_.factor : 1) + jumped_ns_;
    return std::max(base, last_end_ns_);
}

// Moves the model clock forward by ns and makes that point the earliest time it can report.
void Drive::jump(int64_t ns) {
    std::lock_guard lk(model_mu_);
    int64_t now = model_now();
    jumped_ns_ += ns;
    last_end_ns_ = now + ns;
}

// Remaining motor time rounded up to whole timer ticks and capped at 255; for example 100 ms left
// gives (100,000,000 + 54,925,493) / 54,925,494 = 2 ticks.
uint8_t Drive::motor_ticks_left() const {
    std::lock_guard lk(model_mu_);
    int64_t now = model_now();
    if (motor_off_ns_ <= now) return 0;
    return static_cast<uint8_t>(std::min<int64_t>(255, (motor_off_ns_ - now + TICK_NS - 1) / TICK_NS));
}

// Only a motor that is still running gets a new stop time; a stopped motor stays stopped.
void Drive::reload_motor(uint8_t ticks) {
    std::lock_guard lk(model_mu_);
    int64_t now = model_now();
    if (motor_off_ns_ > now) motor_off_ns_ = now + ticks * TICK_NS;
}

bios::DriveStats Drive::stats() const {
    std::lock_guard lk(model_mu_);
    return {busy_ns_, model_now(), operations_, buffer_changes_};
}

// Mechanical time of one operation from the table in force: motor start,
// stepping and head settle, the rotational wait for the first sector (the
// disk's angle follows the model clock) and the transfer; a format waits
// for the index hole and takes one revolution.
int64_t Drive::mechanics(uint8_t fn, unsigned cyl, unsigned sector, unsigned count, const DisketteTable& t) {
    std::lock_guard lk(model_mu_);
    // The data rate follows the disk's density: 500 kbit/s for a high-density disk, 300 kbit/s for
    // a double-density disk in the 1200 drive, otherwise 250 kbit/s; byte_ns is then 16,000 or
    // 32,000 ns per byte at the ends of that range.
    const bool hd_disk = disk_ && geometry(disk_->kind()).high_density;
    const int64_t rate = hd_disk ? 500'000 : (type_ == Kind::k1200 ? 300'000 : 250'000);
    // One revolution lasts about 166.7 ms in the 1200 drive and 200 ms in every other kind.
    const int64_t rev = type_ == Kind::k1200 ? 166'666'667 : 200'000'000;
    const int64_t byte_ns = 8'000'000'000 / rate;
    int64_t now = model_now();
    int64_t d = 0;
    // A transfer waits for the motor to come up to speed; a recalibration
    // only steps.
    if (motor_off_ns_ <= now && fn >= 0x02 && fn <= 0x05) d += int64_t{t[10]} * 125 * MS;
    // Function 00h is a recalibration and always seeks to cylinder 0; other functions seek to the
    // requested cylinder.
    unsigned target = fn == 0x00 ? 0 : cyl;
    if (target != cylinder_) {
        unsigned steps = target > cylinder_ ? target - cylinder_ : cylinder_ - target;
        if (type_ == Kind::k1200 && disk_ && disk_->kind() == Kind::k360) steps *= 2;  // double stepping
        // Step time is 16 minus the table's high nibble in milliseconds at 500 kbit/s, scaled up
        // for slower rates; for example a nibble of 12 gives 4 ms per step at 500 kbit/s and 8 ms
        // at 250 kbit/s. Head settle time from the table is added once per seek.
        int64_t step = int64_t{16 - (t[0] >> 4)} * MS * 500'000 / rate;
        d += steps * step + int64_t{t[9]} * MS;
        cylinder_ = target;
    }
    if (fn >= 0x02 && fn <= 0x05) {
        // The disk's angle is taken at the moment the seek ends, so stepping time shifts the
        // rotational wait.
        int64_t angle = (now + d) % rev;
        int64_t slot = (574 + int64_t{t[7]}) * byte_ns;
        if (fn == 0x05) {
            // A format waits for the index position, where the angle is 0, then spends one full
            // revolution.
            d += (rev - angle) % rev + rev;
        } else {
            // Sector N starts 146 bytes into the track plus N-1 sector slots; the double modulo
            // turns a negative difference into a wait of less than one revolution, and each sector
            // then takes one slot.
            int64_t first = (146 + int64_t{sector - 1} * (574 + t[7])) * byte_ns;
            d += ((first - angle) % rev + rev) % rev + int64_t{count} * slot;
        }
    }
    last_end_ns_ = now + d;
    busy_ns_ += d;
    ++operations_;
    // A recalibration that moved nothing leaves the motor timeout as it was; every other operation
    // restarts it from its own end.
    if (fn != 0x00 || d > 0) motor_off_ns_ = last_end_ns_ + int64_t{t[2]} * TICK_NS;
    return d;
}

uint8_t Drive::transfer(uint8_t fn, const Regs& r, uint8_t* buf, size_t size, const DisketteTable& t,
                        unsigned& done) {
    done = 0;
    const unsigned count = r.al();
    // The cylinder is CH plus the two top bits of CL as bits 8 and 9, and the sector is CL's low
    // six bits; for example CH=10h, CL=45h gives cylinder 16, sector 5.
    const unsigned cyl = r.ch() | ((r.cl() & 0xC0u) << 2);
    const unsigned sector = r.cl() & 0x3Fu;
    const unsigned head = r.dh();
    // Verify (04h) needs no buffer; reads and writes need room for all requested sectors before
    // anything is charged.
    if (count == 0 || head > 1 || (fn != 0x04 && (!buf || size < size_t{count} * 512))) return bios::ST_BAD_COMMAND;
    const Geometry& g = geometry(disk_->kind());
    // The mechanical time is charged before the media checks, so failing operations still cost
    // seek and rotation time.
    mechanics(fn, cyl, sector, count, t);
    if (g.high_density && !geometry(type_).high_density) return bios::ST_NO_ADDRESS_MARK;
    if (cyl >= g.cylinders) return bios::ST_SEEK;
    const unsigned track = cyl * 2 + head;
    const unsigned spt = disk_->track_sectors(track);
    if (spt == 0) return bios::ST_NO_ADDRESS_MARK;
    if (fn == 0x03 && disk_->write_protected()) return bios::ST_WRITE_PROTECTED;
    uint8_t st = bios::ST_OK;
    // Sectors are handled one at a time and the loop stops at the first failure, so done counts
    // the sectors that succeeded; a verify only checks for bad sectors.
    for (; done < count; ++done) {
        unsigned s = sector + done;
        if (s < 1 || s > spt) { st = bios::ST_SECTOR_NOT_FOUND; break; }
        uint32_t lba = disk_->lba(cyl, head, s);
        if (auto b = disk_->bad_at(lba)) { st = *b == Bad::crc ? bios::ST_CRC : bios::ST_SECTOR_NOT_FOUND; break; }
        bool ok = true;
        if (fn == 0x02) ok = disk_->read_sectors(lba, 1, buf + size_t{done} * 512);
        else if (fn == 0x03) ok = disk_->write_sectors(lba, 1, buf + size_t{done} * 512);
        if (!ok) { st = bios::ST_CONTROLLER; break; }
    }
    return st;
}

uint8_t Drive::format(const Regs& r, const uint8_t* buf, size_t size, const DisketteTable& t) {
    const unsigned cyl = r.ch();
    const unsigned head = r.dh();
    // A format writes as many sectors as the table's sectors-per-track byte says, not what the
    // disk geometry says.
    const unsigned sectors = t[4];
    const Geometry& g = geometry(disk_->kind());
    mechanics(0x05, cyl, 1, sectors, t);
    if (disk_->write_protected()) return bios::ST_WRITE_PROTECTED;
    // Density sensing: a format must match the disk's density, and a DD
    // drive writes no HD format.
    bool hd_format = sectors > 9;
    // More than 9 sectors per track means a high-density format, which must match the disk's
    // density and needs a high-density drive.
    if (hd_format != g.high_density || (g.high_density && !geometry(type_).high_density) || sectors > g.sectors)
        return bios::ST_MEDIA_NOT_SUPPORTED;
    if (head > 1 || !buf || size < size_t{sectors} * 4) return bios::ST_BAD_COMMAND;
    if (cyl >= g.cylinders) return bios::ST_SEEK;
    uint32_t seen = 0;
    // Each sector has a 4-byte address field: cylinder, head, sector number and size code 2.
    // Sector numbers must lie in 1..sectors and appear once, which the seen bitmask checks.
    for (unsigned i = 0; i < sectors; ++i) {
        const uint8_t* a = buf + i * 4;
        if (a[0] != cyl || a[1] != head || a[3] != 2 || a[2] < 1 || a[2] > sectors || (seen & (1u << a[2])))
            return bios::ST_BAD_COMMAND;
        seen |= 1u << a[2];
    }
    if (!disk_->format_track(cyl * 2 + head, static_cast<uint8_t>(sectors), t[8])) return bios::ST_CONTROLLER;
    return bios::ST_OK;
}

void Drive::run(Regs& r, uint8_t* buf, size_t size, const DisketteTable& t, DisketteTable* table_out, bool background) {
    // A background call carries the function in AH's low nibble, so A2h runs as 02h.
    const uint8_t fn = background ? static_cast<uint8_t>(r.ah() & 0x0F) : r.ah();
    const Geometry& dg = geometry(type_);
    switch (fn) {
    case 0x00:
        mechanics(0x00, 0, 1, 0, t);
        finish(r, 0);
        return;
    case 0x01:
        r.set_al(g_last_status);
        finish(r, g_last_status);
        return;
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05: {
        // A missing disk or one of the wrong physical size looks like an empty drive to the
        // caller: a timeout with no sectors done.
        if (!disk_ || !fits(type_, disk_->kind())) {
            r.set_al(0);
            finish(r, bios::ST_TIMEOUT);
            return;
        }
        // The change flag is cleared on the first transfer after insert; with a change line that
        // transfer fails once with disk changed, without one it goes ahead silently.
        if (changed_) {
            changed_ = false;
            if (has_change_line()) {
                r.set_al(0);
                finish(r, bios::ST_DISK_CHANGED);
                return;
            }
        }
        if (fn == 0x05) {
            if (background) {
                // Give the caller time to get it wrong: the table must not change.
                if (timing_.mode == TimingMode::fast)
                    fast_pause();
                // The format table is compared with its hash from start_background after the
                // pause, counting a change the caller made during the operation.
                if (buf && hash_bytes(buf, size) != job_hash_) note_buffer_change();
            }
            finish(r, format(r, buf, size, t));
            return;
        }
        // Only writes are hash-checked; a read may rightly fill the buffer while it runs.
        const size_t bytes = std::min(size, size_t{r.al()} * 512);
        if (background && timing_.mode == TimingMode::fast)
            fast_pause();
        if (background && fn == 0x03 && buf && hash_bytes(buf, bytes) != job_hash_) note_buffer_change();
        // AL: the sectors done before the first failing one.
        unsigned done = 0;
        uint8_t st = transfer(fn, r, buf, size, t, done);
        r.set_al(static_cast<uint8_t>(done));
        finish(r, st);
        return;
    }
    case 0x08: {
        unsigned maxcyl = dg.cylinders - 1u;
        r.ax = 0;
        r.bx = static_cast<uint16_t>(type_);
        // CH holds the low 8 bits of the highest cylinder, CL the sectors per track plus cylinder
        // bits 8 and 9 in its top two bits; for example 80 cylinders and 18 sectors give CX =
        // 4F12h.
        r.cx = static_cast<uint16_t>((maxcyl & 0xFF) << 8 | dg.sectors | ((maxcyl >> 2) & 0xC0));
        // DH is the highest head number and DL the number of attached drives.
        r.dx = static_cast<uint16_t>(1 << 8 | g_count);
        // The table index assumes the Kind values run from 1 for the first table entry.
        if (table_out) *table_out = g_tables[static_cast<int>(type_) - 1];
        r.carry = false;
        return;
    }
    case 0x15:
        // AH is 2 for a drive with a change line and 1 for one without.
        r.ax = static_cast<uint16_t>((has_change_line() ? 2 : 1) << 8);
        r.carry = false;
        return;
    case 0x16:
        if (!has_change_line()) finish(r, bios::ST_BAD_COMMAND);
        else finish(r, changed_ || !disk_ ? bios::ST_DISK_CHANGED : 0);
        return;
    case 0x17: {
        uint8_t ty = r.al();
        bool ok = (ty == 1 && !dg.inch35) || ((ty == 2 || ty == 3) && type_ == Kind::k1200) || (ty == 4 && dg.inch35);
        finish(r, ok ? 0 : bios::ST_BAD_COMMAND);
        return;
    }
    case 0x18: {
        unsigned maxcyl = r.ch() | ((r.cl() & 0xC0u) << 2);
        unsigned spt = r.cl() & 0x3Fu;
        std::optional<Kind> want;
        // Finds the standard disk kind whose highest cylinder and sectors per track match CX; no
        // match leaves want empty and the call reports media not supported.
        for (Kind k : {Kind::k360, Kind::k1200, Kind::k720, Kind::k1440})
            if (geometry(k).cylinders - 1u == maxcyl && geometry(k).sectors == spt) want = k;
        bool drive_can = want && fits(type_, *want) && (!geometry(*want).high_density || dg.high_density) &&
                         !(type_ == Kind::k360 && *want != Kind::k360);
        if (!drive_can) { finish(r, bios::ST_MEDIA_NOT_SUPPORTED); return; }
        if (!disk_ || !fits(type_, disk_->kind())) { finish(r, bios::ST_TIMEOUT); return; }
        if (disk_->kind() != *want) { finish(r, bios::ST_MEDIA_NOT_SUPPORTED); return; }
        if (table_out) *table_out = g_tables[static_cast<int>(*want) - 1];
        finish(r, 0);
        return;
    }
    default:
        finish(r, bios::ST_BAD_COMMAND);
        return;
    }
}

// With fast timing a background operation still takes a little while, so
// that callers meet op_busy = 1 and their waiting paths run in tests.
void Drive::fast_pause() {
    unsigned us;
    {
        std::lock_guard lk(model_mu_);
        // Under fast timing the pause is random between fast_min_us_ and fast_min_us_ +
        // fast_span_us_ microseconds, drawn from the seeded generator.
        us = fast_min_us_ + static_cast<unsigned>(rng_() % (fast_span_us_ + 1));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}

void Drive::set_fast_delay(unsigned min_us, unsigned span_us) {
    std::lock_guard lk(model_mu_);
    fast_min_us_ = min_us;
    fast_span_us_ = span_us;
}

void Drive::note_buffer_change() {
    std::lock_guard lk(model_mu_);
    ++buffer_changes_;
}

int64_t Drive::busy_total() const {
    std::lock_guard lk(model_mu_);
    return busy_ns_;
}

void Drive::execute(Regs& r, uint8_t* buf, size_t size, const DisketteTable& t, DisketteTable* table_out) {
    int64_t before = busy_total();
    run(r, buf, size, t, table_out, false);
    int64_t d = busy_total() - before;
    // Real and scaled timing sleep the modelled duration divided by the factor; under real timing
    // the factor is 1, so the full modelled time passes.
    if (timing_.mode != TimingMode::fast && d > 0)
        std::this_thread::sleep_for(std::chrono::nanoseconds(d / timing_.factor));
}

void Drive::start_background(const Regs& r, uint8_t* buf, size_t size, const DisketteTable& t) {
    {
        std::lock_guard lk(mu_);
        job_regs_ = r;
        job_buf_ = buf;
        job_size_ = size;
        job_table_ = t;
        // The buffer as the caller handed it over: it must not change
        // until the operation has ended.
        uint8_t fn = r.ah() & 0x0F;
        // A format's table fills the whole buffer, while a transfer covers at most AL sectors of
        // it.
        size_t n = fn == 0x05 ? size : std::min(size, size_t{r.al()} * 512);
        // Only writes and formats record a hash, since only their buffers are read by the
        // operation; 0 means nothing to compare.
        job_hash_ = buf && (fn == 0x03 || fn == 0x05) ? hash_bytes(buf, n) : 0;
        job_ = true;
    }
    cv_.notify_all();
}

void Drive::wait_idle() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return !job_ && !running_; });
}

void Drive::worker() {
    std::unique_lock lk(mu_);
    for (;;) {
        cv_.wait(lk, [&] { return job_ || stop_; });
        // A job queued before stop still runs; the thread only exits once none is left.
        if (stop_ && !job_) return;
        Regs r = job_regs_;
        job_ = false;
        running_ = true;
        // The operation runs without mu_, so wait_idle and start_background callers are not
        // blocked by its sleep.
        lk.unlock();
        int64_t before = busy_total();
        run(r, job_buf_, job_size_, job_table_, nullptr, true);
        int64_t d = busy_total() - before;
        if (timing_.mode != TimingMode::fast && d > 0)
            std::this_thread::sleep_for(std::chrono::nanoseconds(d / timing_.factor));
        g_last_status = r.ah();
        // The status is stored before busy is cleared, both with release ordering, so op_busy() =
        // 0 guarantees op_status() is final.
        g_status.store(r.ax, std::memory_order_release);
        g_busy.store(0, std::memory_order_release);
        lk.lock();
        running_ = false;
        cv_.notify_all();
    }
}

// ---------------------------------------------------------------------------
// The machine's drives

int attach(std::unique_ptr<Drive> d) {
    // Only two diskette drives are supported; the return value is the new drive's BIOS number.
    if (g_count >= 2) return -1;
    g_drives[g_count] = std::move(d);
    return g_count++;
}

Drive* drive(int n) { return n >= 0 && n < g_count ? g_drives[n].get() : nullptr; }

void detach_all() {
    // Any background operation finishes before the drives are destroyed.
    bios::finish_pending();
    for (auto& d : g_drives) d.reset();
    g_count = 0;
    g_pending = -1;
    g_busy = 0;
    g_status = 0;
    g_vector = nullptr;
    g_capture = false;
    g_captured = 0xFF;
    g_last_status = 0;
    for (int& l : g_letters) l = -1;
}

void detach(int n) {
    if (n < 0 || n >= 2 || !g_drives[n]) return;
    if (g_pending == n) bios::finish_pending();
    g_drives[n].reset();
    for (int& l : g_letters)
        if (l == n) l = -1;
    // Detaching the last drive also resets all shared BIOS state.
    if (!g_drives[0] && !g_drives[1]) detach_all();
}

void map_letter(int letter, int bios_drive) {
    if (letter >= 0 && letter < 26) g_letters[letter] = bios_drive;
}

int letter_bios_drive(int letter) { return letter >= 0 && letter < 26 ? g_letters[letter] : -1; }

} // namespace floppy

// ---------------------------------------------------------------------------
// The BIOS interface

namespace bios {

using floppy::g_busy;
using floppy::g_status;

const DisketteTable& bios_default_table() { return floppy::g_tables[3]; }

void set_vector_1e(const DisketteTable* table) { floppy::g_vector = table; }
// Until a table is installed, the built-in fourth table is in force.
const DisketteTable* vector_1e() { return floppy::g_vector ? floppy::g_vector : &bios_default_table(); }

uint8_t op_busy() { return g_busy.load(std::memory_order_acquire); }
uint16_t op_status() { return g_status.load(std::memory_order_acquire); }

// Background operations are serialised: every BIOS call waits here for the previous one to end.
void finish_pending() {
    if (floppy::g_pending >= 0) {
        if (auto* d = floppy::drive(floppy::g_pending)) d->wait_idle();
        floppy::g_pending = -1;
    }
}

void int13(Regs& r, void* buffer, size_t size, DisketteTable* table_out) {
    // Captures the BIOS drive of reads, both plain (02h) and background (A2h), before any checks,
    // so a read of a missing drive is captured too.
    if (floppy::g_capture.load() && (r.ah() == 0x02 || r.ah() == 0xA2)) floppy::g_captured = r.dl();
    finish_pending();
    auto* d = floppy::drive(r.dl());
    if (!d) {
        // No such diskette drive.
        if (r.ah() == 0x15) {
            r.ax = 0;
            r.carry = false;
        } else {
            r.set_ah(ST_BAD_COMMAND);
            r.carry = true;
        }
        floppy::g_last_status = r.ah();
        return;
    }
    // The table is copied so that a later set_vector_1e cannot alter an operation already under
    // way.
    const DisketteTable table = *vector_1e();
    auto* buf = static_cast<uint8_t*>(buffer);
    // Functions A0h and up run in the background only on drives that overlap operations; otherwise
    // they complete here and the caller still reads the result from op_status.
    if (r.ah() >= 0xA0 && !d->overlap()) {
        // A BIOS that never announces its waits: the operation is done
        // before the call returns, busy never shows.
        Regs op = r;
        op.set_ah(r.ah() & 0x0F);
        d->execute(op, buf, size, table, nullptr);
        floppy::g_last_status = op.ah();
        g_status.store(op.ax, std::memory_order_release);
        r.set_ah(0);
        r.carry = false;
        return;
    }
    if (r.ah() >= 0xA0) {
        g_busy.store(1, std::memory_order_release);
        floppy::g_pending = r.dl();
        d->start_background(r, buf, size, table);
        r.set_ah(0);  // started; the result comes in op_status
        r.carry = false;
        return;
    }
    const uint8_t fn = r.ah();
    d->execute(r, buf, size, table, table_out);
    // Reading the status with 01h leaves the remembered status unchanged.
    if (fn != 0x01) floppy::g_last_status = r.ah();
    g_status.store(r.ax, std::memory_order_release);
}

uint8_t motor_counter() {
    uint8_t m = 0;
    // The reported counter is the longest remaining motor time of all drives.
    for (int i = 0; i < floppy::g_count; ++i) m = std::max(m, floppy::g_drives[i]->motor_ticks_left());
    return m;
}

void set_motor_counter(uint8_t ticks) {
    for (int i = 0; i < floppy::g_count; ++i) floppy::g_drives[i]->reload_motor(ticks);
}

void begin_capture() {
    floppy::g_captured = 0xFF;
    floppy::g_capture = true;
}
void end_capture() { floppy::g_capture = false; }
uint8_t captured_drive() { return floppy::g_captured.load(); }

dos::Err absolute_read(int drive, uint32_t sector, uint16_t count, void* buffer) {
    if (!dos::drive_valid(drive)) return dos::invalid_drive;
    int bd = floppy::letter_bios_drive(drive);
    if (bd >= 0) {
        auto* d = floppy::drive(bd);
        finish_pending();
        // The BPB's geometry is what DOS uses; the disk's own standard
        // geometry stands in when the boot sector is unreadable.
        unsigned spt = 18;
        // Without a disk 18 sectors per track are assumed; two heads are always assumed.
        if (d && d->disk()) spt = floppy::geometry(d->disk()->kind()).sectors;
        auto* out = static_cast<uint8_t*>(buffer);
        while (count > 0) {
            unsigned in_track = spt - sector % spt;
            unsigned n = std::min<unsigned>(count, in_track);
            // Linear sector to CHS, one track at a time: for example with 18 sectors per track,
            // sector 40 gives cylinder 1, head 0, sector 5, and at most 14 sectors are read before
            // the track ends.
            unsigned cyl = sector / (spt * 2), head = (sector / spt) % 2, sec = sector % spt + 1;
            uint8_t st = 0;
            for (int attempt = 0; attempt < 2; ++attempt) {
                Regs r;
                r.ax = static_cast<uint16_t>(0x0200 | n);
                r.cx = static_cast<uint16_t>((cyl & 0xFF) << 8 | sec | ((cyl >> 2) & 0xC0));
                r.dx = static_cast<uint16_t>(head << 8 | bd);
                int13(r, out, size_t{n} * 512);
                st = r.ah();
                // A disk-changed status is retried once, as the change line only reports the
                // change and the second read reads the new disk.
                if (st != ST_DISK_CHANGED) break;  // the change line is only news
            }
            switch (st) {
            case 0: break;
            case ST_TIMEOUT: return dos::not_ready;
            case ST_WRITE_PROTECTED: return dos::write_protected;
            case ST_SECTOR_NOT_FOUND: return dos::sector_not_found;
            case ST_CRC: return dos::crc_error;
            case ST_SEEK: return dos::seek_error;
            default: return dos::general_failure;
            }
            count = static_cast<uint16_t>(count - n);
            sector += n;
            out += size_t{n} * 512;
        }
        return dos::ok;
    }
    // Removable drives not mapped to a BIOS diskette drive fail here.
    if (dos::drive_removable(drive)) return dos::general_failure;  // served by DOS, not the BIOS
    // A fixed host drive stands for a hard disk: its read goes to 80h and up.
    int n = 0;
    // n counts the fixed, non-diskette drives before this one, so the first such drive maps to
    // 80h, the next to 81h and so on.
    for (int l = 0; l < drive; ++l)
        if (dos::drive_valid(l) && !dos::drive_removable(l) && floppy::letter_bios_drive(l) < 0) ++n;
    if (floppy::g_capture.load()) floppy::g_captured = static_cast<uint8_t>(0x80 + std::min(n, 0x7F));
    (void)sector;
    (void)count;
    (void)buffer;
    return dos::general_failure;
}

void idle(std::chrono::nanoseconds t) {
    floppy::Drive* d = floppy::drive(0);
    // Only drive 0's timing decides; with no drive, or real timing, a wait is a real sleep.
    if (!d || d->timing().mode == floppy::TimingMode::real) {
        std::this_thread::sleep_for(t);
        return;
    }
    // A program's wait is no drive work: with fast and real/N it costs no
    // wall time, so a benchmark's wall clock is the drive's and the program's.
    int64_t ns = t.count();
    // Every drive's model clock and the DOS clock move forward together, so the motor timeouts and
    // the program's time stay in step.
    for (int i = 0; i < floppy::g_count; ++i) floppy::g_drives[i]->jump(ns);
    dos::detail::advance_clock(ns);
}

DriveStats drive_stats(uint8_t n) {
    auto* d = floppy::drive(n);
    // A missing drive yields zeroed statistics.
    return d ? d->stats() : DriveStats{};
}

int floppy_count() { return floppy::g_count; }

} // namespace bios
