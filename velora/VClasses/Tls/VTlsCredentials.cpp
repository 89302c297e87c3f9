// Client certificate credentials; see VTlsCredentials.h.
#include "velora/VClasses/Tls/VTlsCredentials.h"

#include <cstring>

#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Crypto/PublicKey/VBigInt.h"
#include "velora/VClasses/Crypto/PublicKey/VEcdsaDer.h"
#include "velora/VClasses/Crypto/PublicKey/VEd25519.h"
#include "velora/VClasses/Crypto/PublicKey/VP256.h"
#include "velora/VClasses/Crypto/PublicKey/VP384.h"
#include "velora/VClasses/Crypto/PublicKey/VRsaPss.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Crypto/Symmetric/VSha256.h"
#include "velora/VClasses/Tls/VTlsCodec.h"
#include "velora/VClasses/Tls/VX509Cert.h"

namespace {

// Picks a signature scheme that a client key can produce, signs with it, and turns a client's
// certificates into ordered TLS handshake messages. A chain given as one run of DER is first cut
// into spans that point into the caller's buffer; the ordering step then copies those spans into a
// new buffer. VTls13BuildCertificateVerify ties the parts together: it writes the Certificate,
// builds the signed content from the transcript hash, signs it and frames the CertificateVerify.
// The key record is one flat block of bytes, so it is zeroed, copied and wiped as a whole.
const char kClientContext[] = "TLS 1.3, client CertificateVerify";

// Both ChooseScheme and Sign go through this table, so a scheme that was never chosen for the key
// type is also refused at signing. RSA has only its PSS codes here; the TLS 1.2 handshake handles
// the PKCS #1 v1.5 codes itself.
bool SchemeFits(int keyType, uint16_t scheme) {
    switch (keyType) {
    case kTlsKeyRsa:
        return scheme == 0x0804 || scheme == 0x0805 || scheme == 0x0806;
    case kTlsKeyP256:
        return scheme == 0x0403;
    case kTlsKeyP384:
        return scheme == 0x0503;
    case kTlsKeyEd25519:
        return scheme == 0x0807;
    default:
        return false;
    }
}

// KeyMatches tells whether |cert| carries the public key of |key|.
bool KeyMatches(const uint8_t *cert, int length, const VTlsCredentials *key) {
    if (!key)
        return false;
    VX509Cert parsed;
    if (!VX509Cert::Parse(cert, length, &parsed))
        return false;
    // The parsed certificate numbers its key types differently from kTlsKey*: 0 is Ed25519, 1 is
    // P-256, 2 is RSA and 3 is P-384. Comparing the two keyType fields directly would pair the
    // wrong types.
    switch (key->keyType) {
    case kTlsKeyRsa:
        // The lengths are compared before the bytes, and the bytes must agree exactly, so modulus
        // and exponent have to be stored in the same form on both sides.
        return parsed.keyType == 2 && parsed.rsaModulusLength == key->rsaModulusLength &&
               std::memcmp(parsed.rsaModulus, key->rsaModulus, (size_t)key->rsaModulusLength) == 0 &&
               parsed.rsaExponentLength == key->rsaPublicExponentLength &&
               std::memcmp(parsed.rsaExponent, key->rsaPublicExponent, (size_t)key->rsaPublicExponentLength) == 0;
    case kTlsKeyP256:
        return parsed.keyType == 1 && std::memcmp(parsed.p256Key, key->ecPublic, 64) == 0;
    case kTlsKeyP384:
        return parsed.keyType == 3 && std::memcmp(parsed.p384Key, key->ecPublic, 96) == 0;
    case kTlsKeyEd25519:
        return parsed.keyType == 0 && std::memcmp(parsed.ed25519Key, key->ed25519Public, 32) == 0;
    default:
        return false;
    }
}

// The issuer and subject names of one certificate, null until found. SelfIssued compares names
// only; it proves nothing about the signature.
struct Names {
    const uint8_t *subject = nullptr, *issuer = nullptr;
    int subjectLength = 0, issuerLength = 0;
    bool SelfIssued() const {
        return subject && issuer && subjectLength == issuerLength && std::memcmp(subject, issuer, (size_t)subjectLength) == 0;
    }
};

// A name that is null matches nothing, not even another null one, so certificates without a
// readable name are never linked to each other.
bool SameName(const uint8_t *a, int aLength, const uint8_t *b, int bLength) {
    return a && b && aLength == bLength && std::memcmp(a, b, (size_t)aLength) == 0;
}

} // namespace

VTlsCredentials::VTlsCredentials() {
    // Zero is also kTlsKeyNone, so a new record counts as holding no key. Clearing, copying and
    // wiping by sizeof work because the members are plain arrays and integers; a member that owns
    // memory or has its own constructor would break all three.
    std::memset(this, 0, sizeof(*this));
}

VTlsCredentials::~VTlsCredentials() {
    Wipe();
}

void VTlsCredentials::Wipe() {
    VSecureZero(this, sizeof(*this));
}

void VTlsCredentials::CopyFrom(const VTlsCredentials &other) {
    // memcpy must not be given overlapping ranges, so copying a record onto itself is skipped.
    if (&other != this)
        std::memcpy(this, &other, sizeof(*this));
}

uint16_t VTlsCredentials::ChooseScheme(const VTlsCredentials *key, const uint8_t *schemes, int count) {
    if (!key || key->keyType == kTlsKeyNone || !schemes || count <= 0)
        return 0;
    // The server's order decides, not a preference of the client. With a P-256 key and the bytes
    // 08 04 04 03 (count 2), 0x0804 does not fit and 0x0403 is returned.
    for (int i = 0; i < count; ++i) {
        uint16_t scheme = (uint16_t)((schemes[2 * i] << 8) | schemes[2 * i + 1]);
        if (SchemeFits(key->keyType, scheme))
            return scheme;
    }
    return 0;
}

bool VTlsCredentials::Sign(const VTlsCredentials *key, uint16_t scheme, const uint8_t *message, int length,
                           uint8_t *out, int capacity, int *outLength) {
    if (!key || !message || length <= 0 || !out || !outLength || !SchemeFits(key->keyType, scheme))
        return false;
    if (key->keyType == kTlsKeyP256) {
        // 72 bytes is the longest DER form of a P-256 signature: two integers of up to 33 bytes,
        // each with 2 bytes of tag and length, make 70, and the outer SEQUENCE adds 2.
        if (capacity < 72)
            return false;
        uint8_t digest[32], rs[64];
        VSha256(message, length, digest);
        bool ok = VP256Sign(key->ecPrivate, digest, rs);
        int n = ok ? VEcdsaSigToDerP256(rs, out, capacity) : 0;
        VSecureZero(digest, sizeof(digest));
        VSecureZero(rs, sizeof(rs));
        *outLength = n;
        return n > 0;
    }
    if (key->keyType == kTlsKeyP384) {
        // The same sum for P-384: twice 49 + 2 is 102, plus 2 for the SEQUENCE gives 104. In rs, r
        // fills the first 48 bytes and s the last 48.
        if (capacity < 104)
            return false;
        uint8_t digest[48], rs[96];
        VX509Sha384Digest(message, length, digest);
        bool ok = VP384Sign(key->ecPrivate, digest, rs);
        int n = ok ? VEcdsaSigToDer(rs, rs + 48, 48, out, capacity) : 0;
        VSecureZero(digest, sizeof(digest));
        VSecureZero(rs, sizeof(rs));
        *outLength = n;
        return n > 0;
    }
    if (key->keyType == kTlsKeyEd25519) {
        // Ed25519 takes the message itself; no digest is made beforehand.
        if (capacity < 64 || !VEd25519Sign(key->ed25519Private, message, length, out))
            return false;
        *outLength = 64;
        return true;
    }
    // Only RSA keys get here, because SchemeFits has refused kTlsKeyNone and the other types have
    // returned above. The signature is as long as the modulus, so that is the room needed.
    if (capacity < key->rsaModulusLength || key->rsaModulusLength <= 0 || key->rsaPrivateExponentLength <= 0)
        return false;
    // The private exponent goes into the exponent field, as this key is used for signing only.
    // Starting from zero lets both numbers be freed below even when the second was never loaded.
    VRsaKey rsa = {};
    bool ok = VBigIntSetBytes(&rsa.modulus, key->rsaModulus, (uint32_t)key->rsaModulusLength) &&
              VBigIntSetBytes(&rsa.exponent, key->rsaPrivateExponent, (uint32_t)key->rsaPrivateExponentLength);
    if (ok) {
        if (scheme == 0x0804)
            ok = VRsaPssSignSha256(&rsa, message, length, out, 32);
        else if (scheme == 0x0805)
            ok = VRsaPssSignSha384(&rsa, message, length, out, 48);
        else
            ok = VRsaPssSignSha512(&rsa, message, length, out, 64);
    }
    VBigIntFree(&rsa.modulus);
    VBigIntFree(&rsa.exponent);
    if (ok)
        *outLength = key->rsaModulusLength;
    return ok;
}

int VTlsSplitCertificates(const uint8_t *chain, int length, const uint8_t **outCerts, int *outLengths,
                          int capacity) {
    if (!chain || length < 1 || length > kTlsMaxClientChainBytes || !outCerts || !outLengths || capacity < 1)
        return -1;
    int count = 0;
    // Each pass reads one DER header at |at| and steps over the whole element. For 30 82 03 E8, n
    // is 2, body becomes 1000 and header 4, so the span is 1004 bytes long. The spans point into
    // |chain|, which must outlive them.
    for (int at = 0; at < length;) {
        if (chain[at] != 0x30 || at + 2 > length)
            return -1;
        int lengthByte = chain[at + 1], header = 2, body = 0;
        if (lengthByte >= 1 && lengthByte <= 127) {
            body = lengthByte;
        } else if (lengthByte >= 0x81 && lengthByte <= 0x83) {
            int n = lengthByte - 0x80;
            // A first length byte of zero, or a long form for a body below 128, is not the minimal
            // encoding DER demands. At most three length bytes are accepted, so body cannot
            // overflow an int.
            if (at + 2 + n > length || chain[at + 2] == 0)
                return -1;
            for (int i = 0; i < n; ++i)
                body = (body << 8) | chain[at + 2 + i];
            if (body < 128)
                return -1;
            header += n;
        } else {
            return -1;
        }
        if (at + header + body > length || count >= capacity || count >= kTlsMaxClientChain)
            return -1;
        outCerts[count] = chain + at;
        outLengths[count] = header + body;
        ++count;
        at += header + body;
    }
    return count;
}

bool VTlsBuildClientChain(const uint8_t *chain, int length, const VTlsCredentials *key, VBuffer *out) {
    const uint8_t *certs[kTlsMaxClientChain];
    int lengths[kTlsMaxClientChain];
    int count = VTlsSplitCertificates(chain, length, certs, lengths, kTlsMaxClientChain);
    if (count < 1 || !out)
        return false;
    // The certificates are only reordered, so the result has exactly the input's length. |out| is
    // assigned at the end and keeps its old content on failure.
    VBuffer result(length, false);
    if (result.GetSize() != length)
        return false;
    if (count == 1) {
        std::memcpy(result.Data(), chain, (size_t)length);
        *out = static_cast<VBuffer &&>(result);
        return true;
    }
    Names names[kTlsMaxClientChain];
    for (int i = 0; i < count; ++i) {
        VX509GetSubjectName(certs[i], lengths[i], &names[i].subject, &names[i].subjectLength);
        VX509GetIssuerName(certs[i], lengths[i], &names[i].issuer, &names[i].issuerLength);
    }
    auto issuesAnother = [&](int i) {
        for (int j = 0; j < count; ++j)
            if (j != i && SameName(names[i].subject, names[i].subjectLength, names[j].issuer, names[j].issuerLength))
                return true;
        return false;
    };
    // Each search runs only while no leaf was found: first the key's own certificate, then one
    // that is not self-issued and issues no other, then any that issues no other, and at last the
    // first in the input.
    int leaf = -1;
    for (int i = 0; i < count && leaf < 0; ++i)
        if (KeyMatches(certs[i], lengths[i], key))
            leaf = i;
    for (int i = 0; i < count && leaf < 0; ++i)
        if (!names[i].SelfIssued() && !issuesAnother(i))
            leaf = i;
    for (int i = 0; i < count && leaf < 0; ++i)
        if (!issuesAnother(i))
            leaf = i;
    if (leaf < 0)
        leaf = 0;
    bool placed[kTlsMaxClientChain] = {};
    int order[kTlsMaxClientChain];
    int n = 0;
    order[n++] = leaf;
    placed[leaf] = true;
    for (;;) {
        const Names &last = names[order[n - 1]];
        int next = -1;
        // The first pass looks for an issuer that is not self-issued, the second accepts a
        // self-issued one. For the input root, leaf, intermediate the order becomes 1, 2, 0. The
        // placed flags let each certificate in once, so names that refer to each other in a circle
        // cannot loop for ever.
        for (int pass = 0; pass < 2 && next < 0; ++pass)
            for (int i = 0; i < count && next < 0; ++i)
                if (!placed[i] && (pass == 1 || !names[i].SelfIssued()) &&
                    SameName(names[i].subject, names[i].subjectLength, last.issuer, last.issuerLength))
                    next = i;
        if (next < 0)
            break;
        order[n++] = next;
        placed[next] = true;
    }
    for (int i = 0; i < count; ++i)
        if (!placed[i])
            order[n++] = i;
    int at = 0;
    for (int i = 0; i < n; ++i) {
        std::memcpy(result.Data() + at, certs[order[i]], (size_t)lengths[order[i]]);
        at += lengths[order[i]];
    }
    *out = static_cast<VBuffer &&>(result);
    return true;
}

int VTls13ClientCertVerifyInput(const uint8_t *hash, int hashLength, uint8_t *out, int capacity) {
    // The fixed part is 64 spaces, 33 characters of context and one zero byte, 98 in all; a
    // 32-byte hash gives 130 bytes.
    if (!hash || !out || hashLength < 1 || hashLength > 64 || capacity < hashLength + 98)
        return -1;
    std::memset(out, 0x20, 64);
    std::memcpy(out + 64, kClientContext, 33);
    out[97] = 0;
    std::memcpy(out + 98, hash, (size_t)hashLength);
    return hashLength + 98;
}

int VTls13BuildCertificate(const uint8_t *context, int contextLength, const uint8_t *const *certs,
                           const int *lengths, int count, uint8_t *out, int capacity) {
    if (!out || capacity < 4 || contextLength < 0 || contextLength > 255)
        return -1;
    // The body is written first, four bytes in, because the header in front of it needs the body's
    // length.
    int body = VTls13WriteCertificateBody(context, contextLength, certs, lengths, count, out + 4, capacity - 4);
    if (body < 0 || VTlsWriteHandshakeHeader(kTlsCertificate, body, out) != 4)
        return -1;
    return body + 4;
}

bool VTls13BuildCertificateVerify(const uint8_t *context, int contextLength, const uint8_t *const *certs,
                                  const int *lengths, int count, const VTlsCredentials *key, uint16_t scheme,
                                  const uint8_t *transcriptHash, int hashLength, uint8_t *outCertificate,
                                  int certificateCapacity, int *outCertificateLength, uint8_t *outVerify,
                                  int verifyCapacity, int *outVerifyLength) {
    if ((hashLength != 32 && hashLength != 48) || !outCertificate || !outCertificateLength || !outVerify ||
        !outVerifyLength || verifyCapacity < 8 || !key || key->keyType == kTlsKeyNone || count < 1 || !certs ||
        !lengths || contextLength > 255 || !transcriptHash)
        return false;
    // The Certificate and its length are already written out when a later step fails, so a caller
    // must not use them after a false result.
    int certLength = VTls13BuildCertificate(context, contextLength, certs, lengths, count, outCertificate,
                                            certificateCapacity);
    if (certLength < 0)
        return false;
    *outCertificateLength = certLength;
    // The content needs at most 48 + 98 = 146 bytes, and 512 bytes hold the signature of the
    // largest modulus a VTlsCredentials can store.
    uint8_t content[256], signature[512];
    int contentLength = VTls13ClientCertVerifyInput(transcriptHash, hashLength, content, sizeof(content));
    int signatureLength = 0;
    bool ok = contentLength > 0 &&
              VTlsCredentials::Sign(key, scheme, content, contentLength, signature, sizeof(signature), &signatureLength);
    VSecureZero(content, sizeof(content));
    if (!ok)
        return false;
    int body = VTls13WriteCertificateVerifyBody(scheme, signature, signatureLength, outVerify + 4, verifyCapacity - 4);
    if (body < 0 || VTlsWriteHandshakeHeader(kTlsCertificateVerify, body, outVerify) != 4)
        return false;
    *outVerifyLength = body + 4;
    return true;
}
