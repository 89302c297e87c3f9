// PBKDF2 (RFC 8018) with HMAC-SHA-1, HMAC-SHA-224 or HMAC-SHA-256. The password's HMAC key is prepared once
// and every iteration runs through the two-compression short form. Encrypted documents derive their key with
// VPbkdf2HmacSha256.
#pragma once

#include <cstdint>

// kVPbkdf2MaxIterations, kVPbkdf2MaxOutputLength and kVPbkdf2MaxSaltLength bound the arguments (2^24 each):
// far above any real use, and low enough that a bad argument cannot keep a thread busy for hours.
constexpr int kVPbkdf2MaxIterations = 1 << 24;
constexpr int kVPbkdf2MaxOutputLength = 1 << 24;
constexpr int kVPbkdf2MaxSaltLength = 1 << 24;

// VPbkdf2Hmac derives |outLength| bytes into |out| from the password and salt with |iterations| rounds of
// HMAC of |type| (SHA-1, SHA-256 or SHA-224), whose digest length must be |digestLength| (20, 32 or 28).
// Returns true on success. A null |out| or an output length outside 1 to kVPbkdf2MaxOutputLength returns
// false and writes nothing; every other refusal (iterations outside 1 to kVPbkdf2MaxIterations, a bad
// password or salt, another type or digest length, an allocation failure) zeroes |out| and returns false. The
// salt may overlap |out|.
bool VPbkdf2Hmac(int type, int digestLength, const void *password, int passwordLength, const void *salt,
                 int saltLength, int iterations, uint8_t *out, int outLength);

// VPbkdf2HmacSha256 is VPbkdf2Hmac with HMAC-SHA-256.
bool VPbkdf2HmacSha256(const void *password, int passwordLength, const void *salt, int saltLength,
                       int iterations, uint8_t *out, int outLength);
