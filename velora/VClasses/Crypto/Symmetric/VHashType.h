// The hash algorithms that HMAC, PBKDF2 and prepared HMAC keys take, stored in one byte.
#pragma once

#include <cstdint>

// VHashType names a hash algorithm. Types 0, 1, 2 and 7 use 64-byte blocks, types 3 to 6 128-byte blocks;
// kVHashUnusable marks a key or context that failed or was wiped and must not be used.
enum VHashType : uint8_t {
    kVHashMd5 = 0,
    kVHashSha1 = 1,
    kVHashSha256 = 2,
    kVHashSha384 = 3,
    kVHashSha512 = 4,
    kVHashSha512_224 = 5,
    kVHashSha512_256 = 6,
    kVHashSha224 = 7,
    kVHashUnusable = 255,
};
