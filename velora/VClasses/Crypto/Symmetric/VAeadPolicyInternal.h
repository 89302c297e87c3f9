// The argument, aliasing and wipe rules shared by the two AEADs of this library (AES-GCM and
// ChaCha20-Poly1305), so that both refuse the same calls and leave the same bytes behind.
//
// Seal: a null tag is refused writing nothing; every other refusal zeroes the tag and leaves the ciphertext
// unwritten. Open: a refusal or a tag mismatch wipes the plaintext output, except where wiping would hurt the
// caller's own bytes (an output that shares bytes with the ciphertext) or there is nothing to wipe. Both: the
// output may be exactly the input (in place) but may not partly overlap it, nor overlap the key, nonce, aad
// or tag.
#pragma once

#include <cstddef>
#include <cstdint>

// kVAeadTagLength is the tag size of both AEADs in bytes.
constexpr int kVAeadTagLength = 16;

// VAeadCall is one seal or open as the rules see it. For a seal |in| is the plaintext and |out| the
// ciphertext; for an open |in| is the ciphertext and |out| the plaintext.
struct VAeadCall {
    const uint8_t *key;
    int keyLength;
    bool keyLengthValid; // checked last, after every pointer and overlap rule
    const uint8_t *nonce;
    int nonceLength;
    const uint8_t *aad;
    int aadLength;
    const uint8_t *in;
    int length;
    uint8_t *out;
    const uint8_t *tag; // kVAeadTagLength bytes
};

// VAeadSealAllowed returns true when the seal may run. Otherwise it returns false having zeroed the tag
// (when there is one) and written nothing else.
bool VAeadSealAllowed(const VAeadCall &call, uint8_t *tag);

// VAeadOpenAllowed returns true when the open may check the tag. Otherwise it returns false having wiped the
// output as the rules above say.
bool VAeadOpenAllowed(const VAeadCall &call);

// VAeadWipeOutput wipes |length| bytes at |out| after a failed open. Nothing for null or length <= 0.
void VAeadWipeOutput(uint8_t *out, int length);
