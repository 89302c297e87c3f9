// The Merkle-Damgard collector: block buffering, the whole-block fast path and the final padding, once for
// every block hash and for HMAC.
#include "velora/VClasses/Crypto/Symmetric/VMdCollectorInternal.h"

#include "velora/VClasses/Base/VAssert.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBytesInternal.h"

namespace {

// Writes the padding's bit count at |field|. The little-endian form stores only |bitsLow|, so its
// count is the bit length modulo 2^64. A 16-byte big-endian field takes the high word first, then
// the low word 8 bytes on.
void PutBitCount(const VMdDigest *digest, uint8_t *field, uint64_t bitsHigh, uint64_t bitsLow) {
    if (digest->littleEndianLength) {
        VStoreLe64(field, bitsLow);
        return;
    }
    if (digest->lengthFieldLength == 16) {
        VStoreBe64(field, bitsHigh);
        field += 8;
    }
    VStoreBe64(field, bitsLow);
}

} // namespace

size_t VMdBufferedCount(const VMdDigest *digest, int32_t *bufferedCount) {
    bool inRange = *bufferedCount >= 0 && static_cast<size_t>(*bufferedCount) < digest->blockLength;
    VAssert(inRange);
    if (!inRange)
        *bufferedCount = 0;
    return static_cast<size_t>(*bufferedCount);
}

void VMdAbsorb(const VMdDigest *digest, void *state, uint8_t *buffer, int32_t *bufferedCount,
               const uint8_t *data, size_t length) {
    const size_t block = digest->blockLength;
    size_t buffered = VMdBufferedCount(digest, bufferedCount);
    if (buffered > 0) {
        // Takes only what completes the block: with 60 of 64 bytes held and 10 arriving, 4 are
        // taken and compressed and the other 6 end up at the start of |buffer|.
        size_t take = length < block - buffered ? length : block - buffered;
        memcpy(buffer + buffered, data, take);
        buffered += take;
        data += take;
        length -= take;
        if (buffered < block) {
            *bufferedCount = static_cast<int32_t>(buffered);
            return;
        }
        digest->blocks(buffer, 1, state);
    }
    size_t whole = length / block;
    if (whole > 0) {
        digest->blocks(data, whole, state);
        data += whole * block;
        length -= whole * block;
    }
    if (length > 0)
        memcpy(buffer, data, length);
    *bufferedCount = static_cast<int32_t>(length);
}

void VMdPad(const VMdDigest *digest, void *state, uint8_t *buffer, size_t buffered, uint64_t bitsHigh,
            uint64_t bitsLow) {
    const size_t block = digest->blockLength;
    VAssert(buffered < block);
    const size_t lengthAt = block - digest->lengthFieldLength;
    buffer[buffered] = 0x80;
    memset(buffer + buffered + 1, 0, block - buffered - 1);
    // The 0x80 byte must lie before the length field. With 64-byte blocks and an 8-byte field the
    // limit is 56: 55 buffered bytes finish in one block, 56 need a second.
    if (buffered >= lengthAt) {
        digest->blocks(buffer, 1, state);
        // Clearing up to the length field is enough, because PutBitCount overwrites the rest.
        memset(buffer, 0, lengthAt);
    }
    PutBitCount(digest, buffer + lengthAt, bitsHigh, bitsLow);
    digest->blocks(buffer, 1, state);
    VSecureZero(buffer, block);
}

void VMdOneShot(const VMdDigest *digest, void *state, const uint8_t *data, size_t length) {
    const size_t block = digest->blockLength;
    size_t whole = length / block;
    if (whole > 0)
        digest->blocks(data, whole, state);
    size_t tail = length % block;
    // Needs no initialising: VMdPad writes every byte from |tail| to the block's end.
    uint8_t last[kVMdMaxBlockLength];
    if (tail > 0)
        memcpy(last, data + whole * block, tail);
    uint64_t bytes = static_cast<uint64_t>(length);
    // Multiplies the byte count by 8 across two words: 3 bytes give 0:24, and 2^61 bytes give 1:0
    // instead of wrapping to zero.
    VMdPad(digest, state, last, tail, bytes >> 61, bytes << 3);
}
