// Small files that ask the readers for far more work than their bytes can justify, decoded through
// VDecodeImage as a caller would, each in a child process held to 256 MiB of address space and 10 s of CPU: a
// bound only a runaway decode reaches. The files come from gen_hostile_images.py (huge pictures announced by
// a few bytes, a progressive file of hundreds of full-picture scans, an icon naming one broken payload 256
// times) and from grids built here from the AVIF fixtures. The benchmark VImageHostileBench reports what each
// really costs.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "AvifBuilder.h"
#include "ImageCorpus.h"
#include "velora/VClasses/Base/VString.h"
#include "velora/VClasses/Image/VAvifMeta.h"
#include "velora/VClasses/Image/VImageDecode.h"

using namespace imagetest;

namespace {

constexpr rlim_t kChildAddressSpace = rlim_t{256} << 20;
constexpr rlim_t kChildCpuSeconds = 10;

enum class Outcome { kDecoded, kRefused, kKilled };

const char *Describe(Outcome outcome) {
    return outcome == Outcome::kDecoded ? "decoded" : outcome == Outcome::kRefused ? "refused" : "killed";
}

// DecodeInChild decodes |file| (named |name|, whose extension is the hint) in a child process under the
// bounds; a child stopped by a signal (the CPU bound, or memory it could not do without) counts as killed.
Outcome DecodeInChild(const Bytes &file, const std::string &name) {
    const pid_t child = fork();
    if (child == 0) {
        const rlimit cpu{kChildCpuSeconds, kChildCpuSeconds};
        if (setrlimit(RLIMIT_CPU, &cpu) != 0)
            _exit(3);
        // AddressSanitizer reserves terabytes of shadow address space, so the address-space bound holds only
        // in builds without it; the CPU bound still catches a runaway decode there.
#if !defined(VELORA_ADDRESS_SANITIZER)
        const rlimit memory{kChildAddressSpace, kChildAddressSpace};
        if (setrlimit(RLIMIT_AS, &memory) != 0)
            _exit(3);
#endif
        const size_t dot = name.rfind('.');
        int32_t width = 0, height = 0;
        VBuffer pixels;
        const bool decoded = VDecodeImage(file.data(), file.size(), VStringA(name.substr(dot).c_str()),
                                          &width, &height, &pixels);
        _exit(decoded ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return Outcome::kKilled;
    const int code = WEXITSTATUS(status);
    return code == 0 ? Outcome::kDecoded : code == 1 ? Outcome::kRefused : Outcome::kKilled;
}

// GridOfOneItem is the 128x128 grid fixture rebuilt as |rows| x |columns| cells on a |width| x |height|
// canvas, every cell naming tile item 2, whose "ispe" says |cellWidth| x |cellHeight| (the real tile is
// 64x64).
Bytes GridOfOneItem(int rows, int columns, uint32_t width, uint32_t height, uint32_t cellWidth,
                    uint32_t cellHeight) {
    const Bytes fixture = ReadBytes(std::string(VELORA_TEST_DATA_DIR) + "/avif/grid-128x128.avif");
    auto meta = std::make_unique<VAvifMeta>();
    EXPECT_TRUE(VAvifParseMeta(fixture.data(), int64_t(fixture.size()), meta.get()));
    VBuffer scratch;
    const uint8_t *data = nullptr;
    int32_t length = 0;
    EXPECT_TRUE(VAvifItemData(fixture.data(), int64_t(fixture.size()), *meta, VAvifFindItem(*meta, 2),
                              &scratch, &data, &length));
    const VAvifProperty *av1c = VAvifItemProperty(*meta, VAvifFindItem(*meta, 2), kVAvifPropertyAv1C);
    const Bytes tile(data, data + length);
    const Bytes config(av1c->payload - 8, av1c->payload + av1c->payloadLength);
    Bytes grid = {0, 0, uint8_t(rows - 1), uint8_t(columns - 1)};
    aviftest::PutBe(grid, width, 2);
    aviftest::PutBe(grid, height, 2);
    return aviftest::Assemble({{1, "grid", grid}, {2, "av01", tile}},
                              {aviftest::Ispe(width, height), aviftest::Ispe(cellWidth, cellHeight), config},
                              {{1, {1}}, {2, {2, 3}}},
                              {{"dimg", 1, std::vector<uint32_t>(size_t(rows) * size_t(columns), 2)}}, 1);
}

} // namespace

TEST(VImageHostile, SmallFilesAreRefusedOrDecodedWithinTheBound) {
    // A file the readers decode at once passes in the child too, so the bound itself is not what refuses.
    ASSERT_EQ(DecodeInChild(ReadBytes(std::string(VELORA_TEST_DATA_DIR) + "/jpeg/prog420.jpg"), "a.jpg"),
              Outcome::kDecoded);
    const Corpus &corpus = SharedCorpus("velora/VClasses/Image/gen_hostile_images.py");
    ASSERT_TRUE(corpus.error.empty()) << corpus.error;
    int checked = 0;
    for (const CorpusEntry &e : corpus.entries) {
        const Outcome outcome = DecodeInChild(ReadBytes(corpus.Path(e.file)), e.file);
        if (e.rule == "refused")
            EXPECT_EQ(outcome, Outcome::kRefused)
                << e.file << ": " << Describe(outcome) << " (" << e.command << ")";
        else
            EXPECT_NE(outcome, Outcome::kKilled) << e.file << " (" << e.command << ")";
        ++checked;
    }
    EXPECT_GE(checked, 14);
}

TEST(VImageHostile, GridCellsAreCheckedBeforeAnyIsDecoded) {
    const struct {
        const char *name;
        Bytes file;
        Outcome outcome;
    } cases[] = {
        // 256 cells naming one item: decoded once, placed 256 times.
        {"16 x 16 cells of one item", GridOfOneItem(16, 16, 1024, 1024, 64, 64), Outcome::kDecoded},
        // A 16x16 canvas whose cells claim 8192x8192: refused before any cell is decoded.
        {"cells far larger than the canvas", GridOfOneItem(16, 16, 16, 16, 8192, 8192), Outcome::kRefused},
        {"cells that leave the canvas uncovered", GridOfOneItem(2, 2, 200, 128, 64, 64), Outcome::kRefused},
    };
    for (const auto &c : cases) {
        const Outcome outcome = DecodeInChild(c.file, "grid.avif");
        EXPECT_EQ(outcome, c.outcome) << c.name << ": " << Describe(outcome);
    }
    // The repeated cell shows the same 64x64 tile everywhere.
    int32_t width = 0, height = 0;
    VBuffer pixels;
    const Bytes repeated = GridOfOneItem(4, 4, 256, 256, 64, 64);
    ASSERT_TRUE(VDecodeImage(repeated.data(), repeated.size(), VStringA(".avif"), &width, &height, &pixels));
    ASSERT_EQ(width, 256);
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            const uint8_t *p = pixels.Data() + (size_t(y) * 256 + size_t(x)) * 4;
            const uint8_t *tile = pixels.Data() + (size_t(y % 64) * 256 + size_t(x % 64)) * 4;
            ASSERT_EQ(Bytes(p, p + 4), Bytes(tile, tile + 4)) << x << ", " << y;
        }
    }
}
