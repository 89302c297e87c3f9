// TLS 1.2 handshake messages; see VTls12Handshake.h.
#include "velora/VClasses/Tls/VTls12Handshake.h"

#include <cstring>

#include "velora/VClasses/Base/VBytes.h"
#include "velora/VClasses/Crypto/PublicKey/VBigInt.h"
#include "velora/VClasses/Crypto/PublicKey/VRsaPkcs1.h"
#include "velora/VClasses/Crypto/PublicKey/VRsaPss.h"
#include "velora/VClasses/Crypto/Symmetric/VSha256.h"
#include "velora/VClasses/Tls/VTlsCodec.h"
#include "velora/VClasses/Tls/VX509Cert.h"
#include "velora/VClasses/Tls/VX509Signature.h"

namespace {

// The nine signature schemes offered, in order: ECDSA and PKCS #1 by hash, PSS, then SHA-512.
constexpr uint16_t kSchemes[] = {0x0403, 0x0401, 0x0503, 0x0501, 0x0804, 0x0805, 0x0603, 0x0601, 0x0806};
constexpr int kSchemeCount = sizeof(kSchemes) / sizeof(kSchemes[0]);

// VerifyRsa runs the PKCS #1 v1.5 or PSS check of |scheme| under the RSA key of |key|.
bool VerifyRsa(const VX509Cert *key, uint16_t scheme, const uint8_t *content, int contentLength,
               const uint8_t *signature, int signatureLength) {
    // Zeroed first because a failed modulus skips setting the exponent, yet both numbers are freed
    // on every path.
    VRsaKey rsa = {};
    bool ok = VBigIntSetBytes(&rsa.modulus, key->rsaModulus, (uint32_t)key->rsaModulusLength) &&
              VBigIntSetBytes(&rsa.exponent, key->rsaExponent, (uint32_t)key->rsaExponentLength);
    if (ok) {
        switch (scheme) {
        case 0x0401:
            ok = VRsaPkcs1VerifySha256(&rsa, content, contentLength, signature, signatureLength);
            break;
        case 0x0501:
            ok = VRsaPkcs1VerifySha384(&rsa, content, contentLength, signature, signatureLength);
            break;
        case 0x0601:
            ok = VRsaPkcs1VerifySha512(&rsa, content, contentLength, signature, signatureLength);
            break;
        case 0x0804:
            // The last argument equals the digest size of the scheme's hash, the salt length TLS
            // fixes for its PSS schemes.
            ok = VRsaPssVerifySha256(&rsa, content, contentLength, signature, signatureLength, 32);
            break;
        case 0x0805:
            ok = VRsaPssVerifySha384(&rsa, content, contentLength, signature, signatureLength, 48);
            break;
        case 0x0806:
            ok = VRsaPssVerifySha512(&rsa, content, contentLength, signature, signatureLength, 64);
            break;
        // ECDSA schemes and unknown values end here and are refused.
        default:
            ok = false;
        }
    }
    VBigIntFree(&rsa.modulus);
    VBigIntFree(&rsa.exponent);
    return ok;
}

} // namespace

// Doubles as the test for a supported suite: on false the outputs keep their old values, so they
// must not be read. The output pointers are not checked for null.
bool VTls12SuiteInfo(uint16_t suite, int *outKeyLength, bool *outSha384, bool *outEcdsa) {
    switch (suite) {
    case 0xC02B:
        *outKeyLength = 16, *outSha384 = false, *outEcdsa = true;
        return true;
    case 0xC02F:
        *outKeyLength = 16, *outSha384 = false, *outEcdsa = false;
        return true;
    case 0xC02C:
        *outKeyLength = 32, *outSha384 = true, *outEcdsa = true;
        return true;
    case 0xC030:
        *outKeyLength = 32, *outSha384 = true, *outEcdsa = false;
        return true;
    default:
        return false;
    }
}

int VTls12BuildClientHello(const uint8_t *random, const char *host, int hostLength, uint8_t *out,
                           int capacity, const uint16_t *suites, int suiteCount) {
    // A null list selects the default suites and overrides whatever count was passed.
    if (!suites) {
        suites = kTls12Suites;
        suiteCount = kTls12SuiteCount;
    }
    // 94 is the fixed cost: 45 bytes up to and including the extensions length, 9 around the
    // server name, 16 of constant extensions and 24 for the signature schemes. An 11-byte host
    // with one suite needs 107 bytes. Adding an extension means raising this number.
    if (!random || !out || suiteCount < 1 || suiteCount > kTls12MaxSuites || hostLength < 0 ||
        hostLength > 255 || (hostLength > 0 && !host) || capacity < hostLength + 94 + 2 * suiteCount)
        return -1;
    VByteWriter w(out, (size_t)capacity);
    w.U8(1); // client_hello
    VByteMark message = w.OpenBe24();
    w.Be16(0x0303);
    w.Bytes(random, 32);
    w.U8(0); // no session id: nothing is resumed
    w.Be16(2 * suiteCount);
    for (int i = 0; i < suiteCount; ++i)
        w.Be16(suites[i]);
    // One compression method, null; VTls12ParseServerHello accepts no other answer.
    w.U8(1);
    w.U8(0);
    VByteMark extensions = w.OpenBe16();
    int nameLength = VTlsServerNameLength(host, hostLength);
    // The server name extension is left out entirely when there is no name to send.
    if (nameLength > 0) {
        w.Be16(0);
        // Each nested length covers what follows it: for an 11-byte name the extension holds 16
        // bytes, the list 14 and the name 11.
        w.Be16(nameLength + 5);
        w.Be16(nameLength + 3);
        w.U8(0);
        w.Be16(nameLength);
        w.Bytes(host, (size_t)nameLength);
    }
    static const uint8_t kGroupsAndFormats[] = {0x00, 0x0A, 0x00, 0x06, 0x00, 0x04, 0x00, 0x17,
                                                0x00, 0x18, 0x00, 0x0B, 0x00, 0x02, 0x01, 0x00};
    w.Bytes(kGroupsAndFormats, sizeof(kGroupsAndFormats));
    w.Be16(0x000D);
    // Nine schemes make an 18-byte list and a 20-byte extension; both follow kSchemes when it
    // changes.
    w.Be16(2 + 2 * kSchemeCount);
    w.Be16(2 * kSchemeCount);
    for (uint16_t scheme : kSchemes)
        w.Be16(scheme);
    // The extensions block lies inside the message, so it is closed first.
    if (!w.Close(extensions) || !w.Close(message))
        return -1;
    return (int)w.at;
}

int VTls12BuildClientKeyExchange(const uint8_t *point, int pointLength, uint8_t *out, int capacity) {
    // The point's length travels in one byte, hence the limit of 255. A 65-byte point gives a body
    // length of 66 and a message of 70 bytes.
    if (!point || !out || pointLength < 1 || pointLength > 255 || capacity < pointLength + 5)
        return -1;
    out[0] = kTls12ClientKeyExchange;
    VStoreBe24(out + 1, (uint32_t)pointLength + 1);
    out[4] = (uint8_t)pointLength;
    std::memcpy(out + 5, point, (size_t)pointLength);
    return pointLength + 5;
}

// Expects the 12 bytes VTls12FinishedVerifyData produces; with the 4-byte header the message is 16
// bytes.
int VTls12BuildFinished(const uint8_t *verifyData, uint8_t *out, int capacity) {
    if (!verifyData || !out || capacity < 16)
        return -1;
    out[0] = 20;
    VStoreBe24(out + 1, 12);
    std::memcpy(out + 4, verifyData, 12);
    return 16;
}

bool VTls12ParseServerHello(const uint8_t *body, int length, uint8_t *outRandom, uint16_t *outSuite) {
    // The smallest body is 38 bytes: version 2, random 32, session id length 1, suite 2,
    // compression 1.
    if (!body || length <= 37 || body[0] != 3 || body[1] != 3)
        return false;
    // Skips the session id, whose length byte is at 34. A 32-byte id puts the suite at 67, so the
    // body must have at least 70 bytes.
    int at = 34 + 1 + body[34];
    if (at + 3 > length)
        return false;
    std::memcpy(outRandom, body + 2, 32);
    *outSuite = (uint16_t)VLoadBe16(body + at);
    // Random and suite are already stored when a non-null compression method is refused, so the
    // caller may use them only on true. Whether the suite was offered is also for the caller to
    // check.
    return body[at + 2] == 0;
}

bool VTls12ParseCertificate(const uint8_t *body, int length, const uint8_t **outLeaf, int *outLeafLength) {
    if (!body || length < 6)
        return false;
    int listLength = VLoadBe24(body);
    int leafLength = VLoadBe24(body + 3);
    // The leaf must fit inside the list and the list inside the body: a 1000-byte leaf needs a
    // list of at least 1003 and a body of at least 1006. The result points into the body, which
    // must outlive it; later certificates are not looked at.
    if (3 + listLength > length || leafLength == 0 || 3 + leafLength > listLength)
        return false;
    *outLeaf = body + 6;
    *outLeafLength = leafLength;
    return true;
}

bool VTls12ParseServerKeyExchange(const uint8_t *body, int length, VTls12ServerKeyExchange *out) {
    if (!body || !out || length < 4 || body[0] != 3)
        return false;
    int curve = VLoadBe16(body + 1);
    int pointLength = body[3];
    // An uncompressed point is a marker byte and two coordinates: 1 + 2 * 32 = 65 or 1 + 2 * 48 =
    // 97.
    int wanted = curve == kTls12CurveP256 ? 65 : curve == kTls12CurveP384 ? 97 : 0;
    // The length test must come before body[4] is read, since only 4 bytes are assured so far. It
    // also covers the scheme and signature length read below.
    if (wanted == 0 || pointLength != wanted || 4 + pointLength + 4 > length || body[4] != 0x04)
        return false;
    int at = 4 + pointLength;
    int signatureLength = VLoadBe16(body + at + 2);
    // The signature must end exactly at the end of the body. For P-256 the scheme is at 69, the
    // signature length at 71 and the signature at 73.
    if (signatureLength < 1 || signatureLength > kTls12MaxSkeSignature || at + 4 + signatureLength != length)
        return false;
    out->curve = (uint16_t)curve;
    out->point = body + 4;
    out->pointLength = pointLength;
    // The signed parameters run from the curve type through the point. In TLS 1.2 the signature
    // covers both randoms followed by these bytes. All pointers here borrow from the body.
    out->params = body;
    out->paramsLength = at;
    out->scheme = (uint16_t)VLoadBe16(body + at);
    out->signature = body + at + 4;
    out->signatureLength = signatureLength;
    return true;
}

bool VTls12ParseCertificateRequest(const uint8_t *body, int length, const uint8_t **outTypes,
                                   int *outTypeCount, const uint8_t **outSchemes, int *outSchemeCount) {
    if (!body || length < 1 || body[0] == 0)
        return false;
    int at = 1 + body[0];
    if (at + 2 > length)
        return false;
    int schemeBytes = VLoadBe16(body + at);
    // The final + 2 guarantees that the length of the authority name list can be read below.
    if (schemeBytes == 0 || (schemeBytes & 1) != 0 || at + 2 + schemeBytes + 2 > length)
        return false;
    const uint8_t *schemes = body + at + 2;
    at += 2 + schemeBytes;
    // The name list must fill the rest exactly. With two types, two schemes and no names the body
    // is 11 bytes, the list length is at 9 and must be 0.
    if (VLoadBe16(body + at) != length - at - 2)
        return false;
    // Names are checked for framing but not returned; an empty list passes. Outputs are set only
    // after the whole walk succeeds.
    for (at += 2; at < length;) {
        if (at + 2 > length)
            return false;
        int nameLength = VLoadBe16(body + at);
        if (nameLength == 0 || at + 2 + nameLength > length)
            return false;
        at += 2 + nameLength;
    }
    *outTypes = body + 1;
    *outTypeCount = body[0];
    *outSchemes = schemes;
    *outSchemeCount = schemeBytes / 2;
    return true;
}

// The codes are the high byte of the ECDSA and PKCS #1 schemes. The output needs up to 64 bytes;
// an unknown code answers 0 and writes nothing.
int VTls12HashByCode(int code, const uint8_t *data, int length, uint8_t *out) {
    switch (code) {
    case 4:
        VSha256(data, length, out);
        return 32;
    case 5:
        VX509Sha384Digest(data, length, out);
        return 48;
    case 6:
        VX509Sha512Digest(data, length, out);
        return 64;
    default:
        return 0;
    }
}

// Accepts exactly the nine schemes in kSchemes: three in the ECDSA branch, six in VerifyRsa. It
// proves only that the certificate's key signed the content; the certificate itself must be
// validated separately.
bool VTls12VerifyServerKeyExchange(uint16_t scheme, const uint8_t *cert, int certLength,
                                   const uint8_t *content, int contentLength, const uint8_t *signature,
                                   int signatureLength) {
    if (!cert || certLength <= 0 || !content || contentLength <= 0 || !signature || signatureLength <= 0)
        return false;
    VX509Cert key;
    if (!VX509Cert::Parse(cert, certLength, &key))
        return false;
    if (scheme == 0x0403 || scheme == 0x0503 || scheme == 0x0603) {
        uint8_t digest[64];
        // Scheme 0x0503 gives code 5, so a 48-byte SHA-384 digest.
        int digestLength = VTls12HashByCode(scheme >> 8, content, contentLength, digest);
        return digestLength > 0 && VX509VerifyDigest(&key, digest, digestLength, signature, signatureLength);
    }
    // An RSA scheme under another key type stops here, before VerifyRsa reads the modulus and
    // exponent.
    if (key.keyType != kX509KeyRsa)
        return false;
    return VerifyRsa(&key, scheme, content, contentLength, signature, signatureLength);
}
