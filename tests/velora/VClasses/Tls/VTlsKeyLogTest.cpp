// The key-log line format and the test sink: line lengths, refusals, and what a default build does with
// SSLKEYLOGFILE (nothing).
#include "velora/VClasses/Tls/VTlsKeyLog.h"
#include "velora/VClasses/Tls/VTlsKeyLogInternal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Checks the layout of a key-log line down to the smallest buffer that holds it, then the writer
// with and without a sink. A line is the label, the random and the secret in hex, separated by
// spaces and ended by a newline. The sink outlives the call that sets it, so the second test must
// remove it before its vector goes away.
TEST(VTlsKeyLog, LineFormat) {
    uint8_t random[32], secret[48];
    for (int i = 0; i < 32; ++i)
        random[i] = (uint8_t)i;
    for (int i = 0; i < 48; ++i)
        secret[i] = (uint8_t)(0xF0 + (i & 15));
    char line[256];
    int n = VTlsKeyLogFormat("CLIENT_HANDSHAKE_TRAFFIC_SECRET", random, secret, 48, line, sizeof line);
    // 31 label characters, a space, 64 digits, a space, 96 digits and the newline make 194.
    ASSERT_EQ(n, 194);
    std::string text(line, (size_t)n);
    EXPECT_EQ(text.substr(0, 32), "CLIENT_HANDSHAKE_TRAFFIC_SECRET ");
    EXPECT_EQ(text.substr(32, 65), "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f ");
    EXPECT_EQ(text.substr(97, 8), "f0f1f2f3");
    EXPECT_EQ(text.back(), '\n');
    std::string label(130, 'L');
    EXPECT_EQ(VTlsKeyLogFormat(label.c_str(), random, secret, 32, line, sizeof line), -1);
    EXPECT_EQ(VTlsKeyLogFormat("CLIENT_RANDOM", random, secret, 0, line, sizeof line), -1);
    // The capacity is overstated on purpose: the refusal must come from the secret's length,
    // before anything is written.
    EXPECT_EQ(VTlsKeyLogFormat("CLIENT_RANDOM", random, secret, 65, line, 4096), -1);
    // The line needs 176 bytes: 175 is refused and 176 is enough, so no terminating zero is
    // counted.
    EXPECT_EQ(VTlsKeyLogFormat("CLIENT_RANDOM", random, secret, 48, line, 13 + 96 + 66), -1);
    EXPECT_EQ(VTlsKeyLogFormat("CLIENT_RANDOM", random, secret, 48, line, 13 + 96 + 67), 13 + 1 + 64 + 1 + 96 + 1);
}

TEST(VTlsKeyLog, DefaultBuildWritesNoFileButFeedsTheTestSink) {
    // Even with the variable set, a default build never opens a file.
    setenv("SSLKEYLOGFILE", "/nonexistent-folder/keylog.txt", 1);
    uint8_t random[32] = {1}, secret[32] = {2};
#if !defined(VELORA_TLS_KEYLOG)
    EXPECT_FALSE(VTlsKeyLogEnabled());
    EXPECT_FALSE(VTlsKeyLogWrite("CLIENT_RANDOM", random, secret, 32));
#endif
    std::vector<std::string> lines;
    VTlsKeyLogSetSinkForTesting(
        [](const char *line, int length, void *user) {
            static_cast<std::vector<std::string> *>(user)->push_back(std::string(line, (size_t)length));
        },
        &lines);
    EXPECT_TRUE(VTlsKeyLogEnabled());
    EXPECT_TRUE(VTlsKeyLogWrite("SERVER_TRAFFIC_SECRET_0", random, secret, 32));
    // The refused label must not reach the sink either, which the single collected line confirms
    // below.
    EXPECT_FALSE(VTlsKeyLogWrite(std::string(200, 'x').c_str(), random, secret, 32));
    VTlsKeyLogSetSinkForTesting(nullptr, nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), 23u + 1 + 64 + 1 + 64 + 1);
    unsetenv("SSLKEYLOGFILE");
}

} // namespace
