// Stapled OCSP response check; see VOcsp.h.
//
// The response is read with a reader of its own that is more lenient than the certificate reader (responders
// in the field emit long-form lengths that are not minimal); everything the response says about a certificate
// is then compared with what the certificates themselves say, byte for byte.
#include "velora/VClasses/Tls/VOcsp.h"

#include <cstring>

#include "velora/VClasses/Crypto/Symmetric/VSha1.h"
#include "velora/VClasses/Crypto/Symmetric/VSha256.h"
#include "velora/VClasses/Tls/VX509Cert.h"
#include "velora/VClasses/Tls/VX509Extensions.h"
#include "velora/VClasses/Tls/VX509Oids.h"
#include "velora/VClasses/Tls/VX509Signature.h"
#include "velora/VClasses/Tls/VX509Validity.h"

namespace {

constexpr uint8_t kTagBoolean = 0x01;
constexpr uint8_t kTagInteger = 0x02;
constexpr uint8_t kTagBitString = 0x03;
constexpr uint8_t kTagOctetString = 0x04;
constexpr uint8_t kTagOid = 0x06;
constexpr uint8_t kTagEnumerated = 0x0A;
constexpr uint8_t kTagGeneralizedTime = 0x18;
constexpr uint8_t kTagSequence = 0x30;
// Context-specific constructed tags [0], [1] and [2]. Their meaning depends on the position: [0]
// wraps the response bytes, the certificate list, the version or nextUpdate.
constexpr uint8_t kTagExplicit0 = 0xA0;
constexpr uint8_t kTagExplicit1 = 0xA1;
constexpr uint8_t kTagExplicit2 = 0xA2;
// kShortestResponse: nothing shorter can hold a successful response. An unsuccessful one (SEQUENCE {
// ENUMERATED }) is 5 bytes, and its status is still reported.
constexpr int kShortestResponse = 8;
// kSha1Length: byKey responder ids are SHA-1 digests.
constexpr int kSha1Length = 20;
// kMaxDigest: SHA-512.
constexpr int kMaxDigest = 64;

// Element is one read element: tag, contents, and where the next element starts.
struct Element {
    uint8_t tag;
    // Points into the buffer being read; nothing is copied, so an Element is valid only as long as
    // the response bytes are.
    const uint8_t *content;
    int length;
};

// Next reads the element at |*cursor| before |end| with 1 to 3 long-form length bytes (not checked for minimal
// form); indefinite lengths and high tag numbers are refused.
bool Next(const uint8_t **cursor, const uint8_t *end, Element *out) {
    // The cursor is copied and stored back only on success, so a failed read leaves both |*cursor|
    // and |out| unchanged.
    const uint8_t *p = *cursor;
    if (!p || end - p < 2)
        return false;
    uint8_t tag = p[0];
    if ((tag & 0x1F) == 0x1F)
        return false;
    int64_t length = p[1];
    int header = 2;
    if (p[1] & 0x80) {
        int count = p[1] & 0x7F;
        // A count of 0 is the indefinite form (0x80). Three digits give at most 0xFFFFFF, so the
        // length fits an int. Example: 82 00 05 reads as length 5 with a 4-byte header, a form
        // that VDerReadHeader refuses.
        if (count < 1 || count > 3 || end - p < 2 + count)
            return false;
        length = 0;
        for (int i = 0; i < count; ++i)
            length = (length << 8) | p[2 + i];
        header += count;
    }
    // Compares against the space left rather than forming an end pointer first, which could lie
    // outside the buffer.
    if (length > end - p - header)
        return false;
    out->tag = tag;
    out->content = p + header;
    out->length = (int)length;
    *cursor = p + header + length;
    return true;
}

// On a wrong tag the cursor has already moved past the element and |out| is filled. A caller
// therefore cannot try another tag after a failure; optional fields are read with Next and their
// tag is examined afterwards.
bool NextTagged(const uint8_t **cursor, const uint8_t *end, uint8_t tag, Element *out) {
    return Next(cursor, end, out) && out->tag == tag;
}

// Inside reads the one element that must fill |outer|'s contents exactly.
bool Inside(const Element &outer, uint8_t tag, Element *out) {
    const uint8_t *cursor = outer.content;
    return NextTagged(&cursor, outer.content + outer.length, tag, out) && cursor == outer.content + outer.length;
}

// ExtensionsAcceptable checks a responseExtensions or singleExtensions list: each a SEQUENCE of a non-empty
// OID, an optional BOOLEAN that must be FALSE, and an OCTET STRING ending it. A critical extension is refused:
// none is understood here (a nonce, the common one, is not compared).
bool ExtensionsAcceptable(const Element &wrapper) {
    // An empty list passes, since the loop then has nothing to refuse.
    Element list;
    if (!Inside(wrapper, kTagSequence, &list))
        return false;
    const uint8_t *cursor = list.content;
    const uint8_t *end = list.content + list.length;
    while (cursor < end) {
        Element extension, part;
        if (!NextTagged(&cursor, end, kTagSequence, &extension))
            return false;
        const uint8_t *inner = extension.content;
        const uint8_t *innerEnd = extension.content + extension.length;
        // |part| is reused: it holds the OID for the length test, then whatever follows it, which
        // is either the BOOLEAN or already the OCTET STRING.
        if (!NextTagged(&inner, innerEnd, kTagOid, &part) || part.length < 1 || !Next(&inner, innerEnd, &part))
            return false;
        // DER leaves out a FALSE default, but an explicit 01 01 00 is tolerated here. Any other
        // value marks the extension critical and refuses the list.
        if (part.tag == kTagBoolean) {
            if (part.length != 1 || part.content[0] != 0)
                return false;
            if (!Next(&inner, innerEnd, &part))
                return false;
        }
        if (part.tag != kTagOctetString || inner != innerEnd)
            return false;
    }
    return true;
}

// TrimSerial drops leading zero bytes, keeping at least one.
void TrimSerial(const uint8_t **serial, int *length) {
    // Example: 00 00 7F becomes 7F, while a single 00 stays as it is. Only the caller's pointer
    // and length move; the bytes are not changed.
    while (*length > 1 && (*serial)[0] == 0) {
        ++*serial;
        --*length;
    }
}

// The lengths are compared first, so memcmp never reads past the shorter of the two.
bool SameBytes(const uint8_t *a, int aLength, const uint8_t *b, int bLength) {
    return aLength == bLength && std::memcmp(a, b, (size_t)aLength) == 0;
}

// Response holds the parts of a BasicOCSPResponse the signature check needs.
struct Response {
    // The whole tbsResponseData element with its header, because the signature covers exactly
    // these bytes as they were sent.
    const uint8_t *tbs;
    int tbsLength;
    // The contents of the algorithm OID only; the parameters that may follow it are not kept.
    const uint8_t *algorithm;
    int algorithmLength;
    // The BIT STRING contents without the leading count of unused bits.
    const uint8_t *signature;
    int signatureLength;
    // Kept with its tag, which tells a responder name ([1]) from a key hash ([2]).
    Element responderId;
    Element responses;
    bool hasCerts;
    Element certs; // the SEQUENCE of certificates
};

// ReadBasicResponse reads OCSPResponse down to the fields of tbsResponseData. |outError| is set to 2 for a
// response that is not successful.
bool ReadBasicResponse(const uint8_t *bytes, int length, Response *out, int *outError) {
    // Goes down through the nested wrappers, then reads the outer fields of the basic response
    // before the inner ones of tbsResponseData. Nothing is authenticated here: the fields are only
    // located, and the signature is checked by ResponderSigned once an entry has matched.
    const uint8_t *cursor = bytes;
    Element outer, field;
    if (!NextTagged(&cursor, bytes + length, kTagSequence, &outer))
        return false;
    cursor = outer.content;
    const uint8_t *end = outer.content + outer.length;
    if (!NextTagged(&cursor, end, kTagEnumerated, &field) || field.length < 1)
        return false;
    // This stands before the minimum length test so that a 5-byte response such as 30 03 0A 01 06
    // is reported as not successful rather than as malformed.
    if (field.content[0] != 0) {
        *outError = kOcspNotSuccessful;
        return false;
    }
    if (length < kShortestResponse)
        return false;
    Element responseBytes, typed, oid, octets, basic;
    if (!NextTagged(&cursor, end, kTagExplicit0, &responseBytes) || !Inside(responseBytes, kTagSequence, &typed))
        return false;
    const uint8_t *typedCursor = typed.content;
    const uint8_t *typedEnd = typed.content + typed.length;
    // The response type must be the basic one, since the layout read from the OCTET STRING below
    // applies to that type alone.
    if (!NextTagged(&typedCursor, typedEnd, kTagOid, &oid) || !VOidEquals(oid.content, oid.length, kOidOcspBasic))
        return false;
    if (!NextTagged(&typedCursor, typedEnd, kTagOctetString, &octets) || !Inside(octets, kTagSequence, &basic))
        return false;

    // BasicOCSPResponse: tbsResponseData, signatureAlgorithm, signature, optional certs [0].
    cursor = basic.content;
    end = basic.content + basic.length;
    const uint8_t *tbsStart = cursor;
    Element tbs, algorithm, algorithmOid, signature;
    if (!NextTagged(&cursor, end, kTagSequence, &tbs))
        return false;
    out->tbs = tbsStart;
    // NextTagged has moved the cursor past the element, so the difference is header plus contents.
    out->tbsLength = (int)(cursor - tbsStart);
    if (!NextTagged(&cursor, end, kTagSequence, &algorithm))
        return false;
    const uint8_t *algorithmCursor = algorithm.content;
    if (!NextTagged(&algorithmCursor, algorithm.content + algorithm.length, kTagOid, &algorithmOid))
        return false;
    // The first content byte counts the unused bits and must be 0, as a signature is whole bytes;
    // at least one byte has to follow it.
    if (!NextTagged(&cursor, end, kTagBitString, &signature) || signature.length < 2 || signature.content[0] != 0)
        return false;
    out->algorithm = algorithmOid.content;
    out->algorithmLength = algorithmOid.length;
    out->signature = signature.content + 1;
    out->signatureLength = signature.length - 1;
    Element certsWrapper;
    // An absent or unreadable certificate list is not an error. It leaves hasCerts false, and then
    // only the issuer's own key can verify the response.
    out->hasCerts = cursor < end && NextTagged(&cursor, end, kTagExplicit0, &certsWrapper) &&
                    Inside(certsWrapper, kTagSequence, &out->certs);

    // tbsResponseData: optional version [0], responderID, producedAt, responses, optional extensions [1].
    cursor = tbs.content;
    end = tbs.content + tbs.length;
    Element item;
    if (!Next(&cursor, end, &item))
        return false;
    // The version is optional: when the first element is [0] it is stepped over, and the next one
    // must be the responder id.
    if (item.tag == kTagExplicit0 && !Next(&cursor, end, &item))
        return false;
    if (item.tag != kTagExplicit1 && item.tag != kTagExplicit2)
        return false;
    out->responderId = item;
    // producedAt must be present, but its value is not kept; the time checks use thisUpdate and
    // nextUpdate of the matching entry.
    if (!NextTagged(&cursor, end, kTagGeneralizedTime, &item))
        return false;
    if (!NextTagged(&cursor, end, kTagSequence, &out->responses))
        return false;
    // Anything after the responses must be a single [1] element that ends the data, so unknown
    // trailing fields are refused.
    if (cursor < end) {
        if (!NextTagged(&cursor, end, kTagExplicit1, &item) || cursor != end || !ExtensionsAcceptable(item))
            return false;
    }
    return true;
}

// SingleResponse is one entry of responses.
struct SingleResponse {
    Element hashOid;
    Element nameHash;
    Element keyHash;
    Element serial;
    // The raw tag of the certStatus choice; VOcspCheckStapled takes the status number from its low
    // five bits.
    uint8_t statusTag;
    Element thisUpdate;
    bool hasNextUpdate;
    // Set only when hasNextUpdate is true; it must not be read otherwise.
    Element nextUpdate;
};

// Reads the CertID, the status, thisUpdate, and then the optional nextUpdate and extensions. It
// checks the form only; whether the entry concerns the certificate is decided by
// VOcspCheckStapled.
bool ReadSingleResponse(const Element &single, SingleResponse *out) {
    const uint8_t *cursor = single.content;
    const uint8_t *end = single.content + single.length;
    Element certId, hashAlgorithm, status;
    if (!NextTagged(&cursor, end, kTagSequence, &certId))
        return false;
    const uint8_t *idCursor = certId.content;
    const uint8_t *idEnd = certId.content + certId.length;
    if (!NextTagged(&idCursor, idEnd, kTagSequence, &hashAlgorithm))
        return false;
    const uint8_t *algorithmCursor = hashAlgorithm.content;
    if (!NextTagged(&algorithmCursor, hashAlgorithm.content + hashAlgorithm.length, kTagOid, &out->hashOid))
        return false;
    if (!NextTagged(&idCursor, idEnd, kTagOctetString, &out->nameHash) ||
        !NextTagged(&idCursor, idEnd, kTagOctetString, &out->keyHash) ||
        !NextTagged(&idCursor, idEnd, kTagInteger, &out->serial) || out->serial.length < 1)
        return false;
    // The range 0x80 to 0xBF holds the context-specific tags, primitive or constructed, as the
    // status choice uses both: 80 00 is good, and A1 starts a revoked entry. The details inside a
    // revoked status are not read.
    if (!Next(&cursor, end, &status) || status.tag < 0x80 || status.tag > 0xBF)
        return false;
    out->statusTag = status.tag;
    if (!NextTagged(&cursor, end, kTagGeneralizedTime, &out->thisUpdate))
        return false;
    out->hasNextUpdate = false;
    if (cursor == end)
        return true;
    Element item;
    if (!Next(&cursor, end, &item))
        return false;
    // After nextUpdate the next element is loaded into the same |item|. The final test thus serves
    // both cases, extensions with and without a nextUpdate before them.
    if (item.tag == kTagExplicit0) {
        if (!Inside(item, kTagGeneralizedTime, &out->nextUpdate))
            return false;
        out->hasNextUpdate = true;
        if (cursor == end)
            return true;
        if (!Next(&cursor, end, &item))
            return false;
    }
    return item.tag == kTagExplicit1 && cursor == end && ExtensionsAcceptable(item);
}

// ResponderSigned tries the issuer itself and then each delegated responder certificate of the response.
bool ResponderSigned(const Response &response, const uint8_t *issuer, int issuerLength, const char *now) {
    // The issuer's key serves twice: to verify a response signed by the issuer directly, and to
    // verify the certificate of a delegated responder.
    VX509Cert issuerKey;
    const uint8_t *issuerSubject;
    int issuerSubjectLength;
    if (!VX509Cert::Parse(issuer, issuerLength, &issuerKey) ||
        !VX509GetSubjectName(issuer, issuerLength, &issuerSubject, &issuerSubjectLength))
        return false;
    const Element &id = response.responderId;
    // The responder id only selects a key; trust comes from the signature. When either test fails,
    // the attached certificates still get their turn.
    if (VOcspMatchResponderId(id.tag, id.content, id.length, issuer, issuerLength) &&
        VX509VerifySignature(&issuerKey, response.algorithm, response.algorithmLength, response.tbs,
                             response.tbsLength, response.signature, response.signatureLength))
        return true;
    if (!response.hasCerts)
        return false;
    const uint8_t *cursor = response.certs.content;
    const uint8_t *end = response.certs.content + response.certs.length;
    while (cursor < end) {
        const uint8_t *start = cursor;
        Element certificate;
        // An element that cannot be read ends the search, because the start of the next one is
        // then unknown. A readable certificate that fails a test below is merely skipped.
        if (!Next(&cursor, end, &certificate))
            return false;
        // The candidate starts at its own header, as the certificate functions are given the whole
        // certificate and not just its contents.
        const uint8_t *candidate = start;
        int candidateLength = (int)(cursor - start);
        const uint8_t *candidateIssuer;
        int candidateIssuerLength;
        // A delegated responder must be issued directly by the CA that issued the checked
        // certificate, so its issuer name has to equal the issuer's subject byte for byte. Longer
        // chains are not followed.
        if (!VX509GetIssuerName(candidate, candidateLength, &candidateIssuer, &candidateIssuerLength) ||
            !SameBytes(candidateIssuer, candidateIssuerLength, issuerSubject, issuerSubjectLength))
            continue;
        if (!VOcspMatchResponderId(id.tag, id.content, id.length, candidate, candidateLength))
            continue;
        if (VX509HasUnknownCriticalExtension(candidate, candidateLength) ||
            VX509CheckKeyUsage(candidate, candidateLength, kKeyUsageDigitalSignature, 1) != 1)
            continue;
        // The issuer's signature proves that the delegation is genuine, and the OCSP signing usage
        // limits it to certificates meant for this task. Without the usage test, any certificate
        // of the same issuer with a fitting key usage could vouch for another one.
        if (!VX509VerifySignedBy(candidate, candidateLength, &issuerKey) ||
            !VX509HasExtendedKeyUsage(candidate, candidateLength, kOidOcspSigning, sizeof(kOidOcspSigning)) ||
            !VX509CheckValidity(candidate, candidateLength, now))
            continue;
        VX509Cert responder;
        // The response signature is checked last, with the key of a candidate that has passed
        // every test above.
        if (VX509Cert::Parse(candidate, candidateLength, &responder) &&
            VX509VerifySignature(&responder, response.algorithm, response.algorithmLength, response.tbs,
                                 response.tbsLength, response.signature, response.signatureLength))
            return true;
    }
    return false;
}

} // namespace

// Returns the digest size, or 0 for an unknown algorithm or a bad argument. |out| must hold 64
// bytes unless the caller knows that a shorter digest is named.
int VOcspHashByAlgorithm(const uint8_t *oid, int oidLength, const uint8_t *data, int length, uint8_t *out) {
    if (!oid || !out || !data || length < 0)
        return 0;
    if (VOidEquals(oid, oidLength, kOidSha1)) {
        VSha1(data, length, out);
        return 20;
    }
    if (VOidEquals(oid, oidLength, kOidSha256)) {
        VSha256(data, length, out);
        return 32;
    }
    if (VOidEquals(oid, oidLength, kOidSha384)) {
        VX509Sha384Digest(data, length, out);
        return 48;
    }
    if (VOidEquals(oid, oidLength, kOidSha512)) {
        VX509Sha512Digest(data, length, out);
        return 64;
    }
    return 0;
}

// A [1] id must equal the candidate's encoded subject name; a [2] id must hold the SHA-1 digest of
// the candidate's public key bits. Either way this is identification only and proves no signature.
bool VOcspMatchResponderId(uint8_t tag, const uint8_t *content, int contentLength, const uint8_t *candidate,
                           int candidateLength) {
    if (!content || contentLength <= 0)
        return false;
    Element inner;
    const uint8_t *cursor = content;
    if (tag == kTagExplicit1) {
        const uint8_t *subject;
        int subjectLength;
        if (!VX509GetSubjectName(candidate, candidateLength, &subject, &subjectLength))
            return false;
        return SameBytes(content, contentLength, subject, subjectLength) &&
               NextTagged(&cursor, content + contentLength, kTagSequence, &inner);
    }
    if (tag != kTagExplicit2)
        return false;
    // Requires exactly one OCTET STRING of 20 bytes, so a matching content is 22 bytes long: 04 14
    // and the digest. The fixed length also bounds the comparison at the end.
    if (!NextTagged(&cursor, content + contentLength, kTagOctetString, &inner) ||
        cursor != content + contentLength || inner.length != kSha1Length)
        return false;
    const uint8_t *bits;
    int bitsLength;
    if (!VX509GetPublicKeyBits(candidate, candidateLength, &bits, &bitsLength))
        return false;
    uint8_t digest[kSha1Length];
    VSha1(bits, bitsLength, digest);
    return std::memcmp(digest, inner.content, kSha1Length) == 0;
}

bool VOcspCheckStapled(const uint8_t *response, int responseLength, const uint8_t *cert, int certLength,
                       const uint8_t *issuer, int issuerLength, const char *now, int *outStatus,
                       int *outError) {
    // The default for every failed read; ReadBasicResponse replaces it only when the responder
    // reports an unsuccessful status.
    int error = kOcspMalformed;
    int ignoredStatus;
    // A null |outStatus| is redirected to a local, so the code below can write without testing.
    // The status stays -1 on every path that returns false.
    int *status = outStatus ? outStatus : &ignoredStatus;
    *status = -1;
    // Sends every refusal through one place, so |outError| is set whenever the caller asked for
    // it.
    auto fail = [&](int code) {
        if (outError)
            *outError = code;
        return false;
    };
    if (!response || responseLength <= 0 || !cert || certLength <= 0 || !issuer ||
        issuerLength <= 0 || !now)
        return fail(kOcspMalformed);
    Response parsed = {};
    if (!ReadBasicResponse(response, responseLength, &parsed, &error))
        return fail(error);

    const uint8_t *serial, *issuerName, *keyBits;
    int serialLength, issuerNameLength, keyBitsLength;
    // The serial and the issuer name come from the certificate itself, but the key bits from the
    // issuer's certificate, as these are the three things a CertID identifies.
    if (!VX509GetSerialNumber(cert, certLength, &serial, &serialLength) ||
        !VX509GetIssuerName(cert, certLength, &issuerName, &issuerNameLength) ||
        !VX509GetPublicKeyBits(issuer, issuerLength, &keyBits, &keyBitsLength))
        return fail(kOcspMalformed);
    // Both serials are trimmed before they are compared, so 00 8F in one encoding equals 8F in
    // another.
    TrimSerial(&serial, &serialLength);

    if (parsed.responses.length == 0)
        return fail(kOcspNoMatch);
    const uint8_t *cursor = parsed.responses.content;
    const uint8_t *end = parsed.responses.content + parsed.responses.length;
    while (cursor < end) {
        Element single;
        SingleResponse entry;
        // An unreadable entry ahead of the match fails the whole response. Entries behind the
        // match are never read, because the first match returns.
        if (!NextTagged(&cursor, end, kTagSequence, &single) || !ReadSingleResponse(single, &entry))
            return fail(kOcspMalformed);
        const uint8_t *entrySerial = entry.serial.content;
        int entrySerialLength = entry.serial.length;
        TrimSerial(&entrySerial, &entrySerialLength);
        // The serial is compared first because it costs no hashing; most entries for other
        // certificates end here.
        if (!SameBytes(entrySerial, entrySerialLength, serial, serialLength))
            continue;
        uint8_t digest[kMaxDigest];
        int digestLength =
            VOcspHashByAlgorithm(entry.hashOid.content, entry.hashOid.length, issuerName, issuerNameLength, digest);
        // The entry names its own hash algorithm. An unknown one yields 0 and the entry is passed
        // over, so a later entry with a known algorithm can still match.
        if (digestLength == 0 || !SameBytes(digest, digestLength, entry.nameHash.content, entry.nameHash.length))
            continue;
        // The buffer is reused for the key hash. The name hash alone would not tell apart two CA
        // keys that share one name.
        digestLength = VOcspHashByAlgorithm(entry.hashOid.content, entry.hashOid.length, keyBits, keyBitsLength,
                                            digest);
        if (!SameBytes(digest, digestLength, entry.keyHash.content, entry.keyHash.length))
            continue;

        // This entry decides.
        int certStatus = entry.statusTag & 0x1F;
        // The mask drops the class and constructed bits: 0x80 gives 0 and 0xA1 gives 1. Larger
        // numbers than the last known status are refused.
        if (certStatus > kOcspStatusUnknown)
            return fail(kOcspMalformed);
        char thisUpdate[kX509TimeLength], nextUpdate[kX509TimeLength];
        if (!VX509NormalizeTime((const char *)entry.thisUpdate.content, entry.thisUpdate.length, true, thisUpdate))
            return fail(kOcspMalformed);
        if (entry.hasNextUpdate &&
            !VX509NormalizeTime((const char *)entry.nextUpdate.content, entry.nextUpdate.length, true, nextUpdate))
            return fail(kOcspMalformed);
        // Times are fixed-length digit strings with the year first, so byte order is time order:
        // 20240131235959 sorts before 20240201000000. A time equal to |now| passes at both ends.
        // |nextUpdate| is filled only when the entry has one, so its flag must be tested first.
        if (std::memcmp(thisUpdate, now, kX509TimeLength) > 0 ||
            (entry.hasNextUpdate && std::memcmp(nextUpdate, now, kX509TimeLength) < 0))
            return fail(kOcspOutOfTime);
        // The signature covers the whole tbsResponseData, and therefore this entry with its status
        // and times. No status may reach the caller before this test has passed.
        if (!ResponderSigned(parsed, issuer, issuerLength, now))
            return fail(kOcspBadSignature);
        *status = certStatus;
        // A true result means that a current, correctly signed answer was found, not that the
        // certificate is good: a revoked or unknown status also arrives here, so the caller must
        // look at |outStatus|.
        if (outError)
            *outError = kOcspOk;
        return true;
    }
    // The response was readable, but no entry has this certificate's serial, issuer name hash and
    // issuer key hash together.
    return fail(kOcspNoMatch);
}
