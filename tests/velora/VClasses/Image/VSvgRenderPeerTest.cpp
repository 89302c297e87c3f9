// The SVG renderer against rsvg-convert: every hand-written drawing of tests/data/svg (hex colours only, round
// caps and joins, even-odd fills, the same aspect as its canvas, so that both renderers mean the same picture)
// is rasterised by both at our canvas size. The coverage masks (alpha at least half) must overlap with an
// intersection over union of at least 0.97, and wherever our picture is one flat opaque colour over a 5 x 5
// neighbourhood, the reference must show exactly that colour. Edges differ by design (our fills are not
// anti-aliased and our curves and circles are flattened), so they are not compared pixel by pixel.
#include <gtest/gtest.h>
#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ImageCorpus.h"
#include "velora/VClasses/Image/VPngFile.h"
#include "velora/VClasses/Image/VSvgRender.h"

using namespace imagetest;

namespace {

std::vector<std::string> SvgFixtures() {
    std::vector<std::string> names;
    const std::string dir = std::string(VELORA_TEST_DATA_DIR) + "/svg";
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *entry = readdir(d)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".svg") == 0)
                names.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// SvgReference renders |svg| with rsvg-convert at |width| x |height| and decodes the PNG; empty on failure.
VBuffer SvgReference(const std::string &svg, int width, int height, const std::string &dir) {
    const std::string png = dir + "/reference.png";
    std::string command = "rsvg-convert -w ";
    command.append(std::to_string(width)).append(" -h ").append(std::to_string(height));
    command.append(" -o '").append(png).append("' '").append(svg).append("' 2>&1");
    int status = 0;
    peer::RunCommand(command, "", &status);
    if (status != 0)
        return VBuffer();
    const Bytes file = ReadBytes(png);
    VPngFile decoder;
    if (!decoder.Parse(file.data(), int(file.size())))
        return VBuffer();
    return decoder.DecodeRgba();
}

// FlatOpaque tells whether pixel (x, y) and its 5 x 5 neighbourhood are one opaque colour.
bool FlatOpaque(const uint8_t *rgba, int width, int height, int x, int y) {
    if (x < 2 || y < 2 || x + 2 >= width || y + 2 >= height)
        return false;
    const uint8_t *centre = rgba + (size_t(y) * width + x) * 4;
    if (centre[3] != 255)
        return false;
    for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
            if (std::memcmp(rgba + (size_t(y + dy) * width + x + dx) * 4, centre, 4) != 0)
                return false;
        }
    }
    return true;
}

} // namespace

TEST(VSvgRenderPeer, HandWrittenDrawingsMatchTheReferenceRenderer) {
    const std::vector<std::string> fixtures = SvgFixtures();
    ASSERT_GE(fixtures.size(), 6u);
    const std::string dir = MakeTempDir("svgpeer");
    ASSERT_FALSE(dir.empty());
    for (const std::string &path : fixtures) {
        const Bytes text = ReadBytes(path);
        int32_t width = 0, height = 0;
        VBuffer ours;
        ASSERT_TRUE(VRenderSvg(text.data(), int32_t(text.size()), &width, &height, &ours)) << path;
        const VBuffer reference = SvgReference(path, width, height, dir);
        ASSERT_EQ(reference.GetSize(), ours.GetSize()) << path << ": rsvg-convert failed or gave another size";
        int64_t both = 0, either = 0, interior = 0, wrong = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const size_t at = (size_t(y) * width + x) * 4;
                const bool inOurs = ours.Data()[at + 3] >= 128, inReference = reference.Data()[at + 3] >= 128;
                both += inOurs && inReference;
                either += inOurs || inReference;
                if (!FlatOpaque(ours.Data(), width, height, x, y))
                    continue;
                ++interior;
                if (std::memcmp(ours.Data() + at, reference.Data() + at, 4) != 0 && wrong++ == 0)
                    ADD_FAILURE() << path << ": interior pixel (" << x << ", " << y << ") differs";
            }
        }
        ASSERT_GT(either, 0) << path;
        EXPECT_GE(double(both) / double(either), 0.97) << path << ": coverage masks overlap too little";
        EXPECT_GT(interior, int64_t{width} * height / 10) << path << ": too little flat interior to compare";
        EXPECT_EQ(wrong, 0) << path;
    }
    std::remove((dir + "/reference.png").c_str());
    rmdir(dir.c_str());
}
