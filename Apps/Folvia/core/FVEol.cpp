// Line ends: one counting pass for detection, and copies that rewrite CR, LF and CRLF in one or two passes.
#include "Apps/Folvia/core/FVEol.h"

#include <cstring>

#include "velora/VClasses/Base/VAscii.h"

namespace {

// Largest text a string can hold.
constexpr int64_t kMaxStringLength = 0x7FFFFFFE;

int32_t ResolveLength(const char *text, int32_t length) {
    return length < 0 ? (int32_t)strlen(text) : length;
}

} // namespace

const char *FVEolName(FVEol eol) {
    if (eol == kFVEolCrlf)
        return "CRLF";
    if (eol == kFVEolCr)
        return "CR";
    return "LF";
}

FVEol FVEolFromName(const char *name) {
    if (!name)
        return kFVEolLf;
    if (VAsciiEqualsNoCase(name, "CRLF") || VAsciiEqualsNoCase(name, "Windows") ||
        VAsciiEqualsNoCase(name, "DOS"))
        return kFVEolCrlf;
    if (VAsciiEqualsNoCase(name, "CR") || VAsciiEqualsNoCase(name, "Mac"))
        return kFVEolCr;
    return kFVEolLf;
}

FVEol FVDetectEol(const char *text, int32_t length, FVEolStats *stats) {
    FVEolStats counts;
    if (text) {
        const int32_t n = ResolveLength(text, length);
        for (int32_t i = 0; i < n; ++i) {
            char c = text[i];
            if (c == '\n') {
                ++counts.lfCount;
            } else if (c == '\r') {
                // The bound makes a CR in the last position a lone CR, without reading past the
                // given length.
                if (i + 1 < n && text[i + 1] == '\n') {
                    ++counts.crlfCount;
                    // The LF of the pair is stepped over so that it is not counted again as a lone
                    // LF. "a\r\r\nb" gives one CR and one CRLF.
                    ++i;
                } else {
                    ++counts.crCount;
                }
            }
        }
    }
    int kinds = (counts.crlfCount > 0) + (counts.lfCount > 0) + (counts.crCount > 0);
    counts.mixed = kinds > 1;
    // CRLF wins ties, while CR must strictly outnumber both others. One CR and one CRLF choose
    // CRLF, two LFs and two CRs choose LF, and so does a text without line ends.
    if (counts.crlfCount > 0 && counts.crlfCount >= counts.lfCount && counts.crlfCount >= counts.crCount)
        counts.chosen = kFVEolCrlf;
    else if (counts.crCount > counts.crlfCount && counts.crCount > counts.lfCount)
        counts.chosen = kFVEolCr;
    else
        counts.chosen = kFVEolLf;
    if (stats)
        *stats = counts;
    return counts.chosen;
}

VStringA FVNormalizeEol(const char *text, int32_t length) {
    if (!text)
        return VStringA("");
    const int32_t n = ResolveLength(text, length);
    // A text without a CR is already in the wanted form and is copied in one go.
    const char *cr = (const char *)memchr(text, '\r', (size_t)n);
    if (!cr)
        return VStringA(text, n);
    VStringA result;
    // The input length is always enough room, since CRLF shrinks to one byte and a lone CR is
    // replaced one for one.
    char *out = result.GetBufferSetLength(n);
    if (!out)
        return VStringA("");
    char *w = out;
    const char *p = text;
    const char *end = text + n;
    // Each turn copies the run before a CR, writes one LF and skips an LF that follows.
    // "a\r\nb\rc" leaves as "a\nb\nc", 5 bytes from 6, with the final "c" copied after the loop.
    while (cr) {
        size_t run = (size_t)(cr - p);
        memcpy(w, p, run);
        w += run;
        *w++ = '\n';
        p = cr + 1;
        if (p < end && *p == '\n')
            ++p;
        cr = (const char *)memchr(p, '\r', (size_t)(end - p));
    }
    memcpy(w, p, (size_t)(end - p));
    w += end - p;
    result.ReleaseBuffer((int)(w - out));
    return result;
}

VStringA FVApplyEol(const char *text, FVEol eol, int32_t length) {
    if (eol != kFVEolCrlf && eol != kFVEolCr)
        return FVNormalizeEol(text, length);
    if (!text)
        return VStringA("");
    const int32_t n = ResolveLength(text, length);
    // Every line end becomes at most two bytes, so the output is at most the input plus one byte per LF or
    // CR.
    int64_t total = n;
    // Both bytes of a CRLF are counted, so the total is an upper bound: "a\r\nb\n" reserves 5 + 3
    // = 8 bytes but fills 6. CR output needs no extra room. The sum is 64-bit because it can
    // exceed int32_t.
    if (eol == kFVEolCrlf) {
        for (int32_t i = 0; i < n; ++i)
            total += (text[i] == '\n' || text[i] == '\r');
    }
    if (total > kMaxStringLength)
        return VStringA("");
    VStringA result;
    char *out = result.GetBufferSetLength((int)total);
    if (!out)
        return VStringA("");
    char *w = out;
    for (int32_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c != '\r' && c != '\n') {
            *w++ = c;
            continue;
        }
        // A CRLF is taken as one line end; otherwise its two bytes would come out as two.
        if (c == '\r' && i + 1 < n && text[i + 1] == '\n')
            ++i;
        if (eol == kFVEolCrlf)
            *w++ = '\r', *w++ = '\n';
        else
            *w++ = '\r';
    }
    // The string is cut to the bytes actually written, as the reserved size may be larger.
    result.ReleaseBuffer((int)(w - out));
    return result;
}
