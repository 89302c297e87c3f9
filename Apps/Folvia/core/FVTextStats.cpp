// Text statistics: one pass over the UTF-8 sequences of the text, 64 bytes at a time while they are ASCII.
#include "Apps/Folvia/core/FVTextStats.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "velora/VClasses/Base/VCpuFeatures.h"
#include "velora/VClasses/Base/VUtf8.h"

namespace {

bool IsCjk(uint32_t code) {
    return (code >= 0x4E00 && code <= 0x9FFF) || (code >= 0x3400 && code <= 0x4DBF) ||
           (code >= 0x3040 && code <= 0x30FF);
}

// StatsScan is the counting in progress: the counts so far and whether the last character was part of a
// word and whether the current line has a character other than white space.
struct StatsScan {
    FVTextStats *stats;
    bool inWord;
    bool lineHasText;
};

// CountCharacter counts one decoded character.
void CountCharacter(StatsScan &scan, uint32_t code) {
    FVTextStats &stats = *scan.stats;
    ++stats.chars;
    if (code == '\n') {
        ++stats.lines;
        if (scan.lineHasText)
            ++stats.nonEmptyLines;
        scan.lineHasText = false;
        scan.inWord = false;
    } else if (code == '\t' || code == '\r' || code == ' ') {
        scan.inWord = false;
    } else if (IsCjk(code)) {
        ++stats.cjkChars;
        ++stats.words;
        scan.inWord = false;
        scan.lineHasText = true;
    } else {
        scan.lineHasText = true;
        if (!scan.inWord)
            ++stats.words;
        scan.inWord = true;
    }
}

// CountSequences counts the characters that begin in p[at, end) (the last one may run past |end|, up to
// |length|) and returns where the next one begins.
int CountSequences(StatsScan &scan, const char *p, int at, int end, int length) {
    while (at < end) {
        // ASCII is by far the most common byte and decodes to itself.
        uint32_t code = static_cast<unsigned char>(p[at]);
        if (code < 0x80)
            ++at;
        else
            at += VUtf8Decode(p + at, length - at, &code);
        CountCharacter(scan, code);
    }
    return at;
}

#if defined(__SSE2__)
constexpr int kBlockBytes = 64;

// BlockMasks has one bit per byte of a 64-byte block, the first byte in bit 0.
struct BlockMasks {
    uint64_t high;  // bytes of 0x80 and above
    uint64_t space; // LF, TAB, CR and space
    uint64_t lf;
};

BlockMasks ScanBlock(const char *p) {
    BlockMasks masks{0, 0, 0};
    for (int part = 0; part < kBlockBytes / 16; ++part) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * part));
        const __m128i lf = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'));
        const __m128i space = _mm_or_si128(
            _mm_or_si128(lf, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '))));
        const int shift = 16 * part;
        masks.high |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(bytes))) << shift;
        masks.space |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(space))) << shift;
        masks.lf |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(lf))) << shift;
    }
    return masks;
}

// CountAsciiBlock counts a block of 64 ASCII characters from its masks: a word begins at each text byte
// whose predecessor is white space, and a line ending at an LF has text when a text byte lies between it and
// the LF before.
void CountAsciiBlock(StatsScan &scan, const BlockMasks &masks) {
    FVTextStats &stats = *scan.stats;
    const uint64_t text = ~masks.space;
    const uint64_t textBefore = (text << 1) | (scan.inWord ? 1u : 0u);
    stats.chars += kBlockBytes;
    stats.words += __builtin_popcountll(text & ~textBefore);
    stats.lines += __builtin_popcountll(masks.lf);
    scan.inWord = (text >> 63) != 0;
    uint64_t passed = 0; // the bits of the lines already ended in this block
    for (uint64_t lfs = masks.lf; lfs; lfs &= lfs - 1) {
        const uint64_t lf = lfs & (~lfs + 1);
        const uint64_t line = (lf - 1) & ~passed;
        if (scan.lineHasText || (text & line) != 0)
            ++stats.nonEmptyLines;
        scan.lineHasText = false;
        passed |= line | lf;
    }
    if ((text & ~passed) != 0)
        scan.lineHasText = true;
}
#endif

} // namespace

void FVAccumulateTextStats(const VStringA &text, FVTextStats *stats) {
    if (!stats)
        return;
    *stats = FVTextStats{};
    const char *p = text.CStr();
    const int length = text.GetLength();
    stats->bytes = length;
    stats->lines = 1;
    StatsScan scan{stats, false, false};
    int at = 0;
#if defined(__SSE2__)
    // Without SSE2 (or with the testing mask) the sequences are counted one by one from the start.
    if (VCpuHasFeature(kVCpuSse2)) {
        while (length - at >= kBlockBytes) {
            const BlockMasks masks = ScanBlock(p + at);
            if (masks.high == 0) {
                CountAsciiBlock(scan, masks);
                at += kBlockBytes;
            } else {
                // A block with other characters is counted one sequence at a time, to its end or just past
                // it.
                at = CountSequences(scan, p, at, at + kBlockBytes, length);
            }
        }
    }
#endif
    CountSequences(scan, p, at, length, length);
    if (scan.lineHasText)
        ++stats->nonEmptyLines;
}

FVTextStats FVComputeTextStats(const VStringA &text) {
    FVTextStats stats;
    FVAccumulateTextStats(text, &stats);
    return stats;
}
