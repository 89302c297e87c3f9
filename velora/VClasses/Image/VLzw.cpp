// LZW decoding for GIF and TIFF.
//
// The decode loop never walks a string table. Every string a code stands for has already been written to the
// output once, whole and in one piece: a new code is the previous code's string plus the first byte of the
// string that follows it, and the two were written back to back. So the table keeps, for each code defined
// since the last clear code, where in the output its string starts and how long it is, and emitting a code is
// one forward copy from earlier output, 16 bytes at a time. The copies may write up to kVLzwSlack bytes past
// the string's end (later strings overwrite them), so the output always has that much room beyond its limit.
//
// VLzwEmitString keeps the classic table of (prefix code, last byte) pairs for callers that build such a
// table themselves; its walks are bounded, so even a corrupt table cannot loop.
#include "velora/VClasses/Image/VLzw.h"

#include <cstring>

namespace {

constexpr uint16_t kNoPrefix = 0xFFFF;
// A walk gives up after this many steps (a little above the longest possible string).
constexpr int kMaxWalk = 4104;
constexpr int kMaxWidth = 12;
// The largest output the growth asks for; the buffer (with the room kept past the output) must still fit
// kVBufferMaxSize, so larger requests fail.
constexpr int64_t kMaxOutput = 0x7FFFFFFF;
// The first estimate of the output: 1 KiB for small inputs, else 8 bytes per input byte.
constexpr int kSmallInput = 128;
constexpr int64_t kSmallInputCapacity = 1024;
constexpr int64_t kBytesPerInputByte = 8;
constexpr int64_t kLargeInput = int64_t{1} << 28;
// Copies move this many bytes at a time.
constexpr int kCopyChunk = 16;
static_assert(kVLzwSlack >= kCopyChunk, "a wide copy may write a chunk less one byte past its end");

enum class BitOrder { kLeastFirst, kMostFirst };

// Classic table walks for VLzwEmitString.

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

// GrowTo makes room for |need| bytes in |buffer|, whose size is |*capacity|, doubling it within |cap| (0:
// none) and keeping |slack| bytes beyond; false when the cap or the memory does not allow it.
bool GrowTo(VBuffer *buffer, int64_t *capacity, int64_t need, int64_t cap, int64_t slack) {
    if (cap > 0 && need > cap)
        return false;
    if (need <= *capacity)
        return true;
    int64_t grown = *capacity * 2 > need ? *capacity * 2 : need;
    if (grown > kMaxOutput)
        grown = kMaxOutput;
    if (cap > 0 && grown > cap)
        grown = cap;
    if (grown < need || grown + slack > kVBufferMaxSize || !buffer->Resize(static_cast<int>(grown + slack)))
        return false;
    *capacity = grown;
    return true;
}

// Fast decoding.

// Output is where a decode writes: |data| holds |limit| bytes of output and kVLzwSlack more for the copies'
// overrun. With a |buffer| it grows up to |cap| (0: none); without one, |limit| is final.
struct Output {
    uint8_t *data;
    int64_t limit;
    int64_t cap;
    VBuffer *buffer;
};

// MakeRoom is the slow side of every emit: it makes |need| bytes of output fit, growing the buffer, or says
// they cannot (over the cap, a fixed output, out of memory).
bool MakeRoom(Output *out, int64_t need) {
    if (out->buffer == nullptr)
        return false;
    if (!GrowTo(out->buffer, &out->limit, need, out->cap, kVLzwSlack))
        return false;
    out->data = out->buffer->Data();
    return true;
}

// CopyString copies |length| (at least 1) bytes from |from| to |to|, a chunk at a time. |from| + |length|
// must not pass |to|: each byte read then lies in output already final, whatever the chunks write past the
// string.
inline void CopyString(uint8_t *to, const uint8_t *from, int64_t length) {
    do {
        // Through a temporary: a chunk read may overlap the chunk written (one load, then one store).
        uint8_t chunk[kCopyChunk];
        std::memcpy(chunk, from, kCopyChunk);
        std::memcpy(to, chunk, kCopyChunk);
        to += kCopyChunk;
        from += kCopyChunk;
        length -= kCopyChunk;
    } while (length > 0);
}

// Bits holds the input not yet used: up to 64 bits, the next one at the top (most significant first) or at
// the bottom (least significant first). Only |count| of them are real; the bits below or above them are the
// input's next bits or zero, so refilling with whole words is idempotent.
template <BitOrder kOrder> struct Bits {
    const uint8_t *next;
    const uint8_t *end;
    uint64_t held;
    int count;

    // Refill brings the held bits up to at least 56, or as many as the input has left.
    void Refill() {
        if (end - next >= 8) {
            uint64_t word;
            std::memcpy(&word, next, 8);
            if constexpr (kOrder == BitOrder::kMostFirst)
                held |= __builtin_bswap64(word) >> count;
            else
                held |= word << count;
            next += (63 - count) >> 3;
            count |= 56;
            return;
        }
        while (count <= 56 && next < end) {
            if constexpr (kOrder == BitOrder::kMostFirst)
                held |= uint64_t{*next++} << (56 - count);
            else
                held |= uint64_t{*next++} << count;
            count += 8;
        }
    }

    // Take removes and returns the next |width| bits; at least that many must be held.
    int Take(int width) {
        int code;
        if constexpr (kOrder == BitOrder::kMostFirst) {
            code = static_cast<int>(held >> (64 - width));
            held <<= width;
        } else {
            code = static_cast<int>(held & ((uint64_t{1} << width) - 1));
            held >>= width;
        }
        count -= width;
        return code;
    }
};

// Placed is where a code's string was written: its first byte's offset in the output and its length.
struct Placed {
    uint32_t start;
    uint32_t length;
};

// DecodeInto decodes |length| bytes of LZW codes with |rootBits|-bit roots into |out|, returning the bytes
// produced or -1 on failure. The TIFF flavour grows the code width one code early.
template <BitOrder kOrder>
int64_t DecodeInto(const uint8_t *bytes, int length, int rootBits, bool earlyChange, Output *out) {
    Placed table[kVLzwMaxCodes];
    Bits<kOrder> in{bytes, bytes + length, 0, 0};
    const int clear = 1 << rootBits, end = clear + 1, early = earlyChange ? 1 : 0;
    int width = rootBits + 1, next = clear + 2, growAt = (1 << width) - early;
    // The previous code's string, or a start of -1 when there is none since the last clear code.
    int64_t previousStart = -1, previousLength = 0;
    int64_t produced = 0;
    // Kept in locals: byte stores could alias |out|. Refreshed whenever the output grows.
    uint8_t *data = out->data;
    int64_t limit = out->limit;
    for (;;) {
        if (in.count < width) {
            in.Refill();
            if (in.count < width)
                return produced;
        }
        const int code = in.Take(width);
        int64_t stringLength;
        if (code < clear) {
            stringLength = 1;
        } else if (code > end && code < next) {
            stringLength = table[code].length;
        } else if (code == clear) {
            width = rootBits + 1, next = clear + 2, growAt = (1 << width) - early;
            previousStart = -1;
            continue;
        } else if (code == end) {
            return produced;
        } else if (code == next && previousStart >= 0 && next < kVLzwMaxCodes) {
            // The string being defined by this very code: the previous string plus its own first byte.
            stringLength = previousLength + 1;
        } else {
            return -1;
        }
        if (produced + stringLength > limit) {
            if (!MakeRoom(out, produced + stringLength))
                return -1;
            data = out->data;
            limit = out->limit;
        }
        uint8_t *to = data + produced;
        if (code < clear) {
            *to = static_cast<uint8_t>(code);
        } else if (code != next) {
            CopyString(to, data + table[code].start, stringLength);
        } else {
            CopyString(to, data + previousStart, previousLength);
            to[previousLength] = data[previousStart];
        }
        // The new code is the previous string plus this string's first byte: the previous string and that
        // byte lie back to back in the output.
        if (previousStart >= 0 && next < kVLzwMaxCodes) {
            table[next] = {static_cast<uint32_t>(previousStart), static_cast<uint32_t>(previousLength + 1)};
            ++next;
            if (next == growAt && width < kMaxWidth)
                growAt = (1 << ++width) - early;
        }
        previousStart = produced;
        previousLength = stringLength;
        produced += stringLength;
    }
}

// Decode decodes into a VBuffer that starts from an estimate of the output and grows within |cap|.
template <BitOrder kOrder>
VBuffer Decode(const uint8_t *bytes, int length, int rootBits, bool earlyChange, int64_t cap) {
    int64_t capacity = length < kSmallInput ? kSmallInputCapacity : length * kBytesPerInputByte;
    if (capacity > kMaxOutput || length >= kLargeInput)
        capacity = kMaxOutput;
    if (cap > 0 && capacity > cap)
        capacity = cap;
    if (capacity + kVLzwSlack > kVBufferMaxSize)
        return VBuffer();
    VBuffer buffer(static_cast<int>(capacity + kVLzwSlack), false);
    if (buffer.GetSize() != capacity + kVLzwSlack)
        return VBuffer();
    Output out{buffer.Data(), capacity, cap, &buffer};
    const int64_t produced = DecodeInto<kOrder>(bytes, length, rootBits, earlyChange, &out);
    if (produced <= 0)
        return VBuffer();
    buffer.Truncate(static_cast<unsigned>(produced));
    return buffer;
}

} // namespace

bool VLzwEmitString(VLzwDecoder *d, int code) {
    if (code < 0 || code >= kVLzwMaxCodes)
        return false;
    const int length = StringLength(d, code);
    if (length == 0 || length > kVLzwMaxCodes)
        return false;
    const int64_t need = d->produced + length;
    if (!GrowTo(&d->out, &d->capacity, need, d->cap, 0))
        return false;
    // Written backwards, walking the prefixes once.
    uint8_t *out = d->out.Data() + d->produced;
    int c = code;
    for (int at = length - 1; at >= 0; --at) {
        out[at] = d->table[c].last;
        c = d->table[c].prefix;
    }
    d->produced = need;
    return true;
}

VBuffer VLzwDecodeGif(const uint8_t *bytes, int length, int minCodeSize, int64_t cap) {
    if (bytes == nullptr || length <= 0 || cap < 0 || minCodeSize < 2 || minCodeSize > 8)
        return VBuffer();
    return Decode<BitOrder::kLeastFirst>(bytes, length, minCodeSize, false, cap);
}

VBuffer VLzwDecodeTiff(const uint8_t *bytes, int length, int64_t cap) {
    if (bytes == nullptr || length <= 0 || cap < 0)
        return VBuffer();
    return Decode<BitOrder::kMostFirst>(bytes, length, 8, true, cap);
}

int64_t VLzwDecodeTiffInto(const uint8_t *bytes, int length, uint8_t *out, int64_t room) {
    if (bytes == nullptr || length <= 0 || out == nullptr || room <= 0)
        return -1;
    Output into{out, room, room, nullptr};
    return DecodeInto<BitOrder::kMostFirst>(bytes, length, 8, true, &into);
}
