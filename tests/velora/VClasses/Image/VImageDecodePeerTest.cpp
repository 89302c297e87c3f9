// The image decode entry over the corpora of every format reader. Detection: each file's format agrees with
// libmagic's answer (`file -b --mime-type`) through a table of MIME types; files libmagic does not recognise
// are named by the test that meets them. Decoding: each file through VDecodeImage equals its format reader's
// own result followed by the format's colour hook (the ICC containers also against lcms2's conversion of
// their picture), and GIF files whose first frame lies inside a larger screen come back as that screen.
#include "velora/VClasses/Image/VImageDecode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ImageCorpus.h"
#include "velora/VClasses/Image/VBmpFile.h"
#include "velora/VClasses/Image/VCameraRaw.h"
#include "velora/VClasses/Image/VColorHooks.h"
#include "velora/VClasses/Image/VGifFile.h"
#include "velora/VClasses/Image/VIccProfile.h"
#include "velora/VClasses/Image/VJpegFile.h"
#include "velora/VClasses/Image/VPngFile.h"
#include "velora/VClasses/Image/VPsd.h"
#include "velora/VClasses/Image/VQoiFile.h"
#include "velora/VClasses/Image/VRiff.h"
#include "velora/VClasses/Image/VTgaFile.h"
#include "velora/VClasses/Image/VTiffFile.h"
#include "velora/VClasses/Image/VWebpFile.h"

using namespace imagetest;

namespace {

// libmagic's MIME types and the format each names. TGA has no signature: the entry recognises it only by
// its hint, so its files must detect as unknown.
const std::map<std::string, VImageFormat> kMimeFormats = {
    {"image/bmp", kVImageFormatBmp},
    {"image/x-ms-bmp", kVImageFormatBmp},
    {"image/jpeg", kVImageFormatJpeg},
    {"image/png", kVImageFormatPng},
    {"image/gif", kVImageFormatGif},
    {"image/x-qoi", kVImageFormatQoi},
    {"image/x-tga", kVImageFormatUnknown},
    {"image/tiff", kVImageFormatTiff},
    {"image/webp", kVImageFormatWebp},
    {"image/vnd.microsoft.icon", kVImageFormatIco},
    {"image/x-win-bitmap", kVImageFormatIco},
    {"image/vnd.adobe.photoshop", kVImageFormatPsd},
    {"image/svg+xml", kVImageFormatSvg},
};

// The extensions of image files in the corpora; everything else there is a reference or a listing.
const std::set<std::string> kImageExtensions = {".png", ".jpg", ".gif", ".bmp", ".qoi", ".tga",
                                                ".tif", ".webp", ".ico", ".cur", ".psd", ".psb"};

// FileOf drops the "#entry" suffix by which the icon manifest names one entry of a file.
std::string FileOf(const CorpusEntry &e) {
    return e.file.substr(0, e.file.find('#'));
}

std::string Extension(const std::string &name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

// LibmagicTypes asks `file` once for the MIME type of every named file, in order.
std::vector<std::string> LibmagicTypes(const Corpus &corpus, const std::vector<std::string> &files) {
    std::string command = "file -b --mime-type --";
    for (const std::string &file : files)
        command.append(" '").append(corpus.Path(file)).append("'");
    std::vector<std::string> types;
    std::istringstream lines(peer::RunCommand(command, ""));
    std::string line;
    while (std::getline(lines, line))
        types.push_back(line);
    return types;
}

struct Picture {
    bool ok = false;
    int width = 0;
    int height = 0;
    Bytes rgba;
};

Picture EntryPicture(const Bytes &file, const std::string &hint) {
    Picture out;
    VBuffer pixels;
    out.ok = VDecodeImage(file.data(), file.size(), VStringA(hint.c_str()), &out.width, &out.height, &pixels);
    if (out.ok)
        out.rgba.assign(pixels.Data(), pixels.Data() + pixels.GetSize());
    return out;
}

Picture Held(const VBuffer &pixels, int64_t width, int64_t height) {
    Picture out;
    out.ok = !pixels.IsNull() && pixels.GetSize() == width * height * 4;
    out.width = int(width);
    out.height = int(height);
    if (out.ok)
        out.rgba.assign(pixels.Data(), pixels.Data() + pixels.GetSize());
    return out;
}

// Own decodes |file| with its format's reader alone and then runs the format's colour hook: what the entry
// must give. GIF and icon files are left to their own checks (the entry composes or chooses there).
Picture Own(const std::string &extension, const Bytes &file) {
    const int n = int(file.size());
    Picture out;
    if (extension == ".png") {
        VPngFile png;
        if (png.Parse(file.data(), n))
            out = Held(png.DecodeRgba(), png.Width(), png.Height());
        if (out.ok)
            VApplyPngColorProfile(png, out.rgba.data(), out.width, out.height);
    } else if (extension == ".jpg") {
        VJpegFile jpeg;
        VBuffer pixels;
        if (jpeg.Parse(file.data(), n) && jpeg.DecodeRgba(pixels))
            out = Held(pixels, jpeg.Width(), jpeg.Height());
        if (out.ok)
            VApplyJpegColorProfile(file.data(), n, out.rgba.data(), out.width, out.height);
    } else if (extension == ".bmp") {
        VBmpFile bmp;
        if (bmp.Parse(file.data(), n))
            out = Held(bmp.DecodeRgba(), bmp.Width(), bmp.Height() < 0 ? -int64_t(bmp.Height()) : bmp.Height());
    } else if (extension == ".qoi") {
        VQoiHeader header{};
        const VBuffer pixels = VQoiDecode(file.data(), n, &header);
        out = Held(pixels, header.width, header.height);
    } else if (extension == ".tga") {
        VTgaFile tga;
        if (tga.Parse(file.data(), n))
            out = Held(tga.DecodeRgba(), tga.Header().width, tga.Header().height);
    } else if (extension == ".tif") { // TIFF and camera raw
        VTiffFile tiff;
        if (tiff.Parse(file.data(), n))
            out = Held(tiff.DecodeRgba(), tiff.Width(), tiff.Height());
        if (!out.ok) {
            int width = 0, height = 0;
            VBuffer pixels;
            if (VDecodeCameraRaw(file.data(), n, &width, &height, &pixels))
                out = Held(pixels, width, height);
        }
        if (out.ok)
            VApplyTiffColorProfile(file.data(), n, out.rgba.data(), out.width, out.height);
    } else if (extension == ".webp") {
        VWebpFile webp;
        VBuffer pixels;
        int width = 0, height = 0;
        if (webp.Parse(file.data(), n) && webp.DecodeRgba(&pixels, &width, &height))
            out = Held(pixels, width, height);
        VRiffChunk icc;
        if (out.ok && VRiffFindChunk(file.data(), n, "ICCP", &icc) && icc.size >= 128)
            VIccApplyProfile(file.data() + icc.dataOffset, int(icc.size), out.rgba.data(), width * height);
    } else if (extension == ".psd" || extension == ".psb") {
        VBuffer pixels;
        int width = 0, height = 0;
        if (VDecodePsd(file.data(), n, &width, &height, &pixels))
            out = Held(pixels, width, height);
        if (out.ok)
            VApplyPsdColorProfile(file.data(), n, out.rgba.data(), width, height);
    }
    return out;
}

// GifScreen is the first frame of a GIF on its logical screen, from the frame's reference pixels: what the
// entry must give (a smaller frame's fully transparent pixels leave the screen transparent black).
Picture GifScreen(const Bytes &file, const Bytes &frame) {
    Picture out;
    VGifFile gif;
    int left = 0, top = 0, width = 0, height = 0;
    if (!gif.Parse(file.data(), int(file.size())) || !gif.FrameRect(0, &left, &top, &width, &height))
        return out;
    // A frame covering the whole screen is the picture as it is, transparent pixels included.
    if (left == 0 && top == 0 && width == gif.ScreenWidth() && height == gif.ScreenHeight())
        return {true, width, height, frame};
    out = {true, gif.ScreenWidth(), gif.ScreenHeight(), Bytes(size_t(gif.ScreenWidth()) * gif.ScreenHeight() * 4)};
    for (int y = 0; y < height && top + y < out.height; ++y) {
        for (int x = 0; x < width && left + x < out.width; ++x) {
            const uint8_t *pixel = &frame[(size_t(y) * width + x) * 4];
            if (pixel[3] != 0)
                std::copy(pixel, pixel + 4, &out.rgba[(size_t(top + y) * out.width + left + x) * 4]);
        }
    }
    return out;
}

struct Tally {
    int detected = 0;
    int decoded = 0;
    std::set<std::string> unknownToLibmagic; // extensions
};

// CheckCorpus runs detection and decoding over every image file of |corpus|.
void CheckCorpus(const Corpus &corpus, Tally *tally) {
    ASSERT_TRUE(corpus.error.empty()) << corpus.error;
    std::vector<std::string> files;
    for (const CorpusEntry &e : corpus.entries) {
        const std::string file = FileOf(e);
        if (kImageExtensions.count(Extension(file)) != 0 && (files.empty() || files.back() != file))
            files.push_back(file);
    }
    const std::vector<std::string> types = LibmagicTypes(corpus, files);
    ASSERT_EQ(types.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string extension = Extension(files[i]);
        const Bytes file = ReadBytes(corpus.Path(files[i]));
        const VImageFormat detected = VDetectImageFormat(file.data(), int32_t(file.size()));
        const auto mapped = kMimeFormats.find(types[i]);
        if (mapped == kMimeFormats.end()) {
            tally->unknownToLibmagic.insert(extension);
        } else {
            EXPECT_EQ(detected, mapped->second) << files[i] << ": libmagic says " << types[i];
            ++tally->detected;
        }
        const Picture entry = EntryPicture(file, extension);
        if (extension == ".gif" || extension == ".ico" || extension == ".cur")
            continue;
        const Picture own = Own(extension, file);
        EXPECT_EQ(entry.ok, own.ok) << files[i];
        if (!entry.ok || !own.ok)
            continue;
        EXPECT_EQ(entry.width, own.width) << files[i];
        EXPECT_EQ(entry.height, own.height) << files[i];
        EXPECT_TRUE(entry.rgba == own.rgba) << files[i];
        ++tally->decoded;
    }
}

const Corpus &CorpusOf(const std::string &generator, const std::string &arguments = "") {
    static std::map<std::string, Corpus> made;
    const std::string key = generator + " " + arguments;
    auto found = made.find(key);
    if (found == made.end()) {
        const std::string script = std::string(VELORA_SOURCE_DIR) + "/tests/velora/VClasses/Image/" + generator;
        found = made.emplace(key, LoadCorpus(script, arguments)).first;
    }
    return found->second;
}

} // namespace

TEST(VImageDecodePeer, PngCorpus) {
    Tally tally;
    CheckCorpus(CorpusOf("gen_png_corpus.py"), &tally);
    EXPECT_GE(tally.detected, 200);
    EXPECT_GE(tally.decoded, 200);
    EXPECT_TRUE(tally.unknownToLibmagic.empty());
}

// QOI, TGA and GIF; GIF files come back as their first frame on the logical screen, checked against
// Pillow's frame.
TEST(VImageDecodePeer, RasterCorpus) {
    const Corpus &corpus = CorpusOf("gen_raster_corpus.py");
    Tally tally;
    CheckCorpus(corpus, &tally);
    EXPECT_GE(tally.detected, 35);
    EXPECT_GE(tally.decoded, 20);
    EXPECT_TRUE(tally.unknownToLibmagic.empty());
    int gifs = 0;
    for (const CorpusEntry &e : corpus.entries) {
        if (Extension(e.file) != ".gif")
            continue;
        const Bytes file = ReadBytes(corpus.Path(e.file));
        const Picture expected = GifScreen(file, ReadBytes(corpus.Path(e.reference)));
        const Picture entry = EntryPicture(file, "");
        ASSERT_TRUE(entry.ok) << e.file;
        EXPECT_EQ(entry.width, expected.width) << e.file;
        EXPECT_TRUE(entry.rgba == expected.rgba) << e.file;
        ++gifs;
    }
    EXPECT_GE(gifs, 10);
}

// BMP, icons and cursors, PSD and PSB. An icon comes back as its largest entry (icotool's or ImageMagick's
// pixels of it; on equal sizes the first).
TEST(VImageDecodePeer, BitmapCorpora) {
    Tally tally;
    for (const char *kind : {"bmp", "ico", "psd"})
        CheckCorpus(CorpusOf("gen_bitmap_corpus.py", kind), &tally);
    EXPECT_GE(tally.detected, 45);
    EXPECT_GE(tally.decoded, 30);
    EXPECT_TRUE(tally.unknownToLibmagic.empty());
    const Corpus &icons = CorpusOf("gen_bitmap_corpus.py", "ico");
    std::map<std::string, const CorpusEntry *> largest;
    for (const CorpusEntry &e : icons.entries) {
        const CorpusEntry *&best = largest[FileOf(e)];
        if (e.rule == "exact" && (best == nullptr || e.width * e.height > best->width * best->height))
            best = &e;
    }
    int checked = 0;
    for (const auto &[name, e] : largest) {
        if (e == nullptr)
            continue;
        const Picture entry = EntryPicture(ReadBytes(icons.Path(name)), "");
        ASSERT_TRUE(entry.ok) << name;
        EXPECT_EQ(entry.width, e->width) << name;
        EXPECT_TRUE(CompareRgba(ReadBytes(icons.Path(e->reference)), entry.rgba.data(), entry.rgba.size(),
                                e->width, e->height, e->rule))
            << name;
        ++checked;
    }
    EXPECT_GE(checked, 6);
}

TEST(VImageDecodePeer, JpegCorpus) {
    Tally tally;
    CheckCorpus(CorpusOf("gen_jpeg_corpus.py"), &tally);
    EXPECT_GE(tally.decoded, 20);
    EXPECT_TRUE(tally.unknownToLibmagic.empty());
}

TEST(VImageDecodePeer, TiffAndCameraRawCorpora) {
    Tally tally;
    CheckCorpus(CorpusOf("gen_tiff_corpus.py"), &tally);
    CheckCorpus(CorpusOf("gen_raw_corpus.py"), &tally);
    EXPECT_GE(tally.decoded, 40);
    EXPECT_TRUE(tally.unknownToLibmagic.empty());
}

TEST(VImageDecodePeer, WebpCorpus) {
    Tally tally;
    CheckCorpus(CorpusOf("gen_webp_corpus.py"), &tally);
    EXPECT_GE(tally.decoded, 20);
    EXPECT_TRUE(tally.unknownToLibmagic.empty());
}

// Lossless containers of the colour corpus carry its fixed picture: through the entry they must give lcms2's
// conversion of that picture (or the picture itself where the description means sRGB).
TEST(VImageDecodePeer, ColourContainersMatchLcms) {
    const Corpus &corpus = CorpusOf("gen_icc_corpus.py");
    Tally tally;
    CheckCorpus(corpus, &tally);
    const Bytes picture = ReadBytes(corpus.Path("picture.rgba"));
    // The PSD and TIFF containers hold the picture's colours without its alpha; the conversion is judged on
    // the colours, so the references take the decoded alpha.
    auto withAlphaOf = [](Bytes reference, const Bytes &decoded) {
        for (size_t i = 3; i < reference.size() && i < decoded.size(); i += 4)
            reference[i] = decoded[i];
        return reference;
    };
    int lcms = 0;
    for (const CorpusEntry &e : corpus.entries) {
        const std::string extension = Extension(e.file);
        if (extension != ".png" && extension != ".psd" && extension != ".tif")
            continue;
        const Picture entry = EntryPicture(ReadBytes(corpus.Path(e.file)), "");
        ASSERT_TRUE(entry.ok) << e.file;
        if (e.rule == "unchanged") {
            EXPECT_TRUE(entry.rgba == withAlphaOf(picture, entry.rgba)) << e.file;
            continue;
        }
        const Bytes reference = withAlphaOf(ReadBytes(corpus.Path(e.reference)), entry.rgba);
        if (e.rule == "lcms") {
            EXPECT_TRUE(MatchesLcms(reference, entry.rgba)) << e.file;
            ++lcms;
        } else {
            EXPECT_TRUE(CompareRgba(reference, entry.rgba.data(), entry.rgba.size(), e.width, e.height,
                                    "max=1 mean=0.1"))
                << e.file;
        }
    }
    EXPECT_GE(lcms, 5);
}
