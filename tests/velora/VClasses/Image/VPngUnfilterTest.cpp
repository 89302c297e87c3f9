// Row unfiltering: the vector kernels against their portable twins over random rows (every filter, units 1 to
// 8, odd lengths, first rows), and the portable kernels against a direct reading of the filter definitions.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "velora/VClasses/Image/VPngFile.h"
#include "velora/VClasses/Image/VPngInternal.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reference: the filter definitions read literally, with the rows above and to the left as zeros.
Bytes Definition(const Bytes &filtered, int rowBytes, int rows, int unit) {
    Bytes out(static_cast<size_t>(rowBytes) * rows, 0);
    for (int y = 0; y < rows; ++y) {
        const uint8_t *src = &filtered[static_cast<size_t>(y) * (rowBytes + 1)];
        for (int x = 0; x < rowBytes; ++x) {
            const int a = x >= unit ? out[y * rowBytes + x - unit] : 0;
            const int b = y > 0 ? out[(y - 1) * rowBytes + x] : 0;
            const int c = x >= unit && y > 0 ? out[(y - 1) * rowBytes + x - unit] : 0;
            int predicted = 0;
            switch (src[0]) {
            case 1: predicted = a; break;
            case 2: predicted = b; break;
            case 3: predicted = (a + b) / 2; break;
            case 4: {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default: break;
            }
            out[y * rowBytes + x] = static_cast<uint8_t>(src[1 + x] + predicted);
        }
    }
    return out;
}

} // namespace

TEST(VPngUnfilter, VectorMatchesScalarAndTheDefinition) {
    std::mt19937 random(12345);
    for (int unit = 1; unit <= 8; ++unit) {
        for (int rowBytes : {1, 2, 3, 5, 6, 7, 8, 9, 12, 15, 16, 17, 24, 31, 63, 64, 65, 96, 129, 255, 300}) {
            const int rows = 1 + static_cast<int>(random() % 6);
            for (int filter = 0; filter <= 5; ++filter) { // 5: a different filter on every row
                Bytes filtered(static_cast<size_t>(rows) * (rowBytes + 1));
                for (uint8_t &b : filtered)
                    b = static_cast<uint8_t>(random());
                for (int y = 0; y < rows; ++y)
                    filtered[static_cast<size_t>(y) * (rowBytes + 1)] =
                        static_cast<uint8_t>(filter < 5 ? filter : random() % 5);
                const int length = static_cast<int>(filtered.size());
                Bytes scalar(static_cast<size_t>(rowBytes) * rows), vector(scalar.size()), entry(scalar.size());
                ASSERT_TRUE(VPngUnfilterRowsScalar(filtered.data(), length, rowBytes, rows, unit, scalar.data()));
                ASSERT_TRUE(VPngUnfilterRowsVector(filtered.data(), length, rowBytes, rows, unit, vector.data()));
                ASSERT_TRUE(VPngUnfilterRows(filtered.data(), length, rowBytes, rows, unit, entry.data()));
                ASSERT_EQ(scalar, Definition(filtered, rowBytes, rows, unit))
                    << "unit " << unit << " row " << rowBytes << " filter " << filter;
                ASSERT_EQ(vector, scalar) << "unit " << unit << " row " << rowBytes << " filter " << filter;
                ASSERT_EQ(entry, scalar);
            }
        }
    }
}

TEST(VPngUnfilter, PaethTiesAndArguments) {
    // Ties go to left, then above, then upper-left.
    EXPECT_EQ(VPngPaeth(10, 10, 10), 10);
    EXPECT_EQ(VPngPaeth(1, 2, 3), 1);  // p = 0: |p-a| 1, |p-b| 2, |p-c| 3
    EXPECT_EQ(VPngPaeth(5, 9, 5), 9);  // p = 9: b exact
    EXPECT_EQ(VPngPaeth(9, 5, 7), 7);  // p = 7: c exact
    EXPECT_EQ(VPngPaeth(4, 8, 6), 6);  // p = 6: a and b tie at 2, c is 0 -> c
    EXPECT_EQ(VPngPaeth(4, 8, 2), 8);  // p = 10: |p-a| 6, |p-b| 2, |p-c| 8 -> b
    EXPECT_EQ(VPngPaeth(0, 255, 0), 255);

    uint8_t out[8];
    const uint8_t rows[] = {0, 1, 2, 3, 0, 4, 5, 6};
    EXPECT_TRUE(VPngUnfilterRows(rows, 8, 3, 2, 1, out));
    EXPECT_FALSE(VPngUnfilterRows(rows, 7, 3, 2, 1, out));          // length mismatch
    EXPECT_FALSE(VPngUnfilterRows(rows, 8, 3, 2, 0, out));          // unit 0
    EXPECT_FALSE(VPngUnfilterRows(nullptr, 8, 3, 2, 1, out));
    EXPECT_FALSE(VPngUnfilterRows(rows, 8, 3, 2, 1, nullptr));
    EXPECT_FALSE(VPngUnfilterRows(rows, 8, 1 << 30, 2, 1, out));    // above 1 GiB
    const uint8_t badFilter[] = {0, 1, 2, 3, 5, 4, 5, 6};
    EXPECT_FALSE(VPngUnfilterRows(badFilter, 8, 3, 2, 1, out));
    EXPECT_FALSE(VPngUnfilterRowsScalar(badFilter, 8, 3, 2, 1, out));
}
