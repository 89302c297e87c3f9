// Decoding 3840 x 2160 RGB8 TIFF files to RGBA8 in memory with VTiffFile against libtiff in the same run,
// single-threaded and pinned to one core: LZW with the horizontal predictor (strips of 16 rows), Deflate
// (strips of 16 rows) and Deflate in 256 x 256 tiles. The files are written once per run by libtiff from a
// photo-like picture; libtiff reads them from memory with TIFFReadEncodedStrip or TIFFReadEncodedTile and a
// plain loop to RGBA. Each benchmark reports the median of 5 repetitions; the peak resident size is printed at
// the end.
//
// Colour: VIccApplyProfile over a 4000 x 3000 RGBA8 picture from a wide-gamut matrix/TRC profile (built here:
// Display P3 colorants, a 2.2 gamma curve) against lcms2 converting the same bytes to its built-in sRGB
// (TYPE_RGBA_8, relative colorimetric, alpha copied). "whole" times profile reading, transform creation and
// the conversion, as one VIccApplyProfile call does; "transform" times lcms2's cmsDoTransform alone.
#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/BenchProcess.h"
#include "velora/VClasses/Image/VIccProfile.h"
#include "velora/VClasses/Image/VTiffFile.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The picture divides into 135 strips (2160 / 16) or 15 x 9 = 135 tiles, whose bottom row holds
// only 112 picture rows. The height must stay a multiple of kRowsPerStrip, because Encode hands
// libtiff a full strip each time.
constexpr int kWidth = 3840, kHeight = 2160, kRowsPerStrip = 16, kTile = 256;

// The values are also the benchmark argument, the index into File's cache and the numbers in the
// legend main prints, so a change of order has to reach all of them.
enum Layout { kLzwPredictor, kDeflate, kDeflateTiles };

// A memory file for libtiff's client interface.
struct MemoryFile {
    // Owned by the caller of OpenMemory, and has to outlive the TIFF handle, which keeps only a
    // pointer to it.
    Bytes data;
    toff_t position = 0;
};

// Clamps to the bytes that are left: with 100 bytes and position 90, a request for 20 returns 10.
// At or past the end it returns 0.
tsize_t MemoryRead(thandle_t handle, tdata_t buffer, tsize_t size) {
    auto *file = static_cast<MemoryFile *>(handle);
    const toff_t left = file->position < file->data.size() ? file->data.size() - file->position : 0;
    const toff_t n = static_cast<toff_t>(size) < left ? static_cast<toff_t>(size) : left;
    std::memcpy(buffer, file->data.data() + file->position, n);
    file->position += n;
    return static_cast<tsize_t>(n);
}

// Overwrites in place and grows the data only when the write passes the end, so libtiff can seek
// back and patch offsets without losing what follows. A gap left by a seek past the end is filled
// with zeros by resize.
tsize_t MemoryWrite(thandle_t handle, tdata_t buffer, tsize_t size) {
    auto *file = static_cast<MemoryFile *>(handle);
    if (file->position + size > file->data.size())
        file->data.resize(file->position + size);
    std::memcpy(file->data.data() + file->position, buffer, static_cast<size_t>(size));
    file->position += size;
    return size;
}

toff_t MemorySeek(thandle_t handle, toff_t offset, int whence) {
    auto *file = static_cast<MemoryFile *>(handle);
    if (whence == SEEK_CUR)
        offset += file->position;
    else if (whence == SEEK_END)
        offset += file->data.size();
    file->position = offset;
    return offset;
}

// Nothing to release: Encode still takes the data out of the MemoryFile after TIFFClose.
int MemoryClose(thandle_t) {
    return 0;
}

toff_t MemorySize(thandle_t handle) {
    return static_cast<MemoryFile *>(handle)->data.size();
}

// Zero tells libtiff that the file cannot be mapped, so it goes through MemoryRead instead.
int MemoryMap(thandle_t, tdata_t *, toff_t *) {
    return 0;
}

void MemoryUnmap(thandle_t, tdata_t, toff_t) {}

TIFF *OpenMemory(MemoryFile *file, const char *mode) {
    return TIFFClientOpen("memory", mode, file, MemoryRead, MemoryWrite, MemorySeek, MemoryClose, MemorySize,
                          MemoryMap, MemoryUnmap);
}

// A xorshift step that advances the caller's state, so equal seeds give equal pictures. The state
// must not be zero, which would stay zero forever.
uint32_t Next(uint64_t &state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state >> 11);
}

// Draws a gradient per channel with noise of 0 to 7 and compresses it in the given layout. At x
// 1600, y 120 red is 100 + 30 plus noise, so 130 to 137; blue is 300 + 10 plus noise and wraps to
// 54 to 61. The fixed seed gives every layout the same pixels.
Bytes Encode(Layout layout) {
    Bytes rgb(static_cast<size_t>(kWidth) * kHeight * 3);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c)
                rgb[(static_cast<size_t>(y) * kWidth + x) * 3 + c] =
                    static_cast<uint8_t>((x * (c + 1) / 16 + y * (3 - c) / 12 + (Next(state) & 7)) & 0xFF);
    MemoryFile file;
    TIFF *tif = OpenMemory(&file, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Must come before the predictor, a tag libtiff knows only once a codec that supports it has
    // been chosen.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, layout == kLzwPredictor ? COMPRESSION_LZW : COMPRESSION_ADOBE_DEFLATE);
    if (layout == kLzwPredictor)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (layout == kDeflateTiles) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
        Bytes tile(static_cast<size_t>(kTile) * kTile * 3);
        for (int ty = 0; ty < kHeight; ty += kTile) {
            for (int tx = 0; tx < kWidth; tx += kTile) {
                // The buffer is reused and libtiff always takes a full tile, so without this the
                // bottom tiles would carry rows of the previous tile below their 112 real ones.
                std::fill(tile.begin(), tile.end(), 0);
                for (int r = 0; r < kTile && ty + r < kHeight; ++r) {
                    const int columns = kWidth - tx < kTile ? kWidth - tx : kTile;
                    std::memcpy(&tile[static_cast<size_t>(r) * kTile * 3],
                                &rgb[(static_cast<size_t>(ty + r) * kWidth + tx) * 3], static_cast<size_t>(columns) * 3);
                }
                // TIFFComputeTile takes pixel coordinates: x 256, y 256 is tile 15 + 1 = 16.
                TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, tx, ty, 0, 0), tile.data(), static_cast<tmsize_t>(tile.size()));
            }
        }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRowsPerStrip);
        for (int strip = 0; strip * kRowsPerStrip < kHeight; ++strip)
            TIFFWriteEncodedStrip(tif, strip, &rgb[static_cast<size_t>(strip) * kRowsPerStrip * kWidth * 3],
                                  static_cast<tmsize_t>(kRowsPerStrip) * kWidth * 3);
    }
    // Closing writes out the directory, so the data is a complete file only after this line.
    TIFFClose(tif);
    return file.data;
}

// Encodes a layout on first use and keeps it for the run. The benchmarks call it before their
// timed loops, which keeps libtiff's encoding out of the figures.
const Bytes &File(int layout) {
    static Bytes files[3];
    if (files[layout].empty())
        files[layout] = Encode(static_cast<Layout>(layout));
    return files[layout];
}

// DecodeLibtiff reads every strip or tile of |bytes| and converts the RGB samples to RGBA in |rgba|.
bool DecodeLibtiff(const Bytes &bytes, Bytes &rgba) {
    // MemoryFile owns its bytes, so this copies the compressed file on every call.
    MemoryFile file{bytes, 0};
    TIFF *tif = OpenMemory(&file, "r");
    if (tif == nullptr)
        return false;
    rgba.resize(static_cast<size_t>(kWidth) * kHeight * 4);
    if (TIFFIsTiled(tif)) {
        Bytes tile(static_cast<size_t>(TIFFTileSize(tif)));
        for (int ty = 0; ty < kHeight; ty += kTile) {
            for (int tx = 0; tx < kWidth; tx += kTile) {
                // A size of -1 asks for the whole decoded tile.
                if (TIFFReadEncodedTile(tif, TIFFComputeTile(tif, tx, ty, 0, 0), tile.data(), -1) < 0) {
                    TIFFClose(tif);
                    return false;
                }
                // Tiles come back at full size with their padding; the bounds on rows and columns
                // keep the padding out of the picture.
                for (int r = 0; r < kTile && ty + r < kHeight; ++r) {
                    uint8_t *out = &rgba[(static_cast<size_t>(ty + r) * kWidth + tx) * 4];
                    const uint8_t *in = &tile[static_cast<size_t>(r) * kTile * 3];
                    for (int c = 0; c < kTile && tx + c < kWidth; ++c)
                        out[4 * c] = in[3 * c], out[4 * c + 1] = in[3 * c + 1], out[4 * c + 2] = in[3 * c + 2],
                        out[4 * c + 3] = 255;
                }
            }
        }
    } else {
        Bytes strip(static_cast<size_t>(TIFFStripSize(tif)));
        for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
            const tmsize_t got = TIFFReadEncodedStrip(tif, s, strip.data(), -1);
            if (got < 0) {
                TIFFClose(tif);
                return false;
            }
            // The pixel count follows from the bytes actually decoded: a full strip gives 184,320
            // / 3 = 61,440 pixels. The output offset counts four bytes per pixel, so strip 1
            // starts at 245,760.
            const size_t pixels = static_cast<size_t>(got) / 3;
            uint8_t *out = &rgba[static_cast<size_t>(s) * kRowsPerStrip * kWidth * 4];
            for (size_t i = 0; i < pixels; ++i)
                out[4 * i] = strip[3 * i], out[4 * i + 1] = strip[3 * i + 1], out[4 * i + 2] = strip[3 * i + 2],
                out[4 * i + 3] = 255;
        }
    }
    TIFFClose(tif);
    return true;
}

void BM_Velora(benchmark::State &state) {
    const Bytes &file = File(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        VTiffFile tiff;
        if (!tiff.Parse(file.data(), static_cast<int>(file.size())))
            state.SkipWithError("parse failed");
        VBuffer pixels = tiff.DecodeRgba();
        if (pixels.GetSize() != kWidth * kHeight * 4)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(pixels.Data());
    }
}

void BM_Libtiff(benchmark::State &state) {
    const Bytes &file = File(static_cast<int>(state.range(0)));
    Bytes rgba;
    for (auto _ : state) {
        // Drops the previous picture's storage, so each iteration allocates its output anew.
        rgba = Bytes();
        if (!DecodeLibtiff(file, rgba))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(rgba.data());
    }
}

constexpr int kColorPixels = 4000 * 3000;

// ICC files store numbers with the highest byte first, so 0x01020304 becomes 01 02 03 04 on any
// host.
void PutBe(Bytes &out, uint32_t v) {
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Appends a 20-byte XYZ element: an 8-byte type header and three signed 16.16 numbers. The cast
// truncates towards zero, so half a unit is added away from zero first: 0.9642 becomes 63190 and
// -0.0011 becomes -72.
void PutXyz(Bytes &out, double x, double y, double z) {
    const char type[8] = {'X', 'Y', 'Z', ' ', 0, 0, 0, 0};
    out.insert(out.end(), type, type + 8);
    for (double v : {x, y, z})
        PutBe(out, static_cast<uint32_t>(static_cast<int32_t>(v * 65536 + (v < 0 ? -0.5 : 0.5))));
}

// WideProfile builds a v2 display profile: white point, P3 colorants adapted to D50, one 2.2 curve for all.
Bytes WideProfile() {
    const char *signatures[7] = {"wtpt", "rXYZ", "gXYZ", "bXYZ", "rTRC", "gTRC", "bTRC"};
    Bytes data;
    uint32_t offsets[7], sizes[7];
    const double xyz[4][3] = {{0.9642, 1.0, 0.8249}, {0.5151, 0.2412, -0.0011}, {0.2920, 0.6922, 0.0419},
                              {0.1571, 0.0666, 0.7841}};
    // Tag offsets count from the start of the profile: 128 bytes of header, 4 for the tag count
    // and 7 entries of 12 make 216. The XYZ elements follow at 216, 236, 256 and 276, and the
    // curve at 296.
    const uint32_t start = 128 + 4 + 12 * 7;
    for (int i = 0; i < 4; ++i) {
        offsets[i] = start + static_cast<uint32_t>(data.size());
        PutXyz(data, xyz[i][0], xyz[i][1], xyz[i][2]);
        sizes[i] = 20;
    }
    const uint32_t curve = start + static_cast<uint32_t>(data.size());
    // A curve with a single entry is a plain gamma in 8.8 fixed point: 0x0233 is 563 / 256, about
    // 2.2.
    const uint8_t curv[14] = {'c', 'u', 'r', 'v', 0, 0, 0, 0, 0, 0, 0, 1, 0x02, 0x33};
    data.insert(data.end(), curv, curv + 14);
    // Pads the 14-byte curve to a multiple of four; the tag size below stays 14.
    data.resize(data.size() + 2, 0);
    // All three channels point at the same curve data.
    for (int i = 4; i < 7; ++i)
        offsets[i] = curve, sizes[i] = 14;
    Bytes out;
    // The header begins with the total size, 216 + 96 = 312, so the tag data has to be complete
    // before this.
    PutBe(out, start + static_cast<uint32_t>(data.size()));
    out.resize(128, 0);
    std::memcpy(&out[4], "lcms", 4);
    out[8] = 2, out[9] = 0x10;
    std::memcpy(&out[12], "mntrRGB XYZ ", 12);
    std::memcpy(&out[36], "acsp", 4);
    const uint8_t d50[12] = {0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D};
    std::memcpy(&out[68], d50, 12);
    // The count and the entries written next must fill exactly the space reserved in start, or
    // every offset is wrong.
    PutBe(out, 7);
    for (int i = 0; i < 7; ++i) {
        out.insert(out.end(), signatures[i], signatures[i] + 4);
        PutBe(out, offsets[i]);
        PutBe(out, sizes[i]);
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Each byte sums a column gradient, a row gradient and noise of 0 to 15; a row is 16,000 bytes.
// Column 1600 of row 1200 gives 100 + 100 plus noise, 200 to 215. Alpha varies in the same way as
// the colours.
const Bytes &ColorPicture() {
    static Bytes picture;
    if (picture.empty()) {
        picture.resize(static_cast<size_t>(kColorPixels) * 4);
        uint64_t state = 0x2545F4914F6CDD1Dull;
        for (size_t i = 0; i < picture.size(); ++i)
            picture[i] = static_cast<uint8_t>(((i / 4) % 4000 / 16 + (i / 16000) / 12 + (Next(state) & 15)) & 0xFF);
    }
    return picture;
}

// TimeConversion times |convert| over a fresh copy of the colour picture per iteration (the copy untimed).
template <typename Convert>
void TimeConversion(benchmark::State &state, Convert convert) {
    // Kept across iterations so that later copies reuse its storage. The conversions work in
    // place, so without a fresh copy the second iteration would convert already converted pixels.
    Bytes pixels;
    for (auto _ : state) {
        state.PauseTiming();
        pixels = ColorPicture();
        state.ResumeTiming();
        if (!convert(pixels.data()))
            state.SkipWithError("not converted");
        benchmark::DoNotOptimize(pixels.data());
    }
}

// Both profiles can be closed at once, because an lcms2 transform does not need them after its
// creation. The caller owns the result and must delete it; it is null when creation failed.
cmsHTRANSFORM LcmsTransform(const Bytes &profile) {
    cmsHPROFILE source = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform = cmsCreateTransform(source, TYPE_RGBA_8, srgb, TYPE_RGBA_8, INTENT_RELATIVE_COLORIMETRIC,
                                                 cmsFLAGS_COPY_ALPHA);
    cmsCloseProfile(source);
    cmsCloseProfile(srgb);
    return transform;
}

void BM_VeloraIcc(benchmark::State &state) {
    const Bytes profile = WideProfile();
    TimeConversion(state, [&](uint8_t *pixels) {
        return VIccApplyProfile(profile.data(), static_cast<int>(profile.size()), pixels, kColorPixels);
    });
}

void BM_LcmsWhole(benchmark::State &state) {
    const Bytes profile = WideProfile();
    TimeConversion(state, [&](uint8_t *pixels) {
        cmsHTRANSFORM transform = LcmsTransform(profile);
        if (transform == nullptr)
            return false;
        // Source and destination may be the same buffer, since both formats take four bytes per
        // pixel.
        cmsDoTransform(transform, pixels, pixels, kColorPixels);
        cmsDeleteTransform(transform);
        return true;
    });
}

void BM_LcmsTransform(benchmark::State &state) {
    // Created once outside the timed loop, so only cmsDoTransform is measured; a null transform is
    // reported through the lambda's result.
    cmsHTRANSFORM transform = LcmsTransform(WideProfile());
    TimeConversion(state, [&](uint8_t *pixels) {
        if (transform == nullptr)
            return false;
        cmsDoTransform(transform, pixels, pixels, kColorPixels);
        return true;
    });
    if (transform != nullptr)
        cmsDeleteTransform(transform);
}

void ColorCases(benchmark::internal::Benchmark *b) {
    b->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

void Cases(benchmark::internal::Benchmark *b) {
    // These values reach the benchmarks as state.range(0), and from there File.
    b->ArgName("layout")->Arg(kLzwPredictor)->Arg(kDeflate)->Arg(kDeflateTiles);
    b->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

} // namespace

BENCHMARK(BM_Velora)->Apply(Cases);
BENCHMARK(BM_Libtiff)->Apply(Cases);
BENCHMARK(BM_VeloraIcc)->Apply(ColorCases);
BENCHMARK(BM_LcmsWhole)->Apply(ColorCases);
BENCHMARK(BM_LcmsTransform)->Apply(ColorCases);

int main(int argc, char **argv) {
    BenchKeepHeapMapped();
    BenchPinToCurrentCore();
    // Silences libtiff's warnings, which would otherwise be printed among the results.
    TIFFSetWarningHandler(nullptr);
    std::printf("layouts: 0 = LZW with predictor, strips of 16 rows; 1 = Deflate, strips of 16 rows; 2 = Deflate, "
                "256x256 tiles; all 3840x2160 RGB8\n");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in KiB. The peak covers the whole process, with encoding and all the
    // engines that ran; to compare two engines, run them separately with a benchmark filter.
    std::printf("peak resident size: %ld MiB\n", usage.ru_maxrss / 1024);
    return 0;
}
