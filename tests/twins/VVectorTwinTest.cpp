// Every vector path against its portable twin, from one table: each row names the portable function, the
// vector function and the maker of its inputs, and every row runs on the same lengths (empty, around one and
// four sixteen-byte blocks, and past 4 KiB at an odd length) at aligned and unaligned starts; the two results
// must agree byte for byte. Where a path chooses its vector code inside a larger function, its portable twin
// is that function with the processor-feature word masked to nothing.
#include "Apps/Folvia/core/FVBigFileReaderInternal.h"
#include "Apps/Folvia/core/FVEncodingInternal.h"
#include "Apps/Folvia/core/FVTextStats.h"
#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VCpuFeatures.h"
#include "velora/VClasses/Base/VFindBytes.h"
#include "velora/VClasses/Base/VJson.h"
#include "velora/VClasses/Base/VJsonInternal.h"
#include "velora/VClasses/Base/VStringA.h"
#include "velora/VClasses/Crypto/Symmetric/VAesGcm.h"
#include "velora/VClasses/Crypto/Symmetric/VChaCha20Poly1305.h"
#include "velora/VClasses/Crypto/Symmetric/VChecksumInternal.h"
#include "velora/VClasses/Crypto/Symmetric/VSha1.h"
#include "velora/VClasses/Crypto/Symmetric/VSha256.h"
#include "velora/VClasses/Crypto/Symmetric/VSha512.h"
#include "velora/VClasses/Image/Av1/VAv1CdefKernel.h"
#include "velora/VClasses/Image/Av1/VAv1Constants.h"
#include "velora/VClasses/Image/Av1/VAv1LoopRestorationInternal.h"
#include "velora/VClasses/Image/Av1/VAv1Predict.h"
#include "velora/VClasses/Image/Av1/VAv1SuperResInternal.h"
#include "velora/VClasses/Image/Av1/VAv1SymbolDecoder.h"
#include "velora/VClasses/Image/Av1/VAv1SymbolDecoderInternal.h"
#include "velora/VClasses/Image/Av1/VAv1Tables.h"
#include "velora/VClasses/Image/Av1/VAv1Transform.h"
#include "velora/VClasses/Image/VJpegInternal.h"
#include "velora/VClasses/Image/VPngInternal.h"
#include "velora/VClasses/Image/VTiffFile.h"
#include "velora/VClasses/Image/VVp8Internal.h"
#include "velora/VClasses/Image/VVp8lInternal.h"

#include <gtest/gtest.h>

#include "velora/VClasses/Image/TiffBuilder.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using TwinBytes = std::vector<uint8_t>;

// The lengths every row runs on: empty, one byte, either side of one and four sixteen-byte blocks, either
// side of the three-stream CRC threshold, and past 4 KiB and one Adler-32 run at odd lengths.
constexpr size_t kTwinLengths[] = {0, 1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 255, 256, 257, 4099, 11111};
// The starts of the input past a 64-byte aligned block.
constexpr size_t kTwinStarts[] = {0, 1, 3, 7, 13};
constexpr size_t kTwinAlignment = 64;
// Inputs of each maker per length and start.
constexpr int kTwinRounds = 3;

const uint32_t kAllFeatures = 0xFFFFFFFFu;
// The testing mask the table runs under, which Masked restores after each portable run.
uint32_t g_twinMask = kAllFeatures;

// A path's result, as bytes.
using TwinResult = std::string;
// A path: the |n| input bytes at |p|.
using TwinPath = TwinResult (*)(const uint8_t *p, size_t n);
// An input maker: |n| bytes into |out|.
using TwinMaker = void (*)(std::mt19937 &rng, size_t n, uint8_t *out);

template <typename T> void AppendRaw(TwinResult &out, const T &value) {
    out.append(reinterpret_cast<const char *>(&value), sizeof(value));
}

// Masked runs |Path| with every feature of the processor-feature word masked off: the portable twin of a
// function that chooses its vector code itself.
template <TwinPath Path> TwinResult Masked(const uint8_t *p, size_t n) {
    VCpuSetFeatureMaskForTesting(0);
    TwinResult result = Path(p, n);
    VCpuSetFeatureMaskForTesting(g_twinMask);
    return result;
}

// Makers.

void RandomBytes(std::mt19937 &rng, size_t n, uint8_t *out) {
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(rng());
}

void AllOnes(std::mt19937 &, size_t n, uint8_t *out) {
    memset(out, 0xFF, n);
}

// Pick writes one byte of |alphabet| (a string literal) chosen at random.
template <size_t N> uint8_t Pick(std::mt19937 &rng, const char (&alphabet)[N]) {
    return static_cast<uint8_t>(alphabet[rng() % (N - 1)]);
}

// TextBytes is source-like text: letters, spaces, tabs, CR and LF, with some UTF-8 (two, three and four-byte
// sequences, sometimes cut short) and, rarely, a zero or another control byte.
void TextBytes(std::mt19937 &rng, size_t n, uint8_t *out) {
    static const char *const kSequences[] = {"\xC3\xA9",         "\xE4\xB8\xAD", "\xE3\x81\x82",
                                             "\xF0\x9F\x98\x80", "\xE4\xB8",     "\x80"};
    for (size_t i = 0; i < n;) {
        const unsigned roll = rng() % 100;
        if (roll < 6) {
            const char *sequence = kSequences[rng() % (sizeof(kSequences) / sizeof(kSequences[0]))];
            for (size_t k = 0; sequence[k] && i < n; ++k)
                out[i++] = static_cast<uint8_t>(sequence[k]);
        } else if (roll < 8) {
            out[i++] = static_cast<uint8_t>(rng() % 0x20);
        } else if (roll < 25) {
            out[i++] = Pick(rng, " \t\n\r\n");
        } else {
            out[i++] = Pick(rng, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123456789_(){};=+-*/");
        }
    }
}

// FewLetters is text of three letters and a few spaces and line ends, where every position is a candidate
// of a search for a needle of the same letters.
void FewLetters(std::mt19937 &rng, size_t n, uint8_t *out) {
    for (size_t i = 0; i < n; ++i)
        out[i] = Pick(rng, "aaaabbAc \n");
}

// JsonText writes the inside of a JSON string: long plain runs, escapes and non-ASCII text and, with
// |withStops|, rarely a bare quote or a raw control byte.
void JsonText(std::mt19937 &rng, size_t n, uint8_t *out, bool withStops) {
    static const char *const kEscapes[] = {"\\n", "\\\"", "\\\\", "\\u00e9", "\\t", "\\/"};
    for (size_t i = 0; i < n;) {
        const unsigned roll = rng() % 200;
        if (roll < 5) {
            const char *escape = kEscapes[rng() % (sizeof(kEscapes) / sizeof(kEscapes[0]))];
            for (size_t k = 0; escape[k] && i < n; ++k)
                out[i++] = static_cast<uint8_t>(escape[k]);
        } else if (roll < 6 && withStops) {
            out[i++] = '"';
        } else if (roll < 7 && withStops) {
            out[i++] = static_cast<uint8_t>(rng() % 0x20);
        } else if (roll < 12) {
            out[i++] = static_cast<uint8_t>(0x80 + rng() % 0x80);
        } else {
            out[i++] = Pick(rng, "abcdefghijklmnopqrstuvwxyz ABCDEF0123456789.,:;{}[]");
        }
    }
}

// JsonStringBytes is JSON string text with bare quotes and raw control bytes among it.
void JsonStringBytes(std::mt19937 &rng, size_t n, uint8_t *out) {
    JsonText(rng, n, out, true);
}

// JsonValidStringBytes is JSON string text a reader accepts (but where an escape is cut at the end).
void JsonValidStringBytes(std::mt19937 &rng, size_t n, uint8_t *out) {
    JsonText(rng, n, out, false);
}

// Paths.

TwinResult Crc32cSoft(const uint8_t *p, size_t n) {
    TwinResult out;
    AppendRaw(out, VCrc32cBytesSoft(0x1234ABCDu, p, n));
    return out;
}

TwinResult Crc32cSse42(const uint8_t *p, size_t n) {
    TwinResult out;
    AppendRaw(out, VCrc32cBytesSse42(0x1234ABCDu, p, n));
    return out;
}

TwinResult Adler32Soft(const uint8_t *p, size_t n) {
    TwinResult out;
    AppendRaw(out, VAdler32BytesSoft(0xFFF0FFF0u, p, n));
    return out;
}

TwinResult Adler32Avx2(const uint8_t *p, size_t n) {
    TwinResult out;
    AppendRaw(out, VAdler32BytesAvx2(0xFFF0FFF0u, p, n));
    return out;
}

// FindStringStops lists every string stop, each search starting past the one before.
template <const char *(*Find)(const char *, const char *)>
TwinResult FindStringStops(const uint8_t *p, size_t n) {
    const char *text = reinterpret_cast<const char *>(p);
    const char *end = text + n;
    TwinResult out;
    for (const char *at = Find(text, end); at < end; at = Find(at + 1, end))
        AppendRaw(out, static_cast<int64_t>(at - text));
    return out;
}

// JsonParse parses the bytes as a short string, a key and a long string of a document and lists the parse
// result and every string read.
TwinResult JsonParse(const uint8_t *p, size_t n) {
    // The text ends at its first zero byte; the input's zeros become spaces.
    std::string zeroFree(reinterpret_cast<const char *>(p), n);
    for (char &c : zeroFree)
        if (c == 0)
            c = ' ';
    const std::string text =
        "[\"" + zeroFree + "\",{\"" + zeroFree + "\":\"" + zeroFree + zeroFree + "\"},\"" + zeroFree + "\"]";
    VJsonValue root;
    TwinResult out;
    AppendRaw(out, VJsonParse(&root, text.c_str()));
    if (VJsonGetType(&root) == kJsonArray) {
        for (uint64_t i = 0; i < VJsonArraySize(&root); ++i) {
            const VJsonValue *item = VJsonArrayAt(&root, i);
            if (VJsonGetType(item) == kJsonString) {
                out.append(VJsonGetString(item), VJsonStringLength(item));
            } else {
                for (uint64_t k = 0; k < VJsonObjectSize(item); ++k) {
                    out.append(VJsonObjectKeyAt(item, k), VJsonObjectKeyLengthAt(item, k));
                    const VJsonValue *value = VJsonObjectValueAt(item, k);
                    out.append(VJsonGetString(value), VJsonStringLength(value));
                }
            }
            out += '|';
        }
    }
    VJsonFree(&root);
    return out;
}

// FindBytes looks for needles cut from the input's end and middle (those occur), and for one that does not.
TwinResult FindBytes(const uint8_t *p, size_t n) {
    TwinResult out;
    const int length = static_cast<int>(n);
    for (int needle : {2, 3, 9, 40}) {
        if (needle > length)
            break;
        AppendRaw(out, VFindBytes(p, length, p + length - needle, needle));
        AppendRaw(out, VFindBytes(p, length, p + (length - needle) / 2, needle));
    }
    static const char kAbsent[] = "abba\x01\x02zz";
    AppendRaw(out, VFindBytes(p, length, kAbsent, static_cast<int>(sizeof(kAbsent) - 1)));
    return out;
}

TwinResult TextStats(const uint8_t *p, size_t n) {
    const FVTextStats stats =
        FVComputeTextStats(VStringA(reinterpret_cast<const char *>(p), static_cast<int>(n)));
    TwinResult out;
    for (int32_t value :
         {stats.bytes, stats.chars, stats.words, stats.lines, stats.nonEmptyLines, stats.cjkChars})
        AppendRaw(out, value);
    return out;
}

TwinResult BinaryBytes(const uint8_t *p, size_t n) {
    int32_t zeros = -1, controls = -1;
    FVCountBinaryBytes(p, static_cast<int32_t>(n), &zeros, &controls);
    TwinResult out;
    AppendRaw(out, zeros);
    AppendRaw(out, controls);
    return out;
}

// BigFileSearch looks for needles cut from the input, exactly and with ASCII case folded, and counts the
// line ends.
TwinResult BigFileSearch(const uint8_t *p, size_t n) {
    TwinResult out;
    const int64_t length = static_cast<int64_t>(n);
    for (int32_t needle : {1, 2, 5, 17}) {
        if (needle > length)
            break;
        std::vector<uint8_t> folded(p + length - needle, p + length);
        for (uint8_t &c : folded)
            c = (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c;
        AppendRaw(out, FVBigFindNeedle(p, length, p + length - needle, needle, false));
        AppendRaw(out, FVBigFindNeedle(p, length, folded.data(), needle, true));
    }
    AppendRaw(out, FVBigCountLineEnds(p, length));
    return out;
}

TwinResult Digests(const uint8_t *p, size_t n) {
    uint8_t sha1[20], sha256[32], sha512[64];
    VSha1Bytes(p, n, sha1);
    VSha256(p, static_cast<int>(n), sha256);
    VSha512Bytes(p, n, sha512);
    TwinResult out;
    out.append(reinterpret_cast<const char *>(sha1), sizeof(sha1));
    out.append(reinterpret_cast<const char *>(sha256), sizeof(sha256));
    out.append(reinterpret_cast<const char *>(sha512), sizeof(sha512));
    return out;
}

// Aeads seals the bytes with ChaCha20-Poly1305 and AES-256-GCM under fixed keys, the input serving as both
// the additional data and the plaintext.
TwinResult Aeads(const uint8_t *p, size_t n) {
    uint8_t key[32], nonce[12];
    for (size_t i = 0; i < sizeof(key); ++i)
        key[i] = static_cast<uint8_t>(i * 7 + 1);
    for (size_t i = 0; i < sizeof(nonce); ++i)
        nonce[i] = static_cast<uint8_t>(i * 3 + 5);
    const int length = static_cast<int>(n);
    std::vector<uint8_t> sealed(n + 1), tag(16);
    TwinResult out;
    AppendRaw(out, VChaCha20Poly1305Seal(key, nonce, p, length, p, length, sealed.data(), tag.data()));
    out.append(sealed.begin(), sealed.end() - 1);
    out.append(tag.begin(), tag.end());
    AppendRaw(out, VAesGcmSeal(key, 32, nonce, 12, p, length, p, length, sealed.data(), tag.data()));
    out.append(sealed.begin(), sealed.end() - 1);
    out.append(tag.begin(), tag.end());
    return out;
}

TwinResult Base64(const uint8_t *p, size_t n) {
    const VStringA text = VBuffer(p, static_cast<int>(n)).ToBase64();
    return TwinResult(text.CStr(), static_cast<size_t>(text.GetLength()));
}

// Image kernels. Each reads its operands from the input bytes and answers its output bytes.

// Words copies the input into |count| whole values of type T (the tail bytes that make no whole value are
// left out).
template <typename T> std::vector<T> Words(const uint8_t *p, size_t n) {
    std::vector<T> words(n / sizeof(T));
    if (!words.empty())
        memcpy(words.data(), p, words.size() * sizeof(T));
    return words;
}

template <typename T> TwinResult WordsResult(const std::vector<T> &words) {
    return TwinResult(reinterpret_cast<const char *>(words.data()), words.size() * sizeof(T));
}

template <void (*Kernel)(uint32_t *, int)> TwinResult Vp8lPixels(const uint8_t *p, size_t n) {
    std::vector<uint32_t> pixels = Words<uint32_t>(p, n);
    Kernel(pixels.data(), static_cast<int>(pixels.size()));
    return WordsResult(pixels);
}

// Vp8lAddRow adds the input's second half of pixels to its first.
template <void (*Kernel)(uint32_t *, const uint32_t *, int)>
TwinResult Vp8lAddRow(const uint8_t *p, size_t n) {
    std::vector<uint32_t> pixels = Words<uint32_t>(p, n);
    const size_t half = pixels.size() / 2;
    Kernel(pixels.data(), pixels.data() + half, static_cast<int>(half));
    return WordsResult(pixels);
}

template <uint32_t (*Kernel)(const uint32_t *, int64_t)> TwinResult Vp8lMaximum(const uint8_t *p, size_t n) {
    const std::vector<uint32_t> pixels = Words<uint32_t>(p, n);
    TwinResult out;
    AppendRaw(out, Kernel(pixels.data(), static_cast<int64_t>(pixels.size())));
    return out;
}

// JpegIdct transforms every whole block of 64 coefficients in the input.
template <void (*Kernel)(int16_t *)> TwinResult JpegIdct(const uint8_t *p, size_t n) {
    constexpr size_t kBlock = 64;
    std::vector<int16_t> blocks = Words<int16_t>(p, n);
    for (size_t at = 0; at + kBlock <= blocks.size(); at += kBlock)
        Kernel(blocks.data() + at);
    return WordsResult(blocks);
}

// JpegIdctToPlane transforms every whole block of 64 coefficients in the input into an 8 x 8 plane of
// samples, rows 11 bytes apart; its portable twin is the same call under the testing mask.
TwinResult JpegIdctToPlane(const uint8_t *p, size_t n) {
    constexpr size_t kBlock = 64;
    constexpr int kStride = 11;
    std::vector<int16_t> blocks = Words<int16_t>(p, n);
    TwinResult out;
    for (size_t at = 0; at + kBlock <= blocks.size(); at += kBlock) {
        uint8_t plane[8 * kStride] = {};
        VJpegIdctToPlane(blocks.data() + at, plane, kStride);
        out.append(reinterpret_cast<const char *>(plane), sizeof(plane));
    }
    return out;
}

// JpegYcc converts the input as Y, Cb and Cr thirds, at full and at half chroma width.
template <void (*Kernel)(const uint8_t *, const uint8_t *, const uint8_t *, uint8_t *, int, bool)>
TwinResult JpegYcc(const uint8_t *p, size_t n) {
    const int width = static_cast<int>(n / 3);
    std::vector<uint8_t> rgba(4 * static_cast<size_t>(width) + 1);
    TwinResult out;
    for (bool halve : {false, true}) {
        Kernel(p, p + width, p + 2 * width, rgba.data(), width, halve);
        out.append(rgba.begin(), rgba.end() - 1);
    }
    return out;
}

template <void (*Kernel)(const uint8_t *, const uint8_t *, const uint8_t *, uint8_t *, int)>
TwinResult JpegRgb(const uint8_t *p, size_t n) {
    const int width = static_cast<int>(n / 3);
    std::vector<uint8_t> rgba(4 * static_cast<size_t>(width) + 1);
    Kernel(p, p + width, p + 2 * width, rgba.data(), width);
    return TwinResult(rgba.begin(), rgba.end() - 1);
}

template <void (*Kernel)(const uint8_t *, const uint8_t *, const uint8_t *, const uint8_t *, uint8_t *, int,
                         bool)>
TwinResult JpegCmyk(const uint8_t *p, size_t n) {
    const int width = static_cast<int>(n / 4);
    std::vector<uint8_t> rgba(4 * static_cast<size_t>(width) + 1);
    TwinResult out;
    for (bool inverted : {false, true}) {
        Kernel(p, p + width, p + 2 * width, p + 3 * width, rgba.data(), width, inverted);
        out.append(rgba.begin(), rgba.end() - 1);
    }
    return out;
}

// PngUnfilter reads the input as rows of several widths and units, each row's filter byte taken modulo 5.
template <bool (*Kernel)(const uint8_t *, int, int, int, int, uint8_t *)>
TwinResult PngUnfilter(const uint8_t *p, size_t n) {
    TwinResult out;
    for (int unit : {1, 2, 3, 4, 6, 8}) {
        for (int pixels : {1, 5, 16, 33}) {
            const int rowBytes = unit * pixels;
            const int rows = static_cast<int>(n / static_cast<size_t>(rowBytes + 1));
            if (rows == 0)
                continue;
            std::vector<uint8_t> filtered(p, p + static_cast<size_t>(rows) * (rowBytes + 1));
            for (int row = 0; row < rows; ++row)
                filtered[static_cast<size_t>(row) * (rowBytes + 1)] %= 5;
            std::vector<uint8_t> image(static_cast<size_t>(rows) * rowBytes);
            AppendRaw(out, Kernel(filtered.data(), static_cast<int>(filtered.size()), rowBytes, rows, unit,
                                  image.data()));
            out.append(image.begin(), image.end());
        }
    }
    return out;
}

// Vp8AddIdct adds 16 coefficients to a 4 x 4 block of samples, both from the input (48 bytes a step); every
// other step keeps its coefficients within +-2048, where the vector form does the work.
template <void (*Kernel)(const int16_t *, uint8_t *, int)> TwinResult Vp8AddIdct(const uint8_t *p, size_t n) {
    constexpr size_t kStep = 48, kSide = 4;
    TwinResult out;
    for (size_t at = 0; at + kStep <= n; at += kStep) {
        int16_t coefficients[16];
        memcpy(coefficients, p + at, sizeof(coefficients));
        if ((at / kStep) % 2 == 0)
            for (int16_t &c : coefficients)
                c = static_cast<int16_t>(c % 2049);
        uint8_t samples[kSide * kSide];
        memcpy(samples, p + at + sizeof(coefficients), sizeof(samples));
        Kernel(coefficients, samples, static_cast<int>(kSide));
        out.append(reinterpret_cast<const char *>(samples), sizeof(samples));
    }
    return out;
}

// Vp8Convert converts the input as a luma row and two chroma rows of half its width.
template <void (*Kernel)(const uint8_t *, const uint8_t *, const uint8_t *, int, uint8_t *)>
TwinResult Vp8Convert(const uint8_t *p, size_t n) {
    const int width = static_cast<int>(n / 2);
    const int chroma = (width + 1) / 2;
    std::vector<uint8_t> rgba(4 * static_cast<size_t>(width) + 1);
    Kernel(p, p + width, p + width + chroma, width, rgba.data());
    return TwinResult(rgba.begin(), rgba.end() - 1);
}

// AV1 kernels. Their operands must stay within the ranges the decoder gives them (sample depths, coded
// strengths and taps), so each draws them from a generator seeded with the input bytes: the same bytes give
// both twins the same operands, and the input's length sets the width of the row kernels.

std::mt19937 Operands(const uint8_t *p, size_t n) {
    std::seed_seq seed(p, p + n);
    return std::mt19937(seed);
}

int Draw(std::mt19937 &rng, int count) {
    return static_cast<int>(rng() % static_cast<uint32_t>(count));
}

// DrawSample is a sample of |bitDepth| bits, at one end of the range one time in four.
uint16_t DrawSample(std::mt19937 &rng, int bitDepth) {
    const int maxValue = (1 << bitDepth) - 1;
    return static_cast<uint16_t>(Draw(rng, 4) == 0 ? Draw(rng, 2) * maxValue : Draw(rng, maxValue + 1));
}

// Av1CdfUpdate adapts CDFs of 2 to 16 symbols (every value at most 32768, the last 32768), 34 input bytes
// a CDF.
template <void (*Kernel)(uint16_t *, int, int)> TwinResult Av1CdfUpdate(const uint8_t *p, size_t n) {
    std::mt19937 rng = Operands(p, n);
    TwinResult out;
    for (size_t at = 0; at + 34 <= n; at += 34) {
        const int symbols = 2 + Draw(rng, 15);
        uint16_t cdf[17];
        for (int i = 0; i < symbols - 1; ++i)
            cdf[i] = static_cast<uint16_t>(Draw(rng, 32769));
        cdf[symbols - 1] = 32768;
        cdf[symbols] = static_cast<uint16_t>(Draw(rng, 33));
        Kernel(cdf, Draw(rng, symbols), symbols);
        out.append(reinterpret_cast<const char *>(cdf), sizeof(uint16_t) * static_cast<size_t>(symbols + 1));
    }
    return out;
}

// Av1Transform runs one inverse transform of every size and type the bytes pick, at 8, 10 and 12 bits, with
// coefficients small, up to the largest dequantized value, or only the extremes.
template <void (*Kernel)(const int32_t *, int32_t *, int, int, bool, int)>
TwinResult Av1Transform(const uint8_t *p, size_t n) {
    std::mt19937 rng = Operands(p, n);
    constexpr int kSide = 64;
    std::vector<int32_t> dequant(kSide * kSide), residual(kSide * kSide);
    TwinResult out;
    for (size_t block = 0; block < 1 + n / 2048; ++block) {
        const int bitDepth = 8 + 2 * Draw(rng, 3);
        const int txSz = Draw(rng, TX_SIZES_ALL);
        const int txType = Draw(rng, TX_TYPES);
        const int32_t top = (1 << (bitDepth + 7)) - 1;
        const int kind = Draw(rng, 3);
        const int32_t limit = kind == 0 ? 300 : top + 1;
        const int w = Tx_Width[txSz] < 32 ? Tx_Width[txSz] : 32;
        const int h = Tx_Height[txSz] < 32 ? Tx_Height[txSz] : 32;
        std::fill(dequant.begin(), dequant.end(), 0);
        for (int i = 0; i < h; ++i)
            for (int j = 0; j < w; ++j)
                if (Draw(rng, 4) == 0) {
                    const int32_t c = static_cast<int32_t>(rng() % (2u * limit)) - limit;
                    dequant[i * kSide + j] = kind == 2 ? (c < 0 ? -top - 1 : top) : c;
                }
        std::fill(residual.begin(), residual.end(), 0x5555);
        Kernel(dequant.data(), residual.data(), txSz, txType, false, bitDepth);
        for (int i = 0; i < Tx_Height[txSz]; ++i)
            out.append(reinterpret_cast<const char *>(residual.data() + i * kSide),
                       sizeof(int32_t) * static_cast<size_t>(Tx_Width[txSz]));
    }
    return out;
}

// Av1ResidualAdd adds residual blocks of every size, flipped or not, to samples of 8, 10 and 12 bits.
template <void (*Kernel)(uint16_t *, int64_t, const int32_t *, int, int, bool, bool, int)>
TwinResult Av1ResidualAdd(const uint8_t *p, size_t n) {
    std::mt19937 rng = Operands(p, n);
    constexpr int kSide = 64;
    std::vector<int32_t> residual(kSide * kSide);
    std::vector<uint16_t> samples(kSide * kSide);
    TwinResult out;
    for (size_t block = 0; block < 1 + n / 2048; ++block) {
        const int w = 4 << Draw(rng, 5), h = 4 << Draw(rng, 5);
        const int bitDepth = 8 + 2 * Draw(rng, 3);
        const bool extreme = Draw(rng, 4) == 0;
        for (int32_t &r : residual)
            r = extreme ? static_cast<int32_t>(rng() % (1u << 22)) - (1 << 21) : Draw(rng, 512) - 256;
        for (uint16_t &v : samples)
            v = DrawSample(rng, bitDepth);
        Kernel(samples.data(), kSide, residual.data(), w, h, Draw(rng, 2) != 0, Draw(rng, 2) != 0,
               (1 << bitDepth) - 1);
        out.append(reinterpret_cast<const char *>(samples.data()), sizeof(uint16_t) * samples.size());
    }
    return out;
}

// Av1CflAdd adds chroma-from-luma predictions of every size up to 32 x 32.
template <void (*Kernel)(uint16_t *, int64_t, const int32_t *, int, int, int, int, int)>
TwinResult Av1CflAdd(const uint8_t *p, size_t n) {
    std::mt19937 rng = Operands(p, n);
    constexpr int kSide = 32;
    std::vector<int32_t> luma(kSide * kSide);
    std::vector<uint16_t> samples(kSide * kSide);
    TwinResult out;
    for (size_t block = 0; block < 1 + n / 2048; ++block) {
        const int w = 4 << Draw(rng, 4), h = 4 << Draw(rng, 4);
        const int bitDepth = 8 + 2 * Draw(rng, 3);
        const int maxValue = (1 << bitDepth) - 1;
        for (int32_t &l : luma)
            l = Draw(rng, 8 * (maxValue + 1));
        for (uint16_t &v : samples)
            v = DrawSample(rng, bitDepth);
        Kernel(samples.data(), kSide, luma.data(), w, h, Draw(rng, 33) - 16, Draw(rng, 8 * (maxValue + 1)),
               maxValue);
        out.append(reinterpret_cast<const char *>(samples.data()), sizeof(uint16_t) * samples.size());
    }
    return out;
}

// Av1Cdef filters 8 x 8 blocks with every direction, coded strength and damping, at 8, 10 and 12 bits.
template <void (*Kernel)(const uint16_t *, uint16_t *, ptrdiff_t, int, const VAv1CdefBlock &)>
TwinResult Av1Cdef(const uint8_t *p, size_t n) {
    std::mt19937 rng = Operands(p, n);
    constexpr ptrdiff_t kStride = 24;
    constexpr ptrdiff_t kStart = 3 * kStride + 3;
    std::vector<uint16_t> source(kStride * 14), target(source.size());
    TwinResult out;
    for (size_t block = 0; block < 1 + n / 512; ++block) {
        const int depth = 8 + 2 * Draw(rng, 3);
        for (uint16_t &v : source)
            v = DrawSample(rng, depth);
        const int shift = depth - 8;
        const int priStr = Draw(rng, 16) << shift;
        const int secStr = (Draw(rng, 5) == 3 ? 4 : Draw(rng, 3)) << shift;
        const int damping = 3 + Draw(rng, 4) + shift - Draw(rng, 2);
        VAv1CdefBlock setUp;
        VAv1CdefSetUp(&setUp, priStr, secStr, damping, Draw(rng, 8), depth, kStride);
        std::fill(target.begin(), target.end(), 0);
        Kernel(source.data() + kStart, target.data() + kStart, kStride, 8, setUp);
        out.append(reinterpret_cast<const char *>(target.data()), sizeof(uint16_t) * target.size());
    }
    return out;
}

void Av1CdefPortable8(const uint16_t *source, uint16_t *target, ptrdiff_t stride, int h,
                      const VAv1CdefBlock &block) {
    VAv1CdefFilterScalar(source, target, stride, 8, h, block);
}

// Av1Upscale upscales a row to the input's length in samples from a row of 8/16 to 8/9 of it.
template <void (*Kernel)(const uint16_t *, int32_t, int32_t, int32_t, int32_t, int32_t, uint16_t *)>
TwinResult Av1Upscale(const uint8_t *p, size_t n) {
    std::mt19937 rng = Operands(p, n);
    const int upscaledW = 2 + static_cast<int>(n % 4096);
    const int bitDepth = 8 + 2 * Draw(rng, 3);
    const int denominator = 9 + Draw(rng, 8);
    const int downscaledW =
        std::max(1, std::min(upscaledW - 1, (upscaledW * 8 + denominator / 2) / denominator));
    const int stepX = ((downscaledW << SUPERRES_SCALE_BITS) + upscaledW / 2) / upscaledW;
    const int initialSubpelX = Draw(rng, SUPERRES_SCALE_MASK + 1);
    // Decoded columns past the coded width, up to a whole 8-sample block, as the decoder reads them.
    const int maxX = ((downscaledW + 7) & ~7) - 1;
    std::vector<uint16_t> row(static_cast<size_t>(maxX) + 1 + 64);
    for (uint16_t &v : row)
        v = DrawSample(rng, bitDepth);
    std::vector<uint16_t> upscaled(static_cast<size_t>(upscaledW));
    Kernel(row.data(), upscaledW, initialSubpelX, stepX, maxX, (1 << bitDepth) - 1, upscaled.data());
    return TwinResult(reinterpret_cast<const char *>(upscaled.data()), sizeof(uint16_t) * upscaled.size());
}

// Av1Wiener runs both Wiener passes over rows as wide as the input is long (at most 256), with coded taps
// (the range ends one time in four) at 8, 10 and 12 bits.
template <void (*Horizontal)(const uint16_t *, int, int, int, const int16_t *, int, int, int16_t *),
          void (*Vertical)(const int16_t *, int, int, const int16_t *, int, int, uint16_t *, int)>
TwinResult Av1Wiener(const uint8_t *p, size_t n) {
    std::mt19937 rng = Operands(p, n);
    const int w = 1 + static_cast<int>(n % 256);
    const int h = 1 + Draw(rng, 9);
    const int bitDepth = 8 + 2 * Draw(rng, 3);
    const int round0 = bitDepth == 12 ? 5 : 3;
    const int round1 = bitDepth == 12 ? 9 : 11;
    const bool ends = Draw(rng, 4) == 0;
    int16_t filter[7];
    filter[3] = 128;
    for (int i = 0; i < 3; ++i) {
        const int span = Wiener_Taps_Max[i] - Wiener_Taps_Min[i] + 1;
        int c = Wiener_Taps_Min[i] + Draw(rng, span);
        if (ends)
            c = (i & 1) ? Wiener_Taps_Min[i] : Wiener_Taps_Max[i];
        filter[i] = filter[6 - i] = static_cast<int16_t>(c);
        filter[3] = static_cast<int16_t>(filter[3] - 2 * c);
    }
    const int windowStride = w + 2 * kVAv1LrBorder;
    std::vector<uint16_t> window(static_cast<size_t>(windowStride) * (h + 6) + kVAv1LrVectorSlack);
    for (uint16_t &v : window)
        v = DrawSample(rng, bitDepth);
    std::vector<int16_t> intermediate(static_cast<size_t>(w) * (h + 6) + kVAv1LrVectorSlack);
    Horizontal(window.data(), windowStride, w, h + 6, filter, round0, bitDepth, intermediate.data());
    std::vector<uint16_t> restored(static_cast<size_t>(w + 3) * h);
    Vertical(intermediate.data(), w, h, filter, round1, bitDepth, restored.data(), w + 3);
    TwinResult out(reinterpret_cast<const char *>(intermediate.data()), sizeof(int16_t) * w * (h + 6));
    out.append(reinterpret_cast<const char *>(restored.data()), sizeof(uint16_t) * restored.size());
    return out;
}

// Av1SelfGuided runs the self-guided kernels over a row as wide as the input is long (at most 256): box sums
// of radius 1 and 2, the A and B values of every coded epsilon of that radius, one filtered row of each pass
// and parity, and the projection with coded weights.
template <bool Vector> TwinResult Av1SelfGuided(const uint8_t *p, size_t n) {
    std::mt19937 rng = Operands(p, n);
    const int count = 1 + static_cast<int>(n % 256);
    const int bitDepth = 8 + 2 * Draw(rng, 3);
    const int maxValue = (1 << bitDepth) - 1;
    const int r = 1 + Draw(rng, 2);
    TwinResult out;
    const int stride = count + 2 * r + kVAv1LrVectorSlack;
    std::vector<uint16_t> window(static_cast<size_t>(stride) * (2 * r + 1) + kVAv1LrVectorSlack);
    for (uint16_t &v : window)
        v = DrawSample(rng, bitDepth);
    // The vector sums leave room after each list; both lists are compared at the plain twin's spacing.
    std::vector<uint32_t> work(2 * (count + 2 * r + kVAv1LrVectorSlack));
    std::vector<uint32_t> sums(2 * (count + kVAv1LrVectorSlack));
    uint32_t *sum = sums.data(), *sumSq = sums.data() + count + kVAv1LrVectorSlack;
    if (Vector)
        VAv1SgrBoxSums(window.data(), stride, count, r, work.data(), sum, sumSq);
    else
        VAv1SgrBoxSumsScalar(window.data(), stride, count, r, sum, sumSq);
    out.append(reinterpret_cast<const char *>(sum), sizeof(uint32_t) * count);
    out.append(reinterpret_cast<const char *>(sumSq), sizeof(uint32_t) * count);
    std::vector<int32_t> a(count + kVAv1LrVectorSlack), b(count + kVAv1LrVectorSlack);
    for (int set = 0; set < 16; ++set) {
        for (int pass = 0; pass < 2; ++pass) {
            if (Sgr_Params[set][pass * 2] != r)
                continue;
            const int eps = Sgr_Params[set][pass * 2 + 1];
            (Vector ? VAv1SgrRowAB : VAv1SgrRowABScalar)(sum, sumSq, count, r, eps, bitDepth, a.data(),
                                                         b.data());
            out.append(reinterpret_cast<const char *>(a.data()), sizeof(int32_t) * count);
            out.append(reinterpret_cast<const char *>(b.data()), sizeof(int32_t) * count);
        }
    }
    const int abStride = count + 2;
    std::vector<int32_t> A(3 * abStride + kVAv1LrVectorSlack), B(3 * abStride + kVAv1LrVectorSlack);
    const bool flat = Draw(rng, 4) == 0;
    for (int i = 0; i < 3 * abStride; ++i) {
        A[i] = flat ? 256 : 1 + Draw(rng, 256);
        B[i] = static_cast<int32_t>(rng() % (1u << 20));
    }
    std::vector<uint16_t> source(count + kVAv1LrVectorSlack);
    for (uint16_t &v : source)
        v = DrawSample(rng, bitDepth);
    std::vector<int32_t> filtered(count + kVAv1LrVectorSlack);
    for (int pass = 0; pass < 2; ++pass) {
        for (int odd = 0; odd < 2; ++odd) {
            (Vector ? VAv1SgrFilterRow : VAv1SgrFilterRowScalar)(pass, A.data() + abStride + 1,
                                                                 B.data() + abStride + 1, abStride,
                                                                 source.data(), count, odd, filtered.data());
            out.append(reinterpret_cast<const char *>(filtered.data()), sizeof(int32_t) * count);
        }
    }
    std::vector<int32_t> flt0(count + kVAv1LrVectorSlack), flt1(count + kVAv1LrVectorSlack);
    for (int j = 0; j < count; ++j) {
        flt0[j] = static_cast<int32_t>(rng() % ((maxValue + 1u) << 5)) - (maxValue << 3);
        flt1[j] = static_cast<int32_t>(rng() % ((maxValue + 1u) << 5)) - (maxValue << 3);
    }
    const int w0 = Sgrproj_Xqd_Min[0] + Draw(rng, Sgrproj_Xqd_Max[0] - Sgrproj_Xqd_Min[0] + 1);
    const int w1 = Sgrproj_Xqd_Min[1] + Draw(rng, Sgrproj_Xqd_Max[1] - Sgrproj_Xqd_Min[1] + 1);
    std::vector<uint16_t> projected(count + kVAv1LrVectorSlack);
    (Vector ? VAv1SgrProject : VAv1SgrProjectScalar)(source.data(), flt0.data(), flt1.data(), count, w1, w0,
                                                     128 - w0 - w1, maxValue, projected.data());
    out.append(reinterpret_cast<const char *>(projected.data()), sizeof(uint16_t) * count);
    return out;
}

// Vp8LoopFilter filters a frame of up to 6 x 4 macroblocks, its size set by the input's length, whose
// samples vary by a little around a dark, middle or bright level (so that the edge tests pass and fail),
// with every kind of macroblock info and filter setting.
template <void (*Kernel)(VVp8Planes *, const uint8_t *, const VVp8FilterSettings &)>
TwinResult Vp8LoopFilter(const uint8_t *p, size_t n) {
    std::mt19937 rng = Operands(p, n);
    VVp8Planes planes;
    planes.mbColumns = 1 + static_cast<int>(n % 6);
    planes.mbRows = 1 + static_cast<int>(n / 6 % 4);
    planes.yStride = 16 * planes.mbColumns;
    planes.uvStride = 8 * planes.mbColumns;
    planes.width = planes.yStride;
    planes.height = 16 * planes.mbRows;
    planes.y = VBuffer(planes.yStride * planes.height, false);
    planes.u = VBuffer(planes.uvStride * planes.height / 2, false);
    planes.v = VBuffer(planes.uvStride * planes.height / 2, false);
    const int noise = 1 + Draw(rng, 12);
    const int base = std::vector<int>{8, 128, 245}[Draw(rng, 3)];
    for (VBuffer *plane : {&planes.y, &planes.u, &planes.v})
        for (int i = 0; i < plane->GetSize(); ++i)
            plane->Data()[i] = static_cast<uint8_t>(std::clamp(
                base + Draw(rng, 2 * noise + 1) - noise + (Draw(rng, 7) == 0 ? Draw(rng, 40) - 20 : 0), 0,
                255));
    std::vector<uint8_t> info(static_cast<size_t>(planes.mbColumns * planes.mbRows));
    for (uint8_t &mb : info)
        mb = static_cast<uint8_t>(Draw(rng, 4) | Draw(rng, 5) << kVp8InfoModeShift |
                                  (Draw(rng, 2) != 0 ? kVp8InfoInnerEdges : 0));
    VVp8FilterSettings settings;
    settings.simple = Draw(rng, 4) == 0;
    settings.level = 1 + Draw(rng, 63);
    settings.sharpness = Draw(rng, 8);
    settings.segmentation = Draw(rng, 2) != 0;
    settings.absoluteSegments = Draw(rng, 3) == 0;
    for (int &level : settings.segmentLevels)
        level = Draw(rng, 80) - 10;
    settings.deltas = Draw(rng, 5) != 0;
    settings.intraDelta = Draw(rng, 21) - 10;
    settings.bPredDelta = Draw(rng, 21) - 10;
    Kernel(&planes, info.data(), settings);
    TwinResult out;
    for (const VBuffer *plane : {&planes.y, &planes.u, &planes.v})
        out.append(reinterpret_cast<const char *>(plane->Data()), static_cast<size_t>(plane->GetSize()));
    return out;
}

// TiffRgb decodes the input as an uncompressed 8-bit RGB and as an RGBA picture, each with and without the
// horizontal predictor, in strips of two rows: pictures four pixels wide or the input's length over 16 wide,
// whichever is wider, as tall as the bytes allow. The vector path is the decoder's choice; its portable twin
// is the decode under the testing mask.
TwinResult TiffRgb(const uint8_t *p, size_t n) {
    TwinResult out;
    for (uint32_t samples : {3u, 4u}) {
        for (bool predicted : {false, true}) {
            const uint32_t width = static_cast<uint32_t>(std::max<size_t>(4, n / 16));
            const uint32_t height = static_cast<uint32_t>(n / (size_t{width} * samples));
            if (height == 0)
                continue;
            tifftest::Tiff t;
            t.fields = {{256, 3, {width}},
                        {257, 3, {height}},
                        {258, 3, std::vector<uint32_t>(samples, 8)},
                        {259, 3, {1}},
                        {262, 3, {2}},
                        {277, 3, {samples}},
                        {278, 3, {2}},
                        {317, 3, {predicted ? 2u : 1u}}};
            const size_t stripBytes = size_t{2} * width * samples;
            for (size_t from = 0; from < size_t{width} * height * samples; from += stripBytes)
                t.strips.push_back(tifftest::Bytes(
                    p + from, p + std::min(from + stripBytes, size_t{width} * height * samples)));
            const tifftest::Bytes file = t.Build();
            VTiffFile tiff;
            AppendRaw(out, tiff.Parse(file.data(), static_cast<int>(file.size())));
            const VBuffer rgba = tiff.DecodeRgba();
            out.append(reinterpret_cast<const char *>(rgba.Data()), static_cast<size_t>(rgba.GetSize()));
        }
    }
    return out;
}

struct TwinRow {
    const char *name;
    TwinPath scalar;
    TwinPath vector;
    TwinMaker make;
    int feature; // the feature bit the vector function needs
};

const TwinRow kTwinRows[] = {
    {"CRC-32C", Crc32cSoft, Crc32cSse42, RandomBytes, kVCpuSse42},
    {"Adler-32", Adler32Soft, Adler32Avx2, RandomBytes, kVCpuAvx2},
    {"Adler-32 of 0xFF bytes", Adler32Soft, Adler32Avx2, AllOnes, kVCpuAvx2},
    {"JSON string stops", FindStringStops<VJsonFindStringStopScalar>,
     FindStringStops<VJsonFindStringStopVector>, JsonStringBytes, kVCpuSse2},
    {"JSON parse", Masked<JsonParse>, JsonParse, JsonValidStringBytes, kVCpuSse2},
    {"JSON parse with stops", Masked<JsonParse>, JsonParse, JsonStringBytes, kVCpuSse2},
    {"byte search in text", Masked<FindBytes>, FindBytes, TextBytes, kVCpuSse2},
    {"byte search in few letters", Masked<FindBytes>, FindBytes, FewLetters, kVCpuSse2},
    {"text statistics", Masked<TextStats>, TextStats, TextBytes, kVCpuSse2},
    {"binary check counts", Masked<BinaryBytes>, BinaryBytes, TextBytes, kVCpuSse2},
    {"big-file search in text", Masked<BigFileSearch>, BigFileSearch, TextBytes, kVCpuSse2},
    {"big-file search in few letters", Masked<BigFileSearch>, BigFileSearch, FewLetters, kVCpuSse2},
    {"SHA-1, SHA-256 and SHA-512", Masked<Digests>, Digests, RandomBytes, kVCpuSsse3},
    {"ChaCha20-Poly1305 and AES-GCM", Masked<Aeads>, Aeads, RandomBytes, kVCpuSsse3},
    {"Base64", Masked<Base64>, Base64, RandomBytes, kVCpuSsse3},
    {"lossless WebP add green", Vp8lPixels<VVp8lAddGreenToBlueAndRedScalar>,
     Vp8lPixels<VVp8lAddGreenToBlueAndRed>, RandomBytes, kVCpuSse2},
    {"lossless WebP add row", Vp8lAddRow<VVp8lAddPixelsRowScalar>, Vp8lAddRow<VVp8lAddPixelsRow>, RandomBytes,
     kVCpuSse2},
    {"lossless WebP group maximum", Vp8lMaximum<VVp8lGroupMaximumScalar>, Vp8lMaximum<VVp8lGroupMaximum>,
     RandomBytes, kVCpuSse2},
    {"JPEG inverse DCT", JpegIdct<VJpegIdct8x8Scalar>, JpegIdct<VJpegIdct8x8>, RandomBytes, kVCpuSse2},
    {"JPEG inverse DCT to samples", Masked<JpegIdctToPlane>, JpegIdctToPlane, RandomBytes, kVCpuSse2},
    {"JPEG YCbCr rows", JpegYcc<VJpegYccRowToRgbaScalar>, JpegYcc<VJpegYccRowToRgba>, RandomBytes, kVCpuSse2},
    {"JPEG RGB rows", JpegRgb<VJpegRgbRowToRgbaScalar>, JpegRgb<VJpegRgbRowToRgba>, RandomBytes, kVCpuSse2},
    {"JPEG CMYK rows", JpegCmyk<VJpegCmykRowToRgbaScalar>, JpegCmyk<VJpegCmykRowToRgba>, RandomBytes,
     kVCpuSse2},
    {"PNG unfilter", PngUnfilter<VPngUnfilterRowsScalar>, PngUnfilter<VPngUnfilterRowsVector>, RandomBytes,
     kVCpuSse2},
    {"VP8 inverse DCT", Vp8AddIdct<VVp8AddInverseDctScalar>, Vp8AddIdct<VVp8AddInverseDct>, RandomBytes,
     kVCpuSse2},
    {"VP8 colour rows", Vp8Convert<VVp8ConvertRowScalar>, Vp8Convert<VVp8ConvertRow>, RandomBytes, kVCpuSse2},
    {"AV1 CDF update", Av1CdfUpdate<VAv1UpdateCdfScalar>, Av1CdfUpdate<VAv1UpdateCdf>, RandomBytes,
     kVCpuSse2},
    {"AV1 inverse transforms", Av1Transform<VAv1InverseTransform2DScalar>,
     Av1Transform<VAv1InverseTransform2D>, RandomBytes, kVCpuSse2},
    {"AV1 residual add", Av1ResidualAdd<VAv1AddResidualScalar>, Av1ResidualAdd<VAv1AddResidual>, RandomBytes,
     kVCpuSse2},
    {"AV1 chroma from luma", Av1CflAdd<VAv1CflAddScalar>, Av1CflAdd<VAv1CflAdd>, RandomBytes, kVCpuSse2},
    {"AV1 CDEF", Av1Cdef<Av1CdefPortable8>, Av1Cdef<VAv1CdefFilter8Wide>, RandomBytes, kVCpuSse2},
    {"AV1 super-resolution rows", Av1Upscale<VAv1UpscaleRowScalar>, Av1Upscale<VAv1UpscaleRow>, RandomBytes,
     kVCpuSse2},
    {"AV1 Wiener filter", Av1Wiener<VAv1WienerHorizontalScalar, VAv1WienerVerticalScalar>,
     Av1Wiener<VAv1WienerHorizontal, VAv1WienerVertical>, RandomBytes, kVCpuSse2},
    {"AV1 self-guided filter", Av1SelfGuided<false>, Av1SelfGuided<true>, RandomBytes, kVCpuSse2},
    {"VP8 loop filter", Vp8LoopFilter<VVp8LoopFilterFrameScalar>, Vp8LoopFilter<VVp8LoopFilterFrame>,
     RandomBytes, kVCpuSse2},
    {"TIFF RGB and RGBA rows", Masked<TiffRgb>, TiffRgb, RandomBytes, kVCpuSse2},
};

// CompareEveryRow runs every row the processor can run under the testing mask |mask| and answers how many
// rows it compared.
int CompareEveryRow(uint32_t mask) {
    std::vector<uint8_t> block(kTwinAlignment + 11111 + kTwinAlignment);
    uint8_t *const aligned = reinterpret_cast<uint8_t *>(
        (reinterpret_cast<uintptr_t>(block.data()) + kTwinAlignment - 1) & ~(kTwinAlignment - 1));
    int compared = 0;
    for (const TwinRow &row : kTwinRows) {
        if (!VCpuHasFeature(row.feature))
            continue; // the vector path cannot run on this processor
        g_twinMask = mask;
        VCpuSetFeatureMaskForTesting(mask);
        std::mt19937 rng(1234);
        for (size_t length : kTwinLengths) {
            for (size_t start : kTwinStarts) {
                for (int round = 0; round < kTwinRounds; ++round) {
                    uint8_t *input = aligned + start;
                    row.make(rng, length, input);
                    const TwinResult scalar = row.scalar(input, length);
                    const TwinResult vector = row.vector(input, length);
                    if (scalar != vector) {
                        ADD_FAILURE() << row.name << ", length " << length << ", start " << start
                                      << ", round " << round;
                        g_twinMask = kAllFeatures;
                        VCpuSetFeatureMaskForTesting(kAllFeatures);
                        return compared;
                    }
                }
            }
        }
        g_twinMask = kAllFeatures;
        VCpuSetFeatureMaskForTesting(kAllFeatures);
        ++compared;
    }
    return compared;
}

constexpr int kTwinRowCount = static_cast<int>(sizeof(kTwinRows) / sizeof(kTwinRows[0]));

TEST(VVectorTwins, EveryVectorPathMatchesItsPortableTwin) {
    const int compared = CompareEveryRow(kAllFeatures);
    if (compared < kTwinRowCount && !HasFailure())
        GTEST_SKIP() << "this processor lacks a feature: " << compared << " rows compared";
}

// With SSE2 masked off, every function that asks for it runs its portable twin on the whole input, and the
// table still agrees: the rows whose vector side chooses for itself then compare the twin with itself
// through the decoder's own entry, the rows that call a vector kernel by name still compare it with its twin.
TEST(VVectorTwins, EveryRowAgreesWithSse2MaskedOff) {
    const int compared = CompareEveryRow(kAllFeatures & ~(1u << kVCpuSse2));
    if (compared < kTwinRowCount && !HasFailure())
        GTEST_SKIP() << "this processor lacks a feature: " << compared << " rows compared";
}

// The testing mask reaches every choice: with the word masked to nothing no feature is reported, so every
// row's function that chooses for itself runs its portable twin above.
TEST(VVectorTwins, TheTestingMaskTurnsEveryFeatureOff) {
    VCpuSetFeatureMaskForTesting(0);
    for (int bit = 1; bit <= kVCpuFeatureLastBit; ++bit)
        EXPECT_FALSE(VCpuHasFeature(bit)) << bit;
    VCpuSetFeatureMaskForTesting(kAllFeatures);
}

} // namespace
