// The ML-KEM-768 test seam: deterministic encapsulation, so tests and benchmarks can build ciphertexts.
#pragma once

#include "velora/VClasses/Crypto/PublicKey/VMlKem768.h"

#include <cstddef>
#include <cstdint>

// VMlKem768EncapsForTesting encapsulates to |ek| with the 32-byte message |m| as its randomness, writing the
// ciphertext |c| (1088 bytes) and the secret |key| (32 bytes). The system itself never encapsulates (a client
// only decapsulates); this deterministic form exists so tests can build ciphertexts. Returns false for a null
// argument or an encapsulation key with a coefficient of 3329 or more.
bool VMlKem768EncapsForTesting(const uint8_t *ek, const uint8_t *m, uint8_t *c, uint8_t *key);
