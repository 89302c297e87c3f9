// Deterministic ECDSA nonces: the HMAC-DRBG construction that derives the per-signature secret k from the
// private key and the message digest, with optional additional data mixed into the seed. It works for any
// group order of up to 72 bytes and any of HMAC-SHA-256, HMAC-SHA-384 and HMAC-SHA-512, so the same key and
// digest always give the same k and signing needs no random source. All secrets live in fixed stack buffers
// and are wiped on return.
#pragma once

#include <cstdint>

// kRfc6979MaxOrderBytes is the largest group order the generator takes (P-521's 66 bytes fit with room).
inline constexpr int kRfc6979MaxOrderBytes = 72;

// Hash selectors of the DRBG's HMAC (not the message hash).
inline constexpr int kRfc6979Sha256 = 0;
inline constexpr int kRfc6979Sha384 = 1;
inline constexpr int kRfc6979Sha512 = 2;

// VRfc6979Nonce writes to |out| (|qLength| bytes) the nonce k in [1, q - 1] for the private key |x|
// (|xLength| bytes, big-endian; longer than |qLength| only with zero excess bytes) and the digest |h1|
// (|hLength| bytes), with |extraLength| bytes of additional data |extra| (none when 0). |hashSelector| is 0,
// 1 or 2 for HMAC-SHA-256, -384 or -512. An order |q| with a leading zero byte, fewer than 2 bits or more
// than 72 bytes is refused. Returns true on success; on any failure returns false with |out| zeroed where it
// is usable. Safe from any thread.
bool VRfc6979Nonce(int hashSelector, const uint8_t *q, int qLength, const uint8_t *x, int xLength,
                   const uint8_t *h1, int hLength, const uint8_t *extra, int extraLength, uint8_t *out);

// VRfc6979NoncePlain is VRfc6979Nonce without additional data.
bool VRfc6979NoncePlain(int hashSelector, const uint8_t *q, int qLength, const uint8_t *x, int xLength,
                        const uint8_t *h1, int hLength, uint8_t *out);

// VRfc6979NonceExtra forwards its arguments unchanged to VRfc6979Nonce.
bool VRfc6979NonceExtra(int hashSelector, const uint8_t *q, int qLength, const uint8_t *x, int xLength,
                        const uint8_t *h1, int hLength, const uint8_t *extra, int extraLength, uint8_t *out);

// VRfc6979Bits2Int writes the leftmost |qBits| bits of |input| (|length| bytes) as a |qLength|-byte
// big-endian integer to |out| (the bits2int conversion of the deterministic-nonce construction).
void VRfc6979Bits2Int(const uint8_t *input, int length, int qBits, int qLength, uint8_t *out);

// VRfc6979Fail zeroes |qLength| bytes of |out| when |out| is not null and 1 <= qLength <= 72; returns false.
bool VRfc6979Fail(uint8_t *out, int qLength);
