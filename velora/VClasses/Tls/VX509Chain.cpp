// Chain verification to a stored anchor or a trusted Ed25519 key; see VX509Chain.h.
#include "velora/VClasses/Tls/VX509Chain.h"

#include <cstring>

#include "velora/VClasses/Crypto/Symmetric/VSha256.h"
#include "velora/VClasses/Tls/VX509Extensions.h"
#include "velora/VClasses/Tls/VX509Host.h"
#include "velora/VClasses/Tls/VX509NameConstraints.h"
#include "velora/VClasses/Tls/VX509Signature.h"
#include "velora/VClasses/Tls/VX509Validity.h"

namespace {

// kEmptyNameLength: the empty Name 30 00.
constexpr int kEmptyNameLength = 2;

enum class LinkKind { kAnyKey, kEd25519 };

bool ChainArgumentsOk(const uint8_t *const *certs, const int *lengths, int count, const char *host,
                      int hostLength, const char *now) {
    if (!certs || !lengths || count < 1 || !host || hostLength < 1 || !now)
        return false;
    for (int i = 0; i < count; ++i) {
        if (!certs[i] || lengths[i] <= 0)
            return false;
    }
    return true;
}

// CertUsable: valid at |now| and not holding an RSA key that is too short.
bool CertUsable(const uint8_t *cert, int length, const char *now) {
    return VX509CheckValidity(cert, length, now) && VX509CertKeyStrongEnough(cert, length);
}

// IntermediatesBelow counts the certificates strictly between the server certificate and index |issuer| that
// are not self-issued: what a pathLenConstraint limits (RFC 5280 6.1.4 (l)).
int IntermediatesBelow(const uint8_t *const *certs, const int *lengths, int issuer) {
    int counted = 0;
    for (int k = 1; k < issuer; ++k) {
        if (!VX509IsSelfIssued(certs[k], lengths[k]))
            ++counted;
    }
    return counted;
}

// ConstraintsHold applies the name constraints of certs[issuer], when it has any, to every certificate below
// it.
bool ConstraintsHold(const uint8_t *const *certs, const int *lengths, int issuer) {
    const uint8_t *value;
    int valueLength;
    int found = VX509FindNameConstraints(certs[issuer], lengths[issuer], &value, &valueLength);
    if (found <= 0)
        return found == 0;
    return VX509CheckNameConstraints(value, valueLength, certs, lengths, issuer);
}

// LinkHolds checks that certs[i + 1] names, may issue, constrains the names of, and signed certs[i].
bool LinkHolds(const uint8_t *const *certs, const int *lengths, int i, LinkKind kind) {
    const uint8_t *child = certs[i];
    const uint8_t *parent = certs[i + 1];
    if (!VX509IssuedBy(child, lengths[i], parent, lengths[i + 1]))
        return false;
    if (!VX509CheckCaExtensions(parent, lengths[i + 1], IntermediatesBelow(certs, lengths, i + 1),
                                kX509PurposeServerAuth) ||
        !ConstraintsHold(certs, lengths, i + 1))
        return false;
    if (kind == LinkKind::kEd25519) {
        uint8_t key[32];
        return VX509GetEd25519Key(parent, lengths[i + 1], key) &&
               VX509VerifySignedByEd25519Key(child, lengths[i], key);
    }
    VX509Cert issuer;
    return VX509Cert::Parse(parent, lengths[i + 1], &issuer) && VX509KeyStrongEnough(&issuer) &&
           VX509VerifySignedBy(child, lengths[i], &issuer);
}

bool CheckLinks(const uint8_t *const *certs, const int *lengths, int count, const char *host, int hostLength,
                const char *now, LinkKind kind) {
    if (!ChainArgumentsOk(certs, lengths, count, host, hostLength, now))
        return false;
    for (int i = 0; i < count; ++i) {
        if (!CertUsable(certs[i], lengths[i], now))
            return false;
    }
    if (!VX509CheckLeafExtensions(certs[0], lengths[0], count) ||
        !VX509MatchHost(certs[0], lengths[0], host, hostLength))
        return false;
    for (int i = 0; i + 1 < count; ++i) {
        if (!LinkHolds(certs, lengths, i, kind))
            return false;
    }
    return true;
}

} // namespace

bool VX509CheckChainLinks(const uint8_t *const *certs, const int *lengths, int count, const char *host,
                          int hostLength, const char *now) {
    return CheckLinks(certs, lengths, count, host, hostLength, now, LinkKind::kAnyKey);
}

int VX509ChainGoodPrefix(const uint8_t *const *certs, const int *lengths, int count, const char *host,
                         int hostLength, const char *now) {
    if (!ChainArgumentsOk(certs, lengths, count, host, hostLength, now))
        return 0;
    if (!CertUsable(certs[0], lengths[0], now) || !VX509MatchHost(certs[0], lengths[0], host, hostLength))
        return 0;
    int good = 1;
    while (good < count && CertUsable(certs[good], lengths[good], now) &&
           LinkHolds(certs, lengths, good - 1, LinkKind::kAnyKey))
        ++good;
    return good;
}

bool VX509ChainAnchorHash(const uint8_t *last, int lastLength, uint8_t *out32) {
    const uint8_t *issuer;
    int issuerLength;
    if (!out32 || !VX509GetIssuerName(last, lastLength, &issuer, &issuerLength) || issuerLength <= kEmptyNameLength)
        return false;
    VSha256(issuer, issuerLength, out32);
    return true;
}

bool VX509ChainEndsAt(const uint8_t *const *certs, const int *lengths, int used, const uint8_t *issuerHash,
                      const VX509Cert *anchor, const uint8_t *constraints, int constraintsLength,
                      const char *now) {
    if (!certs || !lengths || used < 1 || !issuerHash || !anchor || !now)
        return false;
    // An empty name matches nothing: both the issuer of the last certificate and the anchor's subject must
    // have a hash.
    if (!anchor->hasSubjectHash || std::memcmp(anchor->subjectHash, issuerHash, 32) != 0)
        return false;
    if (!anchor->caUsable || !anchor->hasValidity ||
        !VX509TimeWithin(now, anchor->notBefore, anchor->notAfter) || !VX509KeyStrongEnough(anchor))
        return false;
    if (anchor->hasNameConstraints &&
        (constraintsLength <= 0 ||
         !VX509CheckNameConstraints(constraints, constraintsLength, certs, lengths, used)))
        return false;
    return VX509VerifySignedBy(certs[used - 1], lengths[used - 1], anchor);
}

bool VX509VerifyChainToCert(const uint8_t *const *certs, const int *lengths, int count, const VX509Cert *anchor,
                            const char *host, int hostLength, const char *now) {
    if (!anchor || !VX509CheckChainLinks(certs, lengths, count, host, hostLength, now))
        return false;
    uint8_t hash[32];
    if (!VX509ChainAnchorHash(certs[count - 1], lengths[count - 1], hash))
        return false;
    // A bare record does not carry the bytes of its name constraints, so an anchor that has some refuses
    // here.
    return VX509ChainEndsAt(certs, lengths, count, hash, anchor, nullptr, 0, now);
}

bool VX509VerifyChainToKey(const uint8_t *const *certs, const int *lengths, int count, const uint8_t *publicKey,
                           const char *host, int hostLength, const char *now) {
    if (!publicKey || !CheckLinks(certs, lengths, count, host, hostLength, now, LinkKind::kEd25519))
        return false;
    return VX509VerifySignedByEd25519Key(certs[count - 1], lengths[count - 1], publicKey);
}
