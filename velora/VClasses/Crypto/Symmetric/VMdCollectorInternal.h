// The Merkle-Damgard collector shared by every block hash of this library (MD5, SHA-1, SHA-224/256 and the
// SHA-384/512 family) and by HMAC over them: it buffers input into whole blocks, hands runs of blocks to the
// digest's compression, and pads the last block (0x80, zeros, the bit count at the block's end). Each digest
// describes itself once in a VMdDigest; nothing else in the library buffers or pads for these hashes.
#pragma once

#include <cstddef>
#include <cstdint>

// kVMdMaxBlockLength is the largest block of any digest (SHA-512's 128 bytes).
constexpr size_t kVMdMaxBlockLength = 128;

// VMdDigest describes one digest to the collector. |blocks| compresses |count| consecutive blocks into the
// digest's chaining state (whatever word type the digest uses).
struct VMdDigest {
    size_t blockLength;       // 64 or 128
    size_t lengthFieldLength; // bytes of the bit count at the end of the last block: 8 or 16
    bool littleEndianLength;  // MD5 stores its bit count little-endian, the SHA family big-endian
    void (*blocks)(const uint8_t *blocks, size_t count, void *state);
};

// VMdAbsorb feeds |length| bytes at |data| to |state|: it first fills the partial block in |buffer| (holding
// |*bufferedCount| bytes), compresses it once full, compresses the whole blocks that follow straight from
// |data|, and keeps the rest in |buffer|. The buffered count is read through VMdBufferedCount.
void VMdAbsorb(const VMdDigest *digest, void *state, uint8_t *buffer, int32_t *bufferedCount,
               const uint8_t *data, size_t length);

// VMdBufferedCount returns |*bufferedCount| as a size. Only a bug (a context used after a wipe, or written by
// hand) puts the count outside 0 to blockLength - 1: that asserts, and release builds reset the count to 0,
// starting the block afresh rather than writing outside the buffer.
size_t VMdBufferedCount(const VMdDigest *digest, int32_t *bufferedCount);

// VMdPad pads the |buffered| bytes at the start of |buffer| (one block long), writes the bit count
// |bitsHigh|:|bitsLow| into the last length field, compresses the final block or two, and wipes |buffer|.
// |buffered| must be below the block length (asserted).
void VMdPad(const VMdDigest *digest, void *state, uint8_t *buffer, size_t buffered, uint64_t bitsHigh,
            uint64_t bitsLow);

// VMdOneShot hashes |length| bytes at |data| into |state| and pads: whole blocks are compressed straight from
// |data|, only the tail is copied (and wiped afterwards). |data| may be null when |length| is 0.
void VMdOneShot(const VMdDigest *digest, void *state, const uint8_t *data, size_t length);
