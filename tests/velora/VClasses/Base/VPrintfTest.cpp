// The printf engine against glibc snprintf in the "C" locale: a table of integer and text conversions, random
// doubles for %f %e %g %a with random flags, widths and precisions, exact halfway cases, and the refusals.
#include "velora/VClasses/Base/VPrintf.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat"

// Runs one format and argument list through both engines. The return value is the full length even
// when the text is cut, so comparing lengths also finds differences past the 512 bytes.
template <typename... Args> void ExpectSame(const char *format, Args... args) {
    char expected[512];
    char actual[512];
    int expectedLength = snprintf(expected, sizeof(expected), format, args...);
    int actualLength = VSnprintf(actual, sizeof(actual), format, args...);
    EXPECT_EQ(actualLength, expectedLength) << format;
    EXPECT_STREQ(actual, expected) << format;
}

TEST(VPrintf, IntegerAndTextConversionsMatchTheCLibrary) {
    // snprintf takes its decimal point from LC_NUMERIC while VSnprintf stays with '.', so the C
    // library is a usable reference only in the "C" locale.
    ASSERT_STREQ(setlocale(LC_NUMERIC, nullptr), "C");
    // The smallest int is written as a subtraction because 2147483648 does not fit an int, and
    // negating it would give a wider type.
    const int ints[] = {0, 1, -1, 42, -42, 2147483647, -2147483647 - 1};
    // Several rows test rules that interact: "%.0d" prints nothing for 0 while "%#.0o" still
    // prints one "0", a precision switches off the 0 flag in "%08.3x", and "%hhd" narrows
    // 2147483647 to -1.
    const char *intFormats[] = {"%d",   "%i",     "%5d",   "%-5d|",    "%05d", "%+d",  "% d",
                                "%.3d", "%.0d",   "%8.3d", "%-+8.3d|", "%x",   "%X",   "%#x",
                                "%#X",  "%o",     "%#o",   "%#.0o",    "%u",   "%hhd", "%hd",
                                "%hhu", "%08.3x", "%#08x", "%+05d",    "% 05d"};
    for (const char *format : intFormats) {
        for (int value : ints) {
            ExpectSame(format, value);
        }
    }
    const long long longs[] = {0, 1, -1, 9223372036854775807LL, -9223372036854775807LL - 1, 1234567890123LL};
    // A long long is passed for each length modifier, which relies on long, intmax_t and size_t
    // being 64 bits wide. "%+.25lld" asks for more digits than the type can have, so the 19 digits
    // of the maximum get six leading zeros.
    const char *longFormats[] = {"%lld", "%lli", "%llu", "%llx",    "%#llo",    "%ld",     "%lu",
                                 "%jd",  "%zd",  "%zu",  "%20lld|", "%-20lld|", "%+.25lld"};
    for (const char *format : longFormats) {
        for (long long value : longs) {
            ExpectSame(format, value);
        }
    }
    const char *texts[] = {"", "a", "hello", "hello world, longer text"};
    const char *textFormats[] = {"%s", "%10s|", "%-10s|", "%.3s", "%10.2s|", "%.0s|", "[%s]"};
    for (const char *format : textFormats) {
        for (const char *text : texts) {
            ExpectSame(format, text);
        }
    }
    // glibc prints "(null)" here, but nothing when the precision is too small for the whole word,
    // as in the next call.
    ExpectSame("%s", static_cast<const char *>(nullptr));
    ExpectSame("%.3s|", static_cast<const char *>(nullptr));
    // 0x80 arrives as an int and must come out as one raw byte, not as a sign-extended or encoded
    // character.
    ExpectSame("%c%c%c", 'a', 0x80, ' ');
    ExpectSame("%5c|%-5c|", 'x', 'y');
    ExpectSame("100%% %d%%", 5);
    ExpectSame("%p", static_cast<void *>(nullptr));
    ExpectSame("%p", reinterpret_cast<void *>(0x7ffd1234abcdULL));
    ExpectSame("%20p|%-20p|", reinterpret_cast<void *>(0xdeadbeefULL), reinterpret_cast<void *>(0x10ULL));
    // Each star takes an int ahead of the value it formats, giving "    42|42    |0007".
    ExpectSame("%*d|%-*d|%.*d", 6, 42, 6, 42, 4, 7);
    // A negative star width means left alignment in that width, so the result is "42    |".
    ExpectSame("%*d|", -6, 42);
    // A negative star precision counts as none given, so the result is "42|".
    ExpectSame("%.*d|", -3, 42);
    ExpectSame("plain text only");
}

TEST(VPrintf, RandomDoublesMatchTheCLibrary) {
    // The fixed seed repeats the same sequence on each run, so a failure can be reproduced. Adding
    // or removing a draw changes the values of all later rounds.
    std::mt19937_64 random(0xF0F1A);
    const char conversions[] = {'f', 'e', 'g', 'a', 'F', 'E', 'G', 'A'};
    const char *flagSets[] = {"", "-", "+", " ", "#", "0", "+0", "-#", " #0"};
    for (int round = 0; round < 60000; ++round) {
        double value;
        switch (round % 4) {
        case 0: { // any bit pattern
            // Raw bits also reach NaNs, infinities and subnormals; memcpy moves them into the
            // double without breaking the aliasing rules.
            uint64_t bits = random();
            memcpy(&value, &bits, sizeof(value));
            break;
        }
        case 1: // ordinary magnitudes
            value = std::ldexp(static_cast<double>(random() % 1000000) - 500000.0,
                               static_cast<int>(random() % 60) - 40);
            break;
        case 2: // short decimals, where halfway cases live
            // Eighths divided by 1, 10, 100 or 1000. With the divisor 1, a value such as 0.125 is
            // exact in binary and a true tie at two decimals.
            value = static_cast<double>(static_cast<int64_t>(random() % 200001) - 100000) / 8.0 /
                    std::pow(10.0, static_cast<double>(random() % 4));
            break;
        default: // powers of two and neighbours
            // The double just below a power of two has all its fraction bits set, so rounding it
            // tends to carry through many digits.
            value = std::nextafter(std::ldexp(1.0, static_cast<int>(random() % 2000) - 1000), 0.0);
            break;
        }
        char conversion = conversions[random() % sizeof(conversions)];
        // Keeps %f output to about 20 integer digits. An infinity also gets in here and fmod makes
        // it a NaN, so infinity with %f is left to SpecialValuesAndHalfwayCases.
        if (std::fabs(value) > 1e60 && (conversion == 'f' || conversion == 'F')) {
            value = std::fmod(value, 1e20);
        }
        std::string format = "%";
        const char *flags = flagSets[random() % (sizeof(flagSets) / sizeof(flagSets[0]))];
        if ((conversion == 'g' || conversion == 'G') && strchr(flags, '#') != nullptr) {
            flags = "+"; // glibc drops a kept zero of %#g when rounding carries; see AlternateGKeepsZeros
        }
        format += flags;
        // Half the rounds get a width from 0 to 29. A drawn 0 is read as the zero flag, not as a
        // width.
        if (random() % 2 == 0) {
            format += std::to_string(random() % 30);
        }
        // A third of the rounds have no precision, which means six for f, e and g but as many
        // digits as the exact value needs for a.
        if (random() % 3 != 0) {
            format += "." + std::to_string(random() % 25);
        }
        format += conversion;
        char expected[1024];
        char actual[1024];
        int expectedLength = snprintf(expected, sizeof(expected), format.c_str(), value);
        int actualLength = VSnprintf(actual, sizeof(actual), format.c_str(), value);
        ASSERT_EQ(actualLength, expectedLength) << format << " " << expected;
        ASSERT_STREQ(actual, expected) << format << " of " << std::hexfloat << value;
    }
}

TEST(VPrintf, SpecialValuesAndHalfwayCases) {
    // Exact ties go to the even digit: "%.0f" turns 0.5 into 0 and both 1.5 and 2.5 into 2. The
    // list also holds the smallest subnormal, 5e-324, the smallest normal double, and a negative
    // zero whose sign must show.
    const double values[] = {0.0,
                             -0.0,
                             0.5,
                             1.5,
                             2.5,
                             -2.5,
                             0.125,
                             0.375,
                             1e300,
                             5e-324,
                             2.2250738585072014e-308,
                             9.5,
                             99.5,
                             0.25,
                             1234.5,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::nan(""),
                             -std::nan("")};
    // The longest result is 1e300 with "%.30f", 301 digits, a point and 30 decimals, which fits
    // the buffers of ExpectSame.
    const char *formats[] = {"%f",   "%.0f",  "%.1f",   "%.2f",  "%e",    "%.0e",  "%.1e", "%g",
                             "%.1g", "%.2g",  "%#g",    "%#.0f", "%#.3g", "%a",    "%.0a", "%.1a",
                             "%A",   "%010f", "%-12e|", "%+g",   "%.30f", "%.40e", "%.17g"};
    for (const char *format : formats) {
        for (double value : values) {
            ExpectSame(format, value);
        }
    }
}

TEST(VPrintf, AlternateGKeepsZeros) {
    // The alternate form keeps the precision's trailing zeros, also when rounding carries into a new power of
    // ten (glibc prints "1.e+02" for the first case, one digit short of the precision).
    char text[32];
    // 99.5 is a tie at two digits and rounds to 100. The exponent 2 now equals the precision,
    // which selects the exponent style.
    VSnprintf(text, sizeof(text), "%#.2g", 99.5);
    EXPECT_STREQ(text, "1.0e+02");
    // 9.96 rounds to 10, whose exponent 1 is still below the precision 2, so the fixed style stays
    // and # keeps the bare point.
    VSnprintf(text, sizeof(text), "%#.2g", 9.96);
    EXPECT_STREQ(text, "10.");
    VSnprintf(text, sizeof(text), "%#.1g", 9.7);
    EXPECT_STREQ(text, "1.e+01");
}

TEST(VPrintf, TruncationAndRefusals) {
    char small[5];
    // Four characters and the terminator fit, yet the result is the full length of 8, from which a
    // caller can tell that text was cut.
    EXPECT_EQ(VSnprintf(small, sizeof(small), "%s", "abcdefgh"), 8);
    EXPECT_STREQ(small, "abcd");
    // A null buffer of size 0 only measures.
    EXPECT_EQ(VSnprintf(nullptr, 0, "%d", 12345), 5);
    EXPECT_EQ(VSnprintf(small, sizeof(small), nullptr), -1);
    int target = 0;
    // %n would store through its argument; it is refused like the positional, unknown, wide and
    // unfinished conversions below.
    EXPECT_EQ(VSnprintf(small, sizeof(small), "%n", &target), -1);
    EXPECT_EQ(VSnprintf(small, sizeof(small), "%1$d", 5), -1);
    EXPECT_EQ(VSnprintf(small, sizeof(small), "%y", 5), -1);
    EXPECT_EQ(VSnprintf(small, sizeof(small), "%ls", L"x"), -1);
    EXPECT_EQ(VSnprintf(small, sizeof(small), "abc%"), -1);
    // The first field alone fills the int range, and the second %d takes the total to 2147483648.
    EXPECT_EQ(VSnprintf(nullptr, 0, "%2147483647d%d", 1, 2), -1); // longer than any string may be
    // The decimal point stays '.' whatever the process locale says.
    if (setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr) {
        char text[32];
        VSnprintf(text, sizeof(text), "%.2f", 1.5);
        EXPECT_STREQ(text, "1.50");
        // Restores the locale that the comparisons with snprintf in the other tests need.
        setlocale(LC_NUMERIC, "C");
    }
}

#pragma GCC diagnostic pop

} // namespace
