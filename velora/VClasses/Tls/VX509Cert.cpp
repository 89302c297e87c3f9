// X.509 certificate accessors and the VX509Cert record; see VX509Cert.h.
#include "velora/VClasses/Tls/VX509Cert.h"

#include <cstring>

#include "velora/VClasses/Crypto/Symmetric/VSha256.h"
#include "velora/VClasses/Crypto/Symmetric/VSha512.h"
#include "velora/VClasses/Tls/VDer.h"
#include "velora/VClasses/Tls/VX509Extensions.h"
#include "velora/VClasses/Tls/VX509Oids.h"
#include "velora/VClasses/Tls/VX509Validity.h"

namespace {

// Tag of the explicitly tagged version field [0]. Version 1 certificates omit the field, which is
// why TbsBody tests for it before counting elements.
constexpr uint8_t kTagVersion = 0xA0;
// kEmptyNameLength: an empty Name is the two bytes 30 00.
constexpr int kEmptyNameLength = 2;

// Exact algorithm identifier contents of each key kind: the OID elements (and NULL for RSA), nothing else.
constexpr uint8_t kAlgEd25519[] = {0x06, 0x03, 0x2B, 0x65, 0x70};
// The curve identifier is compared together with the algorithm, so a P-256 key can't be taken for
// another curve, nor can a key with explicitly spelled out curve parameters pass.
constexpr uint8_t kAlgP256[] = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,
                                0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
constexpr uint8_t kAlgP384[] = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,
                                0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22};
// Differs from the P-384 contents in the last byte alone, 0x23 against 0x22, so the comparison
// must cover the full length.
constexpr uint8_t kAlgP521[] = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,
                                0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x23};
// The closing NULL is part of the comparison, so an RSA key whose algorithm parameters are absent
// is refused.
constexpr uint8_t kAlgRsa[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};

// ReadWhole reads the one element that must cover |length| bytes exactly, with the expected tag.
bool ReadWhole(const uint8_t *bytes, int length, uint8_t wantTag, const uint8_t **outContent, int *outLength) {
    uint8_t tag;
    int contentLength;
    int header = VDerReadHeader(bytes, length, &tag, &contentLength);
    // Bytes behind the element are refused as well as missing ones. With a 4-byte header and 500
    // bytes of content, |length| has to be exactly 504.
    if (header < 0 || tag != wantTag || header + contentLength != length)
        return false;
    *outContent = bytes + header;
    *outLength = contentLength;
    return true;
}

// TbsBody answers the elements of tbsCertificate after the optional version, as a cursor and an end.
bool TbsBody(const uint8_t *cert, int length, const uint8_t **outCursor, const uint8_t **outEnd) {
    const uint8_t *tbs;
    int tbsLength;
    if (!VX509SplitCert(cert, length, &tbs, &tbsLength))
        return false;
    const uint8_t *content;
    int contentLength;
    if (!ReadWhole(tbs, tbsLength, kDerTagSequence, &content, &contentLength))
        return false;
    const uint8_t *cursor = content;
    const uint8_t *end = content + contentLength;
    // Skipping the version here gives the elements the same index in every certificate: serial 0,
    // signature algorithm 1, issuer 2, validity 3, subject 4, subjectPublicKeyInfo 5.
    if (cursor < end && *cursor == kTagVersion) {
        uint8_t tag;
        const uint8_t *inner;
        int innerLength;
        if (!VDerNext(&cursor, end, &tag, &inner, &innerLength))
            return false;
    }
    *outCursor = cursor;
    *outEnd = end;
    return true;
}

// ReadKeyBits checks subjectPublicKeyInfo against the exact algorithm contents |alg| and answers the BIT
// STRING's contents (unused-bits byte included), which must end subjectPublicKeyInfo.
bool ReadKeyBits(const uint8_t *cert, int length, const uint8_t *alg, int algLength, const uint8_t **outBits,
                 int *outBitsLength) {
    const uint8_t *spki;
    int spkiLength;
    if (!VX509FindSpki(cert, length, &spki, &spkiLength))
        return false;
    const uint8_t *content;
    int contentLength;
    if (!ReadWhole(spki, spkiLength, kDerTagSequence, &content, &contentLength))
        return false;
    const uint8_t *cursor = content;
    const uint8_t *end = content + contentLength;
    uint8_t tag;
    const uint8_t *algContent;
    int algContentLength;
    if (!VDerNext(&cursor, end, &tag, &algContent, &algContentLength) || tag != kDerTagSequence)
        return false;
    // Comparing raw bytes leaves no room for extra parameters or another encoding of the same
    // algorithm. The lengths are compared first so that memcmp stays inside the certificate's
    // element.
    if (algContentLength != algLength || std::memcmp(algContent, alg, (size_t)algLength) != 0)
        return false;
    const uint8_t *bits;
    int bitsLength;
    if (!VDerNext(&cursor, end, &tag, &bits, &bitsLength) || tag != kDerTagBitString || cursor != end)
        return false;
    *outBits = bits;
    *outBitsLength = bitsLength;
    return true;
}

// ReadEcPoint reads an uncompressed point of |coordinateBytes| per coordinate into X || Y.
bool ReadEcPoint(const uint8_t *cert, int length, const uint8_t *alg, int algLength, int coordinateBytes,
                 uint8_t *out) {
    const uint8_t *bits;
    int bitsLength;
    if (!ReadKeyBits(cert, length, alg, algLength, &bits, &bitsLength))
        return false;
    // The contents are the unused-bits byte, the 0x04 marker of an uncompressed point and the two
    // coordinates: 2 + 64 = 66 bytes for P-256 and 2 + 132 = 134 for P-521. Compressed points are
    // refused.
    if (bitsLength != 2 + 2 * coordinateBytes || bits[0] != 0x00 || bits[1] != 0x04)
        return false;
    std::memcpy(out, bits + 2, (size_t)(2 * coordinateBytes));
    return true;
}

} // namespace

// Requires |cert| to be one SEQUENCE of exactly |length| bytes and answers its first element. The
// span keeps the element's own header, because the issuer's signature covers the complete encoding
// of tbsCertificate. It points into |cert| and lives only as long as that buffer.
bool VX509SplitCert(const uint8_t *cert, int length, const uint8_t **outTbs, int *outTbsLength) {
    if (!cert || length <= 0 || !outTbs || !outTbsLength)
        return false;
    const uint8_t *content;
    int contentLength;
    if (!ReadWhole(cert, length, kDerTagSequence, &content, &contentLength))
        return false;
    uint8_t tag;
    int tbsContentLength;
    // Only the header is read, since the returned length is the header plus the content length it
    // announces. VX509GetSignature uses that sum to find what follows tbsCertificate.
    int header = VDerReadHeader(content, contentLength, &tag, &tbsContentLength);
    if (header < 0 || tag != kDerTagSequence)
        return false;
    *outTbs = content;
    *outTbsLength = header + tbsContentLength;
    return true;
}

// Answers element |index| of tbsCertificate, counted from 0 after the optional version, as a span
// that includes tag and length. Outputs are written only on success and point into |cert|.
bool VX509GetTbsElement(const uint8_t *cert, int length, int index, const uint8_t **outSpan, int *outSpanLength,
                        uint8_t *outTag) {
    if (index < 0 || !outSpan || !outSpanLength || !outTag)
        return false;
    const uint8_t *cursor;
    const uint8_t *end;
    if (!TbsBody(cert, length, &cursor, &end))
        return false;
    uint8_t tag;
    const uint8_t *content;
    int contentLength;
    // Each VDerNext moves the cursor over one whole element. For index 2 the serial number and the
    // algorithm are stepped over, and the cursor then stands on the issuer.
    for (int i = 0; i < index; ++i) {
        if (!VDerNext(&cursor, end, &tag, &content, &contentLength))
            return false;
    }
    // Saved before the last step because VDerNext answers the contents only, while callers compare
    // and hash the encoding with its header.
    const uint8_t *start = cursor;
    if (!VDerNext(&cursor, end, &tag, &content, &contentLength))
        return false;
    *outSpan = start;
    *outSpanLength = (int)(cursor - start);
    *outTag = tag;
    return true;
}

// Adds a tag check to VX509GetTbsElement for the fields that must be a SEQUENCE. A certificate
// with a misplaced field thus fails here and isn't misread as a name or key.
static bool GetSequenceElement(const uint8_t *cert, int length, int index, const uint8_t **out, int *outLength) {
    const uint8_t *span;
    int spanLength;
    uint8_t tag;
    if (!out || !outLength || !VX509GetTbsElement(cert, length, index, &span, &spanLength, &tag))
        return false;
    if (tag != kDerTagSequence)
        return false;
    *out = span;
    *outLength = spanLength;
    return true;
}

// Index 2 follows the serial number and the signature algorithm. The span includes the header, so
// an empty name is 2 bytes long and not 0.
bool VX509GetIssuerName(const uint8_t *cert, int length, const uint8_t **outName, int *outNameLength) {
    return GetSequenceElement(cert, length, 2, outName, outNameLength);
}

// Index 4, because the validity period sits between issuer and subject.
bool VX509GetSubjectName(const uint8_t *cert, int length, const uint8_t **outName, int *outNameLength) {
    return GetSequenceElement(cert, length, 4, outName, outNameLength);
}

// The span includes the SEQUENCE header. Key pins are hashed over exactly these bytes, so
// narrowing it to the contents would make every configured pin fail to match.
bool VX509FindSpki(const uint8_t *cert, int length, const uint8_t **outSpki, int *outSpkiLength) {
    return GetSequenceElement(cert, length, 5, outSpki, outSpkiLength);
}

// Answers the INTEGER's contents without the header and exactly as encoded, including a leading
// zero byte where DER needs one to keep the number positive. Comparisons must therefore use the
// encoded form on both sides.
bool VX509GetSerialNumber(const uint8_t *cert, int length, const uint8_t **outSerial, int *outSerialLength) {
    const uint8_t *span;
    int spanLength;
    uint8_t tag;
    if (!outSerial || !outSerialLength || !VX509GetTbsElement(cert, length, 0, &span, &spanLength, &tag))
        return false;
    const uint8_t *content;
    int contentLength;
    // VX509GetTbsElement answers a span with its header, so ReadWhole is needed to strip it. An
    // INTEGER without content bytes is refused.
    if (tag != kDerTagInteger || !ReadWhole(span, spanLength, kDerTagInteger, &content, &contentLength) ||
        contentLength < 1)
        return false;
    *outSerial = content;
    *outSerialLength = contentLength;
    return true;
}

// Unlike ReadKeyBits this accepts any algorithm and strips the unused-bits byte, so the result is
// the bare key: the point with its marker for EC, the encoded key structure for RSA.
bool VX509GetPublicKeyBits(const uint8_t *cert, int length, const uint8_t **outBits, int *outBitsLength) {
    if (!outBits || !outBitsLength)
        return false;
    const uint8_t *spki;
    int spkiLength;
    if (!VX509FindSpki(cert, length, &spki, &spkiLength))
        return false;
    const uint8_t *content;
    int contentLength;
    if (!ReadWhole(spki, spkiLength, kDerTagSequence, &content, &contentLength))
        return false;
    const uint8_t *cursor = content;
    const uint8_t *end = content + contentLength;
    uint8_t tag;
    const uint8_t *part;
    int partLength;
    if (!VDerNext(&cursor, end, &tag, &part, &partLength) || tag != kDerTagSequence)
        return false;
    if (!VDerNext(&cursor, end, &tag, &part, &partLength) || tag != kDerTagBitString || cursor != end)
        return false;
    // The first content byte counts the unused bits at the end. Keys are whole bytes, so it must
    // be 0, and at least one key byte has to follow.
    if (partLength < 2 || part[0] != 0)
        return false;
    *outBits = part + 1;
    *outBitsLength = partLength - 1;
    return true;
}

// Answers the signature algorithm's OID contents and the signature bytes, after checking that the
// certificate names one and the same algorithm inside and outside its signed part. All outputs
// point into |cert| and are written only when every check has passed.
bool VX509GetSignature(const uint8_t *cert, int length, const uint8_t **outOid, int *outOidLength,
                       const uint8_t **outSignature, int *outSignatureLength) {
    if (!outOid || !outOidLength || !outSignature || !outSignatureLength)
        return false;
    const uint8_t *tbs;
    int tbsLength;
    if (!VX509SplitCert(cert, length, &tbs, &tbsLength))
        return false;
    // The inner AlgorithmIdentifier: after the optional version, a serialNumber INTEGER, then a SEQUENCE.
    const uint8_t *cursor;
    const uint8_t *end;
    if (!TbsBody(cert, length, &cursor, &end))
        return false;
    uint8_t tag;
    const uint8_t *content;
    int contentLength;
    if (!VDerNext(&cursor, end, &tag, &content, &contentLength) || tag != kDerTagInteger)
        return false;
    // Marks the start of the inner algorithm with its header, so the comparison below covers the
    // complete encoding and not just the contents.
    const uint8_t *inner = cursor;
    if (!VDerNext(&cursor, end, &tag, &content, &contentLength) || tag != kDerTagSequence)
        return false;
    int innerLength = (int)(cursor - inner);

    // After tbsCertificate: the outer signatureAlgorithm, identical to the inner one, then the signature.
    const uint8_t *certEnd = cert + length;
    // The outer algorithm starts right where tbsCertificate ends, which works because
    // VX509SplitCert counts the header in tbsLength.
    const uint8_t *outer = tbs + tbsLength;
    cursor = outer;
    const uint8_t *algContent;
    int algContentLength;
    if (!VDerNext(&cursor, certEnd, &tag, &algContent, &algContentLength) || tag != kDerTagSequence)
        return false;
    // The outer algorithm lies outside the signed bytes. Requiring it to equal the signed copy
    // stops it from being exchanged without breaking the signature. Equal lengths also keep memcmp
    // within both elements.
    if ((int)(cursor - outer) != innerLength || std::memcmp(outer, inner, (size_t)innerLength) != 0)
        return false;
    const uint8_t *oidCursor = algContent;
    const uint8_t *oid;
    int oidLength;
    // Only the OID is handed out. Algorithm parameters take part in the comparison above but are
    // not returned.
    if (!VDerNext(&oidCursor, algContent + algContentLength, &tag, &oid, &oidLength) || tag != kDerTagOid)
        return false;
    const uint8_t *bits;
    int bitsLength;
    // The signature has to be the last element, so a certificate with a fourth element behind it
    // is refused.
    if (!VDerNext(&cursor, certEnd, &tag, &bits, &bitsLength) || tag != kDerTagBitString || cursor != certEnd)
        return false;
    if (bitsLength < 2 || bits[0] != 0)
        return false;
    *outOid = oid;
    *outOidLength = oidLength;
    *outSignature = bits + 1;
    *outSignatureLength = bitsLength - 1;
    return true;
}

bool VX509GetEd25519Key(const uint8_t *cert, int length, uint8_t *out32) {
    const uint8_t *bits;
    int bitsLength;
    if (!out32 || !ReadKeyBits(cert, length, kAlgEd25519, sizeof(kAlgEd25519), &bits, &bitsLength))
        return false;
    // One unused-bits byte plus the 32-byte key makes 33.
    if (bitsLength != 33 || bits[0] != 0)
        return false;
    std::memcpy(out32, bits + 1, 32);
    return true;
}

// Writes X then Y, 32 bytes each, without the 0x04 marker. |out64| is left untouched when the leaf
// holds any other kind of key.
bool VX509GetP256Key(const uint8_t *cert, int length, uint8_t *out64) {
    return out64 && ReadEcPoint(cert, length, kAlgP256, sizeof(kAlgP256), 32, out64);
}

bool VX509GetP384Key(const uint8_t *cert, int length, uint8_t *out96) {
    return out96 && ReadEcPoint(cert, length, kAlgP384, sizeof(kAlgP384), 48, out96);
}

// Each coordinate takes 66 bytes, since 521 bits don't fit in 65, so the buffer must hold 132.
bool VX509GetP521Key(const uint8_t *cert, int length, uint8_t *out132) {
    return out132 && ReadEcPoint(cert, length, kAlgP521, sizeof(kAlgP521), 66, out132);
}

// Reads the modulus and exponent from the RSA key, a SEQUENCE of two INTEGERs inside the BIT
// STRING. The capacities bound what the caller's buffers can take, and the actual lengths are
// returned separately.
bool VX509GetRsaKey(const uint8_t *cert, int length, uint8_t *modulus, int modulusCapacity, int *outModulusLength,
                    uint8_t *exponent, int exponentCapacity, int *outExponentLength) {
    if (!modulus || !outModulusLength || !exponent || !outExponentLength)
        return false;
    const uint8_t *bits;
    int bitsLength;
    if (!ReadKeyBits(cert, length, kAlgRsa, sizeof(kAlgRsa), &bits, &bitsLength))
        return false;
    if (bitsLength < 2 || bits[0] != 0)
        return false;
    const uint8_t *key;
    int keyLength;
    // The key structure starts behind the unused-bits byte and must fill the rest of the BIT
    // STRING.
    if (!ReadWhole(bits + 1, bitsLength - 1, kDerTagSequence, &key, &keyLength))
        return false;
    // Read into locals first so that a refused key leaves the caller's buffers untouched.
    uint8_t modulusCopy[kX509RsaModulusCapacity * 4];
    uint8_t exponentCopy[64];
    // The reads below go into the local copies, so the limit must be the smaller of the caller's
    // buffer and the local one. A larger caller buffer doesn't raise what can be read.
    if (modulusCapacity > (int)sizeof(modulusCopy))
        modulusCapacity = (int)sizeof(modulusCopy);
    if (exponentCapacity > (int)sizeof(exponentCopy))
        exponentCapacity = (int)sizeof(exponentCopy);
    int modulusLength, exponentLength;
    int used = VDerReadInteger(key, keyLength, modulusCopy, modulusCapacity, &modulusLength);
    if (used < 0)
        return false;
    int usedExponent = VDerReadInteger(key + used, keyLength - used, exponentCopy, exponentCapacity,
                                       &exponentLength);
    // VDerReadInteger answers the bytes it consumed. Both counts together must equal the whole
    // content, so a key with a third element is refused.
    if (usedExponent < 0 || used + usedExponent != keyLength)
        return false;
    std::memcpy(modulus, modulusCopy, (size_t)modulusLength);
    std::memcpy(exponent, exponentCopy, (size_t)exponentLength);
    *outModulusLength = modulusLength;
    *outExponentLength = exponentLength;
    return true;
}

// Fills a self-contained record from one certificate: subject hash, validity, anchor properties
// and the key in the field of its kind. It returns true only when a supported key was read. The
// other fields may be filled even on false, so callers should go by the return value and the
// flags.
bool VX509Cert::Parse(const uint8_t *der, int length, VX509Cert *out) {
    if (!out)
        return false;
    // Clears all flags and lengths so that fields not reached below read as absent. This only
    // works while VX509Cert stays a plain struct without members that need construction.
    std::memset(out, 0, sizeof(*out));
    const uint8_t *name;
    int nameLength;
    // A missing or empty subject gets no hash. Otherwise all certificates with an empty name would
    // share one value and look like the same subject.
    if (VX509GetSubjectName(der, length, &name, &nameLength) && nameLength > kEmptyNameLength) {
        VSha256(name, nameLength, out->subjectHash);
        out->hasSubjectHash = 1;
    }
    out->hasValidity = VX509GetValidityPeriod(der, length, out->notBefore, out->notAfter) ? 1 : 0;
    out->caUsable = VX509CheckAnchorExtensions(der, length) ? 1 : 0;
    const uint8_t *constraints;
    int constraintsLength;
    // Any nonzero answer counts as constraints being present, negative ones included, so only a
    // clear 0 leaves the flag off.
    out->hasNameConstraints =
        VX509FindNameConstraints(der, length, &constraints, &constraintsLength) != 0 ? 1 : 0;
    // The key kinds are tried in turn. Their algorithm contents all differ, so at most one reader
    // can succeed and the order doesn't affect the result.
    if (VX509GetEd25519Key(der, length, out->ed25519Key)) {
        out->keyType = kX509KeyEd25519;
        return true;
    }
    if (VX509GetP256Key(der, length, out->p256Key)) {
        out->keyType = kX509KeyP256;
        return true;
    }
    if (VX509GetP384Key(der, length, out->p384Key)) {
        out->keyType = kX509KeyP384;
        return true;
    }
    if (VX509GetP521Key(der, length, out->p521Key)) {
        out->keyType = kX509KeyP521;
        return true;
    }
    int modulusLength, exponentLength;
    if (VX509GetRsaKey(der, length, out->rsaModulus, kX509RsaModulusCapacity, &modulusLength, out->rsaExponent,
                       kX509RsaExponentCapacity, &exponentLength)) {
        out->keyType = kX509KeyRsa;
        out->rsaModulusLength = modulusLength;
        out->rsaExponentLength = exponentLength;
        return true;
    }
    // Reached for an unsupported algorithm, a malformed key or an RSA key that doesn't fit the
    // record.
    return false;
}

// Counts the significant bits of the modulus and not its stored bytes. Anything but an RSA record
// answers 0, and so does a modulus that is empty or all zero.
int VX509RsaKeyBits(const VX509Cert *cert) {
    if (!cert || cert->keyType != kX509KeyRsa)
        return 0;
    int at = 0;
    while (at < cert->rsaModulusLength && cert->rsaModulus[at] == 0)
        ++at;
    if (at == cert->rsaModulusLength)
        return 0;
    // Full bytes below the top one count 8 bits each, then the loop adds the bits of the top byte.
    // For 257 bytes starting 00 80, |at| is 1, giving 255 * 8 = 2040 plus 8, so 2048. A top byte
    // of 7F would give 2047.
    int bits = (cert->rsaModulusLength - at - 1) * 8;
    for (uint8_t top = cert->rsaModulus[at]; top != 0; top >>= 1)
        ++bits;
    return bits;
}

// Only RSA needs a minimum, because the size of the other key kinds is fixed by their algorithm. A
// null record fails.
bool VX509KeyStrongEnough(const VX509Cert *cert) {
    return cert && (cert->keyType != kX509KeyRsa || VX509RsaKeyBits(cert) >= kX509MinRsaBits);
}

// The same test for a raw certificate, without a full Parse. It answers true when no RSA key can
// be read, so it judges key size only and says nothing about whether the certificate is well
// formed.
bool VX509CertKeyStrongEnough(const uint8_t *cert, int length) {
    VX509Cert key;
    std::memset(&key, 0, sizeof(key));
    int exponentLength;
    if (!VX509GetRsaKey(cert, length, key.rsaModulus, kX509RsaModulusCapacity, &key.rsaModulusLength,
                        key.rsaExponent, kX509RsaExponentCapacity, &exponentLength))
        return true;
    // Must be set before the strength test, because VX509RsaKeyBits counts bits only for a record
    // marked as RSA.
    key.keyType = kX509KeyRsa;
    return VX509KeyStrongEnough(&key);
}

// Compares the child's issuer with the parent's subject byte by byte. It links names only; the
// signature is not checked here. Names that differ in letter case or string type don't match, and
// empty names never do, so two nameless certificates aren't linked.
bool VX509IssuedBy(const uint8_t *child, int childLength, const uint8_t *parent, int parentLength) {
    const uint8_t *issuer, *subject;
    int issuerLength, subjectLength;
    if (!VX509GetIssuerName(child, childLength, &issuer, &issuerLength) ||
        !VX509GetSubjectName(parent, parentLength, &subject, &subjectLength))
        return false;
    return issuerLength > kEmptyNameLength && issuerLength == subjectLength &&
           std::memcmp(issuer, subject, (size_t)issuerLength) == 0;
}

// True when issuer and subject are the same name. That doesn't prove the certificate was signed
// with its own key.
bool VX509IsSelfIssued(const uint8_t *cert, int length) {
    return VX509IssuedBy(cert, length, cert, length);
}

// PutWordsBigEndian writes |count| SHA-512-family state words as digest bytes (each word big-endian).
static void PutWordsBigEndian(const uint64_t *words, int count, uint8_t *out) {
    // Shifts run from 56 down to 0, so 0x0102030405060708 is written as 01 02 up to 08 whatever
    // the byte order of the machine.
    for (int i = 0; i < count; ++i)
        for (int b = 0; b < 8; ++b)
            out[8 * i + b] = static_cast<uint8_t>(words[i] >> (56 - 8 * b));
}

// SHA-384 keeps six 64-bit words, 6 * 8 = 48 bytes. With a null output nothing is computed.
void VX509Sha384Digest(const uint8_t *data, int length, uint8_t *out48) {
    if (!out48)
        return;
    uint64_t words[6];
    VSha384Words(data, length, words);
    PutWordsBigEndian(words, 6, out48);
}

// Writes all eight words, 64 bytes. VTls13VerifyEcdsaP521 passes a pointer 2 bytes into its
// 66-byte buffer, which leaves exactly this much room.
void VX509Sha512Digest(const uint8_t *data, int length, uint8_t *out64) {
    if (!out64)
        return;
    uint64_t words[8];
    VSha512Words(data, length, words);
    PutWordsBigEndian(words, 8, out64);
}
