// Date and time: the host clock, or a fixed start (KSX_CLOCK) that then runs
// on in real time; DOS date and time words.
#include "dos_machine.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <fmt/format.h>

namespace dos::detail {

namespace {
// Nanoseconds added to the host clock: parse_clock sets it so that the host time plus this offset
// lands on the requested start, advance_clock adds skipped waits to it, and reset_clock sets it
// back to zero.
int64_t g_offset_ns = 0;  // added to the host clock

timespec now_ts() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The host time and the offset are summed in nanoseconds, then split back into seconds and
    // nanoseconds.
    int64_t ns = static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec + g_offset_ns;
    ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    return ts;
}
} // namespace

bool parse_clock(const char* s, std::string& error) {
    int y, mo, d, h, mi, se;
    char tail = 0;
    // The trailing %c only converts when something follows the seconds, so a result of 7 rejects
    // extra text. For example, "1990-01-01T00:00:00Z" is refused. The years 1980 to 2107 are what
    // pack_date's 7-bit year field can hold.
    if (std::sscanf(s, "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &se, &tail) != 6 || y < 1980 ||
        y > 2107 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59 || h < 0 || mi < 0 || se < 0) {
        error = fmt::format("KSX_CLOCK={}: expected YYYY-MM-DDTHH:MM:SS between 1980 and 2107", s);
        return false;
    }
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = se;
    tm.tm_isdst = -1;
    time_t t = std::mktime(&tm);
    // mktime normalises impossible days, so 2001-02-30 becomes 2001-03-02. The changed tm_mday is
    // how such a date is caught.
    if (tm.tm_mday != d) {
        error = fmt::format("KSX_CLOCK={}: no such date", s);
        return false;
    }
    timespec real{};
    clock_gettime(CLOCK_REALTIME, &real);
    // The offset is the requested start minus the current host time, so now_ts returns that start
    // at once and then runs on in real time.
    g_offset_ns = (static_cast<int64_t>(t) - real.tv_sec) * 1'000'000'000 - real.tv_nsec;
    return true;
}

void reset_clock() { g_offset_ns = 0; }

// A program's wait that the floppy timing model skips moves the clock on.
void advance_clock(int64_t ns) { g_offset_ns += ns; }

} // namespace dos::detail

namespace dos {

Date get_date() {
    timespec ts = detail::now_ts();
    std::tm tm{};
    localtime_r(&ts.tv_sec, &tm);
    // The year is clamped into the DOS range. tm_wday counts from 0 for Sunday.
    return {static_cast<uint16_t>(std::clamp(tm.tm_year + 1900, 1980, 2107)), static_cast<uint8_t>(tm.tm_mon + 1),
            static_cast<uint8_t>(tm.tm_mday), static_cast<uint8_t>(tm.tm_wday)};
}

Time get_time() {
    // A pending break is handled whenever a program reads the time.
    check_break();
    timespec ts = detail::now_ts();
    std::tm tm{};
    localtime_r(&ts.tv_sec, &tm);
    // Seconds are capped at 59 so a leap second stays in range. Nanoseconds divided by 10,000,000
    // give hundredths, 0 to 99.
    return {static_cast<uint8_t>(tm.tm_hour), static_cast<uint8_t>(tm.tm_min), static_cast<uint8_t>(std::min(tm.tm_sec, 59)),
            static_cast<uint8_t>(ts.tv_nsec / 10'000'000)};
}

uint16_t pack_date(int year, int month, int day) {
    // The year offset takes bits 9-15, the month bits 5-8 and the day bits 0-4. For example,
    // 1995-06-15 gives (15<<9)|(6<<5)|15 = 7887.
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

uint16_t pack_time(int hour, int minute, int second) {
    // The hour takes bits 11-15, the minute bits 5-10, and the seconds are halved into bits 0-4.
    // For example, 13:45:31 gives 26624|1440|15 = 28079.
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

void host_to_dos_time(int64_t host, uint16_t& date, uint16_t& time) {
    std::tm tm{};
    time_t t = static_cast<time_t>(host);
    // A time that cannot be converted, or one before 1980, gets the earliest DOS stamp; a time
    // after 2107 gets the latest.
    if (!localtime_r(&t, &tm) || tm.tm_year + 1900 < 1980) {
        date = pack_date(1980, 1, 1);
        time = 0;
        return;
    }
    if (tm.tm_year + 1900 > 2107) {
        date = pack_date(2107, 12, 31);
        time = pack_time(23, 59, 58);
        return;
    }
    date = pack_date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    time = pack_time(tm.tm_hour, tm.tm_min, std::min(tm.tm_sec, 59));
}

int64_t dos_to_host_time(uint16_t date, uint16_t time) {
    std::tm tm{};
    tm.tm_year = 1980 + (date >> 9) - 1900;
    // Out-of-range fields are clamped before mktime, so month 0 becomes January and day 0 becomes
    // the 1st. tm_isdst -1 lets mktime choose daylight saving.
    tm.tm_mon = std::clamp((date >> 5) & 15, 1, 12) - 1;
    tm.tm_mday = std::max(date & 31, 1);
    tm.tm_hour = std::min(time >> 11, 23);
    tm.tm_min = std::min((time >> 5) & 63, 59);
    tm.tm_sec = std::min((time & 31) * 2, 58);
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

} // namespace dos
