// Extension profiles of server and issuing certificates; see VX509Extensions.h.
#include "velora/VClasses/Tls/VX509Extensions.h"

#include <cstring>

#include "velora/VClasses/Tls/VDer.h"
#include "velora/VClasses/Tls/VX509Cert.h"
#include "velora/VClasses/Tls/VX509Oids.h"
#include "velora/VClasses/Tls/VX509Signature.h"

namespace {

// The class bits 0x80 mark context-specific tags. The unique identifiers are implicitly tagged BIT
// STRINGs, so they stay primitive (0x80 + 1, 0x80 + 2), while extensions is explicitly tagged and
// has the constructed bit too: 0x80 + 0x20 + 3 = 0xA3.
constexpr uint8_t kTagIssuerUniqueId = 0x81;
constexpr uint8_t kTagSubjectUniqueId = 0x82;
constexpr uint8_t kTagExtensions = 0xA3;
// DER has a single encoding of TRUE, all bits set.
constexpr uint8_t kBooleanTrue = 0xFF;
// kEmptyNameLength: the empty Name 30 00.
constexpr int kEmptyNameLength = 2;
// kServerKeyUsages: a server certificate's keyUsage needs one of these.
constexpr uint8_t kServerKeyUsages =
    kKeyUsageDigitalSignature | kKeyUsageKeyEncipherment | kKeyUsageKeyAgreement;
// kUnlimitedPathLengthBytes: a pathLenConstraint this long exceeds any chain we take (at most 16 certificates).
constexpr int kUnlimitedPathLengthBytes = 5;

// IsKnownExtension: the extensions whose critical flag is allowed. Name constraints are evaluated for the
// certificates a CA issues (the chain code), so a CA may mark them critical; a server certificate never
// carries them.
bool IsKnownExtension(const VX509Extension &ext, bool allowOcspNoCheck, bool allowNameConstraints = false) {
    // authorityInfoAccess is absent on purpose of the lookup: the profiles below check its form,
    // but a critical one is refused. Name constraints and the OCSP no-check extension depend on
    // the caller and are tested after the table.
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
        // Lengths are compared first, so memcmp stays inside both OIDs.
        if (ext.oidLength == known.length && std::memcmp(ext.oid, known.oid, (size_t)known.length) == 0)
            return true;
    }
    if (allowNameConstraints && VOidEquals(ext.oid, ext.oidLength, kOidNameConstraints))
        return true;
    return allowOcspNoCheck && VOidEquals(ext.oid, ext.oidLength, kOidOcspNoCheck);
}

// SeenExtensions remembers the OIDs of one certificate's extensions so that a second instance of any of them
// is caught (RFC 5280 4.2: at most one instance of an extension per certificate).
struct SeenExtensions {
    // The pointers lead into the certificate's own bytes, which must outlive this object. Entries
    // at |count| and beyond are uninitialised.
    const uint8_t *oids[kX509MaxExtensions];
    int lengths[kX509MaxExtensions];
    int count = 0;

    // Add answers false for a repeated OID or one extension too many.
    bool Add(const VX509Extension &ext) {
        for (int i = 0; i < count; ++i) {
            if (lengths[i] == ext.oidLength && std::memcmp(oids[i], ext.oid, (size_t)ext.oidLength) == 0)
                return false;
        }
        // This test guards the writes below; a certificate with exactly kX509MaxExtensions
        // distinct extensions still passes.
        if (count == kX509MaxExtensions)
            return false;
        oids[count] = ext.oid;
        lengths[count] = ext.oidLength;
        ++count;
        return true;
    }
};

// GeneralNameTagKnown: a GeneralName is one of the nine context-specific choices [0] to [8].
bool GeneralNameTagKnown(uint8_t tag) {
    // The constructed bit 0x20 is ignored, because some choices wrap a structure and others are
    // plain strings: 0x86 and 0xA4 both pass, 0x30 has the wrong class and 0x89 has number 9.
    return (tag & 0xC0) == 0x80 && (tag & 0x1F) <= 8;
}

// ReadValue reads the one element that must fill an extension's OCTET STRING.
bool ReadValue(const VX509Extension &ext, uint8_t wantTag, const uint8_t **outContent, int *outLength) {
    const uint8_t *cursor = ext.value;
    const uint8_t *end = ext.value + ext.valueLength;
    uint8_t tag;
    // The cursor must land exactly on the end, so bytes after the element refuse the extension.
    // The outputs may already be set when the tag or the end is wrong; callers use them only after
    // true.
    return VDerNext(&cursor, end, &tag, outContent, outLength) && tag == wantTag && cursor == end;
}

// ReadKeyUsageByte checks the keyUsage BIT STRING (2 or 3 bytes, unused bits at most 7 and zero) and answers
// its first byte of bits.
bool ReadKeyUsageByte(const VX509Extension &ext, uint8_t *outFirst) {
    const uint8_t *bits;
    int length;
    // The length includes the leading unused-bits byte, so 2 or 3 means one or two bytes of flags.
    // That is enough for the nine bits keyUsage defines, and a BIT STRING without any flags is
    // refused.
    if (!ReadValue(ext, kDerTagBitString, &bits, &length) || length < 2 || length > 3)
        return false;
    int unused = bits[0];
    // The mask covers the padding bits of the last byte. For contents 05 A0 it is (1 << 5) - 1 =
    // 0x1F, and A0 & 1F = 0 passes; 05 A1 would leave 1 and be refused.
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
    // The loop goes on after a match, so a malformed entry or one that is not an OID refuses the
    // whole list wherever it stands.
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

// AccessInfoWellFormed checks authorityInfoAccess: a non-empty SEQUENCE of AccessDescription, each an OID
// followed by exactly one GeneralName.
bool AccessInfoWellFormed(const VX509Extension &ext) {
    const uint8_t *list;
    int listLength;
    if (!ReadValue(ext, kDerTagSequence, &list, &listLength) || listLength == 0)
        return false;
    const uint8_t *cursor = list;
    const uint8_t *end = list + listLength;
    while (cursor < end) {
        uint8_t tag;
        const uint8_t *item;
        int itemLength;
        if (!VDerNext(&cursor, end, &tag, &item, &itemLength) || tag != kDerTagSequence)
            return false;
        // The inner cursor is bounded by this one AccessDescription, so its parts cannot be read
        // out of the next one.
        const uint8_t *inner = item;
        const uint8_t *innerEnd = item + itemLength;
        const uint8_t *part;
        int partLength;
        if (!VDerNext(&inner, innerEnd, &tag, &part, &partLength) || tag != kDerTagOid || partLength < 1)
            return false;
        // The second read continues where the OID ended, and |inner| must then be at the end: a
        // missing or a third element refuses.
        if (!VDerNext(&inner, innerEnd, &tag, &part, &partLength) || !GeneralNameTagKnown(tag) ||
            inner != innerEnd)
            return false;
    }
    return true;
}

// LeafCaIsAcceptable: a server certificate with cA TRUE stands alone, names itself as issuer and signs itself.
bool LeafCaIsAcceptable(const uint8_t *cert, int length, int chainCount) {
    // The name comparison shows only that issuer and subject are equal; the signature check below,
    // under the certificate's own key, shows that the holder of that key signed it.
    if (chainCount != 1 || !VX509IsSelfIssued(cert, length))
        return false;
    VX509Cert self;
    return VX509Cert::Parse(cert, length, &self) && VX509VerifySignedBy(cert, length, &self);
}

// PathLengthAllows checks a pathLenConstraint INTEGER's contents against the position it must cover.
bool PathLengthAllows(const uint8_t *value, int length, int position) {
    // INTEGER contents are two's complement, so a set top bit means a negative number, which no
    // path length can be.
    if (length < 1 || (value[0] & 0x80) != 0)
        return false;
    // A leading zero byte is allowed only where it keeps the number positive: 00 80 is 128 and
    // passes, 00 05 must be written as 05.
    if (length >= 2 && value[0] == 0 && (value[1] & 0x80) == 0)
        return false; // not minimal
    // The checks above leave only minimal positive numbers, so five bytes or more mean at least
    // 2^31, beyond any int |position|. Returning here also keeps the loop below to four bytes,
    // which int64_t holds without overflow.
    if (length >= kUnlimitedPathLengthBytes)
        return true;
    int64_t limit = 0;
    for (int i = 0; i < length; ++i)
        limit = (limit << 8) | value[i];
    // The limit is inclusive: pathLenConstraint 0 allows position 0 and refuses position 1.
    // Contents 01 00 build up as 1, then 256.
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
    // cA defaults to FALSE, so an issuing certificate has to state TRUE as the first element.
    if (!VDerNext(&cursor, end, &tag, &value, &valueLength) || tag != kDerTagBoolean || valueLength != 1 ||
        value[0] != kBooleanTrue)
        return false;
    // Without a pathLenConstraint the number of certificates below is not limited, so |position|
    // is not looked at.
    if (cursor == end)
        return true;
    // For contents 01 01 FF 02 01 00 this reads the INTEGER 0 and reaches the end; anything after
    // it refuses.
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
    // An empty SEQUENCE is how DER writes cA FALSE, since default values are left out.
    if (length == 0)
        return true;
    const uint8_t *cursor = content;
    uint8_t tag;
    const uint8_t *value;
    int valueLength;
    // Any non-zero byte counts as TRUE here, unlike in CaBasicConstraints. An odd value such as 01
    // therefore sends the leaf to the stricter LeafCaIsAcceptable instead of letting it pass as a
    // non-CA.
    if (!VDerNext(&cursor, content + length, &tag, &value, &valueLength))
        return false;
    *outIsCa = tag == kDerTagBoolean && valueLength == 1 && value[0] != 0;
    return true;
}

} // namespace

// Answers 1 when there are extensions to walk, 0 when there are none and -1 for a bad encoding.
// |walk| is written only on 1, so callers must not step it after another answer. It holds pointers
// into |cert|, which must stay in place during the walk.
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
    // Elements are found by position, so |index| moves past each identifier that is present:
    // extensions sit at 6 without identifiers, at 7 with one and at 8 with both. Because the tags
    // are tested in rising order, identifiers in the wrong order end at the kTagExtensions test
    // and refuse.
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
    // |span| still includes the [3] header. Its length is needed to step to the contents, which
    // must be exactly one SEQUENCE, the list of extensions.
    int header = VDerReadHeader(span, spanLength, &tag, &contentLength);
    const uint8_t *cursor = span + header;
    const uint8_t *end = cursor + contentLength;
    const uint8_t *list;
    int listLength;
    if (!VDerNext(&cursor, end, &tag, &list, &listLength) || tag != kDerTagSequence || cursor != end)
        return -1;
    // An empty list gets the same answer as no extensions, and |walk| stays unwritten.
    if (listLength == 0)
        return 0;
    walk->cursor = list;
    walk->end = list + listLength;
    return 1;
}

// Reads one Extension: an OID, an optional critical BOOLEAN and an OCTET STRING. Answers 1 with
// |out| filled, 0 at the end of the list and -1 for a bad encoding, after which the walk must not
// go on. Callers keep the last answer, since both 0 and -1 end their loops. |out| points into the
// certificate and is written only on 1.
int VX509NextExtension(VX509ExtensionWalk *walk, VX509Extension *out) {
    if (!walk || !out)
        return -1;
    if (walk->cursor >= walk->end)
        return 0;
    uint8_t tag;
    const uint8_t *content;
    int length;
    // This moves the walk past the whole Extension, so the next call starts at the following one
    // however much of this one is read.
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
    // The second element is either the critical flag or already the value, because critical
    // defaults to FALSE and may be left out. Only its tag tells which.
    if (!VDerNext(&cursor, end, &tag, &value, &valueLength))
        return -1;
    bool critical = false;
    if (tag == kDerTagBoolean) {
        // Only 00 and FF are taken, so a flag of another value refuses the certificate instead of
        // being read one way or the other.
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

// The server certificate profile. CheckLinks passes the length of the chain as |chainCount|, which
// matters only for a leaf with cA TRUE. Extensions are handled in whatever order they come, so
// conditions that join two of them wait until the walk has ended.
bool VX509CheckLeafExtensions(const uint8_t *cert, int length, int chainCount) {
    VX509ExtensionWalk walk;
    int begun = VX509BeginExtensions(cert, length, &walk);
    if (begun <= 0)
        return begun == 0;
    SeenExtensions seen;
    bool isCa = false, seenKeyUsage = false, seenSan = false, sanCritical = false;
    uint8_t keyUsage = 0;
    VX509Extension ext;
    int step;
    while ((step = VX509NextExtension(&walk, &ext)) == 1) {
        // A critical extension that is not understood must refuse the certificate (RFC 5280 4.2).
        // Non-critical unknown ones are passed over, but they still go through |seen|, so a
        // repeated one refuses too.
        if ((ext.critical && !IsKnownExtension(ext, false)) || !seen.Add(ext))
            return false;
        if (VOidEquals(ext.oid, ext.oidLength, kOidBasicConstraints)) {
            if (!LeafBasicConstraints(ext, &isCa))
                return false;
            if (isCa && !LeafCaIsAcceptable(cert, length, chainCount))
                return false;
        } else if (VOidEquals(ext.oid, ext.oidLength, kOidKeyUsage)) {
            if (!ReadKeyUsageByte(ext, &keyUsage))
                return false;
            // The bits are kept for the keyCertSign test after the loop: basicConstraints may come
            // later than keyUsage, so |isCa| is not settled yet.
            seenKeyUsage = true;
            if ((keyUsage & kServerKeyUsages) == 0)
                return false;
        } else if (VOidEquals(ext.oid, ext.oidLength, kOidExtKeyUsage)) {
            // This restricts only when the extension is present; a leaf without extKeyUsage passes
            // for any purpose.
            if (!ExtKeyUsageAllows(ext, kOidServerAuth, sizeof(kOidServerAuth)))
                return false;
        } else if (VOidEquals(ext.oid, ext.oidLength, kOidAuthorityInfoAccess)) {
            if (!AccessInfoWellFormed(ext))
                return false;
        } else if (VOidEquals(ext.oid, ext.oidLength, kOidNameConstraints)) {
            return false; // only a CA may constrain names
        } else if (VOidEquals(ext.oid, ext.oidLength, kOidSubjectAltName)) {
            // Only presence and the critical flag are noted here, for the empty-subject rule
            // below. The chain code matches the host through VX509MatchHost.
            seenSan = true;
            sanCritical = ext.critical;
        }
    }
    // The loop also stops on -1, so a certificate whose later extensions are malformed is refused
    // even if all earlier ones passed.
    if (step != 0)
        return false;
    // keyCertSign needs cA TRUE (RFC 5280 4.2.1.3).
    if (seenKeyUsage && (keyUsage & kKeyUsageKeyCertSign) != 0 && !isCa)
        return false;
    // With an empty subject the names live in subjectAltName, which must then be critical (RFC 5280 4.2.1.6).
    const uint8_t *subject;
    int subjectLength;
    if (!VX509GetSubjectName(cert, length, &subject, &subjectLength))
        return false;
    // |subjectLength| counts the whole element with its header, so 30 00 gives 2 and any Name with
    // contents gives more.
    return subjectLength > kEmptyNameLength || (seenSan && sanCritical);
}

// The issuing certificate profile. |position| is the count of certificates below it that a
// pathLenConstraint limits. For a leaf and the issuers A and B, A is checked with 0 and B with 1
// if A is not self-issued, so a pathLenConstraint of 0 in B refuses the chain.
bool VX509CheckCaExtensions(const uint8_t *cert, int length, int position, uint8_t purpose) {
    VX509ExtensionWalk walk;
    // No extensions (0) refuses here, unlike for a leaf, because basicConstraints is required.
    if (position < 0 || VX509BeginExtensions(cert, length, &walk) != 1)
        return false;
    // The extended key usages of RFC 5280 share one OID prefix and differ in the last byte, so
    // replacing that byte of serverAuth gives the OID for |purpose|: 1 is serverAuth, 2 is
    // clientAuth.
    uint8_t purposeOid[sizeof(kOidServerAuth)];
    std::memcpy(purposeOid, kOidServerAuth, sizeof(kOidServerAuth));
    purposeOid[sizeof(purposeOid) - 1] = purpose;
    SeenExtensions seen;
    bool seenBasic = false;
    VX509Extension ext;
    int step;
    while ((step = VX509NextExtension(&walk, &ext)) == 1) {
        // Critical name constraints are accepted because LinkHolds applies them through
        // ConstraintsHold right after this profile.
        if ((ext.critical && !IsKnownExtension(ext, false, true)) || !seen.Add(ext))
            return false;
        if (VOidEquals(ext.oid, ext.oidLength, kOidBasicConstraints)) {
            if (!CaBasicConstraints(ext, position))
                return false;
            seenBasic = true;
        } else if (VOidEquals(ext.oid, ext.oidLength, kOidKeyUsage)) {
            uint8_t first;
            // keyUsage may be missing, but when present it must allow signing certificates.
            if (!ReadKeyUsageByte(ext, &first) || (first & kKeyUsageKeyCertSign) == 0)
                return false;
        } else if (VOidEquals(ext.oid, ext.oidLength, kOidExtKeyUsage)) {
            if (!ExtKeyUsageAllows(ext, purposeOid, sizeof(purposeOid)))
                return false;
        } else if (VOidEquals(ext.oid, ext.oidLength, kOidAuthorityInfoAccess)) {
            if (!AccessInfoWellFormed(ext))
                return false;
        }
    }
    return step == 0 && seenBasic;
}

// The profile of a trust anchor, which takes neither a position nor a purpose. extKeyUsage and
// authorityInfoAccess get no check of their contents here; they only have to be well-formed
// extensions that occur once.
bool VX509CheckAnchorExtensions(const uint8_t *cert, int length) {
    VX509ExtensionWalk walk;
    if (VX509BeginExtensions(cert, length, &walk) != 1)
        return false;
    SeenExtensions seen;
    bool seenBasic = false;
    VX509Extension ext;
    int step;
    while ((step = VX509NextExtension(&walk, &ext)) == 1) {
        if ((ext.critical && !IsKnownExtension(ext, false, true)) || !seen.Add(ext))
            return false;
        if (VOidEquals(ext.oid, ext.oidLength, kOidBasicConstraints)) {
            // Position 0 is met by any non-negative limit, so this checks cA TRUE and the encoding
            // of pathLenConstraint without limiting the length of a chain.
            if (!CaBasicConstraints(ext, 0))
                return false;
            seenBasic = true;
        } else if (VOidEquals(ext.oid, ext.oidLength, kOidKeyUsage)) {
            uint8_t first;
            if (!ReadKeyUsageByte(ext, &first) || (first & kKeyUsageKeyCertSign) == 0)
                return false;
        }
    }
    return step == 0 && seenBasic;
}

// Answers 1 with the value, 0 when there is none and -1 for a bad encoding or null output.
// ConstraintsHold relies on the difference between 0 and -1: the first lets the link pass, the
// second refuses it. The value points into |cert|.
int VX509FindNameConstraints(const uint8_t *cert, int length, const uint8_t **outValue, int *outValueLength) {
    if (!outValue || !outValueLength)
        return -1;
    VX509ExtensionWalk walk;
    int begun = VX509BeginExtensions(cert, length, &walk);
    if (begun <= 0)
        return begun;
    VX509Extension ext;
    int step;
    while ((step = VX509NextExtension(&walk, &ext)) == 1) {
        if (VOidEquals(ext.oid, ext.oidLength, kOidNameConstraints)) {
            *outValue = ext.value;
            *outValueLength = ext.valueLength;
            // The first instance ends the walk, so repeats and later malformed extensions are not
            // noticed here. In LinkHolds, VX509CheckCaExtensions has already refused both.
            return 1;
        }
    }
    return step;
}

// True is the refusing answer, so a certificate whose extensions cannot be read also gives true.
bool VX509HasUnknownCriticalExtension(const uint8_t *cert, int length) {
    VX509ExtensionWalk walk;
    int begun = VX509BeginExtensions(cert, length, &walk);
    if (begun <= 0)
        return begun < 0;
    VX509Extension ext;
    int step;
    while ((step = VX509NextExtension(&walk, &ext)) == 1) {
        // The OCSP no-check extension counts as known here, but critical name constraints do not,
        // since their argument keeps its default of false.
        if (ext.critical && !IsKnownExtension(ext, true))
            return true;
    }
    return step < 0;
}

// Answers 1 when all of |requiredBits| are set, 0 when one is missing or the encoding is bad, and
// |whenAbsent| when there is no keyUsage, so the caller decides what a missing extension means.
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
        // No SeenExtensions is used here, so |seen| catches a second keyUsage, which could
        // otherwise replace the bits of the first.
        if (seen || !ReadKeyUsageByte(ext, &first))
            return 0;
        seen = true;
    }
    if (step < 0)
        return 0;
    if (!seen)
        return whenAbsent;
    // Every requested bit must be present: with |requiredBits| 0x06 and a first byte of 0x04 the
    // result is 0x04, not 0x06, and the answer is 0.
    return (first & requiredBits) == requiredBits ? 1 : 0;
}

// Looks for exactly |oid|. Unlike ExtKeyUsageAllows, it does not let anyExtendedKeyUsage stand in
// for it, and a missing extension answers false.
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
            // A match answers at once, so entries after it are not read.
            if (itemLength == oidLength && std::memcmp(item, oid, (size_t)oidLength) == 0)
                return true;
        }
        // The first extKeyUsage decides; the walk does not go on to look for another.
        return false;
    }
    return false;
}
