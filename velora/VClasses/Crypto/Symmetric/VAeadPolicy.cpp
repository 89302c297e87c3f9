// The argument, aliasing and wipe rules of AES-GCM and ChaCha20-Poly1305, written once.
#include "velora/VClasses/Crypto/Symmetric/VAeadPolicyInternal.h"

#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"

namespace {

// ScalarsUsable checks what needs no text: key, nonce, lengths and the aad.
bool ScalarsUsable(const VAeadCall &c) {
    return c.key && c.nonce && c.nonceLength > 0 && c.aadLength >= 0 && c.length >= 0 &&
           (c.aad || c.aadLength == 0);
}

// OutputOverlapsInputs tells whether the output overlaps the key, nonce, aad (when present) or tag.
bool OutputOverlapsInputs(const VAeadCall &c) {
    size_t n = static_cast<size_t>(c.length);
    return (c.keyLength > 0 && VMemOverlap(c.out, n, c.key, static_cast<size_t>(c.keyLength))) ||
           VMemOverlap(c.out, n, c.nonce, static_cast<size_t>(c.nonceLength)) ||
           (c.aad && c.aadLength > 0 && VMemOverlap(c.out, n, c.aad, static_cast<size_t>(c.aadLength))) ||
           VMemOverlap(c.out, n, c.tag, kVAeadTagLength);
}

bool Refuse(uint8_t *tag) {
    VSecureZero(tag, kVAeadTagLength);
    return false;
}

// OpenTextAllowed applies the text rules of an open with text, wiping where the rules say.
bool OpenTextAllowed(const VAeadCall &c) {
    if (!c.out)
        return false;
    if (!c.in) {
        VAeadWipeOutput(c.out, c.length);
        return false;
    }
    size_t n = static_cast<size_t>(c.length);
    if (VMemOverlapPartial(c.in, c.out, n))
        return false;
    if (OutputOverlapsInputs(c)) {
        // Leave an output that shares bytes with the ciphertext alone, so the caller's ciphertext survives.
        if (!VMemOverlap(c.out, n, c.in, n))
            VAeadWipeOutput(c.out, c.length);
        return false;
    }
    return true;
}

} // namespace

void VAeadWipeOutput(uint8_t *out, int length) {
    if (out && length > 0)
        VSecureZero(out, static_cast<size_t>(length));
}

bool VAeadSealAllowed(const VAeadCall &call, uint8_t *tag) {
    if (!tag)
        return false;
    if (!ScalarsUsable(call))
        return Refuse(tag);
    if (call.length > 0 &&
        (!call.in || !call.out || VMemOverlapPartial(call.in, call.out, static_cast<size_t>(call.length)) ||
         OutputOverlapsInputs(call)))
        return Refuse(tag);
    if (!call.keyLengthValid)
        return Refuse(tag);
    return true;
}

bool VAeadOpenAllowed(const VAeadCall &call) {
    if (!call.tag || !ScalarsUsable(call)) {
        VAeadWipeOutput(call.out, call.length);
        return false;
    }
    if (call.length > 0 && !OpenTextAllowed(call))
        return false;
    if (!call.keyLengthValid) {
        VAeadWipeOutput(call.out, call.length);
        return false;
    }
    return true;
}
