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

// VAesSetKeySoft is VAesSetKey restricted to the bitsliced backend, whatever the processor.
bool VAesSetKeySoft(VAesContext *context, const uint8_t *key, int keyLength);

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

// AES instruction layer (only call when VCpuHasAes answers true).

// VAesNiSetKey expands |keyLength| bytes of |key| into rounds + 1 round keys at |roundKeys| (240 bytes,
// zeroed first). A null output does nothing; a null key or a bad length leaves it zero.
void VAesNiSetKey(const uint8_t *key, int keyLength, uint8_t *roundKeys);

// VAesNiEncryptBlock encrypts one block. A null |out| does nothing; null round keys, a null |in| or rounds
// other than 10, 12 or 14 zero |out|.
void VAesNiEncryptBlock(const uint8_t *roundKeys, int rounds, const uint8_t *in, uint8_t *out);

// VAesNiCtr is the counter mode of the instruction backend (VAesCtr's rules).
void VAesNiCtr(const uint8_t *roundKeys, int rounds, uint8_t *counterBlock, const uint8_t *in, int length,
               uint8_t *out);

// Bitsliced software layer. Two blocks live in eight 32-bit words, one word per bit of a byte: bit j of byte
// i of block b is bit 16b + i of word j.

// VAesSoftExpandKey expands the key into bitsliced round keys and stores the round count in |rounds|. The key
// length must be 16, 24 or 32.
void VAesSoftExpandKey(const uint8_t *key, int keyLength, int32_t *rounds, uint32_t (*roundKeys)[8]);

// VAesSoftSubWord substitutes the four bytes at |word| through the S-box circuit, in place.
void VAesSoftSubWord(uint8_t *word);

// VAesSoftSubBytes applies the S-box circuit to all 32 bit positions of the eight words, in place.
void VAesSoftSubBytes(uint32_t *state);

// VAesSoftEncrypt encrypts both blocks held in the eight words, in place.
void VAesSoftEncrypt(uint32_t *state, int rounds, const uint32_t (*roundKeys)[8]);

// VAesSoftCtr is the counter mode of the bitsliced backend (VAesCtr's rules), two blocks per pass.
void VAesSoftCtr(const uint32_t (*roundKeys)[8], int rounds, uint8_t *counterBlock, const uint8_t *in,
                 int length, uint8_t *out);
