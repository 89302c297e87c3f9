// The one home of byte-level reading and writing: loads and stores of 16, 24, 32 and 64-bit integers in
// either byte order, a bounded reader that walks a span of outside bytes, and a bounded writer that fills a
// caller's buffer and writes length prefixes back over placeholders. Every parser and encoder uses these
// rather than shifting bytes by hand, so each bound is checked in one place.
//
// The reader and the writer are sticky: the first read past the end (or write past the capacity) marks them
// failed, and every later call does nothing and yields zero. A parser may therefore read a whole record and
// check |failed| once at the end, and a value read after a failure is never taken from the wrong place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// VLoadLe16 .. VLoadLe64 read an unsigned integer stored least significant byte first at |p|; VLoadBe16 ..
// VLoadBe64 read one stored most significant byte first. |p| must be readable for the integer's width. The
// 16-bit loads return uint16_t so that arithmetic on them promotes to int as it would on the bytes.
inline uint16_t VLoadLe16(const uint8_t *p) {
    return (uint16_t)(p[0] | (p[1] << 8));
}
inline uint32_t VLoadLe24(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16);
}
inline uint32_t VLoadLe32(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline uint64_t VLoadLe64(const uint8_t *p) {
    return (uint64_t)VLoadLe32(p) | ((uint64_t)VLoadLe32(p + 4) << 32);
}
inline uint16_t VLoadBe16(const uint8_t *p) {
    return (uint16_t)((p[0] << 8) | p[1]);
}
inline uint32_t VLoadBe24(const uint8_t *p) {
    return ((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | (uint32_t)p[2];
}
inline uint32_t VLoadBe32(const uint8_t *p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}
inline uint64_t VLoadBe64(const uint8_t *p) {
    return ((uint64_t)VLoadBe32(p) << 32) | (uint64_t)VLoadBe32(p + 4);
}

// VLoad16 and VLoad32 read in the byte order chosen at run time, for formats whose header names it.
inline uint16_t VLoad16(const uint8_t *p, bool bigEndian) {
    return bigEndian ? VLoadBe16(p) : VLoadLe16(p);
}
inline uint32_t VLoad32(const uint8_t *p, bool bigEndian) {
    return bigEndian ? VLoadBe32(p) : VLoadLe32(p);
}

// VStoreLe16 .. VStoreBe64 write the low 16, 24, 32 or 64 bits of |v| at |p| in the named byte order; higher
// bits are dropped. |p| must be writable for the integer's width.
inline void VStoreLe16(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
inline void VStoreLe24(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
}
inline void VStoreLe32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}
inline void VStoreLe64(uint8_t *p, uint64_t v) {
    VStoreLe32(p, (uint32_t)v);
    VStoreLe32(p + 4, (uint32_t)(v >> 32));
}
inline void VStoreBe16(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}
inline void VStoreBe24(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)(v >> 16);
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)v;
}
inline void VStoreBe32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}
inline void VStoreBe64(uint8_t *p, uint64_t v) {
    VStoreBe32(p, (uint32_t)(v >> 32));
    VStoreBe32(p + 4, (uint32_t)v);
}

// VStore16 and VStore32 write in the byte order chosen at run time.
inline void VStore16(uint8_t *p, uint32_t v, bool bigEndian) {
    bigEndian ? VStoreBe16(p, v) : VStoreLe16(p, v);
}
inline void VStore32(uint8_t *p, uint32_t v, bool bigEndian) {
    bigEndian ? VStoreBe32(p, v) : VStoreLe32(p, v);
}

// VByteReader walks |left| bytes from |cursor|. Each read checks what remains; a read that does not fit marks
// the reader failed, consumes nothing and yields zero (or a null pointer, or an empty failed sub-reader), and
// so does every read after it.
struct VByteReader {
    const uint8_t *cursor = nullptr;
    size_t left = 0;
    bool failed = false;

    VByteReader() = default;
    // A null |bytes| is allowed only with a zero |length|.
    VByteReader(const uint8_t *bytes, size_t length) : cursor(bytes), left(bytes ? length : 0) {}

    // Has tells whether |n| more bytes can be read; it does not mark the reader failed.
    bool Has(size_t n) const { return !failed && n <= left; }
    // AtEnd tells whether every byte was read without a failure.
    bool AtEnd() const { return !failed && left == 0; }
    // Fail marks the reader failed; a parser calls it when a value it read breaks the format's rules.
    void Fail() { failed = true; }

    // Take returns the next |n| bytes and steps past them, or null (and marks the reader failed) when fewer
    // remain. Take(0) returns the cursor and succeeds.
    const uint8_t *Take(size_t n) {
        if (!Has(n)) {
            failed = true;
            return nullptr;
        }
        const uint8_t *start = cursor;
        cursor += n;
        left -= n;
        return start;
    }
    // Skip steps past |n| bytes; false (and failed) when fewer remain.
    bool Skip(size_t n) { return Take(n) != nullptr; }
    // Copy reads |n| bytes into |out|; on failure |out| is left untouched.
    bool Copy(void *out, size_t n) {
        const uint8_t *p = Take(n);
        if (p && n > 0)
            std::memcpy(out, p, n);
        return p != nullptr;
    }

    uint32_t U8() {
        const uint8_t *p = Take(1);
        return p ? p[0] : 0;
    }
    uint32_t Le16() {
        const uint8_t *p = Take(2);
        return p ? VLoadLe16(p) : 0;
    }
    uint32_t Le24() {
        const uint8_t *p = Take(3);
        return p ? VLoadLe24(p) : 0;
    }
    uint32_t Le32() {
        const uint8_t *p = Take(4);
        return p ? VLoadLe32(p) : 0;
    }
    uint64_t Le64() {
        const uint8_t *p = Take(8);
        return p ? VLoadLe64(p) : 0;
    }
    uint32_t Be16() {
        const uint8_t *p = Take(2);
        return p ? VLoadBe16(p) : 0;
    }
    uint32_t Be24() {
        const uint8_t *p = Take(3);
        return p ? VLoadBe24(p) : 0;
    }
    uint32_t Be32() {
        const uint8_t *p = Take(4);
        return p ? VLoadBe32(p) : 0;
    }
    uint64_t Be64() {
        const uint8_t *p = Take(8);
        return p ? VLoadBe64(p) : 0;
    }

    // BeN reads a big-endian field of |width| bytes, 0 to 8, as formats with declared field sizes store them;
    // a width of 0 reads nothing and yields zero. A width outside 0 to 8 fails the reader.
    uint64_t BeN(int width) {
        const uint8_t *p = width >= 0 && width <= kMaxFieldWidth ? Take((size_t)width) : nullptr;
        if (!p) {
            failed = true;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < width; ++i)
            v = v << 8 | p[i];
        return v;
    }

    // Sub returns a reader over the next |n| bytes and steps past them. When fewer remain, both this reader
    // and the returned one are failed.
    VByteReader Sub(size_t n) {
        const uint8_t *p = Take(n);
        VByteReader sub(p, p ? n : 0);
        sub.failed = p == nullptr;
        return sub;
    }
    // SubBe8 .. SubBe24 read a big-endian length of 1, 2 or 3 bytes and return a reader over that many
    // following bytes; a prefix that runs past the end fails both readers.
    VByteReader SubBe8() { return Sub(U8()); }
    VByteReader SubBe16() { return Sub(Be16()); }
    VByteReader SubBe24() { return Sub(Be24()); }

private:
    static constexpr int kMaxFieldWidth = 8;
};

// VByteMark is where a length prefix waits to be written back; see VByteWriter::OpenBe16.
struct VByteMark {
    size_t at = 0;
    int width = 0;
};

// VByteWriter appends to |capacity| bytes at |out|. A write that does not fit marks the writer failed and
// writes nothing; every write after it does nothing. Length-prefixed children are written by opening a
// prefix (a zero placeholder), writing the child and closing the prefix, which writes the child's length back
// over the placeholder and fails when it does not fit the prefix's width. Children nest.
struct VByteWriter {
    uint8_t *out = nullptr;
    size_t capacity = 0;
    size_t at = 0;
    bool failed = false;

    VByteWriter() = default;
    // A null |buffer| is allowed only with a zero |bufferCapacity|.
    VByteWriter(uint8_t *buffer, size_t bufferCapacity)
        : out(buffer), capacity(buffer ? bufferCapacity : 0) {}

    // Room tells whether |n| more bytes fit, marking the writer failed when they do not.
    bool Room(size_t n) {
        if (failed || n > capacity - at)
            failed = true;
        return !failed;
    }
    // Reserve returns the next |n| bytes for the caller to fill and steps past them, or null when they do not
    // fit.
    uint8_t *Reserve(size_t n) {
        if (!Room(n))
            return nullptr;
        uint8_t *start = out + at;
        at += n;
        return start;
    }
    void Bytes(const void *p, size_t n) {
        uint8_t *d = Reserve(n);
        if (d && n > 0)
            std::memcpy(d, p, n);
    }
    void U8(uint32_t v) {
        if (uint8_t *d = Reserve(1))
            d[0] = (uint8_t)v;
    }
    void Le16(uint32_t v) {
        if (uint8_t *d = Reserve(2))
            VStoreLe16(d, v);
    }
    void Le24(uint32_t v) {
        if (uint8_t *d = Reserve(3))
            VStoreLe24(d, v);
    }
    void Le32(uint32_t v) {
        if (uint8_t *d = Reserve(4))
            VStoreLe32(d, v);
    }
    void Le64(uint64_t v) {
        if (uint8_t *d = Reserve(8))
            VStoreLe64(d, v);
    }
    void Be16(uint32_t v) {
        if (uint8_t *d = Reserve(2))
            VStoreBe16(d, v);
    }
    void Be24(uint32_t v) {
        if (uint8_t *d = Reserve(3))
            VStoreBe24(d, v);
    }
    void Be32(uint32_t v) {
        if (uint8_t *d = Reserve(4))
            VStoreBe32(d, v);
    }
    void Be64(uint64_t v) {
        if (uint8_t *d = Reserve(8))
            VStoreBe64(d, v);
    }

    // OpenBe8 .. OpenBe24 write a zero big-endian length of 1, 2 or 3 bytes and return its mark.
    VByteMark OpenBe8() { return Open(1); }
    VByteMark OpenBe16() { return Open(2); }
    VByteMark OpenBe24() { return Open(3); }
    // Close writes the number of bytes written since |mark| was opened over its placeholder. It fails (and
    // marks the writer failed) when the writer already failed or the length exceeds the prefix's width.
    bool Close(VByteMark mark) {
        if (failed || mark.width < 1 || mark.width > kMaxPrefixWidth || mark.at + (size_t)mark.width > at) {
            failed = true;
            return false;
        }
        size_t length = at - mark.at - (size_t)mark.width;
        if (length > (((size_t)1 << (8 * mark.width)) - 1)) {
            failed = true;
            return false;
        }
        for (int i = mark.width - 1; i >= 0; --i)
            out[mark.at + (size_t)(mark.width - 1 - i)] = (uint8_t)(length >> (8 * i));
        return true;
    }

private:
    static constexpr int kMaxPrefixWidth = 3;

    VByteMark Open(int width) {
        VByteMark mark{at, width};
        if (uint8_t *d = Reserve((size_t)width))
            std::memset(d, 0, (size_t)width);
        return mark;
    }
};
