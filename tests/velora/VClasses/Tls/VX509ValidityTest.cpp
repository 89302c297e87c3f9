// Validity periods and the clock: time normalisation rules, inclusive ends, and the current time against the
// system clock as `date` prints it.
#include "velora/VClasses/Tls/VX509Validity.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "velora/VClasses/Tls/TlsTestSupport.h"

using namespace tlstest;

namespace {

// Checks how certificate times become 14-digit text, how a validity period is judged against such
// a time, and what the clock function writes. VX509NormalizeTime gets a table of accepted and
// refused spellings. VX509CheckValidity and VX509GetValidity then read a fake certificate with a
// ten-second period. The last test brackets VTlsCurrentTime between two clock readings and
// compares the results as text.
TEST(VX509Validity, NormalizeTable) {
    struct Case {
        const char *text;
        // When false, the year has two digits and turns at 50: "49" gives 2049 and "50" gives
        // 1950. In both forms the final Z may be absent, but seconds are required.
        bool generalized;
        const char *out; // null: refused
    } cases[] = {
        {"491231235959Z", false, "20491231235959"}, {"500101000000Z", false, "19500101000000"},
        {"000101000000", false, "20000101000000"},  {"20500101000000Z", true, "20500101000000"},
        {"20500101000000", true, "20500101000000"}, {"20500101000000.5Z", true, nullptr},
        {"20500101000000+0100", true, nullptr},     {"205001010000Z", true, nullptr},
        {"4912312359Z", false, nullptr},            {"491231235959+0000", false, nullptr},
        {"491231235959ZZ", false, nullptr},         {"49123123595aZ", false, nullptr},
        {"991399999999Z", false, "19991399999999"}, // ranges are not checked
    };
    for (const Case &c : cases) {
        char out[15] = {};
        bool ok = VX509NormalizeTime(c.text, (int)std::strlen(c.text), c.generalized, out);
        EXPECT_EQ(ok, c.out != nullptr) << c.text;
        // A refused case has a null c.out, so the text is compared only when there is one to
        // compare with.
        if (ok && c.out)
            EXPECT_STREQ(out, c.out) << c.text;
    }
}

TEST(VX509Validity, BothEndsInclusive) {
    Bytes cert = FakeCert({}, "v", "300615120000Z", "300615120010Z");
    struct {
        const char *now;
        bool valid;
    } cases[] = {{"20300615115959", false}, {"20300615120000", true}, {"20300615120010", true},
                 {"20300615120011", false}};
    for (const auto &c : cases)
        EXPECT_EQ(VX509CheckValidity(cert.data(), (int)cert.size(), c.now), c.valid) << c.now;
    char before[24], after[24];
    int beforeLength, afterLength;
    bool beforeGeneralized, afterGeneralized;
    ASSERT_TRUE(VX509GetValidity(cert.data(), (int)cert.size(), before, 24, &beforeLength, &beforeGeneralized,
                                 after, 24, &afterLength, &afterGeneralized));
    // Built from the reported length, so the check doesn't depend on a terminator in the buffer.
    EXPECT_EQ(std::string(after, (size_t)afterLength), "300615120010Z");
    EXPECT_FALSE(afterGeneralized);
    // The start time has 13 characters, so a 12-byte buffer must make the call fail rather than
    // cut the text.
    EXPECT_FALSE(VX509GetValidity(cert.data(), (int)cert.size(), before, 12, &beforeLength, &beforeGeneralized,
                                  after, 24, &afterLength, &afterGeneralized));
}

TEST(VX509Validity, CurrentTimeFollowsTheSystemClock) {
    char now[kX509TimeLength + 1] = {};
    // The fine clock, as the code under test reads it: time() may lag it by a tick at a second's turn.
    struct timespec clock;
    // The readings must enclose the call: if the second turns over in between, either second is
    // accepted.
    clock_gettime(CLOCK_REALTIME, &clock);
    time_t before = clock.tv_sec;
    VTlsCurrentTime(now);
    clock_gettime(CLOCK_REALTIME, &clock);
    time_t after = clock.tv_sec;
    char expectBefore[32], expectAfter[32];
    struct tm civil;
    // gmtime_r gives UTC, so the machine's time zone has no effect.
    strftime(expectBefore, sizeof expectBefore, "%Y%m%d%H%M%S", gmtime_r(&before, &civil));
    strftime(expectAfter, sizeof expectAfter, "%Y%m%d%H%M%S", gmtime_r(&after, &civil));
    // Fixed-width digits with the year first sort as text in time order, so strcmp serves as a
    // time comparison.
    EXPECT_GE(std::strcmp(now, expectBefore), 0) << now;
    EXPECT_LE(std::strcmp(now, expectAfter), 0) << now;
}

} // namespace
