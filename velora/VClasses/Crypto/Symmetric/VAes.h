// The AES block cipher (FIPS 197), forward direction only, for 16-, 24- and 32-byte keys: key set-up,
// one-block encryption and counter mode with a 32-bit big-endian counter. Two interchangeable backends give
// identical bytes: the processor's AES instructions, and a table-free constant-time bitsliced implementation
// that encrypts two blocks per pass. The backend is chosen once, when the key is set. No decryption exists:
// the only user, AES-GCM, needs the forward cipher alone.
#pragma once

#include <cstddef>
#include <cstdint>

// kVAesBlockLength is the AES block size in bytes.
constexpr int kVAesBlockLength = 16;

// kVAesMaxRounds is the round count of a 32-byte key; a context has room for kVAesMaxRounds + 1 round keys.
constexpr int kVAesMaxRounds = 14;

// VAesBackend says which implementation a keyed context uses.
enum VAesBackend : uint8_t {
    kVAesNoKey = 0,
    kVAesHardware = 1,
    kVAesSoftware = 3,
};

// VAesContext is one expanded key. Only the round-key area of the chosen backend is filled.
struct VAesContext {
    alignas(16) uint8_t hardwareRoundKeys[kVAesMaxRounds + 1][16];
    uint32_t softwareRoundKeys[kVAesMaxRounds + 1][8]; // bitsliced, the key bytes in both 16-bit halves
    int32_t rounds;                                    // 10, 12 or 14; 0 without a key
    int32_t keyLength;                                 // 16, 24 or 32; 0 without a key
    uint8_t backend;                                   // a VAesBackend
};

// Context operations.

// VAesInit zeroes every field of |context|, which then holds no key, and returns it.
VAesContext *VAesInit(VAesContext *context);

// VAesSetKey wipes |context|, then expands |keyLength| bytes of |key| with the AES instructions when the
// processor has them, else in bitsliced form. Returns true on success; a null key or a length other than 16,
// 24 or 32 returns false and leaves the context keyless.
bool VAesSetKey(VAesContext *context, const uint8_t *key, int keyLength);

// VAesEncryptBlock writes AES(key, in) to |out|; both are 16 bytes and may be the same buffer. A null |out|
// does nothing; a null |in| or a keyless context zeroes |out|.
void VAesEncryptBlock(const VAesContext *context, const uint8_t *in, uint8_t *out);

// VAesCtr XORs the counter-mode keystream over |length| bytes of |in| into |out| and advances the 16-byte
// |counterBlock| in place (its last four bytes are a big-endian counter, incremented modulo 2^32 per block, a
// final partial block included). Does nothing at all for length <= 0, a null pointer, a keyless context or an
// |out| that partly overlaps |in|; |out| equal to |in| is allowed.
void VAesCtr(const VAesContext *context, uint8_t *counterBlock, const uint8_t *in, int length, uint8_t *out);

// VAesWipe zeroes both round-key areas, the rounds, key length and backend.
void VAesWipe(VAesContext *context);

// VAesRelease does exactly what VAesWipe does.
void VAesRelease(VAesContext *context);
