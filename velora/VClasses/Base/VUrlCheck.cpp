// The URL and token checks of the update check and the percent-encoding of its query values.
#include "velora/VClasses/Base/VUrlCheck.h"

#include <cstdint>
#include <cstring>

namespace {

// Longest token VIsSafeToken accepts.
constexpr int kSafeTokenMaxLength = 64;

// Longest and largest port VIsHttpsOrLoopbackUrl accepts.
constexpr int kPortMaxDigits = 5;
constexpr int kPortMaxValue = 65535;

// The only host a plain-HTTP URL may name.
constexpr char kLoopbackHost[] = "127.0.0.1";

const char kUpperHex[] = "0123456789ABCDEF";

bool IsUrlEndOfHost(unsigned char c) {
    return c == '#' || c == '/' || c == '?';
}

// Bytes of 0x80 and above are not refused here.
bool IsUrlForbiddenByte(unsigned char c) {
    return c <= 0x20 || c == 0x7F;
}

bool IsUnreservedByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

} // namespace

bool VIsSafeHttpsUrl(const VStringA &url) {
    static const char kPrefix[] = "https://";
    const int prefixLength = (int)sizeof kPrefix - 1;
    const int length = url.GetLength();
    const unsigned char *p = (const unsigned char *)url.CStr();
    // The length test comes first so that memcmp reads only recorded bytes, and its <= demands at
    // least one byte after the prefix.
    if (length <= prefixLength || memcmp(p, kPrefix, prefixLength) != 0)
        return false;
    unsigned char first = p[prefixLength];
    if (first == '#' || first == '/' || first == '?' || first == '@')
        return false;
    bool inHost = true;
    for (int i = prefixLength; i < length; ++i) {
        unsigned char c = p[i];
        if (IsUrlForbiddenByte(c))
            return false;
        if (!inHost)
            continue;
        if (IsUrlEndOfHost(c))
            inHost = false;
        else if (c == '@' || c == '\\')
            return false;
    }
    return true;
}

bool VIsHttpsOrLoopbackUrl(const VStringA &url) {
    if (VIsSafeHttpsUrl(url))
        return true;
    static const char kPrefix[] = "http://";
    const int prefixLength = (int)sizeof kPrefix - 1;
    const int length = url.GetLength();
    const unsigned char *p = (const unsigned char *)url.CStr();
    if (length < prefixLength || memcmp(p, kPrefix, prefixLength) != 0)
        return false;
    int end = prefixLength;
    int colon = -1;
    for (; end < length && !IsUrlEndOfHost(p[end]); ++end) {
        unsigned char c = p[end];
        if (c == '@' || c == '\\' || IsUrlForbiddenByte(c))
            return false;
        // Only the first colon splits host from port. A second one lands among the port characters
        // and fails the digit test.
        if (c == ':' && colon < 0)
            colon = end;
    }
    int hostEnd = colon >= 0 ? colon : end;
    if (colon >= 0) {
        int digits = end - colon - 1;
        if (digits < 1 || digits > kPortMaxDigits)
            return false;
        int port = 0;
        for (int i = colon + 1; i < end; ++i) {
            if (p[i] < '0' || p[i] > '9')
                return false;
            port = port * 10 + (p[i] - '0');
        }
        // Leading zeros are allowed within the five digits: "00080" is port 80, while "0" and
        // "65536" are refused.
        if (port < 1 || port > kPortMaxValue)
            return false;
    }
    const int hostLength = (int)sizeof kLoopbackHost - 1;
    return hostEnd - prefixLength == hostLength && memcmp(p + prefixLength, kLoopbackHost, hostLength) == 0;
}

bool VIsSafeToken(const char *text) {
    if (!text || !*text)
        return false;
    for (int i = 0; text[i]; ++i) {
        // Reaching index 64 with a non-NUL byte means the text is too long, so at most 65 bytes
        // are read even when no NUL follows.
        if (i >= kSafeTokenMaxLength)
            return false;
        unsigned char c = (unsigned char)text[i];
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_';
        if (!ok)
            return false;
    }
    return true;
}

VStringA VPercentEncode(const VStringA &text) {
    const int length = text.GetLength();
    const unsigned char *p = (const unsigned char *)text.CStr();
    // The first pass sizes the result exactly, in 64 bits because three times an int length can
    // exceed an int. "a b" counts 1 + 3 + 1 = 5 and becomes "a%20b".
    int64_t total = 0;
    for (int i = 0; i < length; ++i)
        total += IsUnreservedByte(p[i]) ? 1 : 3;
    // An equal count means that no byte needs escaping; an empty text also leaves here.
    if (total == length)
        return text;
    if (total > 0x7FFFFFFE)
        return VStringA();
    VStringA result;
    char *out = result.GetBufferSetLength((int)total);
    if (!out)
        return VStringA();
    // This pass must classify bytes exactly as the counting pass did, or it would write more or
    // fewer bytes than the buffer was sized for.
    for (int i = 0; i < length; ++i) {
        unsigned char c = p[i];
        if (IsUnreservedByte(c)) {
            *out++ = (char)c;
            continue;
        }
        *out++ = '%';
        *out++ = kUpperHex[c >> 4];
        *out++ = kUpperHex[c & 15];
    }
    return result;
}
