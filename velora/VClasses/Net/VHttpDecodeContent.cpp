// Content-Encoding decoding: the coding list is split into at most 16 tokens (pointers into the header text,
// no copies) and undone from the last to the first with the DEFLATE, Brotli and Zstandard decoders.
#include "velora/VClasses/Net/VHttpDecodeContent.h"

#include "velora/VClasses/Content/VBrotliDecode.h"
#include "velora/VClasses/Content/VInflate.h"
#include "velora/VClasses/Content/VZstdDecode.h"

namespace {

struct VHttpToken {
    const char *text;
    int length;
};

inline bool VHttpIsBlank(char c) {
    return c == ' ' || c == '\t';
}

// VHttpSplitCodings records the non-empty comma-separated tokens of |text|, at most kVHttpMaxCodings.
int VHttpSplitCodings(const char *text, VHttpToken *tokens) {
    int count = 0;
    const char *p = text;
    while (count < kVHttpMaxCodings) {
        while (*p == ' ' || *p == '\t' || *p == ',')
            p++;
        if (*p == '\0')
            break;
        const char *start = p;
        while (*p != '\0' && *p != ',')
            p++;
        const char *end = p;
        while (end > start && VHttpIsBlank(end[-1]))
            end--;
        if (end > start)
            tokens[count++] = VHttpToken{start, static_cast<int>(end - start)};
    }
    return count;
}

// VHttpCodingKindOf returns the kind of a token, 0 for "identity" and -1 for anything unknown.
int VHttpCodingKindOf(const VHttpToken &token) {
    if (VHttpCodingEquals(token.text, token.length, "identity"))
        return 0;
    if (VHttpCodingEquals(token.text, token.length, "gzip") ||
        VHttpCodingEquals(token.text, token.length, "x-gzip"))
        return kVHttpCodingGzip;
    if (VHttpCodingEquals(token.text, token.length, "deflate"))
        return kVHttpCodingDeflate;
    if (VHttpCodingEquals(token.text, token.length, "br"))
        return kVHttpCodingBrotli;
    if (VHttpCodingEquals(token.text, token.length, "zstd"))
        return kVHttpCodingZstd;
    return -1;
}

} // namespace

bool VHttpCodingEquals(const char *token, int length, const char *name) {
    if (token == nullptr || name == nullptr || length < 0)
        return false;
    for (int i = 0; i < length; i++) {
        char c = token[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (name[i] == '\0' || c != name[i])
            return false;
    }
    return name[length] == '\0';
}

VBuffer VHttpDecodeCoding(int kind, const VBuffer &body, int64_t cap) {
    switch (kind) {
    case kVHttpCodingGzip:
        return VGunzip(body, cap);
    case kVHttpCodingDeflate: {
        VBuffer out = VZlibInflate(body, cap);
        if (out.GetSize() > 0)
            return out;
        return VInflateRaw(body, cap);
    }
    case kVHttpCodingBrotli:
        return VBrotliDecode(body, cap);
    case kVHttpCodingZstd:
        return VZstdDecode(body, cap);
    default:
        return VBuffer();
    }
}

VBuffer VHttpDecodeContent(const char *codings, const VBuffer &body, int64_t cap, bool *success) {
    if (success != nullptr)
        *success = false;
    if (codings == nullptr || *codings == '\0')
        return body;
    VHttpToken tokens[kVHttpMaxCodings];
    const int count = VHttpSplitCodings(codings, tokens);
    if (count == 0)
        return body;
    VBuffer current = body;
    for (int i = count - 1; i >= 0; i--) {
        const int kind = VHttpCodingKindOf(tokens[i]);
        if (kind == 0)
            continue;
        if (kind < 0)
            return body;
        VBuffer decoded = VHttpDecodeCoding(kind, current, cap);
        // The decoders cannot tell empty content from failure: an empty result only stands when the input was
        // empty too.
        if (decoded.GetSize() == 0 && current.GetSize() != 0)
            return body;
        current = static_cast<VBuffer &&>(decoded);
    }
    if (success != nullptr)
        *success = true;
    return current;
}
