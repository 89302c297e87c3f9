// RSA key checks, digest callbacks and workspaces; see VRsaSupport.h.
#include "velora/VClasses/Crypto/PublicKey/VRsaSupport.h"

#include <cstring>

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Crypto/Symmetric/VSha256.h"
#include "velora/VClasses/Crypto/Symmetric/VSha512.h"

namespace {

// Decides which RSA keys may be used and supplies the digests and scratch memory that signing and
// verification run on. Both key checks pass through CheckModulus and fill a view made of pointers,
// so the key must stay alive and unchanged while the view is in use.
constexpr int kSha384Words = 6;
constexpr int kSha512Words = 8;

// Writes each word most significant byte first, the order SHA-2 digests use: 0x0102030405060708
// becomes 01 02 up to 08.
void WordsToBytes(const uint64_t *words, int count, uint8_t *out) {
    for (int i = 0; i < count; i++) {
        for (int b = 0; b < 8; b++)
            out[8 * i + b] = (uint8_t)(words[i] >> (56 - 8 * b));
    }
}

// SignificantBytes: the bytes of a non-negative, non-zero value from its first non-zero byte.
bool SignificantBytes(const VBigInt *value, const uint8_t **bytes, int *length) {
    return VRsaModulusBytes(value, bytes, length);
}

bool CheckModulus(const VRsaKey *key, VRsaKeyView *view) {
    if (key == nullptr || !SignificantBytes(&key->modulus, &view->modulus, &view->modulusLength))
        return false;
    // The bytes are big-endian, so the last one holds the parity. A product of odd primes cannot
    // be even.
    if ((view->modulus[view->modulusLength - 1] & 1) == 0)
        return false;
    // Even values are gone by now, so this refuses a modulus of 1.
    if (view->modulusLength == 1 && view->modulus[0] < 3)
        return false;
    view->modulusBits = VBigIntBitLength(&key->modulus);
    return view->modulusBits <= kRsaMaxModulusBits;
}

} // namespace

void VRsaDigestSha256(const uint8_t *message, int length, uint8_t *out) {
    VSha256(message, length, out);
}

void VRsaDigestSha384(const uint8_t *message, int length, uint8_t *out) {
    uint64_t words[kSha384Words];
    VSha384Words(message, length, words);
    WordsToBytes(words, kSha384Words, out);
    VSecureZero(words, sizeof(words));
}

void VRsaDigestSha512(const uint8_t *message, int length, uint8_t *out) {
    uint64_t words[kSha512Words];
    VSha512Words(message, length, words);
    WordsToBytes(words, kSha512Words, out);
    VSecureZero(words, sizeof(words));
}

bool VRsaCheckSigningKey(const VRsaKey *key, VRsaKeyView *view) {
    if (!CheckModulus(key, view))
        return false;
    if (!SignificantBytes(&key->exponent, &view->exponent, &view->exponentLength))
        return false;
    // Refuses exponent 1, which would make the signature equal to the encoded block.
    return !(view->exponentLength == 1 && view->exponent[0] < 2);
}

bool VRsaCheckVerifyingKey(const VRsaKey *key, VRsaKeyView *view) {
    if (!CheckModulus(key, view))
        return false;
    if (!SignificantBytes(&key->exponent, &view->exponent, &view->exponentLength))
        return false;
    // An even exponent shares the factor 2 with p - 1 and has no matching private exponent.
    if ((view->exponent[view->exponentLength - 1] & 1) == 0)
        return false;
    if (view->exponentLength == 1 && view->exponent[0] < 3)
        return false;
    // The common exponent 65537 takes 3 of the 8 bytes.
    if (view->exponentLength > kRsaMaxPublicExponentBytes)
        return false;
    return VBigIntCompare(&key->exponent, &key->modulus) < 0;
}

// A failed allocation leaves Data() null, which callers must test. The caller's stack array must
// outlive this object, because the destructor writes to it.
VRsaBuffer::VRsaBuffer(uint8_t *stack, size_t stackBytes, size_t bytes) : m_bytes(bytes) {
    m_data = bytes <= stackBytes ? stack : (uint8_t *)VMalloc(bytes);
    m_heap = m_data != nullptr && m_data != stack;
    if (m_data != nullptr)
        std::memset(m_data, 0, bytes);
}

VRsaBuffer::~VRsaBuffer() {
    if (m_data == nullptr)
        return;
    // Wiping must come before VFree, while the memory is still owned.
    VSecureZero(m_data, m_bytes);
    if (m_heap)
        VFree(m_data);
}
