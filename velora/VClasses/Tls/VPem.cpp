// PEM decoder; see VPem.h.
#include "velora/VClasses/Tls/VPem.h"

#include <cstring>

#include "velora/VClasses/Base/VFindBytes.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"

namespace {

constexpr char kBegin[] = "-----BEGIN ";
constexpr int kBeginLength = sizeof(kBegin) - 1;
constexpr char kEnd[] = "-----END ";
constexpr int kEndLength = sizeof(kEnd) - 1;
constexpr char kDashes[] = "-----";
constexpr int kDashesLength = sizeof(kDashes) - 1;

// kBase64Values maps each byte to its 6-bit value, or -1 outside the standard alphabet; built at compile time
// from the alphabet so the body loop is one load per character.
struct Base64Table {
    int8_t value[256];
    constexpr Base64Table() : value() {
        const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 256; ++i)
            value[i] = -1;
        for (int i = 0; i < 64; ++i)
            value[(unsigned char)alphabet[i]] = (int8_t)i;
    }
};
constexpr Base64Table kBase64Values;

int Base64Value(char c) {
    return kBase64Values.value[(unsigned char)c];
}

bool IsPemSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// VPemFail wipes what a failed decode has written, so no partial DER lingers in the caller's buffer.
int VPemFail(uint8_t *out, int written) {
    VSecureZero(out, (size_t)written);
    return -1;
}

int Find(const char *text, int length, const char *needle, int needleLength) {
    return VFindBytes(text, length, needle, needleLength);
}

} // namespace

bool VPemIsValidLabel(const char *label, int length) {
    if (!label || length < 1 || length > kPemMaxLabel)
        return false;
    for (int i = 0; i < length; ++i) {
        if (label[i] < 0x20 || label[i] > 0x7E || label[i] == '-')
            return false;
    }
    return true;
}

int VPemDecode(const char *text, int length, const char *wantedLabel, uint8_t *out, int capacity) {
    if (!text || length <= 0 || !out || capacity < 0)
        return -1;
    int begin = Find(text, length, kBegin, kBeginLength);
    if (begin < 0)
        return -1;
    const char *label = text + begin + kBeginLength;
    int rest = length - (begin + kBeginLength);
    int labelLength = Find(label, rest, kDashes, kDashesLength);
    if (labelLength < 0 || !VPemIsValidLabel(label, labelLength))
        return -1;
    if (wantedLabel &&
        ((int)std::strlen(wantedLabel) != labelLength || std::memcmp(wantedLabel, label, (size_t)labelLength) != 0))
        return -1;

    const char *cursor = label + labelLength + kDashesLength;
    const char *end = text + length;
    int written = 0;
    uint32_t group = 0;
    int inGroup = 0;  // characters of the current group
    int padding = 0;  // '=' seen in the current group
    bool finished = false; // a padded group ended the data
    for (;; ++cursor) {
        if (cursor >= end)
            return VPemFail(out, written);
        char c = *cursor;
        if (IsPemSpace(c))
            continue;
        if (c == '-') {
            if (end - cursor < kEndLength || std::memcmp(cursor, kEnd, kEndLength) != 0)
                return VPemFail(out, written);
            break;
        }
        if (finished)
            return VPemFail(out, written);
        int value = 0;
        if (c == '=') {
            if (inGroup < 2)
                return VPemFail(out, written);
            ++padding;
        } else {
            value = Base64Value(c);
            if (value < 0 || padding > 0)
                return VPemFail(out, written);
        }
        group = (group << 6) | (uint32_t)value;
        if (++inGroup < 4)
            continue;
        int produce = 3 - padding;
        // Canonical padding: the bits under '=' and the unused low bits of the last character are zero.
        uint32_t unusedMask = padding == 0 ? 0 : (padding == 1 ? 0xFFu : 0xFFFFu);
        if ((group & unusedMask) != 0 || written + produce > capacity)
            return VPemFail(out, written);
        for (int k = 0; k < produce; ++k)
            out[written++] = (uint8_t)(group >> (16 - 8 * k));
        finished = padding > 0;
        group = 0;
        inGroup = 0;
        padding = 0;
    }
    if (inGroup != 0)
        return VPemFail(out, written);
    const char *endLabel = cursor + kEndLength;
    int endRest = (int)(end - endLabel);
    if (Find(endLabel, endRest, kDashes, kDashesLength) != labelLength ||
        std::memcmp(endLabel, label, (size_t)labelLength) != 0)
        return VPemFail(out, written);
    return written;
}
