// The error-code mapping: Windows numbers by the table, POSIX errno values by meaning.
#include "velora/VClasses/Base/VErrorCode.h"

#include <gtest/gtest.h>

#include <errno.h>

// Pins the numeric codes returned for operating system errors, with one table of inputs and
// expected codes for Windows numbers and one for errno values, so a changed mapping fails here.
// Zero gives -1 in both.
TEST(VErrorCodeTest, MapsWindowsNumbersAsTheTableSays) {
    struct Case {
        int32_t number;
        // Different numbers may share a code: 87 and 10022 both give -22.
        VErrorCode code;
    } cases[] = {{0, -1},      {12345, -1},  {10035, -20}, {11002, -50}, {38, -54},   {121, -2},
                 {10103, -3},  {1225, -4},   {64, -5},     {10053, -6},  {10065, -7}, {1231, -8},
                 {10037, -12}, {233, -14},   {87, -22},    {10022, -22}, {5, -23},    {1314, -24},
                 {67, -25},    {183, -26},   {267, -28},   {10066, -29}, {4, -30},    {10055, -31},
                 {112, -32},   {19, -33},    {231, -34},   {10063, -35}, {1921, -36}, {17, -37},
                 {1117, -39},  {10009, -40}, {122, -41},   {11004, -50}, {-5, -1}};
    // EXPECT lets the loop go on after a mismatch; the streamed number tells which row failed.
    for (const Case &c : cases)
        EXPECT_EQ(VErrorFromOs(c.number), c.code) << c.number;
}

TEST(VErrorCodeTest, MapsErrnoBySameMeaning) {
    struct Case {
        int32_t number;
        VErrorCode code;
    } cases[] = {{ETIMEDOUT, -2},    {ECANCELED, -3},    {ECONNREFUSED, -4}, {ECONNRESET, -5},
                 {ECONNABORTED, -6}, {EHOSTUNREACH, -7}, {ENETUNREACH, -8},  {EINPROGRESS, -12},
                 {EPIPE, -14},       {EADDRINUSE, -15},  {EAGAIN, -20},      {EINVAL, -22},
                 {ENOMEM, -31},      {ENOBUFS, -31},     {EBADF, -40},       {0, -1}};
    for (const Case &c : cases)
        EXPECT_EQ(VErrorFromErrno(c.number), c.code) << c.number;
    // Zero and negative input give -1, while ECONNREFUSED gives -4 as in the table above.
    EXPECT_EQ(VErrorFromSockErr(0), -1);
    EXPECT_EQ(VErrorFromSockErr(-5), -1);
    EXPECT_EQ(VErrorFromSockErr(ECONNREFUSED), -4);
    // Set right before the call, since a library call in between could overwrite errno.
    errno = ETIMEDOUT;
    EXPECT_EQ(VLastError(), -2);
}
