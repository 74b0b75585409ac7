#pragma once
// Instants as OLE DB and OLE Automation carry them, to and from milliseconds since
// 1970-01-01 00:00:00 UTC (the FieldView form). Windows only. Shared by the program's OLE DB
// consumer and our stand-in provider, so that both sides convert alike.
//
//   DBTIMESTAMP  calendar fields; `fraction` is billionths of a second (read to the millisecond,
//                the rest cut off).
//   DATE         days since 1899-12-30 00:00 as a double: the whole part counts days (negative
//                before that day), the part after the point is the time of day whatever the
//                sign (-1.25 is 1899-12-29 06:00). Read to the nearest millisecond.
//   FILETIME     100-nanosecond intervals since 1601-01-01 00:00 (the rest cut off).
#include <oledb.h>
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <optional>

namespace bl::report::oledb_time {

inline constexpr std::int64_t kMsPerDay = 86'400'000;
// 1899-12-30 and 1601-01-01 as days after 1970-01-01.
inline constexpr std::int64_t kDateEpochDays = -25'569;
inline constexpr std::int64_t kFileTimeEpochMs = -11'644'473'600'000;

// Days after 1970-01-01 of a day of the proleptic Gregorian calendar, and back.
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146'097 + static_cast<std::int64_t>(doe) - 719'468;
}

struct CivilDay {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

constexpr CivilDay civilFromDays(std::int64_t z) {
    z += 719'468;
    const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const auto doe = static_cast<unsigned>(z - era * 146'097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Nothing for fields that name no instant (month 13, 30 February, hour 24) or a year out of range.
inline std::optional<std::int64_t> fromTimestamp(const DBTIMESTAMP& t) {
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.hour > 23 || t.minute > 59 || t.second > 59 ||
        t.fraction > 999'999'999)
        return std::nullopt;
    const std::int64_t days = daysFromCivil(t.year, t.month, t.day);
    if (civilFromDays(days).day != t.day)
        return std::nullopt;
    return days * kMsPerDay + std::int64_t{t.hour} * 3'600'000 + std::int64_t{t.minute} * 60'000 +
           std::int64_t{t.second} * 1000 + std::int64_t{t.fraction} / 1'000'000;
}

// Nothing for an instant whose year does not fit DBTIMESTAMP's field.
inline std::optional<DBTIMESTAMP> toTimestamp(std::int64_t ms) {
    const std::int64_t days = floorDiv(ms, kMsPerDay);
    const std::int64_t inDay = ms - days * kMsPerDay;
    const CivilDay c = civilFromDays(days);
    if (c.year < -32'768 || c.year > 32'767)
        return std::nullopt;
    DBTIMESTAMP t{};
    t.year = static_cast<SHORT>(c.year);
    t.month = static_cast<USHORT>(c.month);
    t.day = static_cast<USHORT>(c.day);
    t.hour = static_cast<USHORT>(inDay / 3'600'000);
    t.minute = static_cast<USHORT>(inDay / 60'000 % 60);
    t.second = static_cast<USHORT>(inDay / 1000 % 60);
    t.fraction = static_cast<ULONG>(inDay % 1000) * 1'000'000;
    return t;
}

// Nothing for a value that is no number or lies beyond what milliseconds in 64 bits hold.
inline std::optional<std::int64_t> fromDate(DATE date) {
    if (!std::isfinite(date) || std::fabs(date) > 1e11)
        return std::nullopt;
    const double whole = std::trunc(date);
    const double inDay = std::fabs(date - whole);
    return (static_cast<std::int64_t>(whole) + kDateEpochDays) * kMsPerDay +
           std::llround(inDay * static_cast<double>(kMsPerDay));
}

inline DATE toDate(std::int64_t ms) {
    const std::int64_t days = floorDiv(ms, kMsPerDay) - kDateEpochDays;
    const double inDay =
        static_cast<double>(ms - floorDiv(ms, kMsPerDay) * kMsPerDay) / static_cast<double>(kMsPerDay);
    return days >= 0 ? static_cast<double>(days) + inDay : static_cast<double>(days) - inDay;
}

inline std::optional<std::int64_t> fromFileTime(const FILETIME& t) {
    const std::uint64_t ticks = (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
    return static_cast<std::int64_t>(ticks / 10'000) + kFileTimeEpochMs;
}

// Nothing for an instant before 1601 or beyond what 64 bits of intervals hold.
inline std::optional<FILETIME> toFileTime(std::int64_t ms) {
    if (ms < kFileTimeEpochMs)
        return std::nullopt;
    // Unsigned: the difference of two 64-bit values may not fit a signed one.
    const std::uint64_t since1601 =
        static_cast<std::uint64_t>(ms) - static_cast<std::uint64_t>(kFileTimeEpochMs);
    if (since1601 > UINT64_MAX / 10'000)
        return std::nullopt;
    const std::uint64_t ticks = since1601 * 10'000;
    FILETIME t;
    t.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFF'FFFF);
    t.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return t;
}

}  // namespace bl::report::oledb_time
