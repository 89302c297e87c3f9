// Extension profiles of server and issuing certificates; see VX509Extensions.h.
#include "velora/VClasses/Tls/VX509Extensions.h"

#include <cstring>

#include "velora/VClasses/Tls/VDer.h"
#include "velora/VClasses/Tls/VX509Cert.h"
#include "velora/VClasses/Tls/VX509Oids.h"
#include "velora/VClasses/Tls/VX509Signature.h"

namespace {

constexpr uint8_t kTagIssuerUniqueId = 0x81;
constexpr uint8_t kTagSubjectUniqueId = 0x82;
constexpr uint8_t kTagExtensions = 0xA3;
constexpr uint8_t kBooleanTrue = 0xFF;
// kUnlimitedPathLengthBytes: a pathLenConstraint this long exceeds any chain we take (at most 16 certificates).
constexpr int kUnlimitedPathLengthBytes = 5;

bool IsKnownExtension(const VX509Extension &ext, bool allowOcspNoCheck) {
    static const struct {
        const uint8_t *oid;
        int length;
    } kKnown[] = {
        {kOidSubjectKeyIdentifier, sizeof(kOidSubjectKeyIdentifier)},
        {kOidKeyUsage, sizeof(kOidKeyUsage)},
        {kOidSubjectAltName, sizeof(kOidSubjectAltName)},
        {kOidBasicConstraints, sizeof(kOidBasicConstraints)},
        {kOidCrlDistributionPoints, sizeof(kOidCrlDistributionPoints)},
        {kOidCertificatePolicies, sizeof(kOidCertificatePolicies)},
        {kOidAuthorityKeyIdentifier, sizeof(kOidAuthorityKeyIdentifier)},
        {kOidExtKeyUsage, sizeof(kOidExtKeyUsage)},
    };
    for (const auto &known : kKnown) {
        if (ext.oidLength == known.length && std::memcmp(ext.oid, known.oid, (size_t)known.length) == 0)
            return true;
    }
    return allowOcspNoCheck && VOidEquals(ext.oid, ext.oidLength, kOidOcspNoCheck);
}

// ReadValue reads the one element that must fill an extension's OCTET STRING.
bool ReadValue(const VX509Extension &ext, uint8_t wantTag, const uint8_t **outContent, int *outLength) {
    const uint8_t *cursor = ext.value;
    const uint8_t *end = ext.value + ext.valueLength;
    uint8_t tag;
    return VDerNext(&cursor, end, &tag, outContent, outLength) && tag == wantTag && cursor == end;
}

// ReadKeyUsageByte checks the keyUsage BIT STRING (2 or 3 bytes, unused bits at most 7 and zero) and answers
// its first byte of bits.
bool ReadKeyUsageByte(const VX509Extension &ext, uint8_t *outFirst) {
    const uint8_t *bits;
    int length;
    if (!ReadValue(ext, kDerTagBitString, &bits, &length) || length < 2 || length > 3)
        return false;
    int unused = bits[0];
    if (unused > 7 || (bits[length - 1] & ((1 << unused) - 1)) != 0)
        return false;
    *outFirst = bits[1];
    return true;
}

// ExtKeyUsageAllows checks extKeyUsage (a non-empty SEQUENCE of OIDs only) for |purpose| or
// anyExtendedKeyUsage.
bool ExtKeyUsageAllows(const VX509Extension &ext, const uint8_t *purpose, int purposeLength) {
    const uint8_t *list;
    int listLength;
    if (!ReadValue(ext, kDerTagSequence, &list, &listLength) || listLength == 0)
        return false;
    const uint8_t *cursor = list;
    const uint8_t *end = list + listLength;
    bool allowed = false;
    while (cursor < end) {
        uint8_t tag;
        const uint8_t *oid;
        int oidLength;
        if (!VDerNext(&cursor, end, &tag, &oid, &oidLength) || tag != kDerTagOid)
            return false;
        if ((oidLength == purposeLength && std::memcmp(oid, purpose, (size_t)oidLength) == 0) ||
            VOidEquals(oid, oidLength, kOidAnyExtendedKeyUsage))
            allowed = true;
    }
    return allowed;
}

// LeafCaIsAcceptable: a server certificate with cA TRUE stands alone, names itself as issuer and signs itself.
bool LeafCaIsAcceptable(const uint8_t *cert, int length, int chainCount) {
    if (chainCount != 1)
        return false;
    const uint8_t *issuer, *subject;
    int issuerLength, subjectLength;
    if (!VX509GetIssuerName(cert, length, &issuer, &issuerLength) ||
        !VX509GetSubjectName(cert, length, &subject, &subjectLength))
        return false;
    if (issuerLength != subjectLength || std::memcmp(issuer, subject, (size_t)issuerLength) != 0)
        return false;
    VX509Cert self;
    return VX509Cert::Parse(cert, length, &self) && VX509VerifySignedBy(cert, length, &self);
}

// PathLengthAllows checks a pathLenConstraint INTEGER's contents against the position it must cover.
bool PathLengthAllows(const uint8_t *value, int length, int position) {
    if (length < 1 || (value[0] & 0x80) != 0)
        return false;
    if (length >= 2 && value[0] == 0 && (value[1] & 0x80) == 0)
        return false; // not minimal
    if (length >= kUnlimitedPathLengthBytes)
        return true;
    int64_t limit = 0;
    for (int i = 0; i < length; ++i)
        limit = (limit << 8) | value[i];
    return limit >= position;
}

// CaBasicConstraints: cA TRUE, then an optional pathLenConstraint, nothing more.
bool CaBasicConstraints(const VX509Extension &ext, int position) {
    const uint8_t *content;
    int length;
    if (!ReadValue(ext, kDerTagSequence, &content, &length))
        return false;
    const uint8_t *cursor = content;
    const uint8_t *end = content + length;
    uint8_t tag;
    const uint8_t *value;
    int valueLength;
    if (!VDerNext(&cursor, end, &tag, &value, &valueLength) || tag != kDerTagBoolean || valueLength != 1 ||
        value[0] != kBooleanTrue)
        return false;
    if (cursor == end)
        return true;
    if (!VDerNext(&cursor, end, &tag, &value, &valueLength) || tag != kDerTagInteger || cursor != end)
        return false;
    return PathLengthAllows(value, valueLength, position);
}

// LeafBasicConstraints: answers through |outIsCa| whether the SEQUENCE starts with a BOOLEAN TRUE.
bool LeafBasicConstraints(const VX509Extension &ext, bool *outIsCa) {
    const uint8_t *content;
    int length;
    if (!ReadValue(ext, kDerTagSequence, &content, &length))
        return false;
    *outIsCa = false;
    if (length == 0)
        return true;
    const uint8_t *cursor = content;
    uint8_t tag;
    const uint8_t *value;
    int valueLength;
    if (!VDerNext(&cursor, content + length, &tag, &value, &valueLength))
        return false;
    *outIsCa = tag == kDerTagBoolean && valueLength == 1 && value[0] != 0;
    return true;
}

} // namespace

int VX509BeginExtensions(const uint8_t *cert, int length, VX509ExtensionWalk *walk) {
    if (!walk)
        return -1;
    // Element 5 (subjectPublicKeyInfo) must exist; after it come the optional unique identifiers and then the
    // optional extensions, which must end tbsCertificate.
    const uint8_t *span;
    int spanLength;
    uint8_t tag;
    if (!VX509GetTbsElement(cert, length, 5, &span, &spanLength, &tag))
        return -1;
    int index = 6;
    if (!VX509GetTbsElement(cert, length, index, &span, &spanLength, &tag))
        return 0;
    if (tag == kTagIssuerUniqueId) {
        if (!VX509GetTbsElement(cert, length, ++index, &span, &spanLength, &tag))
            return 0;
    }
    if (tag == kTagSubjectUniqueId) {
        if (!VX509GetTbsElement(cert, length, ++index, &span, &spanLength, &tag))
            return 0;
    }
    if (tag != kTagExtensions)
        return -1;
    const uint8_t *after;
    int afterLength;
    uint8_t afterTag;
    if (VX509GetTbsElement(cert, length, index + 1, &after, &afterLength, &afterTag))
        return -1; // something follows the extensions
    int contentLength;
    int header = VDerReadHeader(span, spanLength, &tag, &contentLength);
    const uint8_t *cursor = span + header;
    const uint8_t *end = cursor + contentLength;
    const uint8_t *list;
    int listLength;
    if (!VDerNext(&cursor, end, &tag, &list, &listLength) || tag != kDerTagSequence || cursor != end)
        return -1;
    if (listLength == 0)
        return 0;
    walk->cursor = list;
    walk->end = list + listLength;
    return 1;
}

int VX509NextExtension(VX509ExtensionWalk *walk, VX509Extension *out) {
    if (!walk || !out)
        return -1;
    if (walk->cursor >= walk->end)
        return 0;
    uint8_t tag;
    const uint8_t *content;
    int length;
    if (!VDerNext(&walk->cursor, walk->end, &tag, &content, &length) || tag != kDerTagSequence)
        return -1;
    const uint8_t *cursor = content;
    const uint8_t *end = content + length;
    const uint8_t *oid;
    int oidLength;
    if (!VDerNext(&cursor, end, &tag, &oid, &oidLength) || tag != kDerTagOid || oidLength < 1)
        return -1;
    const uint8_t *value;
    int valueLength;
    if (!VDerNext(&cursor, end, &tag, &value, &valueLength))
        return -1;
    bool critical = false;
    if (tag == kDerTagBoolean) {
        if (valueLength != 1 || (value[0] != 0x00 && value[0] != kBooleanTrue))
            return -1;
        critical = value[0] == kBooleanTrue;
        if (!VDerNext(&cursor, end, &tag, &value, &valueLength))
            return -1;
    }
    if (tag != kDerTagOctetString || cursor != end)
        return -1;
    out->oid = oid;
    out->oidLength = oidLength;
    out->critical = critical;
    out->value = value;
    out->valueLength = valueLength;
    return 1;
}

bool VX509CheckLeafExtensions(const uint8_t *cert, int length, int chainCount) {
    VX509ExtensionWalk walk;
    int begun = VX509BeginExtensions(cert, length, &walk);
    if (begun <= 0)
        return begun == 0;
    bool seenBasic = false, seenKeyUsage = false, seenExtKeyUsage = false;
    VX509Extension ext;
    int step;
    while ((step = VX509NextExtension(&walk, &ext)) == 1) {
        if (ext.critical && !IsKnownExtension(ext, false))
            return false;
        if (VOidEquals(ext.oid, ext.oidLength, kOidBasicConstraints)) {
            bool isCa;
            if (seenBasic || !LeafBasicConstraints(ext, &isCa))
                return false;
            seenBasic = true;
            if (isCa && !LeafCaIsAcceptable(cert, length, chainCount))
                return false;
        } else if (VOidEquals(ext.oid, ext.oidLength, kOidKeyUsage)) {
            uint8_t first;
            if (seenKeyUsage || !ReadKeyUsageByte(ext, &first))
                return false;
            seenKeyUsage = true;
            if ((first & (kKeyUsageDigitalSignature | kKeyUsageKeyEncipherment | kKeyUsageKeyAgreement)) == 0)
                return false;
        } else if (VOidEquals(ext.oid, ext.oidLength, kOidExtKeyUsage)) {
            if (seenExtKeyUsage || !ExtKeyUsageAllows(ext, kOidServerAuth, sizeof(kOidServerAuth)))
                return false;
            seenExtKeyUsage = true;
        }
    }
    return step == 0;
}

bool VX509CheckCaExtensions(const uint8_t *cert, int length, int position, uint8_t purpose) {
    VX509ExtensionWalk walk;
    if (position < 0 || VX509BeginExtensions(cert, length, &walk) != 1)
        return false;
    uint8_t purposeOid[sizeof(kOidServerAuth)];
    std::memcpy(purposeOid, kOidServerAuth, sizeof(kOidServerAuth));
    purposeOid[sizeof(purposeOid) - 1] = purpose;
    bool seenBasic = false, seenKeyUsage = false, seenExtKeyUsage = false;
    VX509Extension ext;
    int step;
    while ((step = VX509NextExtension(&walk, &ext)) == 1) {
        if (ext.critical && !IsKnownExtension(ext, false))
            return false;
        if (VOidEquals(ext.oid, ext.oidLength, kOidBasicConstraints)) {
            if (seenBasic || !CaBasicConstraints(ext, position))
                return false;
            seenBasic = true;
        } else if (VOidEquals(ext.oid, ext.oidLength, kOidKeyUsage)) {
            uint8_t first;
            if (seenKeyUsage || !ReadKeyUsageByte(ext, &first) || (first & kKeyUsageKeyCertSign) == 0)
                return false;
            seenKeyUsage = true;
        } else if (VOidEquals(ext.oid, ext.oidLength, kOidExtKeyUsage)) {
            if (seenExtKeyUsage || !ExtKeyUsageAllows(ext, purposeOid, sizeof(purposeOid)))
                return false;
            seenExtKeyUsage = true;
        }
    }
    return step == 0 && seenBasic;
}

bool VX509HasUnknownCriticalExtension(const uint8_t *cert, int length) {
    VX509ExtensionWalk walk;
    int begun = VX509BeginExtensions(cert, length, &walk);
    if (begun <= 0)
        return begun < 0;
    VX509Extension ext;
    int step;
    while ((step = VX509NextExtension(&walk, &ext)) == 1) {
        if (ext.critical && !IsKnownExtension(ext, true))
            return true;
    }
    return step < 0;
}

int VX509CheckKeyUsage(const uint8_t *cert, int length, uint8_t requiredBits, int whenAbsent) {
    VX509ExtensionWalk walk;
    int begun = VX509BeginExtensions(cert, length, &walk);
    if (begun < 0)
        return 0;
    if (begun == 0)
        return whenAbsent;
    bool seen = false;
    uint8_t first = 0;
    VX509Extension ext;
    int step;
    while ((step = VX509NextExtension(&walk, &ext)) == 1) {
        if (!VOidEquals(ext.oid, ext.oidLength, kOidKeyUsage))
            continue;
        if (seen || !ReadKeyUsageByte(ext, &first))
            return 0;
        seen = true;
    }
    if (step < 0)
        return 0;
    if (!seen)
        return whenAbsent;
    return (first & requiredBits) == requiredBits ? 1 : 0;
}

bool VX509HasExtendedKeyUsage(const uint8_t *cert, int length, const uint8_t *oid, int oidLength) {
    if (!oid || oidLength < 1)
        return false;
    VX509ExtensionWalk walk;
    if (VX509BeginExtensions(cert, length, &walk) != 1)
        return false;
    VX509Extension ext;
    while (VX509NextExtension(&walk, &ext) == 1) {
        if (!VOidEquals(ext.oid, ext.oidLength, kOidExtKeyUsage))
            continue;
        const uint8_t *list;
        int listLength;
        if (!ReadValue(ext, kDerTagSequence, &list, &listLength))
            return false;
        const uint8_t *cursor = list;
        const uint8_t *end = list + listLength;
        while (cursor < end) {
            uint8_t tag;
            const uint8_t *item;
            int itemLength;
            if (!VDerNext(&cursor, end, &tag, &item, &itemLength) || tag != kDerTagOid)
                return false;
            if (itemLength == oidLength && std::memcmp(item, oid, (size_t)oidLength) == 0)
                return true;
        }
        return false;
    }
    return false;
}
