// The GIF reader on crafted files: the block rules with their codes and messages, interlaced row order,
// transparency from the graphic control extension, indices beyond the palette, short image data, and
// writing back with 255-byte sub-blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GifBuilder.h"
#include "velora/VClasses/Image/VGifFile.h"

namespace {

using namespace giftest;

const Bytes kTable = {10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42};

Bytes DecodeFrame(const Bytes &file, int frame = 0) {
    VGifFile gif;
    if (!gif.Parse(file.data(), int(file.size())))
        return {};
    VBuffer out = gif.DecodeFrame(frame);
    return Bytes(out.Data(), out.Data() + out.GetSize());
}

} // namespace

TEST(VGif, ParseErrors) {
    const Bytes good = giftest::Cat({Screen(2, 1, kTable), Image(2, 1, {0, 1}), {0x3B}});
    struct Case {
        const char *name;
        Bytes file;
        int code;
        const char *message;
    };
    const std::vector<Case> cases = {
        {"signature", Bytes{'G', 'I', 'F', '8', '8', 'a', 0, 0, 0, 0, 0, 0, 0, 0}, 4, "not a GIF (signature mismatch)"},
        {"12 bytes", Bytes(good.begin(), good.begin() + 12), 3, "GIF too small for header"},
        {"zero screen", giftest::Cat({Screen(0, 1, {}), {0x3B}}), 5, "LSD width/height cannot be 0"},
        {"table cut", Bytes(good.begin(), good.begin() + 20), 3, "GCT truncated"},
        {"no trailer", Bytes(good.begin(), good.end() - 1), 5, "GIF missing trailer (0x3B)"},
        {"extension in 87a", giftest::Cat({Screen(2, 1, kTable, "GIF87a"), {0x21, 0xFE, 1, 'x', 0, 0x3B}}), 6,
         "Extension block not allowed in GIF87a"},
        {"label missing", giftest::Cat({Screen(2, 1, kTable), {0x21}}), 5, "ext label missing"},
        {"ext terminator", giftest::Cat({Screen(2, 1, kTable), {0x21, 0xFE, 1, 'x'}}), 5, "ext sub-block missing terminator"},
        {"ext truncated", giftest::Cat({Screen(2, 1, kTable), {0x21, 0xFE, 5, 'x'}}), 5, "ext sub-block truncated"},
        {"descriptor cut", giftest::Cat({Screen(2, 1, kTable), {0x2C, 0, 0, 0}}), 5, "image desc truncated"},
        {"local table cut", giftest::Cat({Screen(2, 1, kTable), {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0x81, 1, 2}}), 5, "LCT truncated"},
        {"no code size", giftest::Cat({Screen(2, 1, kTable), {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0}}), 5, "minCodeSize missing"},
        {"image terminator", giftest::Cat({Screen(2, 1, kTable), {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 1, 7}}), 5,
         "image sub-block missing terminator"},
        {"image truncated", giftest::Cat({Screen(2, 1, kTable), {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 9, 7}}), 5,
         "image sub-block truncated"},
        {"unknown introducer", giftest::Cat({Screen(2, 1, kTable), {0x99}}), 5, "unknown block introducer"},
    };
    for (const Case &c : cases) {
        VGifFile gif;
        EXPECT_FALSE(gif.Parse(c.file.data(), int(c.file.size()))) << c.name;
        EXPECT_EQ(gif.ErrorCode(), c.code) << c.name;
        EXPECT_STREQ(gif.ErrorMessage().CStr(), c.message) << c.name;
        EXPECT_EQ(gif.BlockCount(), 0) << c.name;
    }
    // A GIF87a file without extensions parses; bytes after the trailer are ignored.
    Bytes old = giftest::Cat({Screen(2, 1, kTable, "GIF87a"), Image(2, 1, {0, 1}), {0x3B, 1, 2, 3}});
    EXPECT_EQ(DecodeFrame(old), (Bytes{10, 11, 12, 255, 20, 21, 22, 255}));
}

TEST(VGif, FramePixels) {
    // Interlaced 1 x 10: stream rows go to rows 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    const Bytes stream = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1};
    const Bytes interlaced = DecodeFrame(giftest::Cat({Screen(1, 10, kTable), Image(1, 10, stream, 0x40), {0x3B}}));
    const int rows[10] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
    ASSERT_EQ(interlaced.size(), 40u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(interlaced[size_t(rows[i]) * 4], kTable[stream[size_t(i)] * 3]) << i;

    // Transparency only with the flag set; the GCE belongs to the frame after it.
    EXPECT_EQ(DecodeFrame(giftest::Cat({Screen(2, 1, kTable), Gce(true, 1), Image(2, 1, {0, 1}), {0x3B}})),
              (Bytes{10, 11, 12, 255, 20, 21, 22, 0}));
    EXPECT_EQ(DecodeFrame(giftest::Cat({Screen(2, 1, kTable), Gce(false, 1), Image(2, 1, {0, 1}), {0x3B}})),
              (Bytes{10, 11, 12, 255, 20, 21, 22, 255}));
    // An index beyond a 2-entry local table is opaque black.
    Bytes local = {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0x80, 1, 2, 3, 4, 5, 6, 2};
    const Bytes data = SubBlocks(LzwLiteral({1, 3}, 2));
    local.insert(local.end(), data.begin(), data.end());
    EXPECT_EQ(DecodeFrame(giftest::Cat({Screen(2, 1, kTable), local, {0x3B}})), (Bytes{4, 5, 6, 255, 0, 0, 0, 255}));
    // Fewer indices than the frame needs: the frame fails instead of rendering partly.
    EXPECT_TRUE(DecodeFrame(giftest::Cat({Screen(2, 2, kTable), Image(2, 2, {0, 1, 2}), {0x3B}})).empty());
    // No palette at all: nothing to render.
    EXPECT_TRUE(DecodeFrame(giftest::Cat({Screen(2, 1, {}), Image(2, 1, {0, 1}), {0x3B}})).empty());

    VGifFile gif;
    const Bytes two = giftest::Cat({Screen(4, 4, kTable), Gce(true, 2, 7), Image(2, 1, {0, 1}), Image(1, 1, {3}), {0x3B}});
    ASSERT_TRUE(gif.Parse(two.data(), int(two.size())));
    VGifGraphicControl control{};
    ASSERT_TRUE(gif.GraphicControl(0, &control));
    EXPECT_EQ(control.delayMs, 70);
    EXPECT_EQ(control.transparentIndex, 2);
    EXPECT_FALSE(gif.GraphicControl(1, &control)); // the earlier image stops the search
    int left, top, width, height;
    ASSERT_TRUE(gif.FrameRect(1, &left, &top, &width, &height));
    EXPECT_EQ(width, 1);
    EXPECT_FALSE(gif.FrameRect(2, &left, &top, &width, &height));
    EXPECT_EQ(gif.FrameIndices(1).GetSize(), 1);
}

TEST(VGif, SerializeRechunks) {
    // Image data in 1-byte sub-blocks and a comment: written back with 255-byte sub-blocks, same pixels.
    const Bytes file = giftest::Cat({Screen(20, 5, kTable), {0x21, 0xFE, 2, 'h', 'i', 0}, Image(20, 5, Bytes(100, 2), 0, 1), {0x3B}});
    VGifFile gif;
    ASSERT_TRUE(gif.Parse(file.data(), int(file.size())));
    VBuffer out = gif.Serialize();
    const Bytes written(out.Data(), out.Data() + out.GetSize());
    EXPECT_LT(written.size(), file.size());
    EXPECT_EQ(DecodeFrame(written), DecodeFrame(file));
    VGifFile again;
    ASSERT_TRUE(again.Parse(written.data(), int(written.size())));
    EXPECT_EQ(again.BlockCount(), 3);
    EXPECT_EQ(again.BlockAt(0).label, 0xFE);
    VBuffer twice = again.Serialize();
    EXPECT_EQ(Bytes(twice.Data(), twice.Data() + twice.GetSize()), written);
    // Every prefix fails cleanly.
    for (size_t n = 0; n < file.size(); ++n) {
        Bytes prefix(file.begin(), file.begin() + long(n));
        VGifFile g;
        EXPECT_FALSE(g.Parse(prefix.empty() ? nullptr : prefix.data(), int(n))) << n;
    }
}
