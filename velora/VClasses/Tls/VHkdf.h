// HKDF (RFC 5869) over HMAC-SHA-256 and HMAC-SHA-384, the key derivation under the TLS 1.3 key schedule. The
// HMAC key of an expansion is prepared once and every intermediate (T blocks, HMAC states, copies of the
// info) is wiped before returning. Stateless; any thread.
#pragma once

#include <cstdint>

// kHkdfMaxInfo bounds the info of an expansion (16 MiB).
inline constexpr int kHkdfMaxInfo = 16 * 1024 * 1024;

// VHkdfExtractSha256 writes HMAC-SHA-256(salt, ikm) to |out| (32 bytes); an empty salt stands for 32 zero
// bytes. Returns false with |out| zeroed for a negative length or a null pointer with a positive length.
bool VHkdfExtractSha256(const uint8_t *salt, int saltLength, const uint8_t *ikm, int ikmLength, uint8_t *out);

// VHkdfExtractSha384 is VHkdfExtractSha256 with HMAC-SHA-384 (48 bytes out, 48 zero bytes for an empty salt).
bool VHkdfExtractSha384(const uint8_t *salt, int saltLength, const uint8_t *ikm, int ikmLength, uint8_t *out);

// VHkdfExpandSha256 writes |outLength| bytes (1 to 255 * 32) of HKDF-Expand(prk, info) to |out|, the PRK being
// a 32-byte HMAC key. |info| may overlap |out|; it may be null only when empty and holds at most kHkdfMaxInfo
// bytes. Returns false, with |out| zeroed when it is usable, on any refusal.
bool VHkdfExpandSha256(const uint8_t *prk, const uint8_t *info, int infoLength, uint8_t *out, int outLength);

// VHkdfExpandSha384 is VHkdfExpandSha256 with a 48-byte PRK and at most 255 * 48 bytes out.
bool VHkdfExpandSha384(const uint8_t *prk, const uint8_t *info, int infoLength, uint8_t *out, int outLength);

// VHkdfExpandSha256WithPrkLength and VHkdfExpandSha384WithPrkLength take a PRK of any length (RFC 5869 allows
// it; the Wycheproof corpora use it). The TLS code always passes HashLen.
bool VHkdfExpandSha256WithPrkLength(const uint8_t *prk, int prkLength, const uint8_t *info, int infoLength,
                                    uint8_t *out, int outLength);
bool VHkdfExpandSha384WithPrkLength(const uint8_t *prk, int prkLength, const uint8_t *info, int infoLength,
                                    uint8_t *out, int outLength);
