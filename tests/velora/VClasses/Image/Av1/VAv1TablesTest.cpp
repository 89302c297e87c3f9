// The generated AV1 tables: known values of the standard come out unchanged, and the generator refuses damaged
// text (a fresh run is compared with the committed sources by GeneratedTables.RerunsMatchTheCommittedFiles).
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "velora/VClasses/Image/Av1/VAv1Constants.h"
#include "velora/VClasses/Image/Av1/VAv1Tables.h"

namespace {

// Compares compiled-in tables with literal values, then runs the Python generator on altered
// copies of its input to see that it stops. The table tests need no files, while the generator
// test needs the standard's text on disk and skips itself without it. The file reader here loads
// that text for copying and the generator's log for failure messages. It returns an empty string
// when a file cannot be opened, so callers see missing input as text without a match.
std::string ReadText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(VAv1TablesTest, QuantizerTablesHoldTheStandardsEndValues) {
    const int dcLast[3] = {1336, 5347, 21387};
    const int acLast[3] = {1828, 7312, 29247};
    // The three rows belong to bit depths 8, 10 and 12 in that order. Checking both ends of each
    // 256-entry row catches a row that is shifted or swapped with another.
    for (int depth = 0; depth < 3; ++depth) {
        EXPECT_EQ(Dc_Qlookup[depth][0], 4);
        EXPECT_EQ(Ac_Qlookup[depth][0], 4);
        EXPECT_EQ(Dc_Qlookup[depth][255], dcLast[depth]);
        EXPECT_EQ(Ac_Qlookup[depth][255], acLast[depth]);
    }
    // Dividing by the size of one innermost element counts the values over all dimensions: 15
    // levels * 2 plane types * 3344 = 100320.
    EXPECT_EQ(sizeof(Quantizer_Matrix) / sizeof(Quantizer_Matrix[0][0][0]), 100320u);
    EXPECT_EQ(QM_TOTAL_SIZE, 3344);
}

TEST(VAv1TablesTest, NamedValuesAndTheMissingCommaTable) {
    EXPECT_EQ(TX_64X16, 18);
    EXPECT_EQ(BLOCK_128X128, 15);
    EXPECT_EQ(RESTORE_SWITCHABLE, 3);
    EXPECT_EQ(OBU_SEQUENCE_HEADER, 1);
    // Split_Tx_Size has 19 entries although the text runs two of them together; TX_32X64 splits to TX_32X32
    // and TX_4X16 to TX_4X8.
    EXPECT_EQ(sizeof(Split_Tx_Size), 19u);
    // A lost entry would move those after it down by one, so single lookups check positions that
    // the size alone does not.
    EXPECT_EQ(Split_Tx_Size[TX_32X64], TX_32X32);
    EXPECT_EQ(Split_Tx_Size[TX_4X16], TX_4X8);
    // TX_64X16 is 18, the last index of the 19 entries, so this also pins the end of the table.
    EXPECT_EQ(Split_Tx_Size[TX_64X16], TX_32X16);
    // Default CDF rows keep their counter after 32768.
    EXPECT_EQ(Default_Intrabc_Cdf[0], 30531);
    EXPECT_EQ(Default_Intrabc_Cdf[1], 32768);
    EXPECT_EQ(Default_Intrabc_Cdf[2], 0);
}

// GeneratorRefusesDamagedText runs the generator over a copy of the standard's text with one table damaged;
// each damage must stop it (exit status 1) before it writes anything.
TEST(VAv1TablesTest, GeneratorRefusesDamagedText) {
    std::string spec = VELORA_SHARED_TESTDATA;
    spec.append("/../spec-av1");
    // One file stands for the whole folder: if it is unreadable the test is skipped, not failed.
    if (access((spec + "/03.symbols.md").c_str(), R_OK) != 0)
        GTEST_SKIP() << "the standard's text is not at " << spec;
    const char *files[] = {"03.symbols.md",          "06.bitstream.syntax.md", "07.bitstream.semantics.md",
                           "08.decoding.process.md", "09.parsing.process.md",  "10.additional.tables.md"};
    // Each |from| must match the text to the character, including spaces and line breaks. The
    // cases aim at different checks: dropping 30531 leaves two values where 2 + 1 are declared,
    // and 0, 1, 4, 4 repeats an index. Swapping 5 and 6 in the Mrow scan still leaves a
    // permutation, so it takes the comparison with the transposed scan to notice it.
    const struct {
        const char *what, *file, *from, *to;
    } damages[] = {
        {"a CDF counter that is not 0", "10.additional.tables.md",
         "Default_Intrabc_Cdf[ 2 + 1 ] = { 30531, 32768, 0 }",
         "Default_Intrabc_Cdf[ 2 + 1 ] = { 30531, 32768, 7 }"},
        {"a table short of its declared count", "10.additional.tables.md",
         "Default_Intrabc_Cdf[ 2 + 1 ] = { 30531, 32768, 0 }", "Default_Intrabc_Cdf[ 2 + 1 ] = { 32768, 0 }"},
        {"a scan that is no permutation", "10.additional.tables.md",
         "Default_Scan_4x4[ 16 ] = {\n    0, 1, 4, 8,", "Default_Scan_4x4[ 16 ] = {\n    0, 1, 4, 4,"},
        {"a transpose pair that no longer holds", "10.additional.tables.md",
         "Mrow_Scan_4x4[ 16 ] = {\n    0, 1, 2, 3,\n    4, 5, 6, 7,",
         "Mrow_Scan_4x4[ 16 ] = {\n    0, 1, 2, 3,\n    4, 6, 5, 7,"},
        {"a quantizer matrix size that differs from its derivation", "10.additional.tables.md",
         "32, 32, 38, 51, 68, 84, 95, 109, 32, 35, 40, 49, 63, 76, 89, 102, 38,",
         "33, 32, 38, 51, 68, 84, 95, 109, 32, 35, 40, 49, 63, 76, 89, 102, 38,"},
        {"another missing comma", "10.additional.tables.md", "DCT_DCT,   // DC_PRED", "DCT_DCT   // DC_PRED"},
        {"a changed quantizer step", "08.decoding.process.md", "1282, 1336", "1282, 1335"},
    };
    const std::string source = VELORA_SOURCE_DIR;
    for (const auto &damage : damages) {
        std::string dir = "/tmp/velora-av1spec-XXXXXX";
        // mkdtemp replaces the XXXXXX in the string's own buffer, so |dir| holds the real folder
        // name afterwards.
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        // All six files are copied, so the one replaced passage is the only difference from the
        // standard's text.
        for (const char *file : files) {
            std::string text = ReadText(spec + "/" + file);
            if (damage.file == std::string(file)) {
                const size_t at = text.find(damage.from);
                // Without this check a passage that is not found would leave the copy undamaged,
                // and the case would test nothing.
                ASSERT_NE(at, std::string::npos) << damage.what;
                text.replace(at, std::strlen(damage.from), damage.to);
            }
            // The temporary stream closes at the end of the statement, so the copy is complete on
            // disk before the generator starts.
            std::ofstream(dir + "/" + file, std::ios::binary) << text;
        }
        const std::string out = dir + "/out";
        const std::string command = "/usr/bin/python3 '" + source + "/tools/gen_av1_tables.py' --spec '" +
                                    dir + "' --out '" + out + "' > '" + dir + "/log' 2>&1";
        const int status = std::system(command.c_str());
        // The status from system is a wait status, and its exit code has meaning only after a
        // normal exit. Requiring exactly 1 keeps a shell that cannot find the interpreter (127)
        // from counting as a refusal.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1)
            << damage.what << ": " << ReadText(dir + "/log");
        EXPECT_NE(access((out + "/VAv1Tables.h").c_str(), F_OK), 0) << damage.what << ": nothing is written";
        // rmdir removes only empty folders, so the copies and the log go first and |out| goes
        // before |dir|. If the generator never made |out|, that rmdir fails and its result is
        // ignored.
        for (const char *file : files)
            std::remove((dir + "/" + file).c_str());
        std::remove((dir + "/log").c_str());
        rmdir(out.c_str());
        rmdir(dir.c_str());
    }
}

} // namespace
