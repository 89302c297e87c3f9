// IPv4 and IPv6 literal scanners.
#include "velora/VClasses/Net/VIpLiteral.h"

#include "velora/VClasses/Base/VHexDigit.h"

#include <stdio.h>
#include <string.h>

namespace {

// kMaxIPv4TailBytes is the longest dotted tail of an IPv6 literal that is read.
constexpr int kMaxIPv4TailBytes = 63;

// ScanIPv4 reads |length| bytes of dotted IPv4 text into |out|; false unless they are exactly four parts.
bool ScanIPv4(const char *text, size_t length, uint8_t out[4]) {
    int part = 0;
    size_t i = 0;
    while (part < 4) {
        int digits = 0;
        uint32_t value = 0;
        // Up to four digits are taken so that a fourth is seen and refused below, and value stays
        // at most 9999. Digits are decimal even after a leading zero: 010 is 10.
        while (i < length && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            value = value * 10 + static_cast<uint32_t>(text[i] - '0');
            ++digits;
            ++i;
        }
        if (digits < 1 || digits > 3 || value > 255)
            return false;
        out[part++] = static_cast<uint8_t>(value);
        if (part == 4)
            break;
        if (i >= length || text[i] != '.')
            return false;
        ++i;
    }
    return i == length;
}

// ParseIPv6 fills |out| with the 16 bytes of |text|; false on failure.
bool ParseIPv6(const char *text, uint8_t out[16]) {
    if (!text || !*text)
        return false;
    // Groups before "::" go to head and those after it to tail, since how many zero groups lie
    // between is known only at the end.
    uint16_t head[8];
    uint16_t tail[8];
    int headCount = 0;
    int tailCount = 0;
    bool compressed = false;
    const char *p = text;
    if (*p == ':') {
        if (p[1] != ':')
            return false;
        compressed = true;
        p += 2;
    }
    // With a leading "::", the address may end right there.
    bool ended = compressed && (*p == 0 || *p == '%');
    while (!ended) {
        uint16_t *list = compressed ? tail : head;
        int *count = compressed ? &tailCount : &headCount;
        size_t run = strcspn(p, ":%");
        if (memchr(p, '.', run)) {
            size_t tailLength = strcspn(p, "%");
            uint8_t v4[4];
            if (tailLength > static_cast<size_t>(kMaxIPv4TailBytes) || !ScanIPv4(p, tailLength, v4) ||
                *count + 2 > 8)
                return false;
            list[(*count)++] = static_cast<uint16_t>(v4[0] << 8 | v4[1]);
            list[(*count)++] = static_cast<uint16_t>(v4[2] << 8 | v4[3]);
            p += tailLength;
            break;
        }
        int digits = 0;
        uint32_t group = 0;
        while (VHexDigitValue(*p) >= 0) {
            if (++digits > 4)
                return false;
            group = group << 4 | static_cast<uint32_t>(VHexDigitValue(*p));
            ++p;
        }
        // Each list is checked before the store; the sum of both is checked after the loop.
        if (digits == 0 || *count == 8)
            return false;
        list[(*count)++] = static_cast<uint16_t>(group);
        if (*p == 0 || *p == '%')
            break;
        if (p[0] == ':' && p[1] == ':') {
            if (compressed)
                return false;
            compressed = true;
            p += 2;
            if (*p == 0 || *p == '%')
                break;
            continue;
        }
        if (*p != ':')
            return false;
        ++p;
        // A single colon must be followed by another group, so "1:" fails here.
        if (*p == 0 || *p == '%' || *p == ':')
            return false;
    }
    // A zone needs at least one character after "%". Its text is not examined further and is not
    // part of the 16 bytes.
    if (*p == '%' && p[1] == 0)
        return false;
    if (*p != 0 && *p != '%')
        return false;
    int total = headCount + tailCount;
    // Without "::" exactly eight groups are needed; with it at most seven, so "::" stands for at
    // least one zero group.
    if (compressed ? total >= 8 : total != 8)
        return false;
    memset(out, 0, 16);
    for (int i = 0; i < headCount; ++i) {
        out[2 * i] = static_cast<uint8_t>(head[i] >> 8);
        out[2 * i + 1] = static_cast<uint8_t>(head[i]);
    }
    for (int i = 0; i < tailCount; ++i) {
        // The tail is aligned to the end: in "1::2:3" its two groups land at 6 and 7, and the
        // cleared bytes supply the zeros between.
        int at = 8 - tailCount + i;
        out[2 * at] = static_cast<uint8_t>(tail[i] >> 8);
        out[2 * at + 1] = static_cast<uint8_t>(tail[i]);
    }
    return true;
}

} // namespace

uint32_t VParseIPv4(const char *text) {
    uint8_t bytes[4];
    if (!text || !ScanIPv4(text, strlen(text), bytes))
        return 0;
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

bool VIsIPv4Literal(const char *text) {
    uint8_t bytes[4];
    return text && ScanIPv4(text, strlen(text), bytes);
}

VBuffer VParseIPv6(const char *text) {
    uint8_t bytes[16];
    if (!ParseIPv6(text, bytes))
        return VBuffer();
    return VBuffer(bytes, 16);
}

bool VIsIPv6Literal(const char *text) {
    uint8_t bytes[16];
    return ParseIPv6(text, bytes);
}

// |bytes| must point to 16 readable bytes.
VStringA VFormatIPv6(const uint8_t *bytes) {
    uint16_t groups[8];
    for (int i = 0; i < 8; ++i)
        groups[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    // The first longest run of zero groups, when it is at least two groups long, becomes "::".
    int runStart = -1;
    int runLength = 0;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && groups[j] == 0)
            ++j;
        // The strict comparison keeps the first of equal runs: 1:2:0:0:3:0:0:4 is written
        // 1:2::3:0:0:4.
        if (j - i > runLength && j - i >= 2) {
            runStart = i;
            runLength = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    char text[48];
    int length = 0;
    for (int i = 0; i < 8; ++i) {
        if (i == runStart) {
            text[length++] = ':';
            text[length++] = ':';
            // The loop's own ++i takes the last step past the run.
            i += runLength - 1;
            continue;
        }
        // No separator is added after "::", which already ends in a colon.
        if (length > 0 && text[length - 1] != ':')
            text[length++] = ':';
        length += snprintf(text + length, sizeof(text) - static_cast<size_t>(length), "%x", groups[i]);
    }
    return VStringA(text, length);
}
