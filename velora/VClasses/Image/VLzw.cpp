// LZW decoding for GIF and TIFF. Strings live in a 4096-entry table of (prefix code, last byte) pairs on the
// stack; a code's string is written into the output backwards by walking its prefixes, so no temporary stack
// of bytes is needed. Walks are bounded, so even a corrupt table cannot loop. The decode loop also keeps each
// defined string's length and first byte, so it walks a string once (to write it) instead of three times.
#include "velora/VClasses/Image/VLzw.h"

namespace {

constexpr uint16_t kNoPrefix = 0xFFFF;
// A walk gives up after this many steps (a little above the longest possible string).
constexpr int kMaxWalk = 4104;
constexpr int kMaxWidth = 12;
constexpr int64_t kMaxOutput = 0x7FFFFFFF;
constexpr int kSmallInput = 128;
constexpr int64_t kSmallInputCapacity = 1024;
constexpr int64_t kBytesPerInputByte = 8;
constexpr int64_t kLargeInput = int64_t{1} << 28;

enum class BitOrder { kLeastFirst, kMostFirst };

void ResetTable(VLzwDecoder *d, int roots) {
    for (int i = 0; i < kVLzwMaxCodes; ++i)
        d->table[i] = {kNoPrefix, static_cast<uint8_t>(i < roots ? i : 0)};
}

// StringLength returns the length of |code|'s string, or 0 for a broken or over-long chain.
int StringLength(const VLzwDecoder *d, int code) {
    int length = 0;
    for (int c = code;;) {
        if (c >= kVLzwMaxCodes || ++length > kMaxWalk)
            return 0;
        if (d->table[c].prefix == kNoPrefix)
            return length;
        c = d->table[c].prefix;
    }
}

bool StartOutput(VLzwDecoder *d, int length, int64_t cap) {
    int64_t capacity = length < kSmallInput ? kSmallInputCapacity : length * kBytesPerInputByte;
    if (capacity > kMaxOutput || length >= kLargeInput)
        capacity = kMaxOutput;
    if (cap > 0 && capacity > cap)
        capacity = cap;
    d->cap = cap;
    d->produced = 0;
    d->capacity = capacity;
    return d->out.Resize(static_cast<int>(capacity));
}

// Grow makes room for |need| bytes of output within the cap, doubling the capacity; false when the cap or the
// memory does not allow it.
bool Grow(VLzwDecoder *d, int64_t need) {
    if (d->cap > 0 && need > d->cap)
        return false;
    if (need <= d->capacity)
        return true;
    int64_t capacity = d->capacity * 2 > need ? d->capacity * 2 : need;
    if (capacity > kMaxOutput)
        capacity = kMaxOutput;
    if (d->cap > 0 && capacity > d->cap)
        capacity = d->cap;
    if (capacity < need || !d->out.Resize(static_cast<int>(capacity)))
        return false;
    d->capacity = capacity;
    return true;
}

// EmitKnown appends the string of |code|, whose length is known to be |length|, writing it backwards by
// walking the prefixes once.
bool EmitKnown(VLzwDecoder *d, int code, int length) {
    const int64_t need = d->produced + length;
    if (!Grow(d, need))
        return false;
    uint8_t *out = d->out.Data() + d->produced;
    int c = code;
    for (int at = length - 1; at >= 0; --at) {
        out[at] = d->table[c].last;
        c = d->table[c].prefix;
    }
    d->produced = need;
    return true;
}

// Strings is what the decode loop knows of each code it has defined since the last clear code: the string's
// length and first byte. They equal what walking the prefixes finds, so the loop walks each string only once,
// to write it.
struct Strings {
    uint16_t length[kVLzwMaxCodes];
    uint8_t first[kVLzwMaxCodes];
};

VBuffer Finish(VLzwDecoder *d) {
    d->out.Truncate(static_cast<unsigned>(d->produced));
    return static_cast<VBuffer &&>(d->out);
}

VBuffer Decode(const uint8_t *bytes, int length, int rootBits, BitOrder order, bool earlyChange, int64_t cap) {
    VLzwDecoder d;
    Strings known;
    const int clear = 1 << rootBits, end = clear + 1;
    ResetTable(&d, clear);
    for (int i = 0; i < clear; ++i) {
        known.length[i] = 1;
        known.first[i] = static_cast<uint8_t>(i);
    }
    if (!StartOutput(&d, length, cap))
        return VBuffer();
    int width = rootBits + 1, next = clear + 2, previous = -1;
    uint32_t held = 0;
    int heldBits = 0, position = 0;
    for (;;) {
        while (heldBits < width) {
            if (position >= length)
                return Finish(&d);
            if (order == BitOrder::kLeastFirst)
                held |= uint32_t{bytes[position++]} << heldBits;
            else
                held = (held << 8) | bytes[position++];
            heldBits += 8;
        }
        int code;
        if (order == BitOrder::kLeastFirst) {
            code = static_cast<int>(held & ((1u << width) - 1));
            held >>= width;
            heldBits -= width;
        } else {
            heldBits -= width;
            code = static_cast<int>((held >> heldBits) & ((1u << width) - 1));
            held &= (1u << heldBits) - 1;
        }
        if (code == clear) {
            width = rootBits + 1, next = clear + 2, previous = -1;
            continue;
        }
        if (code == end)
            return Finish(&d);
        if (code < next) {
            // Below next and not the clear or end code: a root or a code defined since the last clear.
            if (!EmitKnown(&d, code, known.length[code]))
                return VBuffer();
            if (previous >= 0 && next < kVLzwMaxCodes) {
                d.table[next] = {static_cast<uint16_t>(previous), known.first[code]};
                known.length[next] = static_cast<uint16_t>(known.length[previous] + 1);
                known.first[next] = known.first[previous];
                ++next;
            }
        } else if (code == next) {
            // The string being defined by this very code: the previous string plus its own first byte.
            if (previous < 0 || next >= kVLzwMaxCodes)
                return VBuffer();
            d.table[next] = {static_cast<uint16_t>(previous), known.first[previous]};
            known.length[next] = static_cast<uint16_t>(known.length[previous] + 1);
            known.first[next] = known.first[previous];
            if (!EmitKnown(&d, code, known.length[code]))
                return VBuffer();
            ++next;
        } else {
            return VBuffer();
        }
        const int growAt = earlyChange ? (1 << width) - 1 : 1 << width;
        if (next == growAt && width < kMaxWidth)
            ++width;
        previous = code;
    }
}

} // namespace

bool VLzwEmitString(VLzwDecoder *d, int code) {
    if (code < 0 || code >= kVLzwMaxCodes)
        return false;
    const int length = StringLength(d, code);
    if (length == 0 || length > kVLzwMaxCodes)
        return false;
    return EmitKnown(d, code, length);
}

VBuffer VLzwDecodeGif(const uint8_t *bytes, int length, int minCodeSize, int64_t cap) {
    if (bytes == nullptr || length <= 0 || cap < 0 || minCodeSize < 2 || minCodeSize > 8)
        return VBuffer();
    return Decode(bytes, length, minCodeSize, BitOrder::kLeastFirst, false, cap);
}

VBuffer VLzwDecodeTiff(const uint8_t *bytes, int length, int64_t cap) {
    if (bytes == nullptr || length <= 0 || cap < 0)
        return VBuffer();
    return Decode(bytes, length, 8, BitOrder::kMostFirst, true, cap);
}
