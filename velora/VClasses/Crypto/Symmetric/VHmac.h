// HMAC (RFC 2104) over MD5, SHA-1, SHA-224 and SHA-256 (the 64-byte-block family) and over SHA-384, SHA-512,
// SHA-512/224 and SHA-512/256 (the 128-byte-block family, names with "512"). A key is prepared once into the
// chaining states after key^ipad and key^opad, so every further MAC costs only its message blocks plus one
// outer block; messages that fit one block go through a two-compression short form.
//
// Keys and contexts are plain caller-owned records. A key is never changed by the contexts and short MACs
// that use it, so it may be shared read-only between threads; a context belongs to one thread at a time. A
// key or context whose type is kVHashUnusable (255) failed, was wiped or was finished: it produces no MAC.
#pragma once

#include "velora/VClasses/Crypto/Symmetric/VHashType.h"

#include <cstddef>
#include <cstdint>

// kVHmacShortMax and kVHmac512ShortMax are the longest messages the short forms take: one block less the 0x80
// byte and the length field.
constexpr int kVHmacShortMax = 55;
constexpr int kVHmac512ShortMax = 111;

// VHmacKey is a prepared key of the 64-byte-block family.
struct VHmacKey {
    uint32_t inner[8];    // chaining state after key^ipad (words past the type's state stay zero)
    uint32_t outer[8];    // chaining state after key^opad
    uint8_t type;         // a VHashType; kVHashUnusable after a failure or wipe
    uint8_t digestLength; // bytes
};

// VHmac512Key is a prepared key of the 128-byte-block family.
struct VHmac512Key {
    uint64_t inner[8];
    uint64_t outer[8];
    uint8_t type;
    uint8_t digestLength;
};

// VHmacContext is a running HMAC of the 64-byte-block family.
struct VHmacContext {
    uint32_t outer[16];    // the key's outer state, then eight words that stay zero
    uint32_t inner[8];     // running inner chaining state
    uint8_t buffer[64];    // partial message block
    int32_t bufferedCount; // 0 to 63
    uint64_t bitCount;     // bits absorbed by the inner hash, key^ipad block included
    uint8_t type;          // the key's VHashType; kVHashUnusable after a failure, wipe or final
};

// VHmac512Context is a running HMAC of the 128-byte-block family. Only the low 64 bits of the length are
// kept.
struct VHmac512Context {
    uint64_t outer[16];
    uint64_t inner[8];
    uint8_t buffer[128];
    int32_t bufferedCount;
    uint64_t bitCount;
    uint8_t type;
};

// Prepared keys.

// VHmacKeyInit prepares |key| for |type| (MD5, SHA-1, SHA-256 or SHA-224) from |length| bytes at |keyBytes|;
// a key longer than the 64-byte block is hashed first. Returns true on success. A null record returns false
// and writes nothing; any other type, a negative length, or null key bytes with a positive length zero the
// record, set its type to kVHashUnusable and return false.
bool VHmacKeyInit(VHmacKey *key, int type, const void *keyBytes, int length);

// VHmac512KeyInit is VHmacKeyInit for SHA-384, SHA-512, SHA-512/224 and SHA-512/256 (128-byte blocks).
bool VHmac512KeyInit(VHmac512Key *key, int type, const void *keyBytes, int length);

// VHmacKeyWipe zeroes the whole record and sets its type to kVHashUnusable. Nothing for null.
void VHmacKeyWipe(VHmacKey *key);

// VHmac512KeyWipe zeroes the whole record and sets its type to kVHashUnusable. Nothing for null.
void VHmac512KeyWipe(VHmac512Key *key);

// Streaming interface.

// VHmacStart starts |context| from a prepared key and returns true. A null context returns false; a null or
// unusable key zeroes the context, marks it unusable and returns false.
bool VHmacStart(VHmacContext *context, const VHmacKey *key);

// VHmac512Start is VHmacStart for the 128-byte-block family.
bool VHmac512Start(VHmac512Context *context, const VHmac512Key *key);

// VHmacInit prepares a local key from the key bytes and starts |context| from it; on failure the context is
// zeroed and marked unusable. The local key is wiped either way. Nothing for a null context.
void VHmacInit(VHmacContext *context, int type, const void *keyBytes, int length);

// VHmac512Init is VHmacInit for the 128-byte-block family.
void VHmac512Init(VHmac512Context *context, int type, const void *keyBytes, int length);

// VHmacUpdate absorbs |length| message bytes at |data|. Nothing for a null or unusable context or length 0; a
// negative length, or null data with a positive length, marks the context unusable so the final gives zeros.
void VHmacUpdate(VHmacContext *context, const void *data, int length);

// VHmac512Update is VHmacUpdate for the 128-byte-block family.
void VHmac512Update(VHmac512Context *context, const void *data, int length);

// VHmacFinal finishes the MAC of |type| into |out| (|digestLength| bytes, the type's digest length) and wipes
// the context, leaving it unusable. Nothing for a null |out| or digestLength <= 0; a null context zeroes
// |out|; a type other than the context's, or a length above the type's digest length, zeroes |out| and wipes
// the context.
void VHmacFinal(VHmacContext *context, int type, uint8_t *out, int digestLength);

// VHmac512Final is VHmacFinal for the 128-byte-block family.
void VHmac512Final(VHmac512Context *context, int type, uint8_t *out, int digestLength);

// VHmacSha1Final, VHmacSha224Final and VHmacSha256Final finish a context of that type into 20, 28 or 32 bytes
// (VHmacFinal's rules).
void VHmacSha1Final(VHmacContext *context, uint8_t *out);
void VHmacSha224Final(VHmacContext *context, uint8_t *out);
void VHmacSha256Final(VHmacContext *context, uint8_t *out);

// VHmacSha384Final and VHmacSha512Final finish a 128-byte-block context into 48 or 64 bytes.
void VHmacSha384Final(VHmac512Context *context, uint8_t *out);
void VHmacSha512Final(VHmac512Context *context, uint8_t *out);

// VHmacContextWipe zeroes the whole context and marks it unusable; it must be started again. Nothing for
// null.
void VHmacContextWipe(VHmacContext *context);

// VHmac512ContextWipe is VHmacContextWipe for the 128-byte-block family.
void VHmac512ContextWipe(VHmac512Context *context);

// Short and one-shot forms.

// VHmacShort writes the MAC of a message of at most kVHmacShortMax bytes to |out| (the key's digest length)
// in two compressions. Nothing when |out| or the key is null or unusable; a longer or negative length, or
// null data with a positive length, zeroes |out|. |message| and |out| may be the same buffer.
void VHmacShort(const VHmacKey *key, const void *message, int length, uint8_t *out);

// VHmac512Short is VHmacShort for messages of at most kVHmac512ShortMax bytes and 128-byte-block keys.
void VHmac512Short(const VHmac512Key *key, const void *message, int length, uint8_t *out);

// VHmacSha256 writes HMAC-SHA-256 of the message under the key bytes to |out| (32 bytes). Nothing for a null
// |out|; any bad argument zeroes |out|. |message| and |out| may be the same buffer.
void VHmacSha256(const void *keyBytes, int keyLength, const void *message, int length, uint8_t *out);

// VHmacSha384 is VHmacSha256 for HMAC-SHA-384 (48 bytes).
void VHmacSha384(const void *keyBytes, int keyLength, const void *message, int length, uint8_t *out);
