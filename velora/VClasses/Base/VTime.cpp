// Time functions over the clocks of the operating-system layer, and the days-to-civil conversion.
#include "velora/VClasses/Base/VTime.h"

#include "velora/VClasses/Base/VOsLayer.h"

#include <string.h>

// kUnixEpochAsFileTime is 1970-01-01 in 100-nanosecond units since 1601-01-01.
static const uint64_t kUnixEpochAsFileTime = 116444736000000000ull;

int64_t VTimeNowUnix() {
    return VOsUnixTime();
}

uint64_t VTimeNowMonotonicMs() {
    return VOsMonotonicMs();
}

uint64_t VTimeNowFileTime() {
    int64_t ns = VOsUnixTimeNs();
    // A clock before 1970 is held at the epoch, because the unsigned cast would turn a negative
    // count into a huge one. The division truncates: 250 ns adds 2 units.
    if (ns < 0)
        ns = 0;
    return kUnixEpochAsFileTime + (uint64_t)ns / 100u;
}

// The per-thread cache of the "HH:MM:SS." text and the second it was made for.
struct LogClockCache {
    VOsLocalClock madeFor;
    char text[9];
    bool valid;
};

// Zero-initialised in each thread, so valid starts false and the first call builds the text. No
// lock is needed.
static thread_local LogClockCache tClockCache;

static void TwoDigits(char *out, int value) {
    out[0] = (char)('0' + (value / 10) % 10);
    out[1] = (char)('0' + value % 10);
}

static bool SameSecond(const VOsLocalClock &a, const VOsLocalClock &b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second;
}

int VTimeFormatLogClock(char *buffer, int size) {
    if (!buffer || size < kVLogClockLength + 1)
        return 0;
    VOsLocalClock now;
    VOsLocalTime(&now);
    LogClockCache &cache = tClockCache;
    // Milliseconds take no part in the comparison; they are written fresh below from the same
    // clock reading.
    if (!cache.valid || !SameSecond(cache.madeFor, now)) {
        TwoDigits(cache.text, now.hour);
        cache.text[2] = ':';
        TwoDigits(cache.text + 3, now.minute);
        cache.text[5] = ':';
        TwoDigits(cache.text + 6, now.second);
        cache.text[8] = '.';
        cache.madeFor = now;
        cache.valid = true;
    }
    // The cached text has no NUL. It fills bytes 0 to 8, the milliseconds 9 to 11 and the NUL byte
    // 12.
    memcpy(buffer, cache.text, 9);
    int ms = now.millisecond;
    buffer[9] = (char)('0' + (ms / 100) % 10);
    buffer[10] = (char)('0' + (ms / 10) % 10);
    buffer[11] = (char)('0' + ms % 10);
    buffer[12] = 0;
    return kVLogClockLength;
}

void VTimeUnixToCivil(uint64_t seconds, VCivilTime *out) {
    if (!out)
        return;
    // Seconds are unsigned, so days, era and day-of-era are never negative here.
    uint64_t days = seconds / 86400u;
    uint64_t s = seconds % 86400u;
    out->hour = (int32_t)(s / 3600u);
    out->minute = (int32_t)((s / 60u) % 60u);
    out->second = (int32_t)(s % 60u);
    // Days are recounted from 0000-03-01, which puts the leap day at the end of the counted year;
    // 146097 days make a 400-year era. For seconds = 0, era is 4, doe 135080, yoe 369 and doy 306.
    uint64_t z = days + 719468u;
    uint64_t era = z / 146097u;
    uint64_t doe = z % 146097u;
    uint64_t yoe = (doe - doe / 1460u + doe / 36524u - doe / 146096u) / 365u;
    uint64_t doy = doe - (365u * yoe + yoe / 4u - yoe / 100u);
    // mp counts months from March, so 10 and 11 are January and February of the next civil year.
    // doy 306 gives mp 10, hence day 1, month 1 and year 369 + 1600 + 1 = 1970.
    uint64_t mp = (5u * doy + 2u) / 153u;
    out->day = (int32_t)(doy - (153u * mp + 2u) / 5u + 1u);
    out->month = (int32_t)(mp < 10u ? mp + 3u : mp - 9u);
    uint64_t year = yoe + 400u * era + (out->month <= 2 ? 1u : 0u);
    out->year = year > 0x7FFFFFFFull ? 0x7FFFFFFF : (int32_t)year;
}
