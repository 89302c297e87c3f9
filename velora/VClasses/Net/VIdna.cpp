// IDNA ToASCII for the HTTP client: label splitting, the strict UTF-8 decoder and the Punycode encoder of RFC
// 3492 section 6.3 with its published parameters.
#include "velora/VClasses/Net/VIdna.h"

#include "velora/VClasses/Base/VUtf8.h"

#include <string.h>

namespace {

// Punycode parameters of RFC 3492 section 5.
constexpr uint32_t kBase = 36;
constexpr uint32_t kTMin = 1;
constexpr uint32_t kTMax = 26;
constexpr uint32_t kSkew = 38;
constexpr uint32_t kDamp = 700;
constexpr uint32_t kInitialBias = 72;
constexpr uint32_t kInitialN = 128;

// Digits 0 to 25 become a to z and 26 to 35 become 0 to 9. |d| stays below 36: t + (q - t) % (36 -
// t) is at most 35, and the last q is below its threshold.
char EncodeDigit(uint32_t d) {
    return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

// Recomputes the bias after each encoded delta, to fit the thresholds to the size of the next one.
// For a first delta of 745 and 6 points, 745 / 700 is 1, the loop is skipped and 36 * 1 / 39 gives
// a bias of 0.
uint32_t Adapt(uint32_t delta, uint32_t numPoints, bool firstTime) {
    delta = firstTime ? delta / kDamp : delta / 2;
    delta += delta / numPoints;
    uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
        delta /= kBase - kTMin;
        k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

bool IsContinuation(uint8_t b) {
    return b >= 0x80 && b <= 0xBF;
}

// ConvertLabel appends the ASCII form of one label (|length| bytes at |label|) to |out|; false on failure.
bool ConvertLabel(const char *label, int length, VStringA *out) {
    uint32_t points[kVIdnaMaxLabelCodePoints];
    int count = 0;
    bool ascii = true;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(label);
    for (int i = 0; i < length;) {
        uint32_t cp = 0;
        int n = VIdnaDecodeUtf8(p + i, length - i, &cp);
        // The count is tested before the store, so 256 code points fit and a 257th fails the label
        // without writing past the array.
        if (n < 0 || count == kVIdnaMaxLabelCodePoints)
            return false;
        points[count++] = cp;
        ascii &= cp < 0x80;
        i += n;
    }
    if (ascii)
        return out->Append(label, length);
    VStringA encoded = VPunycodeEncode(points, count);
    // A label that gets here has a non-ASCII code point and so yields at least one digit; an empty
    // result can only mean that encoding failed.
    if (encoded.IsEmpty() || encoded.GetLength() > kVIdnaMaxPunycode)
        return false;
    return out->Append("xn--", 4) && out->AppendString(encoded);
}

} // namespace

int VIdnaDecodeUtf8(const uint8_t *bytes, int available, uint32_t *codePoint) {
    if (!bytes || available < 1 || !codePoint)
        return -1;
    uint8_t b0 = bytes[0];
    if (b0 < 0x80) {
        *codePoint = b0;
        return 1;
    }
    int length;
    uint32_t cp;
    uint32_t minimum;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2;
        cp = b0 & 0x1F;
        minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
        cp = b0 & 0x0F;
        minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4;
        cp = b0 & 0x07;
        minimum = 0x10000;
    } else {
        return -1;
    }
    if (available < length)
        return -1;
    for (int i = 1; i < length; ++i) {
        if (!IsContinuation(bytes[i]))
            return -1;
        cp = (cp << 6) | (bytes[i] & 0x3F);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80. ED A0 80 passes it but
    // gives the surrogate 0xD800, which is refused too.
    if (cp < minimum || cp > kVUtf8MaxCodePoint || VUtf16IsSurrogate(cp))
        return -1;
    *codePoint = cp;
    return length;
}

VStringA VPunycodeEncode(const uint32_t *input, int count) {
    VStringA out("");
    if (!input || count < 0)
        return VStringA();
    uint32_t basic = 0;
    for (int j = 0; j < count; ++j) {
        if (input[j] > kVUtf8MaxCodePoint || VUtf16IsSurrogate(input[j]))
            return VStringA();
        if (input[j] < 0x80) {
            out += static_cast<char>(input[j]);
            ++basic;
        }
    }
    if (basic > 0)
        out += '-';
    uint32_t n = kInitialN;
    uint32_t delta = 0;
    uint32_t bias = kInitialBias;
    uint32_t handled = basic;
    uint32_t total = static_cast<uint32_t>(count);
    // Each pass takes the smallest code point not yet handled and emits a delta for each place it
    // occurs. For "bücher" the basic part is "bcher-", m is 252 and delta is (252 - 128) * 6 =
    // 744, plus 1 for the b before the ü; 745 is written as "kva".
    while (handled < total) {
        uint32_t m = 0xFFFFFFFFu;
        for (int j = 0; j < count; ++j) {
            if (input[j] >= n && input[j] < m)
                m = input[j];
        }
        // Dividing keeps the test itself from overflowing, and it ensures that the new delta fits
        // 32 bits.
        if (m - n > (0xFFFFFFFFu - delta) / (handled + 1))
            return VStringA();
        delta += (m - n) * (handled + 1);
        n = m;
        for (int j = 0; j < count; ++j) {
            if (input[j] < n) {
                if (++delta == 0)
                    return VStringA();
            }
            if (input[j] != n)
                continue;
            uint32_t q = delta;
            for (uint32_t k = kBase;; k += kBase) {
                // The threshold is k - bias held between 1 and 26. A digit below it ends the
                // number, which is how a decoder finds where one delta stops.
                uint32_t t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
                if (q < t)
                    break;
                out += EncodeDigit(t + (q - t) % (kBase - t));
                q = (q - t) / (kBase - t);
            }
            out += EncodeDigit(q);
            bias = Adapt(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    return out;
}

VStringA VIdnaToAscii(const char *name) {
    if (!name)
        return VStringA();
    VStringA out("");
    const char *p = name;
    for (;;) {
        const char *dot = strchr(p, '.');
        int length = dot ? static_cast<int>(dot - p) : static_cast<int>(strlen(p));
        if (!ConvertLabel(p, length, &out))
            return VStringA();
        if (!dot)
            break;
        // For "a." the loop runs once more on an empty label, so the final dot survives.
        out += '.';
        p = dot + 1;
    }
    return out;
}

VStringA VHttpHostToAscii(const VStringA &host) {
    if (host.IsEmpty())
        return VStringA("");
    return VIdnaToAscii(host.CStr());
}
