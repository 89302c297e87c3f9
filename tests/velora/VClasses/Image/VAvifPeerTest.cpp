// The AVIF reader against files from avifenc: heif-info -d (libheif) is the oracle of the metadata record
// (items, locations, properties, associations, references), avifdec --info with heif-info the oracle of the
// summary, and the source pictures after numpy's transforms (or lcms2's colour conversion) the oracle of the
// decoded pixels of lossless files. The corpus is made by gen_avif_corpus.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ImageCorpus.h"
#include "velora/VClasses/Image/VAvifFile.h"
#include "velora/VClasses/Image/VAvifMeta.h"

namespace {

using imagetest::Bytes;

// Runs the AVIF reader over one generated corpus shared by the tests and compares it with stored
// reference output at three depths: the metadata record, the summary and the pixels. Describe and
// its helpers turn the record into text, so one string comparison covers the printed fields, while
// pixels go to the comparers of imagetest or to PremultipliedWithinTolerance. An entry's rule
// decides which pixel test takes it and how strictly. Each test first asserts that the corpus has
// no error, since a loop over no entries would check nothing.
const imagetest::Corpus &AvifCorpus() {
    return imagetest::SharedCorpus("velora/VClasses/Image/gen_avif_corpus.py");
}

// The attribute lets the compiler check the arguments against the format string. It sits on a
// separate declaration because GCC does not accept it after the parameter list of a definition.
std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *format, ...) {
    // vsnprintf stays inside these 256 bytes with its closing zero, so one call yields at most 255
    // characters and cuts the rest without a sign.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

// The kind decides which fields of the property are read. The words and their order are part of
// the comparison with the .meta text, so a change here needs the same change in the generator.
std::string DescribeProperty(const VAvifProperty &p) {
    switch (p.kind) {
    case kVAvifPropertyIspe:
        return Format("ispe %u %u", p.width, p.height);
    case kVAvifPropertyPixi:
        return Format("pixi %d %d", p.bitDepth, p.monochrome);
    case kVAvifPropertyAv1C:
        return Format("av1C %d config %d", p.bitDepth, p.dataLength);
    case kVAvifPropertyAuxC:
        return Format("auxC alpha %d", p.alpha);
    case kVAvifPropertyNclx:
        return Format("nclx %d %d %d %d", p.colorPrimaries, p.transferCharacteristics, p.matrixCoefficients,
                      p.fullRange);
    case kVAvifPropertyIcc:
        return Format("icc %d", p.dataLength);
    case kVAvifPropertyClap:
        // The offsets are printed as signed numbers, unlike the sizes, because a clean aperture
        // may lie left of or above the centre.
        return Format("clap %u/%u %u/%u %d/%u %d/%u", p.widthN, p.widthD, p.heightN, p.heightD, p.horizOffN,
                      p.horizOffD, p.vertOffN, p.vertOffD);
    case kVAvifPropertyIrot:
        return Format("irot %d", p.angle);
    case kVAvifPropertyImir:
        return Format("imir %d", p.axis);
    // A kind without a case of its own still gets a line, so the numbers of the properties after
    // it stay in step with the expected text.
    default:
        return "other";
    }
}

std::string DescribeItem(const VAvifItem &item) {
    std::string extents;
    // Extents are joined by commas as offset+length: (100, 20) and (300, 5) become "100+20,300+5".
    for (int i = 0; i < item.extentCount; ++i)
        extents +=
            Format("%s%" PRIu64 "+%" PRIu64, i ? "," : "", item.extents[i].offset, item.extents[i].length);
    // An empty type or extent list is written as "-", so the line keeps the same number of words.
    return Format("item %u %s located %d method %d base %" PRIu64 " extents %s", item.id,
                  item.type[0] ? item.type : "-", item.located, item.constructionMethod, item.baseOffset,
                  extents.empty() ? "-" : extents.c_str());
}

std::string DescribeGrid(const char *label, const VAvifGridList &list) {
    std::string out = Format("%s %u:", label, list.itemId);
    for (int i = 0; i < list.count; ++i)
        out += Format(" %u", list.inputs[i]);
    return out + "\n";
}

// Describe renders the record the way the generator renders heif-info's dump: items sorted by id.
std::string Describe(const VAvifMeta &meta) {
    std::string out = meta.hasPrimary ? Format("primary %u\n", meta.primaryId) : "primary none\n";
    std::vector<const VAvifItem *> items;
    for (int i = 0; i < meta.itemCount; ++i)
        items.push_back(&meta.items[i]);
    // Only the pointers are sorted and the record keeps its own order. The item lines and the
    // association lines below both follow this sorted order.
    std::sort(items.begin(), items.end(),
              [](const VAvifItem *a, const VAvifItem *b) { return a->id < b->id; });
    for (const VAvifItem *item : items)
        out += DescribeItem(*item) + "\n";
    // Properties are numbered from 1, as the associations refer to them: with a propertyCount of 3
    // this reads properties[1] to properties[3], and slot 0 is not printed.
    for (int i = 1; i <= meta.propertyCount; ++i)
        out += Format("prop %d ", i) + DescribeProperty(meta.properties[i]) + "\n";
    for (const VAvifItem *item : items) {
        // An item without properties gets no assoc line at all, not an empty one.
        if (item->propertyCount == 0)
            continue;
        out += Format("assoc %u", item->id);
        // The indices are printed in their stored order, so a record that holds the right
        // associations in another order fails the comparison.
        for (int i = 0; i < item->propertyCount; ++i)
            out += Format(" %d", item->properties[i]);
        out += "\n";
    }
    out += meta.hasAlpha ? Format("alpha %u", meta.alphaItemId) : std::string("alpha none");
    out += Format(" premultiplied %d\n", meta.premultiplied);
    // A grid line appears only when the grid has inputs, so a picture without grids ends with the
    // alpha line.
    if (meta.primaryGrid.count > 0)
        out += DescribeGrid("grid", meta.primaryGrid);
    if (meta.otherGrid.count > 0)
        out += DescribeGrid("othergrid", meta.otherGrid);
    return out;
}

// The bytes are taken over unchanged, line ends included, so the comparisons are exact to the last
// newline.
std::string ReadTextFile(const std::string &path) {
    const Bytes bytes = imagetest::ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

TEST(VAvifPeerTest, MetadataRecordMatchesHeifInfo) {
    const imagetest::Corpus &corpus = AvifCorpus();
    ASSERT_TRUE(corpus.error.empty()) << corpus.error;
    for (const imagetest::CorpusEntry &e : corpus.entries) {
        const Bytes file = imagetest::ReadBytes(corpus.Path(e.file));
        auto meta = std::make_unique<VAvifMeta>();
        // No rule is looked at here: even a file whose pixels must fail to decode has to give a
        // readable record. A failed ASSERT ends the whole test, while the EXPECT below lets the
        // remaining files run.
        ASSERT_TRUE(VAvifParseMeta(file.data(), static_cast<int64_t>(file.size()), meta.get())) << e.file;
        EXPECT_EQ(Describe(*meta), ReadTextFile(corpus.Path(e.file + ".meta"))) << e.file << ": " << e.command;

        // Every item's bytes are where the oracle's extents say, in place for a single extent.
        for (int i = 0; i < meta->itemCount; ++i) {
            const VAvifItem &item = meta->items[i];
            VBuffer scratch;
            const uint8_t *data = nullptr;
            int32_t length = 0;
            ASSERT_TRUE(VAvifItemData(file.data(), static_cast<int64_t>(file.size()), *meta, &item, &scratch,
                                      &data, &length))
                << e.file << " item " << item.id;
            // Comparing addresses, not contents, proves that the data points into the file itself
            // and was not copied to scratch. The extent's offset counts from the start of the
            // file; baseOffset is not added to it.
            EXPECT_EQ(data, file.data() + item.extents[0].offset) << e.file;
            EXPECT_EQ(static_cast<uint64_t>(length), item.extents[0].length) << e.file;
        }
    }
}

TEST(VAvifPeerTest, SummaryMatchesAvifdecAndHeifInfo) {
    const imagetest::Corpus &corpus = AvifCorpus();
    ASSERT_TRUE(corpus.error.empty()) << corpus.error;
    int checked = 0;
    for (const imagetest::CorpusEntry &e : corpus.entries) {
        const std::string expected = ReadTextFile(corpus.Path(e.file + ".info"));
        if (expected.empty())
            continue; // patched and assembled files: the tools' view of them is not the point
        const Bytes file = imagetest::ReadBytes(corpus.Path(e.file));
        VAvifSummary s;
        ASSERT_TRUE(VAvifReadSummary(file.data(), static_cast<int64_t>(file.size()), &s)) << e.file;
        // The expected text is five numbers and a newline: an 8-bit colour picture of 64 x 48 with
        // alpha reads "64 48 8 0 1".
        EXPECT_EQ(Format("%u %u %d %d %d\n", s.width, s.height, s.bitDepth, s.monochrome, s.hasAlpha),
                  expected)
            << e.file << ": " << e.command;
        ++checked;
    }
    // Entries without expected text are skipped above, so this floor keeps the test from passing
    // when hardly any were compared.
    EXPECT_GE(checked, 15);
}

TEST(VAvifPeerTest, LosslessPixelsMatchTheSourceAfterTheTransforms) {
    const imagetest::Corpus &corpus = AvifCorpus();
    ASSERT_TRUE(corpus.error.empty()) << corpus.error;
    for (const imagetest::CorpusEntry &e : corpus.entries) {
        // The remaining rules belong to LossyPixelsMatchAvifdec, which allows for rounding.
        if (e.rule != "exact" && e.rule != "fail" && e.rule != "lcms")
            continue;
        const Bytes file = imagetest::ReadBytes(corpus.Path(e.file));
        VAvifFile avif;
        VBuffer pixels;
        int width = 0, height = 0;
        // Decoding is tried only after a successful parse. For a "fail" entry it does not matter
        // which of the two steps refuses the file.
        const bool decoded = avif.Parse(file.data(), static_cast<int>(file.size())) &&
                             avif.DecodeRgba(&pixels, &width, &height);
        if (e.rule == "fail") {
            EXPECT_FALSE(decoded) << e.file << ": " << e.command;
            continue;
        }
        ASSERT_TRUE(decoded) << e.file << ": " << e.command;
        // The corpus gives the size after the transforms, so a quarter turn of a 64 x 48 source is
        // expected as 48 x 64.
        EXPECT_EQ(width, e.width) << e.file;
        EXPECT_EQ(height, e.height) << e.file;
        const Bytes reference = imagetest::ReadBytes(corpus.Path(e.reference));
        const Bytes actual(pixels.Data(), pixels.Data() + pixels.GetSize());
        if (e.rule == "lcms")
            EXPECT_TRUE(imagetest::MatchesLcms(reference, actual)) << e.file << ": " << e.command;
        else
            EXPECT_TRUE(
                imagetest::CompareRgba(reference, pixels.Data(), actual.size(), width, height, "exact"))
                << e.file << ": " << e.command;
    }
}

namespace {

// PremultipliedWithinTolerance compares a decoded premultiplied file with avifdec's pixels: alpha equal,
// colour within 4 levels wherever alpha is 32 or more. Below that, one level of difference in the colour
// planes (the two converters round differently) is magnified by 255 / alpha in the division, and the colour
// may differ by that much more.
::testing::AssertionResult PremultipliedWithinTolerance(const Bytes &reference, const VBuffer &pixels,
                                                        int width, int height) {
    constexpr int kLevels = 4, kExactAlpha = 32;
    // The sizes are checked first because the loop indexes both buffers up to reference.size().
    // Widening to size_t before multiplying keeps the product from overflowing int.
    if (reference.size() != size_t(width) * size_t(height) * 4 ||
        pixels.GetSize() != int64_t(reference.size()))
        return ::testing::AssertionFailure() << "sizes differ";
    for (size_t i = 0; i < reference.size(); i += 4) {
        const int alpha = reference[i + 3];
        if (pixels.Data()[i + 3] != alpha)
            return ::testing::AssertionFailure() << "alpha differs at pixel " << i / 4;
        // The extra term is 255 / alpha rounded up: alpha 31 gives 285 / 31 = 9 and allows 13
        // levels, while alpha 32 allows 4. Alpha 1 allows 259, so any colour passes. The max
        // avoids a division by zero, and alpha 0 allows 258, which also accepts any colour.
        const int allowed = alpha >= kExactAlpha ? kLevels : kLevels + (255 + alpha - 1) / std::max(alpha, 1);
        for (size_t c = 0; c < 3; ++c) {
            const int error = std::abs(int(reference[i + c]) - int(pixels.Data()[i + c]));
            if (error > allowed)
                return ::testing::AssertionFailure() << "pixel " << i / 4 << " (alpha " << alpha
                                                     << ") channel " << c << " off by " << error;
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(VAvifPeerTest, LossyPixelsMatchAvifdec) {
    // The rule of the RGB conversion alone: within 3 levels and at least 45 dB of avifdec -u bilinear -d 8;
    // premultiplied files as PremultipliedWithinTolerance says.
    const imagetest::Corpus &corpus = AvifCorpus();
    ASSERT_TRUE(corpus.error.empty()) << corpus.error;
    int checked = 0;
    for (const imagetest::CorpusEntry &e : corpus.entries) {
        if (e.rule != "lossy" && e.rule != "premultiplied")
            continue;
        const Bytes file = imagetest::ReadBytes(corpus.Path(e.file));
        VBuffer pixels;
        int width = 0, height = 0;
        // This goes through the one-call VAvifDecode, where the lossless test uses Parse and
        // DecodeRgba of VAvifFile.
        ASSERT_TRUE(VAvifDecode(file.data(), static_cast<int64_t>(file.size()), &pixels, &width, &height))
            << e.file << ": " << e.command;
        const Bytes reference = imagetest::ReadBytes(corpus.Path(e.reference));
        if (e.rule == "premultiplied") {
            EXPECT_TRUE(PremultipliedWithinTolerance(reference, pixels, width, height))
                << e.file << ": " << e.command;
            ++checked;
            continue;
        }
        // Both rules must hold, as they catch different errors. A picture that is off by 2 in
        // every colour sample stays within the maximum of 3, but reaches only about 42 to 43 dB
        // and fails the second rule.
        for (const char *rule : {"max=3 mean=3", "psnr=45"})
            EXPECT_TRUE(imagetest::CompareRgba(reference, pixels.Data(),
                                               static_cast<size_t>(pixels.GetSize()), width, height, rule))
                << e.file << ": " << e.command;
        ++checked;
    }
    // Guards against a corpus in which few or no entries carry the two rules handled here.
    EXPECT_GE(checked, 10);
}
