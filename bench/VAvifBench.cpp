// Decoding AVIF files to RGBA8 in memory, single-threaded and pinned to one core, against libavif decoding
// through its dav1d codec with one thread, in the same run. The files are made once per run by avifenc (run
// as a command, speed 9, 4:2:0, default quality) from photo-like pictures (ImageMagick plasma fractals with
// mild Gaussian noise):
// - kind 0: 4000 x 3000 (12 MP), 8-bit;
// - kind 1: 1920 x 1080, 10-bit;
// - kind 2: 2048 x 2048, 8-bit, as a 2 x 2 grid of 1024 x 1024 tiles;
// - kind 3: 2000 x 1500, 8-bit with premultiplied alpha, a clean aperture, a rotation and a mirror: the most
//   work the AVIF layer does on top of the AV1 decoder.
// Four benchmarks per file: ours whole (BM_AvifVelora, VAvifDecode); VAv1Decode alone over the file's AV1
// items (BM_AvifAv1<false>); VAv1Decode and VAv1FrameToRgba over them, what the reader hands to the AV1
// decoder (BM_AvifAv1<true>); libavif, decode and YUV to RGBA (BM_AvifLibavif; it leaves the transforms to
// its caller). The AVIF layer (boxes, item data, grid copy, alpha, premultiplication, crop, rotation, mirror)
// costs BM_AvifVelora minus BM_AvifAv1<true>. Each benchmark reports the median of 5 repetitions and a pixel
// rate.
#include <avif/avif.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/BenchProcess.h"
#include "bench/BenchTempDir.h"
#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Image/Av1/VAv1Decode.h"
#include "velora/VClasses/Image/Av1/VAv1FrameToRgba.h"
#include "velora/VClasses/Image/VAvifFile.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Kind {
    int width, height;
    bool alpha;
    const char *options; // avifenc options beyond the speed and the layout
};

const Kind kKinds[] = {
    {4000, 3000, false, ""},
    {1920, 1080, false, "-d 10"},
    {2048, 2048, false, "-g 2x2"},
    {2000, 1500, true, "-p --crop 20,10,1960,1480 --irot 1 --imir 0"},
};
constexpr int kKindCount = 4;

Bytes ReadBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes Encode(int index) {
    const Kind &kind = kKinds[index];
    const std::string folder = BenchRunFolder("vavifbench-");
    if (folder.empty())
        return {};
    const std::string source = folder + "/source" + std::to_string(index) + ".png";
    const std::string file = folder + "/file" + std::to_string(index) + ".avif";
    const std::string size = std::to_string(kind.width) + "x" + std::to_string(kind.height);
    std::string command =
        "/usr/bin/convert -size " + size + " -seed 1 plasma:fractal -attenuate 0.3 +noise Gaussian";
    if (kind.alpha)
        command += " \\( -size " + size + " gradient: \\) -alpha off -compose CopyOpacity -composite";
    command += " '" + source + "' && avifenc -s 9 -y 420 " + kind.options + " '" + source + "' '" + file +
               "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return {};
    return ReadBytes(file);
}

const Bytes &File(int index) {
    static Bytes files[kKindCount];
    if (files[index].empty())
        files[index] = Encode(index);
    return files[index];
}

// Av1Item is one AV1 item of a file with the configuration OBUs it decodes with.
struct Av1Item {
    Bytes data, config;
};

// Av1Items lists what VAvifDecode hands to the AV1 decoder: every item of type "av01".
std::vector<Av1Item> Av1Items(const Bytes &file) {
    std::vector<Av1Item> items;
    auto *meta = static_cast<VAvifMeta *>(VMalloc(sizeof(VAvifMeta)));
    if (meta != nullptr && VAvifParseMeta(file.data(), static_cast<int64_t>(file.size()), meta)) {
        for (int i = 0; i < meta->itemCount; ++i) {
            const VAvifItem &item = meta->items[i];
            VBuffer scratch;
            const uint8_t *data = nullptr;
            int32_t length = 0;
            if (std::string(item.type) != "av01" ||
                !VAvifItemData(file.data(), static_cast<int64_t>(file.size()), *meta, &item, &scratch, &data,
                               &length))
                continue;
            const VAvifProperty *config = VAvifItemProperty(*meta, &item, kVAvifPropertyAv1C);
            items.push_back(
                {Bytes(data, data + length), config != nullptr && config->data != nullptr
                                                 ? Bytes(config->data, config->data + config->dataLength)
                                                 : Bytes()});
        }
    }
    VFree(meta);
    return items;
}

void SetRate(benchmark::State &state, int index) {
    const Kind &kind = kKinds[index];
    state.counters["MP/s"] = benchmark::Counter(
        double(kind.width) * kind.height * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_AvifVelora(benchmark::State &state) {
    const int index = static_cast<int>(state.range(0));
    const Bytes &file = File(index);
    for (auto _ : state) {
        VBuffer pixels;
        int width = 0, height = 0;
        if (!VAvifDecode(file.data(), static_cast<int64_t>(file.size()), &pixels, &width, &height)) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(pixels.Data());
    }
    SetRate(state, index);
}

// RunAv1 decodes (and with |convert| converts) every AV1 item of the file; false when one fails.
bool RunAv1(const std::vector<Av1Item> &items, bool convert) {
    for (const Av1Item &item : items) {
        VAv1Frame frame;
        if (!VAv1Decode(item.data.data(), static_cast<int32_t>(item.data.size()), &frame,
                        item.config.empty() ? nullptr : item.config.data(),
                        static_cast<int32_t>(item.config.size())))
            return false;
        VBuffer pixels;
        if (convert && !VAv1FrameToRgba(frame, &pixels, -1, -1))
            return false;
        benchmark::DoNotOptimize(pixels.Data());
    }
    return true;
}

// BM_AvifAv1 runs the AV1 decoder alone (and with |kConvert| the RGBA conversion) over the file's AV1 items.
template <bool kConvert> void BM_AvifAv1(benchmark::State &state) {
    const int index = static_cast<int>(state.range(0));
    const std::vector<Av1Item> items = Av1Items(File(index));
    for (auto _ : state) {
        if (items.empty() || !RunAv1(items, kConvert)) {
            state.SkipWithError("decode failed");
            break;
        }
    }
    SetRate(state, index);
}

void BM_AvifLibavif(benchmark::State &state) {
    const int index = static_cast<int>(state.range(0));
    const Bytes &file = File(index);
    for (auto _ : state) {
        avifDecoder *decoder = avifDecoderCreate();
        decoder->codecChoice = AVIF_CODEC_CHOICE_DAV1D;
        decoder->maxThreads = 1;
        avifImage *image = avifImageCreateEmpty();
        avifRGBImage rgb;
        bool ok = avifDecoderReadMemory(decoder, image, file.data(), file.size()) == AVIF_RESULT_OK;
        if (ok) {
            avifRGBImageSetDefaults(&rgb, image);
            rgb.depth = 8;
            rgb.format = AVIF_RGB_FORMAT_RGBA;
            avifRGBImageAllocatePixels(&rgb);
            ok = avifImageYUVToRGB(image, &rgb) == AVIF_RESULT_OK;
            benchmark::DoNotOptimize(rgb.pixels);
            avifRGBImageFreePixels(&rgb);
        }
        avifImageDestroy(image);
        avifDecoderDestroy(decoder);
        if (!ok) {
            state.SkipWithError("decode failed");
            break;
        }
    }
    SetRate(state, index);
}

void Repeat(benchmark::internal::Benchmark *b) {
    b->ArgName("kind")->DenseRange(0, kKindCount - 1);
    b->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

} // namespace

BENCHMARK(BM_AvifVelora)->Apply(Repeat);
BENCHMARK_TEMPLATE(BM_AvifAv1, false)->Apply(Repeat);
BENCHMARK_TEMPLATE(BM_AvifAv1, true)->Apply(Repeat);
BENCHMARK(BM_AvifLibavif)->Apply(Repeat);

int main(int argc, char **argv) {
    BenchKeepHeapMapped();
    BenchPinToCurrentCore();
    std::printf(
        "kind=0: 4000x3000 8-bit; kind=1: 1920x1080 10-bit; kind=2: 2048x2048 8-bit as a 2x2 grid; kind=3: "
        "2000x1500 8-bit, premultiplied alpha, clap, irot 1, imir 0. All 4:2:0, made by avifenc -s 9.\n");
    for (int index = 0; index < kKindCount; ++index)
        std::printf("kind=%d: %zu bytes\n", index, File(index).size());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
