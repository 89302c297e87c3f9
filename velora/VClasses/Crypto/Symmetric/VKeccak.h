// The Keccak sponge of FIPS 202 over Keccak-f[1600]: SHA3-224/256/384/512, the extendable-output SHAKE128 and
// SHAKE256, and Keccak-256/512 with the original submission's padding, as a caller-owned streaming context
// (absorb, then squeeze as often as needed) and as one-shot SHA3-256, SHA3-512 and SHAKE256.
#pragma once

#include <cstddef>
#include <cstdint>

// kVKeccakMaxRate is the largest rate in bytes (SHAKE128), the size of the context's block buffer.
constexpr int kVKeccakMaxRate = 168;

// VKeccakType names the sponges VKeccakInit sets up.
enum VKeccakType : int {
    kVKeccakSha3_224 = 0,
    kVKeccakSha3_256 = 1,
    kVKeccakSha3_384 = 2,
    kVKeccakSha3_512 = 3,
    kVKeccakShake128 = 4,
    kVKeccakShake256 = 5,
    kVKeccak256 = 6,
    kVKeccak512 = 7,
};

// VKeccakPhase is where a context stands: absorbing input, squeezing output, finished or wiped, or unusable
// because it was set up with an unknown type.
enum VKeccakPhase : uint8_t {
    kVKeccakAbsorbing = 0,
    kVKeccakSqueezing = 1,
    kVKeccakFinished = 2,
    kVKeccakUnusable = 3,
};

// VKeccakContext is a caller-owned sponge. Lane (x, y) sits at index x + 5y; bytes map little-endian into
// lanes.
struct VKeccakContext {
    uint64_t lanes[25];
    int32_t rate;                    // bytes; 0 for an unusable context
    int32_t bufferedCount;           // bytes in |buffer| (absorbing) or used of it (squeezing)
    uint8_t buffer[kVKeccakMaxRate]; // partial input block, or the current output block
    uint8_t padByte;                 // 0x06 SHA-3, 0x1F SHAKE, 0x01 Keccak
    uint8_t phase;                   // a VKeccakPhase
    int32_t outputLength;            // digest length in bytes, 0 for SHAKE
};

// Streaming interface.

// VKeccakInit sets |context| up for |type| (a VKeccakType). Any other type gives an unusable context whose
// squeezes write zeros. Nothing for a null context.
void VKeccakInit(VKeccakContext *context, int type);

// VKeccakUpdate absorbs |length| bytes at |data| when the length is positive (see VKeccakAbsorb).
void VKeccakUpdate(VKeccakContext *context, const void *data, int length);

// VKeccakAbsorb absorbs |length| bytes at |data|. Nothing for a null context or data, length 0, a context
// that has started squeezing (input after the first squeeze is ignored) or an unusable rate.
void VKeccakAbsorb(VKeccakContext *context, const void *data, size_t length);

// VKeccakSqueeze writes the next |length| bytes of the output stream to |out| when out is non-null and length
// is positive (see VKeccakSqueezeBytes).
void VKeccakSqueeze(VKeccakContext *context, uint8_t *out, int length);

// VKeccakSqueezeBytes writes the next |length| bytes of the output stream to |out|; the first call pads and
// switches to squeezing, and the stream does not depend on how it is cut into calls. A null |out| or length 0
// does nothing; a null, unusable, finished or wiped context zeroes |out|.
void VKeccakSqueezeBytes(VKeccakContext *context, uint8_t *out, size_t length);

// VKeccakFinal squeezes the digest into |out| and wipes the context (phase finished). For a fixed-length type
// a request beyond the digest length gets zeros after the digest; a shorter request gets the digest's first
// bytes; SHAKE gives |length| bytes. A null |out| or length <= 0 does nothing; a null, unusable or finished
// context zeroes |out|.
void VKeccakFinal(VKeccakContext *context, uint8_t *out, int length);

// VKeccakWipe zeroes the whole context and marks it finished. Nothing for null.
void VKeccakWipe(VKeccakContext *context);

// One-shot functions.

// VSha3_256 writes SHA3-256 of |length| bytes at |data| to |out| (32 bytes). A null |out| does nothing; a
// negative length, or null data with a positive length, zeroes |out|.
void VSha3_256(const void *data, int length, uint8_t *out);

// VSha3_512 writes SHA3-512 of |length| bytes at |data| to |out| (64 bytes); same rules as VSha3_256.
void VSha3_512(const void *data, int length, uint8_t *out);

// VShake256 writes |outLength| bytes of SHAKE256 over |length| bytes at |data| to |out|. A null |out| or
// outLength <= 0 does nothing; a negative length, or null data with a positive length, zeroes |out|.
void VShake256(const void *data, int length, uint8_t *out, int outLength);
