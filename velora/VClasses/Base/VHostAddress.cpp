// The URL standard's reading of numeric hosts; see VHostAddress.h.
#include "velora/VClasses/Base/VHostAddress.h"

#include "velora/VClasses/Base/VAscii.h"
#include "velora/VClasses/Base/VHexDigit.h"

#include <cstdio>
#include <cstring>

namespace {

// kMaxParts: an IPv4 host has at most four dot-separated parts.
constexpr int kMaxParts = 4;
// kTooLarge stands for every part value above 32 bits; no part may be that large, so reading stops there.
constexpr uint64_t kTooLarge = 0x100000000ull;

// Span is one label of the host text.
struct Span {
    const char *text;
    int length;
};

// DropFinalEmptyLabel shortens |length| by the final '.' of a host such as "1.2.3.4.", whose last label is
// empty; a host that is only "." keeps it, as the URL standard does.
int DropFinalEmptyLabel(const char *host, int length) {
    if (length > 1 && host[length - 1] == '.')
        return length - 1;
    return length;
}

// LastLabel answers the text after the last '.' of the |length| bytes at |host|.
Span LastLabel(const char *host, int length) {
    int start = length;
    while (start > 0 && host[start - 1] != '.')
        --start;
    return {host + start, length - start};
}

bool AllDigits(Span label) {
    for (int i = 0; i < label.length; ++i) {
        if (!VAsciiIsDigit(static_cast<unsigned char>(label.text[i])))
            return false;
    }
    return true;
}

// ReadNumber is the URL standard's IPv4 number parser: "0x" or "0X" starts hex, any other leading '0' octal,
// else decimal; a bare prefix is 0. Values past 32 bits are kept as kTooLarge. False for an empty part or a
// digit outside the radix.
bool ReadNumber(Span part, uint64_t *value) {
    if (part.length == 0)
        return false;
    int radix = 10;
    const char *p = part.text;
    int length = part.length;
    if (length >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        radix = 16;
        p += 2;
        length -= 2;
    } else if (length >= 2 && p[0] == '0') {
        radix = 8;
        ++p;
        --length;
    }
    uint64_t result = 0;
    for (int i = 0; i < length; ++i) {
        int digit = VHexDigitValue(p[i]);
        if (digit < 0 || digit >= radix)
            return false;
        result = result * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
        if (result >= kTooLarge)
            result = kTooLarge;
    }
    *value = result;
    return true;
}

// SplitParts cuts the host into at most kMaxParts labels; false when there are more.
bool SplitParts(const char *host, int length, Span *parts, int *count) {
    *count = 0;
    int start = 0;
    for (int i = 0; i <= length; ++i) {
        if (i < length && host[i] != '.')
            continue;
        if (*count == kMaxParts)
            return false;
        parts[(*count)++] = {host + start, i - start};
        start = i + 1;
    }
    return true;
}

} // namespace

bool VHostEndsInNumber(const char *host, int length) {
    if (!host || length <= 0)
        return false;
    length = DropFinalEmptyLabel(host, length);
    Span last = LastLabel(host, length);
    if (last.length == 0)
        return false;
    if (AllDigits(last))
        return true;
    uint64_t ignored;
    return ReadNumber(last, &ignored);
}

int VHostReadIPv4(const char *host, int length, uint8_t *out4) {
    if (!VHostEndsInNumber(host, length))
        return 0;
    length = DropFinalEmptyLabel(host, length);
    Span parts[kMaxParts];
    int count = 0;
    if (!SplitParts(host, length, parts, &count))
        return -1;
    uint64_t numbers[kMaxParts];
    for (int i = 0; i < count; ++i) {
        if (!ReadNumber(parts[i], &numbers[i]))
            return -1;
        if (i + 1 < count && numbers[i] > 255)
            return -1;
    }
    // The last part fills the bytes the others left: 32 bits after none, 8 after three.
    int lastBits = 8 * (kMaxParts + 1 - count);
    if (numbers[count - 1] >= (uint64_t{1} << lastBits))
        return -1;
    uint32_t address = static_cast<uint32_t>(numbers[count - 1]);
    for (int i = 0; i + 1 < count; ++i)
        address += static_cast<uint32_t>(numbers[i]) << (8 * (3 - i));
    if (out4) {
        out4[0] = static_cast<uint8_t>(address >> 24);
        out4[1] = static_cast<uint8_t>(address >> 16);
        out4[2] = static_cast<uint8_t>(address >> 8);
        out4[3] = static_cast<uint8_t>(address);
    }
    return 1;
}

int VHostFormatIPv4(const uint8_t *address4, char *out) {
    int n = std::snprintf(out, kVHostIPv4TextCapacity, "%u.%u.%u.%u", address4[0], address4[1], address4[2],
                          address4[3]);
    return n;
}

bool VHostIsCanonicalIPv4(const char *host, int length) {
    uint8_t address[4];
    if (VHostReadIPv4(host, length, address) != 1)
        return false;
    char text[kVHostIPv4TextCapacity];
    int textLength = VHostFormatIPv4(address, text);
    return textLength == length && std::memcmp(text, host, static_cast<size_t>(length)) == 0;
}
