// Tests of the time functions: the civil conversion against python3's datetime on a large random table and on
// the calendar's corner dates, the log clock text, and the 1601-based clock.
#include "velora/VClasses/Base/VTime.h"

#include "OsTestSupport.h"

#include <time.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks the time functions against fixed values, against python3 and against the system clock.
// The civil conversion is tried on calendar edges, then on 20000 random seconds sent to python in
// one batch and compared in the same order. The log clock and the 1601-based clock depend on the
// moment of the call, so their tests check the layout or allow a small difference instead of an
// exact value.
TEST(Time, CivilCornerDates) {
    // The last two numbers of a row are the second and then the minute, so 1234567890, which is
    // 23:31:30, is written as 23, 30, 31. The rows cover a leap day in 2000 and the end of
    // February in 2100, which has no leap day.
    struct Case {
        uint64_t seconds;
        VCivilTime expected; // year, month, day, hour, second, minute
    } cases[] = {
        {0, {1970, 1, 1, 0, 0, 0}},
        {951782400, {2000, 2, 29, 0, 0, 0}},
        {4107542399, {2100, 2, 28, 23, 59, 59}},
        {68169600, {1972, 2, 29, 0, 0, 0}},
        {946684799, {1999, 12, 31, 23, 59, 59}},
        {1234567890, {2009, 2, 13, 23, 30, 31}},
        {253402300799, {9999, 12, 31, 23, 59, 59}},
    };
    for (const Case &c : cases) {
        VCivilTime t;
        VTimeUnixToCivil(c.seconds, &t);
        EXPECT_EQ(t.year, c.expected.year) << c.seconds;
        EXPECT_EQ(t.month, c.expected.month) << c.seconds;
        EXPECT_EQ(t.day, c.expected.day) << c.seconds;
        EXPECT_EQ(t.hour, c.expected.hour) << c.seconds;
        EXPECT_EQ(t.minute, c.expected.minute) << c.seconds;
        EXPECT_EQ(t.second, c.expected.second) << c.seconds;
    }
    // Field order: the second is the fifth field, the minute the sixth.
    VCivilTime t;
    VTimeUnixToCivil(1234567890, &t);
    const int32_t *fields = &t.year;
    EXPECT_EQ(fields[4], 30); // 23:31:30
    EXPECT_EQ(fields[5], 31);
    VTimeUnixToCivil(0, nullptr); // does nothing
    // This many seconds is about 584 billion years, more than a 32-bit year can hold.
    VTimeUnixToCivil(UINT64_MAX, &t);
    EXPECT_EQ(t.year, 0x7FFFFFFF) << "the year is clamped";
}

TEST(TimePeer, CivilAgreesWithPythonDatetime) {
    // The fixed seed gives the same table on every run, so a reported mismatch can be reproduced.
    std::mt19937_64 random(20261214);
    std::uniform_int_distribution<uint64_t> anySecond(0, 253402300799ull); // up to 9999-12-31 23:59:59
    std::vector<uint64_t> table;
    for (int i = 0; i < 20000; i++)
        table.push_back(anySecond(random));
    std::string input;
    for (uint64_t s : table)
        input += std::to_string(s) + "\n";
    // The script prints the second before the minute to match the order in which the stream is
    // read back below.
    std::string script =
        "import sys, datetime\n"
        "epoch = datetime.datetime(1970, 1, 1)\n"
        "out = []\n"
        "for line in sys.stdin:\n"
        "    d = epoch + datetime.timedelta(seconds=int(line))\n"
        "    out.append('%d %d %d %d %d %d' % (d.year, d.month, d.day, d.hour, d.second, d.minute))\n"
        "print('\\n'.join(out))\n";
    std::istringstream expected(ostest::RunPython(script, input));
    int mismatches = 0;
    for (uint64_t s : table) {
        VCivilTime e, t;
        ASSERT_TRUE(expected >> e.year >> e.month >> e.day >> e.hour >> e.second >> e.minute);
        VTimeUnixToCivil(s, &t);
        // Comparing raw bytes works only while the struct has no padding and no field beyond the
        // six read here. Every mismatch is counted, but only the first four are printed.
        if (memcmp(&e, &t, sizeof t) != 0 && ++mismatches < 5)
            ADD_FAILURE() << "seconds " << s;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(Time, LogClockText) {
    char buffer[13];
    memset(buffer, 'x', sizeof buffer);
    // The text takes 12 characters and a terminating NUL, so 12 bytes are one too few and 13 are
    // just enough.
    EXPECT_EQ(VTimeFormatLogClock(buffer, 12), 0);
    EXPECT_EQ(buffer[0], 'x') << "a short buffer is not written";
    EXPECT_EQ(VTimeFormatLogClock(nullptr, 64), 0);
    time_t before = time(nullptr);
    ASSERT_EQ(VTimeFormatLogClock(buffer, sizeof buffer), 12);
    EXPECT_EQ(buffer[12], 0);
    for (int i : {0, 1, 3, 4, 6, 7, 9, 10, 11})
        EXPECT_TRUE(buffer[i] >= '0' && buffer[i] <= '9') << buffer;
    EXPECT_EQ(buffer[2], ':');
    EXPECT_EQ(buffer[5], ':');
    EXPECT_EQ(buffer[8], '.');
    struct tm local;
    localtime_r(&before, &local);
    char hour[3] = {buffer[0], buffer[1], 0};
    int h = atoi(hour);
    // The hour may turn between reading the time and formatting it, so the next hour passes too;
    // the modulo turns 23 into 0.
    EXPECT_TRUE(h == local.tm_hour || h == (local.tm_hour + 1) % 24);
}

TEST(Time, FileTimeAndClocks) {
    uint64_t fileTime = VTimeNowFileTime();
    int64_t unix = VTimeNowUnix();
    // The 1601-based clock counts 100-nanosecond ticks. The subtraction moves the start to 1970
    // and the division by ten million leaves whole seconds.
    int64_t fromFileTime = (int64_t)((fileTime - 116444736000000000ull) / 10000000ull);
    EXPECT_LE(std::llabs(fromFileTime - unix), 1);
    EXPECT_LE(std::llabs(unix - (int64_t)time(nullptr)), 1);
    EXPECT_GT(VTimeNowMonotonicMs(), 0u);
}

} // namespace
