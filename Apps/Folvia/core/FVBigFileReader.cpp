// Chunk reading and the block-by-block line scan of big files (see FVBigFileReader.h).
#include "Apps/Folvia/core/FVBigFileReader.h"
#include "Apps/Folvia/core/FVBigFileReaderInternal.h"

#include "Apps/Folvia/core/FVErrorText.h"

#include <cstring>

#include "Apps/Folvia/core/FVRegularFile.h"
#include "velora/VClasses/Base/VAscii.h"
#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VBytes.h"
#include "velora/VClasses/Base/VCpuFeatures.h"
#include "velora/VClasses/Base/VFile.h"
#include "velora/VClasses/Base/VFindBytes.h"
#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Base/VUtf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// kFilterWidth is the number of candidate positions the vector filter of the folded search looks at per step.
constexpr int32_t kFilterWidth = 16;
// kMaxByteCounter is the number of 16-byte steps a byte counter of CountLineEnds can take without overflow.
constexpr int kMaxByteCounter = 255;
// kUnrolledWidth is the number of candidate positions one unrolled step of the filter covers.
constexpr int32_t kUnrolledWidth = 64;

bool IsUtf16(FVEncoding encoding) {
    return encoding == kFVEncodingUtf16Le || encoding == kFVEncodingUtf16Be;
}

bool IsContinuation(uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

bool IsLead(uint8_t byte) {
    return (byte & 0xC0) == 0xC0;
}

// ReadFully reads up to |count| bytes into |out|, looping over short reads; returns the bytes read or -1 when
// the first read fails.
int32_t ReadFully(VFile *file, uint8_t *out, int32_t count) {
    int32_t total = 0;
    while (total < count) {
        int got = file->ReadInto(out + total, count - total);
        if (got < 0)
            return total > 0 ? total : -1;
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

// Utf16TextStart returns how many bytes of a UTF-16 chunk that does not begin the file come before its text:
// up to and including the first LF unit within the window, else a stray low surrogate, else none.
int32_t Utf16TextStart(const uint8_t *p, int32_t n, bool bigEndian) {
    const int32_t window = n < kFVBigLineStartWindow ? n : kFVBigLineStartWindow;
    for (int32_t i = 0; i + 1 < window; i += 2) {
        if (VLoad16(p + i, bigEndian) == 0x000A)
            return i + 2;
    }
    if (n >= 2) {
        uint32_t first = VLoad16(p, bigEndian);
        if (VUtf16IsLowSurrogate(first))
            return 2;
    }
    return 0;
}

// Utf8TextStart is the same for a byte-oriented chunk: after the first LF within the window, else after at
// most kFVBigMaxContinuation leading continuation bytes.
int32_t Utf8TextStart(const uint8_t *p, int32_t n) {
    const int32_t window = n < kFVBigLineStartWindow ? n : kFVBigLineStartWindow;
    const void *lf = memchr(p, '\n', (size_t)window);
    if (lf)
        return (int32_t)((const uint8_t *)lf - p) + 1;
    int32_t skip = 0;
    while (skip < n && skip < kFVBigMaxContinuation && IsContinuation(p[skip]))
        ++skip;
    return skip;
}

// Utf8TextEnd returns the kept length of |n| bytes once a partial UTF-8 sequence at the end is dropped.
int32_t Utf8TextEnd(const uint8_t *p, int32_t n) {
    if (n <= 0)
        return n;
    const uint8_t last = p[n - 1];
    if (IsLead(last))
        return n - 1;
    if (!IsContinuation(last))
        return n;
    int32_t run = 0;
    while (run < n && run < kFVBigMaxContinuation && IsContinuation(p[n - 1 - run]))
        ++run;
    if (run < n && IsLead(p[n - 1 - run]))
        return n - 1 - run;
    return n;
}

// Utf16TextEnd returns the kept length of |n| bytes cut to whole units, without a high surrogate at the end.
int32_t Utf16TextEnd(const uint8_t *p, int32_t n, bool bigEndian) {
    n &= ~1;
    if (n >= 2) {
        uint32_t last = VLoad16(p + n - 2, bigEndian);
        if (VUtf16IsHighSurrogate(last))
            n -= 2;
    }
    return n;
}

// Utf8LastLineEnd returns the length of the |n| bytes at |p| up to and including their last LF, 0 when none.
int32_t Utf8LastLineEnd(const uint8_t *p, int32_t n) {
    const void *lf = n > 0 ? memrchr(p, '\n', (size_t)n) : nullptr;
    return lf ? (int32_t)((const uint8_t *)lf - p) + 1 : 0;
}

// Utf16LastLineEnd is the same for whole UTF-16 units: up to and including the last LF unit, 0 when none.
int32_t Utf16LastLineEnd(const uint8_t *p, int32_t n, bool bigEndian) {
    for (int32_t i = (n & ~1) - 2; i >= 0; i -= 2) {
        if (VLoad16(p + i, bigEndian) == 0x000A)
            return i + 2;
    }
    return 0;
}

// MiddleMatches compares the bytes between a candidate's first and last byte with the needle's.
inline bool MiddleMatches(const uint8_t *at, const uint8_t *needle, int32_t n, bool fold) {
    if (n <= 2)
        return true;
    if (fold)
        return VAsciiEqualNoCase((const char *)at + 1, (const char *)needle + 1, n - 2);
    return memcmp(at + 1, needle + 1, (size_t)(n - 2)) == 0;
}

// FindNeedle returns the first position of the |n| bytes at |needle| in the |length| bytes at |h|, or -1.
// With |fold| the needle is already folded to lower case and ASCII case is ignored. A vector filter checks
// the needle's first and last byte at 16 positions at once; OR-ing 0x20 folds exactly the letters when the
// needle byte is a letter, and nothing is OR-ed without |fold|.
int64_t FindNeedle(const uint8_t *h, int64_t length, const uint8_t *needle, int32_t n, bool fold) {
    if (n <= 0 || length < n)
        return -1;
    const uint8_t first = needle[0], last = needle[n - 1];
    const uint8_t firstFold = (fold && first >= 'a' && first <= 'z') ? 0x20 : 0;
    const uint8_t lastFold = (fold && last >= 'a' && last <= 'z') ? 0x20 : 0;
    const int64_t lastStart = length - n;
    int64_t i = 0;
#if defined(__SSE2__)
    // Without SSE2 (or with the testing mask) the byte loop below examines every position.
    if (VCpuHasFeature(kVCpuSse2)) {
        const __m128i firstWant = _mm_set1_epi8((char)first), lastWant = _mm_set1_epi8((char)last);
        const __m128i firstOr = _mm_set1_epi8((char)firstFold), lastOr = _mm_set1_epi8((char)lastFold);
        // Probe marks the positions p..p+15 whose first and last needle bytes match.
        auto probe = [&](int64_t p) {
            __m128i a = _mm_or_si128(_mm_loadu_si128((const __m128i *)(h + p)), firstOr);
            __m128i b = _mm_or_si128(_mm_loadu_si128((const __m128i *)(h + p + n - 1)), lastOr);
            return _mm_and_si128(_mm_cmpeq_epi8(a, firstWant), _mm_cmpeq_epi8(b, lastWant));
        };
        // Candidates are rare in text, so four probes are combined and tested once per 64 positions.
        for (; i + kUnrolledWidth - 1 <= lastStart; i += kUnrolledWidth) {
            const __m128i hit0 = probe(i), hit1 = probe(i + 16), hit2 = probe(i + 32), hit3 = probe(i + 48);
            if (!_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(hit0, hit1), _mm_or_si128(hit2, hit3))))
                continue;
            const uint64_t mask = (uint64_t)(uint32_t)_mm_movemask_epi8(hit0) |
                                  (uint64_t)(uint32_t)_mm_movemask_epi8(hit1) << 16 |
                                  (uint64_t)(uint32_t)_mm_movemask_epi8(hit2) << 32 |
                                  (uint64_t)(uint32_t)_mm_movemask_epi8(hit3) << 48;
            for (uint64_t rest = mask; rest; rest &= rest - 1) {
                int64_t at = i + __builtin_ctzll(rest);
                if (MiddleMatches(h + at, needle, n, fold))
                    return at;
            }
        }
        for (; i + kFilterWidth - 1 <= lastStart; i += kFilterWidth) {
            for (uint32_t rest = (uint32_t)_mm_movemask_epi8(probe(i)); rest; rest &= rest - 1) {
                int64_t at = i + __builtin_ctz(rest);
                if (MiddleMatches(h + at, needle, n, fold))
                    return at;
            }
        }
    }
#endif
    for (; i <= lastStart; ++i) {
        if ((uint8_t)(h[i] | firstFold) != first || (uint8_t)(h[i + n - 1] | lastFold) != last)
            continue;
        if (MiddleMatches(h + i, needle, n, fold))
            return i;
    }
    return -1;
}

// CountLineEnds returns the number of LF bytes among the |length| bytes at |p|. The vector path adds the
// compare results into byte counters and folds them into the total (psadbw) before a counter can overflow.
int64_t CountLineEnds(const uint8_t *p, int64_t length) {
    int64_t count = 0, i = 0;
#if defined(__SSE2__)
    // Without SSE2 (or with the testing mask) the byte loop below counts every byte.
    if (VCpuHasFeature(kVCpuSse2)) {
        const __m128i lf = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
        while (i + kFilterWidth <= length) {
            __m128i counters = zero;
            for (int step = 0; step < kMaxByteCounter && i + kFilterWidth <= length;
                 ++step, i += kFilterWidth) {
                const __m128i bytes = _mm_loadu_si128((const __m128i *)(p + i));
                counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(bytes, lf));
            }
            const __m128i sums = _mm_sad_epu8(counters, zero);
            count += _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
        }
    }
#endif
    for (; i < length; ++i)
        count += p[i] == '\n';
    return count;
}

// Finder searches one prepared query, case-sensitive or folded.
struct Finder {
    const uint8_t *query;
    int32_t length;
    bool caseSensitive;

    int64_t Find(const uint8_t *h, int64_t n) const {
        return FindNeedle(h, n, query, length, !caseSensitive);
    }
};

// FoldUnit folds an ASCII capital unit to lower case; every other unit is returned unchanged.
inline uint32_t FoldUnit(uint32_t unit) {
    return (unit >= 'A' && unit <= 'Z') ? unit + 32 : unit;
}

// FindUnits returns the first unit index in [first, last) of |buf| (UTF-16 in the given byte order) at which
// the |n| units of |query| occur, comparing units below 0x80 with ASCII case folded when |fold| (the query
// already folded), or -1.
int32_t FindUnits(const uint8_t *buf, int32_t first, int32_t last, const char16_t *query, int32_t n,
                  bool fold, bool bigEndian) {
    for (int32_t at = first; at + n <= last; ++at) {
        int32_t k = 0;
        while (k < n) {
            uint32_t unit = VLoad16(buf + 2 * (at + k), bigEndian);
            if ((fold ? FoldUnit(unit) : unit) != query[k])
                break;
            ++k;
        }
        if (k == n)
            return at;
    }
    return -1;
}

// CarryUnfinishedLine moves the unfinished line that starts at |lineStart| of the |have| bytes in |buf| (at
// most its last kFVBigScanCarry bytes; |have| is even in a UTF-16 scan, so the carry stays whole units) to
// the front of |buf|, advances |bufOffset| (the file offset of buf[0]) by the bytes dropped, and returns the
// bytes now in |buf|.
int32_t CarryUnfinishedLine(uint8_t *buf, int32_t have, int32_t lineStart, int64_t *bufOffset) {
    int32_t carryFrom = lineStart;
    int32_t carry = have - carryFrom;
    if (carry > kFVBigScanCarry) {
        carryFrom = have - kFVBigScanCarry;
        carry = kFVBigScanCarry;
    }
    memmove(buf, buf + carryFrom, (size_t)carry);
    *bufOffset += carryFrom;
    return carry;
}

// ScanUtf16 is FVBigFileScan for a UTF-16 file whose first |have| bytes are already in |buf|: lines end at
// the LF unit (a CR unit before it dropped), the query's units are compared with the line's (units below 0x80
// folded unless |caseSensitive|), a byte-order mark does not belong to the first line, columns count units,
// and each matching line is handed over decoded to UTF-8. Offsets stay even: blocks and carries are whole
// units.
int ScanUtf16(VFile *file, uint8_t *buf, int32_t have, bool bigEndian, const char16_t *query,
              int32_t queryUnits, bool caseSensitive, FVBigLineSink sink, void *user) {
    const int32_t capacity = kFVBigScanCarry + kFVBigScanBlock;
    int64_t bufOffset = 0;  // file offset of buf[0]
    int64_t lineNumber = 1; // number of the line that starts at buf[0]
    bool atEnd = false;
    while (!atEnd) {
        int32_t got = ReadFully(file, buf + have, capacity - have);
        if (got < 0)
            got = 0;
        have += got;
        atEnd = have < capacity;
        const int32_t units = have / 2; // an odd last byte of the file is no unit
        int32_t lineStart = 0;          // unit index
        if (bufOffset == 0 && units > 0 && VLoad16(buf, bigEndian) == 0xFEFF)
            lineStart = 1;
        for (;;) {
            int32_t end = lineStart;
            while (end < units && VLoad16(buf + 2 * end, bigEndian) != 0x000A)
                ++end;
            if (end == units && !atEnd)
                break; // the unfinished line is carried
            int32_t textEnd = end;
            if (textEnd > lineStart && VLoad16(buf + 2 * (textEnd - 1), bigEndian) == 0x000D)
                --textEnd;
            int32_t at = FindUnits(buf, lineStart, textEnd, query, queryUnits, !caseSensitive, bigEndian);
            if (at >= 0) {
                VStringA text;
                FVDecodeText(&text, buf + 2 * lineStart, 2 * (textEnd - lineStart),
                             bigEndian ? kFVEncodingUtf16Be : kFVEncodingUtf16Le, nullptr, nullptr);
                FVBigLineHit hit = {bufOffset + 2 * lineStart, lineNumber, at - lineStart + 1, text.CStr(),
                                    text.GetLength()};
                if (!sink(&hit, user))
                    return kFVBigScanDone;
            }
            if (end == units)
                break;
            ++lineNumber;
            lineStart = end + 1;
        }
        if (atEnd)
            break;
        have = CarryUnfinishedLine(buf, have, 2 * lineStart, &bufOffset);
    }
    return kFVBigScanDone;
}

} // namespace

FVEncoding FVBigFileEncoding(const uint8_t *head, int32_t length) {
    bool bom = false;
    FVEncoding detected = FVDetectEncoding(head, length, &bom);
    if (bom || IsUtf16(detected))
        return detected;
    return kFVEncodingDetect;
}

bool FVBigFileReadChunk(const char *path, int64_t offset, int32_t length, FVEncoding encoding,
                        FVBigChunk *out, VStringA *error) {
    if (error)
        error->Empty();
    if (!path || !path[0]) {
        FVSetError(error, "Big file path is empty");
        return false;
    }
    VFile file;
    if (!FVOpenRegularFile(&file, path)) {
        FVSetError(error, "Failed to open big file");
        return false;
    }
    const int64_t size = VOsFileSize(file.Descriptor());
    if (size < 0) {
        FVSetError(error, "Failed to query big file size");
        return false;
    }
    return FVBigFileReadChunkFrom(&file, size, offset, length, encoding, out, error);
}

bool FVBigFileReadChunkFrom(VFile *opened, int64_t size, int64_t offset, int32_t length, FVEncoding encoding,
                            FVBigChunk *out, VStringA *error) {
    if (error)
        error->Empty();
    VFile &file = *opened;
    int32_t want = length < kFVBigChunkMin ? kFVBigChunkMin : length;
    if (want > kFVBigChunkMax)
        want = kFVBigChunkMax;
    int64_t start = offset < 0 ? 0 : offset;
    if (size > 0 && start >= size)
        start = size > want ? size - want : 0;

    // The file's own encoding comes from its first bytes, whatever chunk is asked for.
    uint8_t head[kFVBigEncodingProbe];
    int32_t headLength = file.Seek(0, 0) ? ReadFully(&file, head, kFVBigEncodingProbe) : -1;
    if (headLength < 0)
        headLength = 0;
    FVEncoding fileEncoding = encoding >= 0 ? encoding : FVBigFileEncoding(head, headLength);
    const bool utf16 = IsUtf16(fileEncoding);
    const bool bigEndian = fileEncoding == kFVEncodingUtf16Be;
    if (utf16)
        start &= ~(int64_t)1;

    // One unit before the start is read too: when it is a line end, the start already begins a line and
    // nothing is skipped, so a request at the end of the previous chunk continues it without a gap.
    const int32_t unit = utf16 ? 2 : 1;
    const int32_t before = start > 0 ? unit : 0;
    VBuffer bytes(want + before, false);
    if (bytes.IsNull())
        return false;
    uint8_t *p = (uint8_t *)bytes.Data();
    int32_t got = file.Seek(start - before, 0) ? ReadFully(&file, p, want + before) : -1;
    if (got < before) {
        FVSetError(error, "Failed to open big file");
        return false;
    }
    const bool atLineStart = before && (utf16 ? VLoad16(p, bigEndian) == 0x000A : p[0] == '\n');
    p += before;
    const int32_t n = got - before;

    int32_t skip = 0;
    if (start > 0 && !atLineStart)
        skip = utf16 ? Utf16TextStart(p, n, bigEndian) : Utf8TextStart(p, n);
    int32_t kept = n - skip;
    const bool reachesEnd = start + n >= size;
    if (!reachesEnd) {
        // The chunk ends after its last line end, so the next chunk starts on a line of its own; a chunk
        // without one ends before a partial character instead.
        int32_t lastLineEnd =
            utf16 ? Utf16LastLineEnd(p + skip, kept, bigEndian) : Utf8LastLineEnd(p + skip, kept);
        if (lastLineEnd > 0)
            kept = lastLineEnd;
        else if (kept > kFVBigMaxContinuation)
            kept = utf16 ? Utf16TextEnd(p + skip, kept, bigEndian) : Utf8TextEnd(p + skip, kept);
    }
    if (utf16)
        kept &= ~1;

    FVEncoding used = kFVEncodingUtf8;
    VStringA decoded;
    if (!FVDecodeText(&decoded, p + skip, kept, fileEncoding, &used, nullptr))
        return false;
    VStringA normalized = FVNormalizeEol(decoded.CStr(), decoded.GetLength());
    if (normalized.IsNull() && !decoded.IsEmpty())
        return false;
    out->eol = FVDetectEol(decoded.CStr(), decoded.GetLength(), nullptr);
    out->content = normalized;
    out->offset = start + skip;
    out->length = kept;
    out->fileSize = size;
    // A chunk without a mark of its own still belongs to a file that has one.
    out->encoding = (fileEncoding >= 0 && start > 0) ? fileEncoding : used;
    return true;
}

bool FVBigFileCountLines(const char *path, int64_t from, int64_t to, int64_t *count) {
    *count = 0;
    if (!path || from < 0 || to < from || to - from > kFVBigLineCountSpan)
        return false;
    VFile file;
    if (!FVOpenRegularFile(&file, path))
        return false;
    VBuffer buffer(kFVBigScanBlock, false);
    if (buffer.IsNull())
        return false;
    uint8_t *buf = (uint8_t *)buffer.Data();
    const int32_t headLength = ReadFully(&file, buf, kFVBigEncodingProbe);
    if (headLength < 0)
        return false;
    const FVEncoding encoding = FVBigFileEncoding(buf, headLength);
    const bool utf16 = IsUtf16(encoding);
    const bool bigEndian = encoding == kFVEncodingUtf16Be;
    // A UTF-16 unit starts at an even offset; an odd start moves to the next unit.
    int64_t at = utf16 ? (from + 1) & ~(int64_t)1 : from;
    if (!file.Seek(at, 0))
        return false;
    int64_t lines = 0;
    while (at < to) {
        const int64_t left = to - at;
        const int32_t want = left < kFVBigScanBlock ? (int32_t)left : kFVBigScanBlock;
        const int32_t got = ReadFully(&file, buf, want);
        if (got <= 0)
            return false;
        if (utf16) {
            for (int32_t i = 0; i + 1 < got; i += 2)
                lines += VLoad16(buf + i, bigEndian) == 0x000A;
        } else {
            lines += CountLineEnds(buf, got);
        }
        // A UTF-16 block of odd length leaves its last byte for the next read.
        const int32_t used = utf16 ? (got & ~1) : got;
        if (used == 0)
            return false;
        at += used;
        if (used != got && !file.Seek(at, 0))
            return false;
    }
    *count = lines;
    return true;
}

bool FVLineContains(const char *bytes, int32_t length, const char *needle, int32_t needleLength,
                    bool caseSensitive, int32_t *position) {
    if (!bytes || !needle || needleLength <= 0 || needleLength > length)
        return false;
    int64_t found = -1;
    if (caseSensitive) {
        found = VFindBytes(bytes, length, needle, needleLength);
    } else {
        for (int32_t i = 0; i + needleLength <= length; ++i) {
            if (VAsciiEqualNoCase(bytes + i, needle, needleLength)) {
                found = i;
                break;
            }
        }
    }
    if (found < 0)
        return false;
    if (position)
        *position = (int32_t)found;
    return true;
}

int FVBigFileScan(const char *path, const char *query, int32_t queryLength, bool caseSensitive,
                  FVBigLineSink sink, void *user, int64_t *fileSize) {
    if (fileSize)
        *fileSize = 0;
    VFile file;
    if (!FVOpenRegularFile(&file, path))
        return kFVBigScanOpenFailed;
    const int64_t size = VOsFileSize(file.Descriptor());
    if (fileSize)
        *fileSize = size < 0 ? 0 : size;

    VBuffer buffer(kFVBigScanCarry + kFVBigScanBlock, false);
    if (buffer.IsNull())
        return kFVBigScanNoMemory;
    uint8_t *buf = (uint8_t *)buffer.Data();

    int32_t headLength = ReadFully(&file, buf, kFVBigEncodingProbe);
    if (headLength < 0)
        return kFVBigScanOpenFailed;
    if (!query || queryLength <= 0 || memchr(query, '\n', (size_t)queryLength))
        return kFVBigScanDone;

    // A UTF-16 file is searched unit by unit with the query in UTF-16.
    const FVEncoding encoding = FVBigFileEncoding(buf, headLength);
    if (IsUtf16(encoding)) {
        VBuffer units((queryLength + 1) * 2, false);
        if (units.IsNull())
            return kFVBigScanNoMemory;
        char16_t *query16 = (char16_t *)units.Data();
        const int32_t count = FVUtf8ToUtf16(VStringA(query, queryLength), query16, queryLength + 1);
        if (count <= 0)
            return kFVBigScanDone;
        for (int32_t i = 0; i < count && !caseSensitive; ++i)
            query16[i] = (char16_t)FoldUnit(query16[i]);
        return ScanUtf16(&file, buf, headLength, encoding == kFVEncodingUtf16Be, query16, count,
                         caseSensitive, sink, user);
    }

    VBuffer foldedQuery(queryLength, false);
    if (foldedQuery.IsNull())
        return kFVBigScanNoMemory;
    uint8_t *lowered = (uint8_t *)foldedQuery.Data();
    for (int32_t i = 0; i < queryLength; ++i)
        lowered[i] = caseSensitive ? (uint8_t)query[i] : VAsciiLower((uint8_t)query[i]);
    const Finder finder = {lowered, queryLength, caseSensitive};

    int32_t have = headLength; // bytes in |buf|: the carried line, then the new block
    int64_t bufOffset = 0;     // file offset of buf[0]
    int64_t lineNumber = 1;    // number of the line that starts at buf[0]
    bool atEnd = false;
    while (!atEnd) {
        int32_t got = ReadFully(&file, buf + have, kFVBigScanCarry + kFVBigScanBlock - have);
        if (got < 0)
            got = 0;
        have += got;
        atEnd = have < kFVBigScanCarry + kFVBigScanBlock;

        // Complete lines end at the last LF; at the end of the file the final line counts too.
        int32_t regionEnd = have;
        if (!atEnd) {
            const void *lastLf = memrchr(buf, '\n', (size_t)have);
            regionEnd = lastLf ? (int32_t)((const uint8_t *)lastLf - buf) + 1 : 0;
        }

        int32_t lineStart = 0; // a line start at or before the search position; LFs before it are counted
        int32_t from = 0;
        while (from < regionEnd) {
            int64_t at = finder.Find(buf + from, regionEnd - from);
            if (at < 0)
                break;
            const int32_t match = from + (int32_t)at;
            const uint8_t *lineLf =
                (const uint8_t *)memrchr(buf + lineStart, '\n', (size_t)(match - lineStart));
            const int32_t start = lineLf ? (int32_t)(lineLf - buf) + 1 : lineStart;
            const uint8_t *endLf = (const uint8_t *)memchr(buf + match, '\n', (size_t)(regionEnd - match));
            const int32_t end = endLf ? (int32_t)(endLf - buf) : regionEnd;
            int32_t textEnd = end;
            if (textEnd > start && buf[textEnd - 1] == '\r')
                --textEnd;
            if (match + queryLength > textEnd) {
                from = match + 1; // the occurrence runs into the line end
                continue;
            }
            lineNumber += CountLineEnds(buf + lineStart, start - lineStart);
            lineStart = start;
            FVBigLineHit hit = {bufOffset + start, lineNumber, match - start + 1, (const char *)buf + start,
                                textEnd - start};
            if (!sink(&hit, user))
                return kFVBigScanDone;
            from = end + 1;
        }
        if (atEnd)
            break;
        lineNumber += CountLineEnds(buf + lineStart, regionEnd - lineStart);

        have = CarryUnfinishedLine(buf, have, regionEnd, &bufOffset);
    }
    return kFVBigScanDone;
}

int64_t FVBigFindNeedle(const uint8_t *h, int64_t length, const uint8_t *needle, int32_t n, bool fold) {
    return FindNeedle(h, length, needle, n, fold);
}

int64_t FVBigCountLineEnds(const uint8_t *p, int64_t length) {
    return CountLineEnds(p, length);
}
