// Server certificate acceptance of VTlsClient: the CertificateVerify signature, pins, trusted Ed25519 keys,
// the own store, the system bundle and the stapled OCSP status; see VTlsClient.h.
#include <cstring>

#include "velora/VClasses/Base/VBytes.h"
#include "velora/VClasses/Crypto/PublicKey/VBigInt.h"
#include "velora/VClasses/Crypto/PublicKey/VEcdsaDer.h"
#include "velora/VClasses/Crypto/PublicKey/VEd25519.h"
#include "velora/VClasses/Crypto/PublicKey/VP256.h"
#include "velora/VClasses/Crypto/PublicKey/VP384.h"
#include "velora/VClasses/Crypto/PublicKey/VP521.h"
#include "velora/VClasses/Crypto/PublicKey/VRsaPss.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Crypto/Symmetric/VSha256.h"
#include "velora/VClasses/Net/VNetResult.h"
#include "velora/VClasses/Tls/VOcsp.h"
#include "velora/VClasses/Tls/VTls13KeySchedule.h"
#include "velora/VClasses/Tls/VTlsClientInternal.h"
#include "velora/VClasses/Tls/VTlsCodec.h"
#include "velora/VClasses/Tls/VTlsVerify.h"
#include "velora/VClasses/Tls/VX509Cert.h"
#include "velora/VClasses/Tls/VX509Chain.h"
#include "velora/VClasses/Tls/VX509Host.h"
#include "velora/VClasses/Tls/VX509Validity.h"

namespace {

// The text is 33 characters long without its terminator. VTls13ServerCertVerifyInput copies
// exactly that many bytes, so the literal, the copy length and the offsets after it must change
// together.
const char kServerContext[] = "TLS 1.3, server CertificateVerify";

// Rebuilds the signed content, loads the raw big-endian key parts into a VRsaKey and runs the
// RSA-PSS check whose hash |which| selects. Values other than 256 and 384 end up at SHA-512, so
// the caller has to map its scheme to 256, 384 or 512 first.
bool VerifyRsaPss(const uint8_t *modulus, int modulusLength, const uint8_t *exponent, int exponentLength,
                  const uint8_t *hash, int hashLength, const uint8_t *sig, int sigLength, int which) {
    if (!modulus || !exponent || modulusLength <= 0 || exponentLength <= 0 || !sig || sigLength <= 0)
        return false;
    // The largest content is 98 + 64 = 162 bytes, so 256 leaves room for every hash length the
    // builder accepts.
    uint8_t content[256];
    int n = VTls13ServerCertVerifyInput(hash, hashLength, content, sizeof(content));
    if (n < 0)
        return false;
    // Zero initialisation matters because the && below skips the exponent when the modulus fails
    // to load, yet both numbers are freed on every path from here on.
    VRsaKey key = {};
    bool ok = VBigIntSetBytes(&key.modulus, modulus, (uint32_t)modulusLength) &&
              VBigIntSetBytes(&key.exponent, exponent, (uint32_t)exponentLength);
    if (ok) {
        // The last argument equals the digest size in each branch, as TLS 1.3 fixes the PSS salt
        // length to the length of the hash.
        if (which == 256)
            ok = VRsaPssVerifySha256(&key, content, n, sig, sigLength, 32);
        else if (which == 384)
            ok = VRsaPssVerifySha384(&key, content, n, sig, sigLength, 48);
        else
            ok = VRsaPssVerifySha512(&key, content, n, sig, sigLength, 64);
    }
    VBigIntFree(&key.modulus);
    VBigIntFree(&key.exponent);
    return ok;
}

// Certificates gathered from one Certificate message, leaf first. The pointers refer into the
// message body and own nothing, so that buffer must outlive the chain. |limit| is set by the user
// of the struct and must not exceed the 16 array slots.
struct Chain {
    const uint8_t *certs[16];
    int lengths[16];
    int count;
    int limit;
    bool overflow;
};

// VTlsCertFn that appends one certificate to the Chain behind |user|. Returning false at the limit
// also makes VTlsForEachCertificate fail, so a chain that is too long is refused as a whole and
// not cut short.
bool Collect(const uint8_t *cert, int length, void *user, int) {
    Chain *chain = static_cast<Chain *>(user);
    if (chain->count >= chain->limit) {
        chain->overflow = true;
        return false;
    }
    chain->certs[chain->count] = cert;
    chain->lengths[chain->count] = length;
    ++chain->count;
    return true;
}

} // namespace

int VTls13ServerCertVerifyInput(const uint8_t *hash, int hashLength, uint8_t *out, int capacity) {
    // The fixed part is 64 + 33 + 1 = 98 bytes. A 32-byte hash therefore gives 130 bytes of
    // content and a 48-byte hash 146.
    if (!hash || !out || hashLength < 1 || hashLength > 64 || capacity < hashLength + 98)
        return -1;
    std::memset(out, 0x20, 64);
    std::memcpy(out + 64, kServerContext, 33);
    out[97] = 0;
    std::memcpy(out + 98, hash, (size_t)hashLength);
    return hashLength + 98;
}

// Hashes the rebuilt CertificateVerify content with SHA-256 and checks it against the DER
// signature, which is first turned into fixed-width r and s of 32 bytes each. |hash| is the
// transcript hash, whose length follows the cipher suite and not the curve, so 48 bytes are valid
// here too.
bool VTls13VerifyEcdsaP256(const uint8_t *key, const uint8_t *hash, const uint8_t *sig, int sigLength,
                           int hashLength) {
    uint8_t content[256], digest[32], rs[64];
    // A null key, a null signature or an empty one becomes -1 here, so the single test of n below
    // covers both bad arguments and a refused hash length.
    int n = key && sig && sigLength > 0 ? VTls13ServerCertVerifyInput(hash, hashLength, content, sizeof(content)) : -1;
    if (n < 0 || !VEcdsaSigFromDerP256(sig, sigLength, rs))
        return false;
    VSha256(content, n, digest);
    return VP256Verify(key, digest, rs);
}

// Same steps as the P-256 verifier, with SHA-384 and 48-byte halves: r fills rs[0..47] and s fills
// rs[48..95].
bool VTls13VerifyEcdsaP384(const uint8_t *key, const uint8_t *hash, const uint8_t *sig, int sigLength,
                           int hashLength) {
    uint8_t content[256], digest[48], rs[96];
    int n = key && sig && sigLength > 0 ? VTls13ServerCertVerifyInput(hash, hashLength, content, sizeof(content)) : -1;
    if (n < 0 || !VEcdsaSigFromDer(sig, sigLength, rs, rs + 48, 48))
        return false;
    VX509Sha384Digest(content, n, digest);
    return VP384Verify(key, digest, rs);
}

bool VTls13VerifyEcdsaP521(const uint8_t *key, const uint8_t *hash, const uint8_t *sig, int sigLength,
                           int hashLength) {
    // P-521 numbers take 66 bytes but SHA-512 yields 64. The digest is written at offset 2 behind
    // two zero bytes, which keeps its big-endian value unchanged; without the zero initialisation
    // those two bytes would be indeterminate.
    uint8_t content[256], digest[66] = {}, rs[132];
    int n = key && sig && sigLength > 0 ? VTls13ServerCertVerifyInput(hash, hashLength, content, sizeof(content)) : -1;
    if (n < 0 || !VEcdsaSigFromDer(sig, sigLength, rs, rs + 66, 66))
        return false;
    VX509Sha512Digest(content, n, digest + 2);
    return VP521Verify(key, digest, rs);
}

// Walks the entries in message order and checks each length against the end of the list before
// reading behind it. An empty list returns true without calling |fn|, so callers that need a
// certificate must count them themselves.
bool VTlsForEachCertificate(const uint8_t *body, int length, VTlsCertFn fn, void *user) {
    if (!body || length < 1 || !fn)
        return false;
    // The body opens with a one-byte context length and the context itself. With an empty context
    // the 24-bit list length starts at offset 1.
    int context = body[0];
    int at = 1 + context;
    if (at + 3 > length)
        return false;
    int listLength = VLoadBe24(body + at);
    at += 3;
    if (at + listLength > length)
        return false;
    int end = at + listLength;
    while (at < end) {
        if (at + 3 > end)
            return false;
        int certLength = VLoadBe24(body + at);
        // The extra 2 bytes are the extension block's length field, which has to lie inside the
        // list before it is read below. An entry with an empty certificate is refused.
        if (certLength == 0 || at + 3 + certLength + 2 > end)
            return false;
        const uint8_t *cert = body + at + 3;
        int extLength = VLoadBe16(body + at + 3 + certLength);
        if (at + 3 + certLength + 2 + extLength > end)
            return false;
        if (!fn(cert, certLength, user, at))
            return false;
        // An entry is a 3-byte length, the certificate, a 2-byte length and the extensions. A
        // 500-byte certificate without extensions moves the offset by 505.
        at += 3 + certLength + 2 + extLength;
    }
    return true;
}

bool VTlsGetStapledOcsp(const uint8_t *body, int length, const uint8_t **outResponse, int *outResponseLength,
                        const uint8_t **outIssuer, int *outIssuerLength) {
    *outResponse = *outIssuer = nullptr;
    *outResponseLength = *outIssuerLength = 0;
    if (!body || length < 1)
        return false;
    int at = 1 + body[0];
    if (at + 3 > length)
        return false;
    int end = at + 3 + VLoadBe24(body + at);
    at += 3;
    if (end > length)
        return false;
    // Only the first two entries are examined: the leaf for its stapled response and the next
    // certificate as the presumed issuer. With a single entry the loop ends early and outIssuer
    // stays null.
    for (int entry = 0; entry < 2 && at < end; ++entry) {
        if (at + 3 > end)
            return false;
        int certLength = VLoadBe24(body + at);
        if (certLength == 0 || at + 3 + certLength + 2 > end)
            return false;
        const uint8_t *cert = body + at + 3;
        int extStart = at + 3 + certLength + 2;
        int extLength = VLoadBe16(body + at + 3 + certLength);
        if (extStart + extLength > end)
            return false;
        if (entry == 0) {
            // Each extension is a 2-byte type, a 2-byte length and its data. Type 5 is
            // status_request, which carries the stapled response in TLS 1.3.
            for (int e = extStart; e + 4 <= extStart + extLength;) {
                int type = VLoadBe16(body + e), dataLength = VLoadBe16(body + e + 2);
                if (e + 4 + dataLength > extStart + extLength)
                    return false;
                if (type == 5) {
                    VTlsParseCertificateStatus(body + e + 4, dataLength, outResponse, outResponseLength);
                    // Leaving the extension loop early does not lose the position, because the
                    // step to the next entry is computed from extLength and not from e.
                    break;
                }
                e += 4 + dataLength;
            }
        } else {
            *outIssuer = cert;
            *outIssuerLength = certLength;
        }
        at = extStart + extLength;
    }
    return true;
}

// Compares the Base64 SHA-256 of the leaf's whole subjectPublicKeyInfo with a semicolon-separated
// pin list. No pins means no restriction and returns true; a certificate whose key structure can't
// be found fails once pins are set.
bool VTlsClient::CheckPinnedKeys(const uint8_t *cert, int length) const {
    if (state->pinnedKeys.GetLength() == 0)
        return true;
    const uint8_t *spki = nullptr;
    int spkiLength = 0;
    if (!VX509FindSpki(cert, length, &spki, &spkiLength))
        return false;
    uint8_t digest[32];
    VSha256(spki, spkiLength, digest);
    VStringA text = VBuffer(digest, 32).ToBase64();
    const char *pins = state->pinnedKeys.CStr();
    int total = state->pinnedKeys.GetLength();
    // Running up to and including |total| handles a list without a closing semicolon. For "A;B"
    // the entries are [0,1) and [2,3), then start becomes 4 and the loop ends. Empty entries never
    // match because the digest text isn't empty, and spaces around a pin count as part of it.
    for (int start = 0; start <= total;) {
        int stop = start;
        while (stop < total && pins[stop] != ';')
            ++stop;
        if (stop - start == text.GetLength() && std::memcmp(pins + start, text.CStr(), (size_t)(stop - start)) == 0)
            return true;
        start = stop + 1;
    }
    return false;
}

// Decides whether the server is accepted, in a fixed order: pins on the leaf, the
// CertificateVerify signature, then host, validity and trust anchors, and last the stapled status.
// |skipVerify| drops only the host, validity and anchor step when a certificate was received. Some
// refusals return false without setting |result|.
bool VTlsClient::VerifyServerCertificate(const char *host) {
    // A handshake resumed by PSK brings no certificate, so there is nothing to match against pins
    // or to carry a required status. Either setting therefore makes resumption fail here.
    if (pskAccepted)
        return state->pinnedKeys.GetLength() == 0 && !statusRequired;
    if (state->certificate.GetSize() == 0 || state->certificateVerify.GetSize() == 0) {
        if (state->pinnedKeys.GetLength() > 0) {
            result = kVNetPinMismatch;
            return false;
        }
        return skipVerify;
    }
    // The stored messages include the 4-byte handshake header of type and length, which is skipped
    // here but is still hashed into the transcript below.
    const uint8_t *body = state->certificate.Data() + 4;
    int bodyLength = state->certificate.GetSize() - 4;
    if (bodyLength < 1 || 1 + body[0] + 3 > bodyLength)
        return false;
    int at = 1 + body[0];
    int listLength = VLoadBe24(body + at);
    if (listLength < 3 || at + 3 + listLength > bodyLength)
        return false;
    int leafLength = VLoadBe24(body + at + 3);
    if (leafLength == 0 || at + 6 + leafLength > bodyLength)
        return false;
    const uint8_t *leaf = body + at + 6;
    // This runs before the |skipVerify| test, so configured pins bind even when the other checks
    // are turned off.
    if (!CheckPinnedKeys(leaf, leafLength)) {
        result = kVNetPinMismatch;
        return false;
    }

    const uint8_t *cv = state->certificateVerify.Data() + 4;
    int cvLength = state->certificateVerify.GetSize() - 4;
    // CertificateVerify holds a 2-byte scheme, a 2-byte signature length and the signature, hence
    // the minimum of 4.
    if (cvLength < 4 || 4 + VLoadBe16(cv + 2) > cvLength)
        return false;
    int scheme = VLoadBe16(cv);
    const uint8_t *sig = cv + 4;
    int sigLength = VLoadBe16(cv + 2);
    VTlsTranscript t;
    t.Start(state->hashLength == 48 ? 48 : 32);
    // The signature covers the transcript up to and including Certificate, so the order here must
    // be the wire order and CertificateVerify itself stays out. A message that was not received is
    // empty and is skipped, such as CertificateRequest.
    const VBuffer *messages[] = {&state->clientHello, &state->serverHello, &state->encryptedExtensions,
                                 &state->certificateRequest, &state->certificate};
    for (const VBuffer *m : messages)
        if (m->GetSize() > 0)
            t.Add(m->Data(), m->GetSize());
    uint8_t hash[48];
    t.Final(hash);
    int hl = state->hashLength == 48 ? 48 : 32;
    bool signatureOk = false;
    // The scheme picks both curve and hash, and each VX509Get...Key call refuses a leaf with
    // another key algorithm. The server thus can't name a scheme that its certificate's key
    // doesn't fit. A scheme not listed leaves signatureOk false.
    if (scheme == 0x0403) {
        uint8_t key[64];
        signatureOk = VX509GetP256Key(leaf, leafLength, key) && VTls13VerifyEcdsaP256(key, hash, sig, sigLength, hl);
    } else if (scheme == 0x0503) {
        uint8_t key[96];
        signatureOk = VX509GetP384Key(leaf, leafLength, key) && VTls13VerifyEcdsaP384(key, hash, sig, sigLength, hl);
    } else if (scheme == 0x0603) {
        uint8_t key[132];
        signatureOk = VX509GetP521Key(leaf, leafLength, key) && VTls13VerifyEcdsaP521(key, hash, sig, sigLength, hl);
    } else if (scheme == 0x0804 || scheme == 0x0805 || scheme == 0x0806) {
        // 512 bytes have room for a 4096-bit modulus.
        uint8_t modulus[512], exponent[16];
        int modulusLength = 0, exponentLength = 0;
        signatureOk = VX509GetRsaKey(leaf, leafLength, modulus, sizeof(modulus), &modulusLength, exponent,
                                     sizeof(exponent), &exponentLength) &&
                      VerifyRsaPss(modulus, modulusLength, exponent, exponentLength, hash, hl, sig, sigLength,
                                   scheme == 0x0804 ? 256 : scheme == 0x0805 ? 384 : 512);
    } else if (scheme == 0x0807) {
        uint8_t key[32], content[256];
        int n = VTls13ServerCertVerifyInput(hash, hl, content, sizeof(content));
        // Ed25519 signs the content itself with no separate digest step. VEd25519Verify takes no
        // signature length, so the 64 bytes must be confirmed before the call.
        signatureOk = sigLength == 64 && n > 0 && VX509GetEd25519Key(leaf, leafLength, key) &&
                      VEd25519Verify(key, content, n, sig);
    }
    if (!signatureOk)
        return false;

    char now[16];
    // Fetched outside the block below because the stapled response is checked against the time
    // even under |skipVerify|.
    VTlsCurrentTime(now);
    if (!skipVerify) {
        int hostLength = host ? (int)std::strlen(host) : 0;
        if (hostLength == 0 || !VX509MatchHost(leaf, leafLength, host, hostLength) ||
            !VX509CheckValidity(leaf, leafLength, now))
            return false;
        // Becomes true once a trust source has accepted the chain. Trusted keys and the own store
        // are cumulative: when both are configured, both must accept.
        bool decided = false;
        if (state->trustedKeyCount > 0) {
            Chain chain = {};
            chain.limit = 8;
            if (!VTlsForEachCertificate(body, bodyLength, Collect, &chain) || chain.count == 0)
                return false;
            bool any = false;
            // The keys lie back to back at 32 bytes each, so key 2 starts at offset 64. One
            // accepting key is enough.
            for (int i = 0; i < state->trustedKeyCount && !any; ++i)
                any = VX509VerifyChainToKey(chain.certs, chain.lengths, chain.count,
                                            state->trustedKeys.Data() + 32 * i, host, hostLength, now);
            if (!any)
                return false;
            decided = true;
        }
        if (state->ownStore.count > 0) {
            Chain chain = {};
            chain.limit = 16;
            if (!VTlsForEachCertificate(body, bodyLength, Collect, &chain) || chain.count == 0 ||
                !VCertStore::VerifyChain(&state->ownStore, chain.certs, chain.lengths, chain.count, host,
                                         hostLength, now)) {
                result = kVNetCertRejected;
                return false;
            }
            decided = true;
        }
        // System trust is consulted only when no pins, trusted keys or own store exist, so any of
        // those replaces the system roots and does not add to them.
        if (useSystemTrust && state->pinnedKeys.GetLength() == 0 && state->trustedKeyCount == 0 &&
            state->ownStore.count == 0) {
            Chain chain = {};
            chain.limit = 16;
            if (!VTlsForEachCertificate(body, bodyLength, Collect, &chain) || chain.count == 0) {
                result = kVNetCertRejected;
                return false;
            }
            // Zero is a refusal, a positive answer accepts, and a negative one hands the decision
            // to the certificate store from VCertStore::System.
            int platform = VVerifyServerCertChain(chain.certs, chain.lengths, chain.count, host);
            if (platform == 0) {
                result = kVNetCertRejected;
                return false;
            }
            if (platform < 0) {
                VCertStore *system = VCertStore::System();
                if (!system || system->count == 0 ||
                    !VCertStore::VerifySystemChain(system, chain.certs, chain.lengths, chain.count, host, hostLength,
                                                   now)) {
                    result = kVNetCertRejected;
                    return false;
                }
            }
            decided = true;
        }
        // With no deciding source the connection is refused, unless pins are set. Those have
        // matched the leaf by now and can stand alone as the trust decision.
        if (!decided && state->pinnedKeys.GetLength() == 0) {
            result = kVNetCertRejected;
            return false;
        }
    }

    // The value is -1 when no response was found and 3 when one was present but could not be
    // verified, which includes a message without an issuer certificate. Otherwise it is the status
    // reported by VOcspCheckStapled.
    stapledStatus = -1;
    const uint8_t *response = nullptr, *issuer = nullptr;
    int responseLength = 0, issuerLength = 0;
    if (VTlsGetStapledOcsp(body, bodyLength, &response, &responseLength, &issuer, &issuerLength) && response) {
        int status = -1;
        if (issuer && VOcspCheckStapled(response, responseLength, leaf, leafLength, issuer, issuerLength, now, &status,
                                        nullptr))
            stapledStatus = status;
        else
            stapledStatus = 3;
    }
    // In OCSP, 0 is good, 1 is revoked and 2 is unknown. Revoked is refused in every mode, while
    // the other values matter only when a status is required.
    if (stapledStatus == 1) {
        result = kVNetCertRejected;
        return false;
    }
    if (statusRequired && stapledStatus != 0) {
        result = kVNetStatusMissing;
        return false;
    }
    return true;
}
