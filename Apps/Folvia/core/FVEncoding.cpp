// Encodings: byte-order marks, the UTF-16 heuristic, the scored CJK trial, and the conversions between file
// bytes and the UTF-8 text of a document through the framework's Unicode and code-page converters.
#include "Apps/Folvia/core/FVEncoding.h"
#include "Apps/Folvia/core/FVEncodingInternal.h"

#include <cstdio>
#include <cstring>

#include "velora/VClasses/Base/VAscii.h"
#include "velora/VClasses/Base/VAssert.h"
#include "velora/VClasses/Base/VCodePage.h"
#include "velora/VClasses/Base/VCpuFeatures.h"
#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VClasses/Base/VUtf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Detection looks at no more than this many bytes for the UTF-16 heuristic and the CJK trial...
constexpr int32_t kDetectWindow = 8192;
// ...and at no more than this many bytes for the binary test.
constexpr int32_t kBinaryWindow = 4096;
// kBareUtf16ZeroShare is the least share of zero bytes (one in this many) of UTF-16 text without a mark.
constexpr int32_t kBareUtf16ZeroShare = 4;
// Largest byte count a string or buffer can hold.
constexpr int64_t kMaxBytes = 0x7FFFFFFE;
// Score of a decoding without units: worse than any real text.
constexpr int32_t kNoUnitsScore = -100000;

constexpr uint32_t kReplacement = kVUtf8Replacement;

struct EncodingName {
    const char *name;
    FVEncoding id;
};

// Names and aliases in the order they are compared.
const EncodingName kEncodingNames[] = {
    {"AUTO", kFVEncodingDetect},       {"UTF-8", kFVEncodingUtf8},         {"UTF8", kFVEncodingUtf8},
    {"UTF-8-BOM", kFVEncodingUtf8Bom}, {"UTF8-BOM", kFVEncodingUtf8Bom},   {"UTF-8 BOM", kFVEncodingUtf8Bom},
    {"UTF-16LE", kFVEncodingUtf16Le},  {"UTF16LE", kFVEncodingUtf16Le},    {"UCS-2 LE", kFVEncodingUtf16Le},
    {"UTF-16BE", kFVEncodingUtf16Be},  {"UTF16BE", kFVEncodingUtf16Be},    {"UCS-2 BE", kFVEncodingUtf16Be},
    {"GBK", kFVEncodingGbk},           {"GB2312", kFVEncodingGbk},         {"GB18030", kFVEncodingGbk},
    {"CP936", kFVEncodingGbk},         {"Big5", kFVEncodingBig5},          {"BIG-5", kFVEncodingBig5},
    {"CP950", kFVEncodingBig5},        {"Shift-JIS", kFVEncodingShiftJis}, {"Shift_JIS", kFVEncodingShiftJis},
    {"SJIS", kFVEncodingShiftJis},     {"CP932", kFVEncodingShiftJis},     {"ISO-8859-1", kFVEncodingLatin1},
    {"Latin-1", kFVEncodingLatin1},    {"LATIN1", kFVEncodingLatin1},      {"ANSI", kFVEncodingLatin1},
};

const char *const kCanonicalNames[] = {"UTF-8", "UTF-8-BOM", "UTF-16LE",  "UTF-16BE",
                                       "GBK",   "Big5",      "Shift-JIS", "ISO-8859-1"};

// kDisplayNames are the names the encoding menu shows, in the order of kCanonicalNames.
const char *const kDisplayNames[] = {
    "UTF-8",           "UTF-8 with BOM",     "UTF-16 LE",           "UTF-16 BE", "GBK / GB18030 (简体中文)",
    "Big5 (繁體中文)", "Shift-JIS (日本語)", "ISO-8859-1 (Latin-1)"};
static_assert(sizeof(kDisplayNames) == sizeof(kCanonicalNames), "one display name per encoding");
static_assert(sizeof(kCanonicalNames) / sizeof(kCanonicalNames[0]) == kFVEncodingCount,
              "one name per encoding");

bool InRange(uint32_t v, uint32_t lo, uint32_t hi) {
    return v >= lo && v <= hi;
}

// Utf16Pass holds what one byte order of the UTF-16 heuristic found in the window.
struct Utf16Pass {
    bool valid = true;
    int32_t zeroUnits = 0;
    int32_t textUnits = 0;
    int32_t cjkUnits = 0;
};

Utf16Pass ScanUtf16(const uint8_t *p, int32_t window, bool bigEndian, bool windowShorterThanInput) {
    Utf16Pass pass;
    const int32_t units = window / 2;
    for (int32_t k = 0; k < units; ++k) {
        const uint8_t *b = p + 2 * k;
        uint32_t u = bigEndian ? (uint32_t)(b[0] << 8 | b[1]) : (uint32_t)(b[1] << 8 | b[0]);
        if (VUtf16IsLowSurrogate(u)) {
            pass.valid = false;
            return pass;
        }
        if (VUtf16IsHighSurrogate(u)) {
            if (k + 1 >= units) {
                pass.valid = windowShorterThanInput;
                return pass;
            }
            const uint8_t *c = b + 2;
            uint32_t next = bigEndian ? (uint32_t)(c[0] << 8 | c[1]) : (uint32_t)(c[1] << 8 | c[0]);
            if (!VUtf16IsLowSurrogate(next)) {
                pass.valid = false;
                return pass;
            }
            ++k;
            continue;
        }
        if (u == 0)
            ++pass.zeroUnits;
        else if (u == 9 || u == 10 || u == 13 || InRange(u, 0x20, 0x7E))
            ++pass.textUnits;
        else if (InRange(u, 0x3000, 0x30FF) || InRange(u, 0x4E00, 0x9FFF) || InRange(u, 0xFF01, 0xFF5E))
            ++pass.cjkUnits;
    }
    return pass;
}

bool Plausible(const Utf16Pass &pass, int32_t units) {
    return pass.valid && pass.zeroUnits == 0 && pass.cjkUnits > 0 &&
           2 * (pass.cjkUnits + pass.textUnits) >= units;
}

// DetectUtf16 applies the UTF-16 heuristic to an even-length input; it returns the encoding or -1.
FVEncoding DetectUtf16(const uint8_t *p, int32_t length) {
    int32_t n = length < kDetectWindow ? length : kDetectWindow;
    n &= ~1;
    if (n <= 1)
        return -1;
    int32_t zerosEven = 0, zerosOdd = 0;
    for (int32_t i = 0; i < n; i += 2) {
        zerosEven += p[i] == 0;
        zerosOdd += p[i + 1] == 0;
    }
    if (zerosEven + zerosOdd == 0)
        return -1;
    const bool shorter = n < length;
    const Utf16Pass le = ScanUtf16(p, n, false, shorter);
    const Utf16Pass be = ScanUtf16(p, n, true, shorter);
    const int32_t g = n / 2;
    if (g > 1) {
        if (zerosOdd > n / 6 && g >= 10 * zerosEven && le.valid && le.zeroUnits == 0)
            return kFVEncodingUtf16Le;
        if (zerosEven > n / 6 && g >= 10 * zerosOdd && be.valid && be.zeroUnits == 0)
            return kFVEncodingUtf16Be;
    }
    const bool lePlausible = Plausible(le, g);
    const bool bePlausible = Plausible(be, g);
    const int32_t scoreLe = zerosOdd + 2 * le.textUnits + 3 * le.cjkUnits;
    const int32_t scoreBe = zerosEven + 2 * be.textUnits + 3 * be.cjkUnits;
    if (lePlausible)
        return (bePlausible && scoreLe < scoreBe) ? kFVEncodingUtf16Be : kFVEncodingUtf16Le;
    if (bePlausible)
        return kFVEncodingUtf16Be;
    return -1;
}

int32_t GbkStructureScore(const uint8_t *p, int32_t n) {
    int32_t score = 0;
    for (int32_t i = 0; i < n;) {
        uint8_t lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        uint8_t trail = i + 1 < n ? p[i + 1] : 0;
        if (lead == 0x80 || lead == 0xFF || i + 1 >= n || trail <= 0x3F || trail == 0x7F || trail == 0xFF) {
            score -= 40;
            ++i;
            continue;
        }
        score += (InRange(lead, 0xB0, 0xF7) && InRange(trail, 0xA1, 0xFE)) ? 15 : 6;
        i += 2;
    }
    return score;
}

int32_t Big5StructureScore(const uint8_t *p, int32_t n) {
    int32_t score = 0;
    for (int32_t i = 0; i < n;) {
        uint8_t lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        uint8_t trail = i + 1 < n ? p[i + 1] : 0;
        bool trailOk = InRange(trail, 0x40, 0x7E) || InRange(trail, 0xA1, 0xFE);
        if (lead == 0x80 || lead == 0xFF || i + 1 >= n || !trailOk) {
            score -= 45;
            ++i;
            continue;
        }
        if (InRange(lead, 0xA4, 0xC6) || InRange(lead, 0xC9, 0xF9))
            score += InRange(trail, 0x40, 0x7E) ? 16 : 12;
        else
            score += 4;
        i += 2;
    }
    return score;
}

int32_t ShiftJisStructureScore(const uint8_t *p, int32_t n) {
    int32_t score = 0;
    for (int32_t i = 0; i < n;) {
        uint8_t b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        bool lead = InRange(b, 0x81, 0x9F) || InRange(b, 0xE0, 0xFC);
        if (lead && i + 1 < n && (InRange(p[i + 1], 0x40, 0x7E) || InRange(p[i + 1], 0x80, 0xFC))) {
            score += (b == 0x82 || b == 0x83) ? 22 : 10;
            i += 2;
            continue;
        }
        score += InRange(b, 0xA1, 0xDF) ? 4 : -45;
        ++i;
    }
    return score;
}

// DecodingScore decodes the window with one code page into |work| (n + 4 units) and scores the result.
typedef char16_t *(*CodePageDecoder)(const uint8_t *, uint32_t, char16_t *, uint32_t);

int32_t DecodingScore(CodePageDecoder decode, const uint8_t *p, int32_t n, char16_t *work, bool kana) {
    char16_t *end = decode(p, (uint32_t)n, work, (uint32_t)(n + 4));
    return FVScoreCjkDecoding(work, (int32_t)(end - work), kana);
}

// DetectCjk runs the legacy CJK trial over the window (even length, possibly 0).
FVEncoding DetectCjk(const uint8_t *p, int32_t length) {
    int32_t n = (length < kDetectWindow ? length : kDetectWindow) & ~1;
    VBuffer work((n + 4) * 2, false);
    if (work.IsNull())
        return kFVEncodingGbk;
    char16_t *units = (char16_t *)work.Data();
    const int32_t gbk = GbkStructureScore(p, n) + DecodingScore(VGb18030ToUtf16, p, n, units, false);
    const int32_t big5 = Big5StructureScore(p, n) + DecodingScore(VBig5ToUtf16, p, n, units, false);
    const int32_t sjis = ShiftJisStructureScore(p, n) + DecodingScore(VShiftJisToUtf16, p, n, units, true);
    FVEncoding best = kFVEncodingGbk;
    int32_t bestScore = gbk;
    if (big5 > gbk) {
        best = kFVEncodingBig5;
        bestScore = big5;
    }
    if ((bestScore > sjis ? bestScore : sjis) < 0)
        return kFVEncodingLatin1;
    if (sjis > bestScore)
        return kFVEncodingShiftJis;
    return best;
}

// DetectEncoding is FVDetectEncoding; |validUtf8| is set when the whole input was found to be valid UTF-8
// without a zero byte, so the decoder need not check it again.
FVEncoding DetectEncoding(const uint8_t *p, int32_t length, bool *bom, bool *validUtf8) {
    if (bom)
        *bom = false;
    *validUtf8 = false;
    if (!p || length < 1)
        return kFVEncodingUtf8;
    if (length >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        if (bom)
            *bom = true;
        return kFVEncodingUtf8Bom;
    }
    if (length >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
        if (bom)
            *bom = true;
        return p[0] == 0xFF ? kFVEncodingUtf16Le : kFVEncodingUtf16Be;
    }
    if (length % 2 == 0) {
        FVEncoding utf16 = DetectUtf16(p, length);
        if (utf16 >= 0)
            return utf16;
    }
    if (memchr(p, 0, (size_t)length))
        return kFVEncodingLatin1;
    if (VUtf8IsValid((const char *)p, (uint32_t)length)) {
        *validUtf8 = true;
        return kFVEncodingUtf8;
    }
    return DetectCjk(p, length);
}

// Utf8Writer appends UTF-8 into a string sized for the worst case and fixes the length at the end.
struct Utf8Writer {
    VStringA *out;
    char *begin;
    char *w;

    bool Start(VStringA *target, int64_t worstCase) {
        out = target;
        if (worstCase > kMaxBytes)
            return false;
        begin = w = target->GetBufferSetLength((int)worstCase);
        return begin != nullptr;
    }
    void Put(uint32_t codePoint) {
        if (codePoint < 0x80) {
            *w++ = (char)codePoint;
            return;
        }
        w += VUtf8Encode(codePoint, w);
    }
    void Finish() { out->ReleaseBuffer((int)(w - begin)); }
};

bool DecodeUtf8(const uint8_t *p, int32_t n, bool knownValid, VStringA *out) {
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        p += 3;
        n -= 3;
        knownValid = false;
    }
    if (n <= 0)
        return true;
    if (knownValid || (!memchr(p, 0, (size_t)n) && VUtf8IsValid((const char *)p, (uint32_t)n))) {
        *out = VStringA((const char *)p, n);
        return !out->IsNull();
    }
    // An invalid byte (1 byte) becomes U+FFFD (3 bytes): at most three times the input.
    Utf8Writer writer;
    if (!writer.Start(out, (int64_t)n * 3))
        return false;
    for (int32_t i = 0; i < n;) {
        uint32_t codePoint = 0;
        int used = VUtf8DecodeStrict((const char *)p + i, n - i, &codePoint);
        if (used <= 0) {
            writer.Put(kReplacement);
            ++i;
            continue;
        }
        if (codePoint == 0)
            *writer.w++ = ' ';
        else {
            memcpy(writer.w, p + i, (size_t)used);
            writer.w += used;
        }
        i += used;
    }
    writer.Finish();
    return true;
}

bool DecodeUtf16(const uint8_t *p, int32_t n, bool bigEndian, VStringA *out) {
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        bigEndian = false;
        p += 2;
        n -= 2;
    } else if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
        bigEndian = true;
        p += 2;
        n -= 2;
    }
    const int32_t count = n / 2;
    if (count <= 0)
        return true;
    VBuffer work(count * 2, false);
    if (work.IsNull())
        return false;
    char16_t *units = (char16_t *)work.Data();
    for (int32_t k = 0; k < count; ++k) {
        const uint8_t *b = p + 2 * k;
        units[k] = bigEndian ? (char16_t)(b[0] << 8 | b[1]) : (char16_t)(b[1] << 8 | b[0]);
    }
    *out = FVUtf16ToUtf8(units, count);
    return !out->IsNull();
}

bool DecodeCodePage(CodePageDecoder decode, const uint8_t *p, int32_t n, VStringA *out) {
    const int64_t capacity = 2 * (int64_t)n + 8;
    if (capacity * 2 > kMaxBytes)
        return false;
    VBuffer work((int)(capacity * 2), false);
    if (work.IsNull())
        return false;
    char16_t *units = (char16_t *)work.Data();
    char16_t *end = units;
    // The GB18030 converter ends at a NUL byte; decoding each NUL-free run on its own and keeping the NUL as
    // U+0000 (a space in the text, as in every other encoding) keeps the rest of the file.
    for (int32_t at = 0; at < n;) {
        const uint8_t *zero = (const uint8_t *)memchr(p + at, 0, (size_t)(n - at));
        const int32_t run = zero ? (int32_t)(zero - p) - at : n - at;
        end = decode(p + at, (uint32_t)run, end, (uint32_t)(capacity - (end - units)));
        at += run;
        if (!zero || end - units >= capacity)
            break;
        *end++ = 0;
        ++at;
    }
    int32_t count = (int32_t)(end - units);
    if (count <= 0)
        return true;
    *out = FVUtf16ToUtf8(units, count);
    return !out->IsNull();
}

bool DecodeLatin1(const uint8_t *p, int32_t n, VStringA *out) {
    Utf8Writer writer;
    if (!writer.Start(out, (int64_t)n * 2))
        return false;
    for (int32_t i = 0; i < n; ++i) {
        uint8_t b = p[i];
        if (b == 0)
            *writer.w++ = ' ';
        else if (b < 0x80)
            *writer.w++ = (char)b;
        else {
            *writer.w++ = (char)(0xC0 | (b >> 6));
            *writer.w++ = (char)(0x80 | (b & 0x3F));
        }
    }
    writer.Finish();
    return true;
}

bool DecodeKnown(const uint8_t *p, int32_t n, FVEncoding encoding, bool knownValidUtf8, VStringA *out) {
    switch (encoding) {
    case kFVEncodingUtf8:
    case kFVEncodingUtf8Bom:
        return DecodeUtf8(p, n, knownValidUtf8, out);
    case kFVEncodingUtf16Le:
        return DecodeUtf16(p, n, false, out);
    case kFVEncodingUtf16Be:
        return DecodeUtf16(p, n, true, out);
    case kFVEncodingGbk:
        return DecodeCodePage(VGb18030ToUtf16, p, n, out);
    case kFVEncodingBig5:
        return DecodeCodePage(VBig5ToUtf16, p, n, out);
    case kFVEncodingShiftJis:
        return DecodeCodePage(VShiftJisToUtf16, p, n, out);
    default:
        return DecodeLatin1(p, n, out);
    }
}

// PutBytes replaces |out| with |prefixLength| mark bytes followed by |length| bytes at |data|.
bool PutBytes(VBuffer *out, const void *prefix, int32_t prefixLength, const void *data, int64_t length) {
    const int64_t total = prefixLength + length;
    if (total > kMaxBytes)
        return false;
    if (total == 0)
        return true;
    VBuffer bytes((int)total, false);
    if (bytes.IsNull())
        return false;
    uint8_t *w = (uint8_t *)bytes.Data();
    if (prefixLength)
        memcpy(w, prefix, (size_t)prefixLength);
    if (length)
        memcpy(w + prefixLength, data, (size_t)length);
    *out = bytes;
    return true;
}

// Utf8ToUtf16Run converts the |n| bytes of UTF-8 at |p| from |*at| into at most |capacity| units at |out|
// and returns the number written, with |*at| moved past the last character converted: invalid bytes,
// surrogate code points and values above U+10FFFF become U+FFFD, and a surrogate pair that does not fit is
// left for the next run whole.
int32_t Utf8ToUtf16Run(const uint8_t *p, int32_t n, int32_t *at, char16_t *out, int32_t capacity) {
    int32_t i = *at;
    int32_t written = 0;
    while (i < n && written < capacity) {
        if (p[i] < 0x80) {
            out[written++] = p[i++];
            continue;
        }
        uint32_t codePoint = 0;
        int used = VUtf8Decode((const char *)p + i, n - i, &codePoint);
        if (used <= 0)
            break;
        if (VUtf16IsSurrogate(codePoint) || codePoint > kVUtf8MaxCodePoint)
            codePoint = kReplacement;
        if (codePoint < 0x10000) {
            out[written++] = (char16_t)codePoint;
        } else {
            if (written + 2 > capacity)
                break;
            out[written++] = VUtf16HighSurrogate(codePoint);
            out[written++] = VUtf16LowSurrogate(codePoint);
        }
        i += used;
    }
    *at = i;
    return written;
}

// ToUtf16 converts |text| into a work buffer of byte length + 4 units; |count| receives the units written.
bool ToUtf16(const VStringA &text, VBuffer *work, int32_t *count) {
    const int64_t capacity = (int64_t)text.GetLength() + 4;
    if (capacity * 2 > kMaxBytes)
        return false;
    *work = VBuffer((int)(capacity * 2), false);
    if (work->IsNull())
        return false;
    *count = FVUtf8ToUtf16(text, (char16_t *)work->Data(), (int32_t)capacity);
    return true;
}

bool EncodeUtf16(const VStringA &text, bool bigEndian, bool withMark, VBuffer *out) {
    VBuffer work;
    int32_t count = 0;
    if (!ToUtf16(text, &work, &count))
        return false;
    char16_t *units = (char16_t *)work.Data();
    uint8_t *bytes = (uint8_t *)units;
    for (int32_t k = 0; k < count; ++k) {
        char16_t u = units[k];
        bytes[2 * k] = bigEndian ? (uint8_t)(u >> 8) : (uint8_t)u;
        bytes[2 * k + 1] = bigEndian ? (uint8_t)u : (uint8_t)(u >> 8);
    }
    const uint8_t mark[2] = {bigEndian ? (uint8_t)0xFE : (uint8_t)0xFF,
                             bigEndian ? (uint8_t)0xFF : (uint8_t)0xFE};
    return PutBytes(out, mark, withMark ? 2 : 0, bytes, (int64_t)count * 2);
}

typedef uint8_t *(*CodePageEncoder)(const char16_t *, uint32_t, uint8_t *, uint32_t);

bool EncodeCodePage(const VStringA &text, CodePageEncoder encode, VBuffer *out) {
    if (text.GetLength() <= 0)
        return true;
    VBuffer work;
    int32_t count = 0;
    if (!ToUtf16(text, &work, &count))
        return false;
    const int64_t capacity = 4 * (int64_t)count + 8;
    if (capacity > kMaxBytes)
        return false;
    VBuffer bytes((int)capacity, false);
    if (bytes.IsNull())
        return false;
    uint8_t *begin = (uint8_t *)bytes.Data();
    uint8_t *end = encode((const char16_t *)work.Data(), (uint32_t)count, begin, (uint32_t)capacity);
    const int32_t written = (int32_t)(end - begin);
    if (written <= 0)
        return true;
    bytes.Truncate((unsigned)written);
    *out = bytes;
    return true;
}

bool EncodeLatin1(const VStringA &text, VBuffer *out) {
    const int32_t n = text.GetLength();
    if (n <= 0)
        return true;
    VBuffer bytes(n, false);
    if (bytes.IsNull())
        return false;
    const uint8_t *p = (const uint8_t *)text.CStr();
    uint8_t *w = (uint8_t *)bytes.Data();
    int32_t written = 0;
    for (int32_t i = 0; i < n;) {
        uint32_t codePoint = 0;
        int used = VUtf8Decode((const char *)p + i, n - i, &codePoint);
        if (used <= 0)
            break;
        w[written++] = codePoint < 256 ? (uint8_t)codePoint : (uint8_t)'?';
        i += used;
    }
    bytes.Truncate((unsigned)written);
    *out = bytes;
    return true;
}

// CountZerosAndControls adds the zero bytes and the control bytes of the binary check (below 0x20 but for
// zero, TAB, LF, VT, FF, CR and ESC) among the first whole 16-byte groups of the |length| bytes at |p| to
// |zeros| and |controls|, and returns how many bytes it looked at (0 without SSE2, or with the testing mask);
// the caller counts the rest one by one with the same rule.
int32_t CountZerosAndControls(const uint8_t *p, int32_t length, int32_t *zeros, int32_t *controls) {
    int32_t i = 0;
#if defined(__SSE2__)
    if (!VCpuHasFeature(kVCpuSse2))
        return 0;
    const __m128i zero = _mm_setzero_si128(), below20 = _mm_set1_epi8(0x1F), nine = _mm_set1_epi8(9),
                  four = _mm_set1_epi8(4), escape = _mm_set1_epi8(0x1B);
    for (; i + 16 <= length; i += 16) {
        const __m128i v = _mm_loadu_si128((const __m128i *)(p + i));
        const __m128i isZero = _mm_cmpeq_epi8(v, zero);
        const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, below20), v); // v <= 0x1F
        const __m128i fromNine = _mm_sub_epi8(v, nine);
        const __m128i space = _mm_cmpeq_epi8(_mm_min_epu8(fromNine, four), fromNine); // 9 <= v <= 13
        const __m128i allowed = _mm_or_si128(_mm_or_si128(isZero, space), _mm_cmpeq_epi8(v, escape));
        *zeros += __builtin_popcount((unsigned)_mm_movemask_epi8(isZero));
        *controls += __builtin_popcount((unsigned)_mm_movemask_epi8(_mm_andnot_si128(allowed, low)));
    }
#else
    (void)p;
    (void)length;
    (void)zeros;
    (void)controls;
#endif
    return i;
}

} // namespace

const char *FVEncodingName(FVEncoding encoding) {
    if (encoding < kFVEncodingUtf8Bom || encoding > kFVEncodingLatin1)
        return kCanonicalNames[kFVEncodingUtf8];
    return kCanonicalNames[encoding];
}

FVEncoding FVEncodingFromName(const char *name) {
    if (!name || !*name)
        return kFVEncodingDetect;
    for (const EncodingName &entry : kEncodingNames) {
        if (VAsciiEqualsNoCase(name, entry.name))
            return entry.id;
    }
    return kFVEncodingDetect;
}

VStringA FVEncodingsJson() {
    VJsonWriter out;
    VJsonWriter::BeginArray(&out);
    for (size_t i = 0; i < sizeof(kCanonicalNames) / sizeof(kCanonicalNames[0]); ++i) {
        VJsonWriter::BeginObject(&out);
        VJsonWriter::FieldString(&out, "id", kCanonicalNames[i]);
        VJsonWriter::FieldString(&out, "name", kDisplayNames[i]);
        VJsonWriter::EndObject(&out);
    }
    VJsonWriter::EndArray(&out);
    return out.failed ? VStringA() : out.text;
}

FVEncoding FVDetectEncoding(const uint8_t *bytes, int32_t length, bool *bom) {
    bool validUtf8 = false;
    return DetectEncoding(bytes, length, bom, &validUtf8);
}

int32_t FVScoreCjkDecoding(const char16_t *units, int32_t count, bool kanaBonus) {
    if (!units || count <= 0)
        return kNoUnitsScore;
    int32_t score = 0;
    int32_t bad = 0;
    for (int32_t k = 0; k < count; ++k) {
        uint32_t u = units[k];
        if (u == kReplacement || u == 0) {
            score -= 50;
            ++bad;
        } else if (InRange(u, 0x4E00, 0x9FFF)) {
            score += 12;
        } else if (InRange(u, 0x3000, 0x303F)) {
            score += 8;
        } else if (InRange(u, 0xFF01, 0xFF5E)) {
            score += 6;
        } else if (InRange(u, 0x3040, 0x30FF)) {
            score += kanaBonus ? 16 : 4;
        } else if (InRange(u, 0x20, 0x7E) || u == 9 || u == 10 || u == 13) {
            score += 2;
        }
    }
    if (bad > 2 && bad * 10 > count)
        score -= bad * 80;
    return score;
}

void FVCountBinaryBytes(const uint8_t *bytes, int32_t length, int32_t *zeros, int32_t *controls) {
    *zeros = 0;
    *controls = 0;
    for (int32_t i = CountZerosAndControls(bytes, length, zeros, controls); i < length; ++i) {
        const uint8_t b = bytes[i];
        if (b == 0)
            ++*zeros;
        else if (InRange(b, 0x01, 0x08) || InRange(b, 0x0E, 0x1A) || InRange(b, 0x1C, 0x1F))
            ++*controls;
    }
}

bool FVLooksBinary(const uint8_t *bytes, int32_t length) {
    if (!bytes || length < 1)
        return false;
    if (length >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF)))
        return false;
    const int32_t window = length < kBinaryWindow ? length : kBinaryWindow;
    int32_t zeros = 0, controls = 0;
    FVCountBinaryBytes(bytes, window, &zeros, &controls);
    if (zeros > 0) {
        FVEncoding guess = FVDetectEncoding(bytes, window, nullptr);
        if (guess != kFVEncodingUtf16Le && guess != kFVEncodingUtf16Be)
            return true;
    }
    return (int64_t)controls * 10 > window;
}

// LooksLikeBareUtf16 tells whether the zero bytes of the |length| bytes at |bytes| sit as those of UTF-16
// text without a mark do: an even length, every zero on the same side of its unit, and at least a quarter of
// the bytes zero (the high bytes of Latin text and line ends). A few stray zeros in other bytes are not
// enough: the detector's guess alone would take them for UTF-16.
static bool LooksLikeBareUtf16(const uint8_t *bytes, int32_t length) {
    if (length % 2 != 0)
        return false;
    int32_t zeros[2] = {0, 0};
    for (int32_t i = 0; i < length; ++i)
        zeros[i & 1] += bytes[i] == 0;
    if (zeros[0] > 0 && zeros[1] > 0)
        return false;
    return static_cast<int64_t>(zeros[0] + zeros[1]) * kBareUtf16ZeroShare >= length;
}

bool FVIsBinaryDocument(const uint8_t *bytes, int32_t length) {
    if (!bytes || length < 1)
        return false;
    if (FVLooksBinary(bytes, length))
        return true;
    if (!memchr(bytes, 0, static_cast<size_t>(length)))
        return false;
    const bool utf16Mark =
        length >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF));
    return !utf16Mark && !LooksLikeBareUtf16(bytes, length);
}

bool FVDecodeWithEncoding(const uint8_t *bytes, int32_t length, FVEncoding encoding, VStringA *out) {
    if (!out)
        return false;
    out->Empty();
    if (!bytes || length < 1)
        return true;
    bool validUtf8 = false;
    if (encoding == kFVEncodingDetect)
        encoding = DetectEncoding(bytes, length, nullptr, &validUtf8);
    return DecodeKnown(bytes, length, encoding, validUtf8, out);
}

bool FVDecodeText(VStringA *out, const uint8_t *bytes, int32_t length, FVEncoding encoding, FVEncoding *used,
                  bool *bom) {
    if (!out)
        return false;
    out->Empty();
    bool validUtf8 = false;
    FVEncoding detected = DetectEncoding(bytes, length, bom, &validUtf8);
    if (encoding == kFVEncodingDetect)
        encoding = detected;
    else
        validUtf8 = validUtf8 && encoding == detected;
    if (used)
        *used = encoding;
    if (!bytes || length < 1)
        return true;
    return DecodeKnown(bytes, length, encoding, validUtf8, out);
}

VStringA FVDecodeText(const uint8_t *bytes, int32_t length, FVEncoding encoding, FVEncoding *used,
                      bool *bom) {
    VStringA text;
    if (!FVDecodeText(&text, bytes, length, encoding, used, bom))
        return VStringA();
    return text;
}

VStringA FVUtf16ToUtf8(const char16_t *units, int32_t count) {
    VStringA text;
    if (!units || count <= 0)
        return text;
    Utf8Writer writer;
    if (!writer.Start(&text, (int64_t)count * 3))
        return VStringA();
    for (int32_t k = 0; k < count; ++k) {
        uint32_t u = units[k];
        if (u == 0) {
            *writer.w++ = ' ';
            continue;
        }
        if (VUtf16IsHighSurrogate(u) && k + 1 < count && VUtf16IsLowSurrogate(units[k + 1])) {
            writer.Put(VUtf16CombineSurrogates(u, units[k + 1]));
            ++k;
            continue;
        }
        writer.Put(VUtf16IsSurrogate(u) ? kReplacement : u);
    }
    writer.Finish();
    return text;
}

int32_t FVUtf8ToUtf16(const VStringA &text, char16_t *out, int32_t capacity) {
    const int32_t n = text.GetLength();
    if (!out || capacity < 1 || n <= 0)
        return 0;
    int32_t at = 0;
    return Utf8ToUtf16Run((const uint8_t *)text.CStr(), n, &at, out, capacity);
}

bool FVEncodeTextInto(const VStringA &source, FVEncoding encoding, FVEol eol, VBuffer *out) {
    return FVEncodeTextInto(source, encoding, eol, true, out);
}

bool FVEncodeTextInto(const VStringA &source, FVEncoding encoding, FVEol eol, bool utf16Mark, VBuffer *out) {
    if (!out)
        return false;
    out->Release();
    VStringA text = FVApplyEol(source.CStr(), eol, source.GetLength());
    // Line ends keep at least one byte each, so only a failed copy turns a non-empty text into an empty one.
    if (text.GetLength() == 0 && source.GetLength() > 0)
        return false;
    static const uint8_t kUtf8Bom[3] = {0xEF, 0xBB, 0xBF};
    switch (encoding) {
    case kFVEncodingUtf8Bom:
        return PutBytes(out, kUtf8Bom, 3, text.CStr(), text.GetLength());
    case kFVEncodingUtf16Le:
        return EncodeUtf16(text, false, utf16Mark, out);
    case kFVEncodingUtf16Be:
        return EncodeUtf16(text, true, utf16Mark, out);
    case kFVEncodingGbk:
        return EncodeCodePage(text, VUtf16ToGb18030, out);
    case kFVEncodingBig5:
        return EncodeCodePage(text, VUtf16ToBig5, out);
    case kFVEncodingShiftJis:
        return EncodeCodePage(text, VUtf16ToShiftJis, out);
    case kFVEncodingUtf8:
        return PutBytes(out, nullptr, 0, text.CStr(), text.GetLength());
    default:
        return EncodeLatin1(text, out);
    }
}

VBuffer FVEncodeText(const VStringA &text, FVEncoding encoding, FVEol eol) {
    VBuffer bytes;
    if (!FVEncodeTextInto(text, encoding, eol, &bytes))
        return VBuffer();
    return bytes;
}

bool FVStartsWithUtf16Mark(const uint8_t *bytes, int32_t length) {
    return bytes && length >= 2 &&
           ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF));
}

namespace {

// kCompareUnits is how many UTF-16 units the comparison of a text encoded again converts at a time.
constexpr int32_t kCompareUnits = 4096;

// ExpectedBytes walks the bytes a text was decoded from while the bytes made from it again are compared.
struct ExpectedBytes {
    const uint8_t *at;
    int64_t left;

    // Match tells whether the next |count| expected bytes are the |count| bytes at |made|, and moves past
    // them.
    bool Match(const uint8_t *made, int64_t count) {
        if (count > left || (count > 0 && memcmp(at, made, (size_t)count) != 0))
            return false;
        at += count;
        left -= count;
        return true;
    }
};

// Utf16MatchesBytes encodes the |n| UTF-8 bytes at |p| as UTF-16 in chunks and compares each with |expected|.
bool Utf16MatchesBytes(const uint8_t *p, int32_t n, bool bigEndian, ExpectedBytes *expected) {
    char16_t units[kCompareUnits];
    uint8_t made[2 * kCompareUnits];
    for (int32_t at = 0; at < n;) {
        const int32_t count = Utf8ToUtf16Run(p, n, &at, units, kCompareUnits);
        if (count <= 0)
            return false;
        for (int32_t k = 0; k < count; ++k) {
            made[2 * k] = bigEndian ? (uint8_t)(units[k] >> 8) : (uint8_t)units[k];
            made[2 * k + 1] = bigEndian ? (uint8_t)units[k] : (uint8_t)(units[k] >> 8);
        }
        if (!expected->Match(made, 2 * (int64_t)count))
            return false;
    }
    return true;
}

// CodePageMatchesBytes encodes the |n| UTF-8 bytes at |p| with |encode| in chunks (a surrogate pair never
// split, so no character straddles two) and compares each with |expected|.
bool CodePageMatchesBytes(const uint8_t *p, int32_t n, CodePageEncoder encode, ExpectedBytes *expected) {
    char16_t units[kCompareUnits];
    uint8_t made[4 * kCompareUnits + 8];
    for (int32_t at = 0; at < n;) {
        const int32_t count = Utf8ToUtf16Run(p, n, &at, units, kCompareUnits);
        if (count <= 0)
            return false;
        const uint8_t *end = encode(units, (uint32_t)count, made, (uint32_t)sizeof made);
        if (!expected->Match(made, end - made))
            return false;
    }
    return true;
}

// Latin1MatchesBytes compares the Latin-1 bytes of the |n| UTF-8 bytes at |p| ("?" for a code point above
// U+00FF, as the encoder writes) with |expected|, one at a time.
bool Latin1MatchesBytes(const uint8_t *p, int32_t n, ExpectedBytes *expected) {
    for (int32_t i = 0; i < n;) {
        uint32_t codePoint = 0;
        const int used = VUtf8Decode((const char *)p + i, n - i, &codePoint);
        if (used <= 0)
            return false;
        i += used;
        const uint8_t made = codePoint < 256 ? (uint8_t)codePoint : (uint8_t)'?';
        if (!expected->Match(&made, 1))
            return false;
    }
    return true;
}

// CodePageEncoderOf returns the encoder of a code-page encoding, or null for any other encoding.
CodePageEncoder CodePageEncoderOf(FVEncoding encoding) {
    switch (encoding) {
    case kFVEncodingGbk:
        return VUtf16ToGb18030;
    case kFVEncodingBig5:
        return VUtf16ToBig5;
    case kFVEncodingShiftJis:
        return VUtf16ToShiftJis;
    default:
        return nullptr;
    }
}

// CodePageDecoderOf returns the decoder of a code-page encoding, or null for any other encoding.
CodePageDecoder CodePageDecoderOf(FVEncoding encoding) {
    switch (encoding) {
    case kFVEncodingGbk:
        return VGb18030ToUtf16;
    case kFVEncodingBig5:
        return VBig5ToUtf16;
    case kFVEncodingShiftJis:
        return VShiftJisToUtf16;
    default:
        return nullptr;
    }
}

// CodePageKeeps tells whether |encode| writes |codePoint| (not ASCII) as bytes that |decode| reads back as
// that same character. A character without a code comes back as "?", and one written with a look-alike's
// code (a best-fit) as that other character: either way the saved file would hold other text than the tab.
bool CodePageKeeps(CodePageEncoder encode, CodePageDecoder decode, uint32_t codePoint) {
    char16_t units[2];
    uint32_t count = 1;
    if (VUtf16IsSurrogate(codePoint) || codePoint > kVUtf8MaxCodePoint) {
        units[0] = (char16_t)kReplacement;
    } else if (codePoint < 0x10000) {
        units[0] = (char16_t)codePoint;
    } else {
        units[0] = VUtf16HighSurrogate(codePoint);
        units[1] = VUtf16LowSurrogate(codePoint);
        count = 2;
    }
    uint8_t made[8];
    const uint8_t *end = encode(units, count, made, sizeof made);
    char16_t back[4];
    const char16_t *backEnd = decode(made, (uint32_t)(end - made), back, 4);
    return (uint32_t)(backEnd - back) == count && back[0] == units[0] && (count == 1 || back[1] == units[1]);
}

} // namespace

bool FVEncodesBackExactly(const VStringA &text, FVEncoding encoding, bool utf16Mark, const uint8_t *bytes,
                          int32_t length) {
    ExpectedBytes expected = {bytes, bytes ? length : 0};
    const uint8_t *p = (const uint8_t *)text.CStr();
    const int32_t n = text.GetLength();
    static const uint8_t kUtf8Mark[3] = {0xEF, 0xBB, 0xBF};
    static const uint8_t kLeMark[2] = {0xFF, 0xFE};
    static const uint8_t kBeMark[2] = {0xFE, 0xFF};
    bool same = false;
    switch (encoding) {
    case kFVEncodingUtf8:
        same = expected.Match(p, n);
        break;
    case kFVEncodingUtf8Bom:
        same = expected.Match(kUtf8Mark, 3) && expected.Match(p, n);
        break;
    case kFVEncodingUtf16Le:
        same = (!utf16Mark || expected.Match(kLeMark, 2)) && Utf16MatchesBytes(p, n, false, &expected);
        break;
    case kFVEncodingUtf16Be:
        same = (!utf16Mark || expected.Match(kBeMark, 2)) && Utf16MatchesBytes(p, n, true, &expected);
        break;
    case kFVEncodingGbk:
    case kFVEncodingBig5:
    case kFVEncodingShiftJis:
        same = CodePageMatchesBytes(p, n, CodePageEncoderOf(encoding), &expected);
        break;
    default:
        same = Latin1MatchesBytes(p, n, &expected);
        break;
    }
    return same && expected.left == 0;
}

bool FVFindUnencodable(const VStringA &text, FVEncoding encoding, FVUnencodable *found) {
    VAssert(found);
    *found = FVUnencodable();
    const CodePageEncoder encode = CodePageEncoderOf(encoding);
    const CodePageDecoder decode = CodePageDecoderOf(encoding);
    // UTF-8 and UTF-16 write every character; any id but theirs and the code pages' is written as Latin-1.
    if (encoding >= kFVEncodingUtf8 && encoding <= kFVEncodingUtf16Be)
        return true;
    const bool latin1 = !encode;
    const uint8_t *p = (const uint8_t *)text.CStr();
    const int32_t n = text.GetLength();
    int32_t line = 1;
    for (int32_t i = 0; i < n;) {
        // ASCII has the same one-byte code in every encoding.
        if (p[i] < 0x80) {
            line += p[i] == '\n';
            ++i;
            continue;
        }
        uint32_t codePoint = 0;
        const int used = VUtf8Decode((const char *)p + i, n - i, &codePoint);
        if (used <= 0)
            break;
        i += used;
        if (latin1 ? codePoint < 256 : CodePageKeeps(encode, decode, codePoint))
            continue;
        if (found->count++ == 0) {
            found->first = codePoint;
            found->firstLine = line;
        }
    }
    return found->count == 0;
}

int32_t FVEncodingsHolding(const VStringA &text, FVEncoding *out) {
    VAssert(out);
    int32_t count = 0;
    for (FVEncoding encoding = 0; encoding < kFVEncodingCount; ++encoding) {
        FVUnencodable found;
        if (FVFindUnencodable(text, encoding, &found))
            out[count++] = encoding;
    }
    return count;
}

VStringA FVUnencodableText(const FVUnencodable &found, FVEncoding encoding) {
    char character[8] = {};
    if (VUtf8Encode(found.first, character) <= 0)
        VUtf8Encode(kReplacement, character);
    char text[256];
    snprintf(text, sizeof text, "%lld %s cannot be written in %s; the first is %s (U+%04X) on line %d",
             (long long)found.count, found.count == 1 ? "character" : "characters", FVEncodingName(encoding),
             character, (unsigned)found.first, (int)found.firstLine);
    return VStringA(text);
}
