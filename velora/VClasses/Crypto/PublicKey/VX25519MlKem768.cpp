// X25519MLKEM768 hybrid key share; see VX25519MlKem768.h. The ML-KEM part comes first in every message and in
// the secret.
#include "velora/VClasses/Crypto/PublicKey/VX25519MlKem768.h"

#include <cstring>

#include "velora/VClasses/Crypto/PublicKey/VMlKem768.h"
#include "velora/VClasses/Crypto/PublicKey/VX25519.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"

namespace {

// Builds the client's share and later turns the server's reply into the joint secret, running
// ML-KEM-768 and X25519 side by side and joining their results. Both functions work in local
// buffers and copy to the caller last, so a failing half leaves no partial share or secret behind.
constexpr int kX25519Bytes = 32;

} // namespace

bool VX25519MlKem768ClientShare(const uint8_t *x25519Private, const uint8_t *d, const uint8_t *z,
                                uint8_t *share, uint8_t *dk) {
    if (x25519Private == nullptr || d == nullptr || z == nullptr || share == nullptr || dk == nullptr)
        return false;
    uint8_t local[kX25519MlKem768ClientShareBytes];
    // The ML-KEM key lands after a 32-byte gap in |local|; the two copies below swap the parts
    // into wire order, 1184 + 32 = 1216 bytes.
    if (!VMlKem768KeyGen(d, z, local + kX25519Bytes, dk))
        return false;
    VX25519PublicKey(x25519Private, local);
    std::memcpy(share, local + kX25519Bytes, kMlKem768EncapsKeyBytes);
    std::memcpy(share + kMlKem768EncapsKeyBytes, local, kX25519Bytes);
    return true;
}

bool VX25519MlKem768SharedSecret(const uint8_t *serverShare, int serverShareLength,
                                 const uint8_t *x25519Private, const uint8_t *dk, uint8_t *out) {
    if (serverShare == nullptr || x25519Private == nullptr || dk == nullptr || out == nullptr)
        return false;
    // The exact length keeps both reads in range: 1088 ciphertext bytes, then the 32-byte X25519
    // key at offset 1088.
    if (serverShareLength != kX25519MlKem768ServerShareBytes)
        return false;
    uint8_t mlKemSecret[kMlKem768SharedSecretBytes], x25519Secret[kX25519Bytes];
    if (!VMlKem768Decaps(dk, serverShare, mlKemSecret)) {
        VSecureZero(mlKemSecret, sizeof(mlKemSecret));
        return false;
    }
    // Decapsulation has succeeded by now, so this exit must wipe its secret as well.
    if (!VX25519SharedSecret(x25519Private, serverShare + kMlKem768CiphertextBytes, x25519Secret)) {
        VSecureZero(mlKemSecret, sizeof(mlKemSecret));
        VSecureZero(x25519Secret, sizeof(x25519Secret));
        return false;
    }
    std::memcpy(out, mlKemSecret, kMlKem768SharedSecretBytes);
    std::memcpy(out + kMlKem768SharedSecretBytes, x25519Secret, kX25519Bytes);
    VSecureZero(mlKemSecret, sizeof(mlKemSecret));
    VSecureZero(x25519Secret, sizeof(x25519Secret));
    return true;
}
