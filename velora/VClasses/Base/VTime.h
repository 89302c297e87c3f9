// Time services every layer uses: the wall clock, the monotonic clock, the current time as a 100-nanosecond
// count since 1601 (the form certificate and cookie code compares), the local time of day as the logger
// prints it, and the conversion of Unix seconds to a civil UTC date on the proleptic Gregorian calendar.
#pragma once

#include <stdint.h>

// VCivilTime is a civil UTC date and time. Note the field order: the second comes before the minute.
struct VCivilTime {
    int32_t year;
    int32_t month;  // 1-12
    int32_t day;    // 1-31
    int32_t hour;   // 0-23
    int32_t second; // 0-59
    int32_t minute; // 0-59
};

// kVLogClockLength is the length of the text `VTimeFormatLogClock` writes ("HH:MM:SS.mmm"), without its NUL.
constexpr int kVLogClockLength = 12;

// VTimeNowUnix returns the wall-clock time in seconds since 1970-01-01 UTC.
int64_t VTimeNowUnix();

// VTimeNowMonotonicMs returns milliseconds of the monotonic clock (0 when it cannot be read).
uint64_t VTimeNowMonotonicMs();

// VTimeNowFileTime returns the current UTC time as a count of 100-nanosecond units since 1601-01-01.
uint64_t VTimeNowFileTime();

// VTimeFormatLogClock writes the local time of day as "HH:MM:SS.mmm" and a NUL into |buffer| and returns 12;
// returns 0 without writing when |buffer| is null or |size| is below 13. The hour, minute and second text is
// cached per thread and rebuilt at most once a second. Safe from any thread.
int VTimeFormatLogClock(char *buffer, int size);

// VTimeUnixToCivil fills |out| with the UTC date and time of |seconds| since 1970-01-01; the year is clamped
// to the signed 32-bit range. A null |out| does nothing.
void VTimeUnixToCivil(uint64_t seconds, VCivilTime *out);
