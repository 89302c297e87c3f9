// ECDSA signature DER codec; see VEcdsaDer.h.
#include "velora/VClasses/Crypto/PublicKey/VEcdsaDer.h"

#include <cstring>

#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"

namespace {

constexpr uint8_t kTagSequence = 0x30;
constexpr uint8_t kTagInteger = 0x02;
// In DER, 0x81 announces that one further byte holds the length; content under 128 bytes must put
// its length directly in the first byte instead.
constexpr uint8_t kLengthOneByte = 0x81;
// kShortLengthLimit is the first content length that needs the 0x81 form.
constexpr int kShortLengthLimit = 128;
// kLongLengthLimit is the first content length the 0x81 form cannot carry.
constexpr int kLongLengthLimit = 256;
// kMinDerLength is the shortest possible encoding: 30 06 02 01 xx 02 01 yy.
constexpr int kMinDerLength = 8;
// kScratchBytes holds the widest value with room.
constexpr int kScratchBytes = 128;

// MinimalPositive: the content bytes of an INTEGER are non-empty, non-negative and minimal.
bool MinimalPositive(const uint8_t *content, int length) {
    // A set top bit would make the INTEGER negative, which a signature value cannot be.
    if (length < 1 || (content[0] & 0x80) != 0)
        return false;
    // A lone 00 byte encodes zero, so zero values are refused here.
    if (length == 1)
        return content[0] != 0;
    // A leading 00 is allowed only when the next byte needs it to stay positive: 00 80 passes, 00
    // 7F fails.
    return content[0] != 0 || (content[1] & 0x80) != 0;
}

// Clears both outputs so a failed decode leaves no stale signature behind. Both pointers must be
// non-null and width already range-checked.
bool FailDecode(uint8_t *outR, uint8_t *outS, int width) {
    std::memset(outR, 0, (size_t)width);
    std::memset(outS, 0, (size_t)width);
    return false;
}

// FirstNonZero: index of the first non-zero byte, or |width| when there is none.
int FirstNonZero(const uint8_t *value, int width) {
    int i = 0;
    while (i < width && value[i] == 0)
        i++;
    return i;
}

} // namespace

int VEcdsaSigDerMaxLength(int width) {
    if (width < 1 || width > kEcdsaDerMaxWidth)
        return 0;
    // Worst case per value is a tag, a length byte, a 00 pad and width bytes. Width 32 gives 70
    // bytes of content and 72 in total.
    int content = 2 * width + 6;
    return content < kShortLengthLimit ? content + 2 : content + 3;
}

bool VEcdsaSigFromDer(const uint8_t *der, int length, uint8_t *outR, uint8_t *outS, int width) {
    if (width < 1 || width > kEcdsaDerMaxWidth)
        return false;
    // Whichever output is present is still cleared. The width check has to come first because
    // these clears rely on it.
    if (der == nullptr || outR == nullptr || outS == nullptr) {
        if (outR != nullptr)
            std::memset(outR, 0, (size_t)width);
        if (outS != nullptr)
            std::memset(outS, 0, (size_t)width);
        return false;
    }
    // Having at least 8 bytes makes the fixed-position reads up to the first INTEGER's length byte
    // stay in bounds.
    if (length < kMinDerLength || der[0] != kTagSequence)
        return FailDecode(outR, outS, width);
    int header;
    int content;
    if (der[1] < 0x80) {
        content = der[1];
        header = 2;
    } else if (der[1] == kLengthOneByte && der[2] >= 0x80) {
        content = der[2];
        header = 3;
    } else {
        return FailDecode(outR, outS, width);
    }
    // The sequence must fill the buffer exactly, so both truncated input and trailing bytes fail.
    if (length != header + content)
        return FailDecode(outR, outS, width);
    if (der[header] != kTagInteger)
        return FailDecode(outR, outS, width);
    int rLength = der[header + 1];
    // The end of r is checked before its content is read.
    if (rLength < 1 || rLength > 127 || header + 2 + rLength > length)
        return FailDecode(outR, outS, width);
    const uint8_t *r = der + header + 2;
    if (!MinimalPositive(r, rLength))
        return FailDecode(outR, outS, width);
    int sTag = header + 2 + rLength;
    if (sTag + 1 >= length || der[sTag] != kTagInteger)
        return FailDecode(outR, outS, width);
    int sLength = der[sTag + 1];
    // The exact sum makes s end where the buffer ends: header 2 with lengths 33 and 32 requires 71
    // bytes.
    if (sLength < 1 || sLength > 127 || length != header + 4 + rLength + sLength)
        return FailDecode(outR, outS, width);
    const uint8_t *s = der + sTag + 2;
    if (!MinimalPositive(s, sLength))
        return FailDecode(outR, outS, width);
    // The pad is dropped before the width check, so a 33-byte value starting 00 80 fits width 32.
    // MinimalPositive ensures a non-zero byte follows.
    if (r[0] == 0) {
        r++;
        rLength--;
    }
    if (s[0] == 0) {
        s++;
        sLength--;
    }
    if (rLength > width || sLength > width)
        return FailDecode(outR, outS, width);
    uint8_t rScratch[kScratchBytes] = {};
    uint8_t sScratch[kScratchBytes] = {};
    // Values are right-aligned in zeroed scratch, which supplies the leading zeros: a 20-byte r at
    // width 32 starts at offset 12.
    std::memcpy(rScratch + (width - rLength), r, (size_t)rLength);
    std::memcpy(sScratch + (width - sLength), s, (size_t)sLength);
    // The non-short-circuit | makes both checks run whatever the first one finds.
    bool zero = VConstTimeIsZero(rScratch, width) | VConstTimeIsZero(sScratch, width);
    if (!zero) {
        std::memcpy(outR, rScratch, (size_t)width);
        std::memcpy(outS, sScratch, (size_t)width);
    }
    VSecureZero(rScratch, sizeof(rScratch));
    VSecureZero(sScratch, sizeof(sScratch));
    if (zero)
        return FailDecode(outR, outS, width);
    return true;
}

bool VEcdsaSigFromDerP256(const uint8_t *der, int length, uint8_t *out) {
    if (out == nullptr)
        return false;
    if (der == nullptr) {
        std::memset(out, 0, 64);
        return false;
    }
    // The 64-byte output holds r in the first half and s in the second.
    return VEcdsaSigFromDer(der, length, out, out + 32, 32);
}

int VEcdsaSigToDer(const uint8_t *r, const uint8_t *s, int width, uint8_t *out, int capacity) {
    if (r == nullptr || s == nullptr || out == nullptr || width < 1 || width > kEcdsaDerMaxWidth)
        return 0;
    uint8_t rScratch[kScratchBytes] = {};
    uint8_t sScratch[kScratchBytes] = {};
    // Working from copies lets out overlap r or s.
    std::memcpy(rScratch, r, (size_t)width);
    std::memcpy(sScratch, s, (size_t)width);
    int written = 0;
    int i = FirstNonZero(rScratch, width);
    int j = FirstNonZero(sScratch, width);
    // If either value is zero, nothing is written and the result is 0.
    if (i < width && j < width) {
        bool rPad = (rScratch[i] & 0x80) != 0;
        bool sPad = (sScratch[j] & 0x80) != 0;
        // A value whose first significant byte has its top bit set gains a 00 pad, so a full
        // 32-byte value starting 0x80 takes 33 bytes.
        int rLength = width - i + (rPad ? 1 : 0);
        int sLength = width - j + (sPad ? 1 : 0);
        int content = rLength + sLength + 4;
        int total = content + (content < kShortLengthLimit ? 2 : 3);
        // The size is settled before the first write, so too small a capacity returns 0 with out
        // untouched.
        if (content < kLongLengthLimit && total <= capacity) {
            out[written++] = kTagSequence;
            if (content >= kShortLengthLimit)
                out[written++] = kLengthOneByte;
            out[written++] = (uint8_t)content;
            out[written++] = kTagInteger;
            out[written++] = (uint8_t)rLength;
            if (rPad)
                out[written++] = 0;
            std::memcpy(out + written, rScratch + i, (size_t)(width - i));
            written += width - i;
            out[written++] = kTagInteger;
            out[written++] = (uint8_t)sLength;
            if (sPad)
                out[written++] = 0;
            std::memcpy(out + written, sScratch + j, (size_t)(width - j));
            written += width - j;
        }
    }
    VSecureZero(rScratch, sizeof(rScratch));
    VSecureZero(sScratch, sizeof(sScratch));
    return written;
}

int VEcdsaSigToDerP256(const uint8_t *rs, uint8_t *out, int capacity) {
    if (out == nullptr)
        return 0;
    if (rs == nullptr) {
        // Clears no more than the caller's capacity; a zero or negative capacity clears nothing.
        int clear = capacity < kEcdsaDerP256MaxLength ? capacity : kEcdsaDerP256MaxLength;
        if (clear > 0)
            std::memset(out, 0, (size_t)clear);
        return 0;
    }
    return VEcdsaSigToDer(rs, rs + 32, 32, out, capacity);
}
