// The TLS 1.2 fallback handshake of VTlsClient: ClientHello, the server flight up to ServerHelloDone, server
// authentication, the ECDHE key exchange, the client flight (with a client certificate when asked) and the
// server's ChangeCipherSpec and Finished; see VTlsClient.h and VTls12Handshake.h.
#include <cstring>

#include "velora/VClasses/Base/VBytes.h"
#include "velora/VClasses/Base/VRandom.h"
#include "velora/VClasses/Crypto/PublicKey/VBigInt.h"
#include "velora/VClasses/Crypto/PublicKey/VP256.h"
#include "velora/VClasses/Crypto/PublicKey/VP384.h"
#include "velora/VClasses/Crypto/PublicKey/VRsaPkcs1.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Net/VNetResult.h"
#include "velora/VClasses/Tls/VTls12Crypto.h"
#include "velora/VClasses/Tls/VTls12Handshake.h"
#include "velora/VClasses/Tls/VTls13KeySchedule.h"
#include "velora/VClasses/Tls/VTls13Record.h"
#include "velora/VClasses/Tls/VTlsClientInternal.h"
#include "velora/VClasses/Tls/VTlsCodec.h"
#include "velora/VClasses/Tls/VTlsKeyLog.h"
#include "velora/VClasses/Tls/VTlsRecordIo.h"
#include "velora/VClasses/Tls/VX509Chain.h"
#include "velora/VClasses/Tls/VX509Host.h"
#include "velora/VClasses/Tls/VX509Validity.h"

namespace {

// Runs a whole TLS 1.2 client handshake over a connected stream and leaves the record keys and
// sequence numbers in the client's state. Handshake12 sends the ClientHello, then takes a Run12
// through fixed steps: read the server flight, parse it, authenticate the server, derive keys,
// send the client flight, read the answer. The order matters: parsing needs a flight buffer that
// has stopped moving, and the server's key share is used only after its signature passed.
// ClientHello, flight and sent messages are kept byte for byte, because signatures and both
// Finished values cover them.
constexpr int kMaxRecordBody = 0x4800;
constexpr int kFlightStep = 0x4800;
constexpr int kMaxFlight = 1 << 20;
// A server flight of a few kilobytes may come in single-byte records; beyond this many records it is refused
// rather than read for ever.
constexpr int kMaxFlightRecords = 65536;
constexpr int kMaxAnswerBody = 2048;
constexpr int kMaxAnswerAlert = 88;
constexpr int kMaxWarnings = 4;
// A Finished message is 16 bytes, 4 of header and 12 of verify_data; sealing adds the other 24.
constexpr int kFinishedRecord = 40;
constexpr int kMaxChain = 16;
constexpr int kMaxClientSignature = 512;
const uint8_t kDowngrade[7] = {'D', 'O', 'W', 'N', 'G', 'R', 'D'};

// Span is one message of the server flight: offset of its header in the reassembly buffer and whole length.
struct Span {
    // -1 means the message has not arrived; TakeMessage uses this to check order and to refuse
    // duplicates. Offsets are kept instead of pointers because the flight buffer can move while it
    // grows.
    int at = -1;
    int length = 0;
};

// Run12 is the state of one run, wiped when dropped.
struct Run12 {
    // The client is borrowed, not owned; keys, input buffer and result code are written through
    // it.
    VTlsClient *client;
    uint32_t timeoutMs;
    uint8_t serverRandom[32] = {};
    uint16_t suite = 0;
    int keyLength = 0;
    bool sha384 = false;
    bool ecdsa = false;
    VTlsCollected flight; // the server's handshake messages as received
    int taken = 0;        // bytes of |flight| taken as messages
    Span hello, certificate, keyExchange, request, done;
    uint16_t clientScheme = 0;
    VTls12ServerKeyExchange ske = {};
    // Points into the flight's bytes, so nothing may be appended to |flight| once ParseFlight has
    // set it.
    const uint8_t *leaf = nullptr;
    int leafLength = 0;
    uint8_t master[kTls12MasterSecret] = {};
    VTlsCollected sent; // the client's handshake messages after the ClientHello
    uint8_t verifyData[12] = {};

    // The master secret and verify_data are wiped on every way out of Handshake12, early failures
    // included.
    ~Run12() {
        VSecureZero(master, sizeof(master));
        VSecureZero(verifyData, sizeof(verifyData));
    }
    // Both skip the 4-byte message header and may be used only for a span that was received, since
    // |at| is -1 otherwise.
    const uint8_t *Body(const Span &span) const { return flight.bytes.Data() + span.at + 4; }
    int BodyLength(const Span &span) const { return span.length - 4; }
};

bool HasDowngradeMark(const uint8_t *random) {
    // A TLS 1.3 server that settles for a lower version ends its random with these seven letters
    // and a byte of 1 for TLS 1.2 or 0 for older ones. This handshake runs after a TLS 1.3
    // attempt, so the mark means the server could have done better, and the run ends.
    return std::memcmp(random + 24, kDowngrade, 7) == 0 && (random[31] == 0 || random[31] == 1);
}

// TakeMessage checks one complete message of the flight against the expected order and reads what decides
// the run at once: the ServerHello's random and suite. False ends the handshake.
bool TakeMessage(Run12 *h, uint8_t type, int at, int length) {
    const uint8_t *body = h->flight.bytes.Data() + at + 4;
    int bodyLength = length - 4;
    Span span;
    span.at = at;
    span.length = length;
    switch (type) {
    case kTlsServerHello:
        // The ServerHello must come first and once. The later cases each demand their predecessor,
        // which gives ServerHello, Certificate, ServerKeyExchange, an optional CertificateRequest
        // and ServerHelloDone; anything else is refused.
        if (h->hello.at >= 0 || !VTls12ParseServerHello(body, bodyLength, h->serverRandom, &h->suite))
            return false;
        if (HasDowngradeMark(h->serverRandom)) {
            h->client->result = kVNetTlsFailed;
            return false;
        }
        h->hello = span;
        // A suite this client has no parameters for ends the run here; the key length, hash and
        // signature kind stored now steer all later steps.
        return VTls12SuiteInfo(h->suite, &h->keyLength, &h->sha384, &h->ecdsa);
    case kTlsCertificate:
        if (h->hello.at < 0 || h->certificate.at >= 0)
            return false;
        h->certificate = span;
        return true;
    case kTls12ServerKeyExchange:
        if (h->certificate.at < 0 || h->keyExchange.at >= 0)
            return false;
        h->keyExchange = span;
        return true;
    case kTlsCertificateRequest:
        if (h->keyExchange.at < 0 || h->request.at >= 0)
            return false;
        h->request = span;
        return true;
    case kTls12ServerHelloDone:
        if (h->keyExchange.at < 0 || bodyLength != 0)
            return false;
        h->done = span;
        return true;
    default:
        return false;
    }
}

// ReadFlight reads records until the ServerHelloDone, taking each message as it completes.
bool ReadFlight(Run12 *h) {
    VTlsClient *c = h->client;
    for (int records = 0; h->done.at < 0; ++records) {
        if (records >= kMaxFlightRecords)
            return false;
        // The record stays at the front of the shared input buffer until VTlsConsumeInput drops
        // it, so |record| is valid only up to that call.
        int recordLength = VTlsReadRecord(c->stream, &c->state->input, &c->state->inputFill, kMaxRecordBody,
                                          h->timeoutMs, nullptr);
        if (recordLength < 0)
            return false;
        const uint8_t *record = c->state->input.Data();
        int body = recordLength - kTlsRecordHeader;
        if (record[0] == kTlsContentAlert) {
            // A warning alert (level 1) is passed over, except description 0, which is
            // close_notify. Fatal alerts end the run. Skipped alerts still count as records, so
            // they cannot hold the loop beyond its limit.
            if (body != 2 || record[5] != 1 || record[6] == 0)
                return false;
        } else if (record[0] != kTlsContentHandshake ||
                   !h->flight.Append(record + 5, body, kMaxFlight, kFlightStep)) {
            return false;
        }
        VTlsConsumeInput(&c->state->input, &c->state->inputFill, recordLength);
        // Messages and records do not line up: one record may hold several messages, and one
        // message may span several records. With 100 bytes buffered, taken at 90 and a message of
        // 4 + 50 bytes, the inner loop stops and waits for 44 more.
        while (h->done.at < 0 && h->taken + 4 <= h->flight.length) {
            const uint8_t *m = h->flight.bytes.Data() + h->taken;
            int length = 4 + VLoadBe24(m + 1);
            // A length field can announce up to 16 MB, so one that could never fit into the flight
            // limit is refused at once instead of being waited for.
            if (h->taken + length > kMaxFlight)
                return false;
            if (h->taken + length > h->flight.length)
                break;
            if (!TakeMessage(h, m[0], h->taken, length))
                return false;
            h->taken += length;
        }
    }
    // Nothing may follow the ServerHelloDone before the client has answered.
    return h->taken == h->flight.length;
}

// ChooseClientScheme picks the client's signature scheme for a CertificateRequest, 0 for none.
uint16_t ChooseClientScheme(const VTlsClient *c, const uint8_t *types, int typeCount, const uint8_t *schemes,
                            int schemeCount) {
    if (!c->state->hasClientCertificate)
        return 0;
    // CertificateRequest lists certificate types apart from schemes: 1 stands for RSA signing, 64
    // for ECDSA. Without the type that goes with the key no scheme is chosen, and the client
    // answers with an empty certificate list.
    bool rsa = c->state->clientKey.keyType == kTlsKeyRsa;
    bool typeFits = false;
    for (int i = 0; i < typeCount; ++i)
        typeFits = typeFits || types[i] == (rsa ? 1 : 64);
    if (!typeFits)
        return 0;
    uint16_t scheme = VTlsCredentials::ChooseScheme(&c->state->clientKey, schemes, schemeCount);
    if (scheme != 0 || !rsa)
        return scheme;
    // An RSA key for which the server offers no PSS scheme falls back to PKCS #1 v1.5 with
    // SHA-256, SHA-384 or SHA-512: 0x0401, 0x0501 or 0x0601, the first in the server's order.
    for (int i = 0; i < schemeCount; ++i) {
        const uint8_t *s = schemes + 2 * i;
        if (s[1] == 1 && s[0] >= 4 && s[0] <= 6)
            return VLoadBe16(s);
    }
    return 0;
}

// ParseFlight reads the kept messages once the flight is complete (the buffer no longer moves).
bool ParseFlight(Run12 *h) {
    if (h->hello.at < 0 || h->certificate.at < 0 || h->keyExchange.at < 0)
        return false;
    if (!VTls12ParseCertificate(h->Body(h->certificate), h->BodyLength(h->certificate), &h->leaf,
                                &h->leafLength) ||
        !VTls12ParseServerKeyExchange(h->Body(h->keyExchange), h->BodyLength(h->keyExchange), &h->ske))
        return false;
    // Without a CertificateRequest the scheme stays 0, and the client sends neither Certificate
    // nor CertificateVerify.
    if (h->request.at < 0)
        return true;
    const uint8_t *types = nullptr, *schemes = nullptr;
    int typeCount = 0, schemeCount = 0;
    if (!VTls12ParseCertificateRequest(h->Body(h->request), h->BodyLength(h->request), &types, &typeCount,
                                       &schemes, &schemeCount))
        return false;
    h->clientScheme = ChooseClientScheme(h->client, types, typeCount, schemes, schemeCount);
    return true;
}

// CertChain is the server's Certificate message split into its certificates.
struct CertChain {
    const uint8_t *certs[kMaxChain];
    int lengths[kMaxChain];
    int count = 0;
};

// SplitChain splits a TLS 1.2 Certificate body: the list must fill the body exactly and hold 1 to 16
// non-empty certificates.
bool SplitChain(const uint8_t *body, int length, CertChain *out) {
    // Seven bytes is the shortest valid body: 3 for the list length, 3 for one certificate's
    // length and 1 of content.
    if (length < 7 || (int)VLoadBe24(body) + 3 != length)
        return false;
    for (int at = 3; at < length;) {
        if (at + 3 > length || out->count >= kMaxChain)
            return false;
        int certLength = VLoadBe24(body + at);
        if (certLength == 0 || at + 3 + certLength > length)
            return false;
        // Entries are added behind out->count, so the caller must pass a fresh CertChain; one that
        // was already filled would keep its old entries.
        out->certs[out->count] = body + at + 3;
        out->lengths[out->count] = certLength;
        ++out->count;
        at += 3 + certLength;
    }
    return out->count > 0;
}

// VerifyServerKeyExchange checks the signature over client random || server random || parameters.
bool VerifyServerKeyExchange(const Run12 *h) {
    // The low byte of the scheme is 3 for ECDSA, and it must agree with the suite: 0x0403 goes
    // with an ECDSA suite only, 0x0401 or 0x0804 with an RSA one. The length check keeps the copy
    // below inside |content|.
    if (((h->ske.scheme & 0xFF) == 3) != h->ecdsa || h->ske.paramsLength > kTls12MaxSignedParams)
        return false;
    uint8_t content[64 + kTls12MaxSignedParams];
    // The two randoms tie the signed parameters to this connection, so a signature from another
    // handshake does not verify.
    std::memcpy(content, h->client->state->clientRandom, 32);
    std::memcpy(content + 32, h->serverRandom, 32);
    std::memcpy(content + 64, h->ske.params, (size_t)h->ske.paramsLength);
    return VTls12VerifyServerKeyExchange(h->ske.scheme, h->leaf, h->leafLength, content,
                                         64 + h->ske.paramsLength, h->ske.signature, h->ske.signatureLength);
}

// TrustChain decides the chain by the configured trust sources; false leaves 60 unless it set nothing else.
bool TrustChain(Run12 *h, const char *host, int hostLength, const char *now) {
    VTlsClient *c = h->client;
    const uint8_t *body = h->Body(h->certificate);
    int bodyLength = h->BodyLength(h->certificate);
    bool pins = c->state->pinnedKeys.GetLength() > 0;
    CertChain chain;
    // When trusted keys of 32 bytes each are set, the chain must lead to at least one of them.
    // This does not settle the matter if an own store is set too: the chain must then pass both.
    if (c->state->trustedKeyCount > 0) {
        if (!SplitChain(body, bodyLength, &chain))
            return false;
        bool any = false;
        for (int i = 0; i < c->state->trustedKeyCount && !any; ++i)
            any = VX509VerifyChainToKey(chain.certs, chain.lengths, chain.count,
                                        c->state->trustedKeys.Data() + 32 * i, host, hostLength, now);
        if (!any)
            return false;
    }
    if (c->state->ownStore.count > 0) {
        chain = CertChain();
        return SplitChain(body, bodyLength, &chain) &&
               VCertStore::VerifyChain(&c->state->ownStore, chain.certs, chain.lengths, chain.count, host,
                                       hostLength, now);
    }
    // The system's trust is asked only when no trusted key, own store or pin was configured. A
    // negative platform result means no verdict, and the system store decides instead; 0 rejects
    // and a positive value accepts.
    if (c->useSystemTrust && c->state->trustedKeyCount == 0 && !pins) {
        chain = CertChain();
        if (!SplitChain(body, bodyLength, &chain))
            return false;
        int platform = VVerifyServerCertChain(chain.certs, chain.lengths, chain.count, host);
        if (platform >= 0)
            return platform > 0;
        VCertStore *system = VCertStore::System();
        return system && system->count > 0 &&
               VCertStore::VerifySystemChain(system, chain.certs, chain.lengths, chain.count, host,
                                             hostLength, now);
    }
    // With pins alone no chain is built, as CheckPinnedKeys has already accepted the leaf in
    // Authenticate.
    return c->state->trustedKeyCount > 0 || pins;
}

// Authenticate runs pins, the ServerKeyExchange signature, host, validity and the chain, in that order.
bool Authenticate(Run12 *h, const char *host) {
    VTlsClient *c = h->client;
    // Pins and the key exchange signature are checked before skipVerify is looked at, so that
    // setting drops only the host, validity and chain checks.
    if (!c->CheckPinnedKeys(h->leaf, h->leafLength)) {
        c->result = kVNetPinMismatch;
        return false;
    }
    if (!VerifyServerKeyExchange(h))
        return false;
    if (c->skipVerify)
        return true;
    int hostLength = host ? (int)std::strlen(host) : 0;
    // Without a host name there is nothing to match the certificate against, so the run fails
    // unless verification was skipped.
    if (hostLength == 0)
        return false;
    char now[16];
    VTlsCurrentTime(now);
    if (!VX509MatchHost(h->leaf, h->leafLength, host, hostLength) ||
        !VX509CheckValidity(h->leaf, h->leafLength, now) || !TrustChain(h, host, hostLength, now)) {
        c->result = kVNetCertRejected;
        return false;
    }
    return true;
}

// KeyExchange makes the ephemeral key, the pre-master and master secrets and the connection keys, and writes
// the client's public point into |point| (65 or 97 bytes).
bool KeyExchange(Run12 *h, uint8_t *point, int *pointLength) {
    VTlsClient *c = h->client;
    bool p384 = h->ske.curve == kTls12CurveP384;
    int width = p384 ? 48 : 32;
    uint8_t scalar[48], shared[48];
    bool made = false;
    // A scalar the curve function does not accept is drawn again, up to eight times; a failing
    // random source ends the loop at once.
    for (int i = 0; i < 8 && !made; ++i) {
        if (!VRandomBytes(scalar, width))
            break;
        made = p384 ? VP384PublicKey(scalar, point + 1) : VP256PublicKey(scalar, point + 1);
    }
    // Byte 0 of a point is the uncompressed marker 0x04 and X || Y follows, hence the + 1 on both
    // sides. The shared secret is as wide as the curve's field, 32 or 48 bytes, and serves as the
    // pre-master secret.
    bool ok = made && (p384 ? VP384Ecdh(scalar, h->ske.point + 1, shared)
                            : VP256Ecdh(scalar, h->ske.point + 1, shared));
    // The scalar and the shared secret are wiped before the result is tested, so the failure path
    // clears them as well.
    VSecureZero(scalar, sizeof(scalar));
    if (ok)
        ok = VTls12DeriveMasterSecret(h->sha384, shared, width, c->state->clientRandom, h->serverRandom,
                                      h->master);
    VSecureZero(shared, sizeof(shared));
    if (!ok)
        return false;
    if (VTlsKeyLogEnabled())
        VTlsKeyLogWrite("CLIENT_RANDOM", c->state->clientRandom, h->master, kTls12MasterSecret);
    c->state->keyLength12 = h->keyLength;
    if (!VTls12DeriveKeyBlock(h->sha384, h->keyLength, h->master, c->state->clientRandom, h->serverRandom,
                              c->state->clientWriteKey12, c->state->serverWriteKey12, c->state->clientIv12,
                              c->state->serverIv12))
        return false;
    point[0] = 0x04;
    *pointLength = 1 + 2 * width;
    return true;
}

// AppendClientCertificate adds the client's Certificate: its chain with a chosen scheme, else an empty list.
bool AppendClientCertificate(Run12 *h) {
    VTlsClient *c = h->client;
    const uint8_t *certs[kTlsMaxClientChain];
    int lengths[kTlsMaxClientChain];
    int count = 0;
    // A count of 0 is a valid answer to a CertificateRequest: it yields the 7 bytes 0B 00 00 03 00
    // 00 00, a Certificate with an empty list.
    if (h->clientScheme != 0) {
        count = VTlsSplitCertificates(c->state->clientChain.Data(), c->state->clientChain.GetSize(), certs,
                                      lengths, kTlsMaxClientChain);
        if (count < 1)
            return false;
    }
    int listLength = 0;
    for (int i = 0; i < count; ++i)
        listLength += 3 + lengths[i];
    // Bytes 1 to 3 hold the body length and bytes 4 to 6 the list length, which is 3 smaller. One
    // certificate of 500 bytes gives a list of 503 (00 01 F7) and a body of 506 (00 01 FA).
    uint8_t header[7] = {kTlsCertificate};
    header[1] = (uint8_t)((listLength + 3) >> 16), header[2] = (uint8_t)((listLength + 3) >> 8);
    header[3] = (uint8_t)(listLength + 3);
    header[4] = (uint8_t)(listLength >> 16), header[5] = (uint8_t)(listLength >> 8),
    header[6] = (uint8_t)listLength;
    if (!h->sent.Append(header, 7, kMaxFlight, 4096))
        return false;
    for (int i = 0; i < count; ++i) {
        uint8_t length[3] = {(uint8_t)(lengths[i] >> 16), (uint8_t)(lengths[i] >> 8), (uint8_t)lengths[i]};
        if (!h->sent.Append(length, 3, kMaxFlight, 4096) ||
            !h->sent.Append(certs[i], lengths[i], kMaxFlight, 4096))
            return false;
    }
    return true;
}

// SignClient signs |content| with the client key: PKCS #1 v1.5 schemes here, every other through the
// credentials.
bool SignClient(const VTlsCredentials *key, uint16_t scheme, const uint8_t *content, int length, uint8_t *out,
                int *outLength) {
    // A low byte of 1 marks the PKCS #1 v1.5 schemes, which VTlsCredentials::Sign refuses.
    // ChooseClientScheme yields them for RSA keys only, so the RSA fields are filled here.
    if ((scheme & 0xFF) != 1)
        return VTlsCredentials::Sign(key, scheme, content, length, out, kMaxClientSignature, outLength);
    // The signature is as long as the modulus and |out| has kMaxClientSignature bytes of room.
    if (key->rsaModulusLength <= 0 || key->rsaModulusLength > kMaxClientSignature)
        return false;
    VRsaKey rsa = {};
    bool ok =
        VBigIntSetBytes(&rsa.modulus, key->rsaModulus, (uint32_t)key->rsaModulusLength) &&
        VBigIntSetBytes(&rsa.exponent, key->rsaPrivateExponent, (uint32_t)key->rsaPrivateExponentLength);
    if (ok)
        ok = scheme == 0x0401   ? VRsaPkcs1SignSha256(&rsa, content, length, out)
             : scheme == 0x0501 ? VRsaPkcs1SignSha384(&rsa, content, length, out)
                                : VRsaPkcs1SignSha512(&rsa, content, length, out);
    VBigIntFree(&rsa.modulus);
    VBigIntFree(&rsa.exponent);
    *outLength = key->rsaModulusLength;
    return ok;
}

// AppendCertificateVerify signs every handshake message so far (ClientHello, the server flight, the client's
// Certificate and ClientKeyExchange) and adds the CertificateVerify.
bool AppendCertificateVerify(Run12 *h) {
    VTlsClient *c = h->client;
    // TLS 1.2 signs the messages themselves, with the hash that belongs to the scheme. That hash
    // can differ from the suite's, so the transcript hash cannot be reused and the bytes are
    // joined here.
    int total = c->state->clientHello.GetSize() + h->taken + h->sent.length;
    VBuffer content(total, false);
    if (content.GetSize() != total)
        return false;
    std::memcpy(content.Data(), c->state->clientHello.Data(), (size_t)c->state->clientHello.GetSize());
    std::memcpy(content.Data() + c->state->clientHello.GetSize(), h->flight.bytes.Data(), (size_t)h->taken);
    std::memcpy(content.Data() + c->state->clientHello.GetSize() + h->taken, h->sent.bytes.Data(),
                (size_t)h->sent.length);
    // The signature is written straight behind the 8 bytes in front of it: type, 3 of length, 2 of
    // scheme and 2 of signature length. For 256 bytes of signature the body is 260, so the message
    // starts 0F 00 01 04.
    uint8_t message[8 + kMaxClientSignature];
    int signatureLength = 0;
    bool ok = SignClient(&c->state->clientKey, h->clientScheme, content.Data(), total, message + 8,
                         &signatureLength);
    content.Wipe();
    if (!ok)
        return false;
    int body = 4 + signatureLength;
    message[0] = kTlsCertificateVerify;
    message[1] = 0, message[2] = (uint8_t)(body >> 8), message[3] = (uint8_t)body;
    message[4] = (uint8_t)(h->clientScheme >> 8), message[5] = (uint8_t)h->clientScheme;
    message[6] = (uint8_t)(signatureLength >> 8), message[7] = (uint8_t)signatureLength;
    return h->sent.Append(message, 4 + body, kMaxFlight, 4096);
}

// TranscriptHash hashes ClientHello, the server flight and the client's messages so far.
void TranscriptHash(const Run12 *h, uint8_t *out) {
    VTlsTranscript t;
    // The suite picks the hash, SHA-384 or SHA-256. The result depends on what |sent| holds at the
    // time of the call, so callers must mind when they append.
    t.Start(h->sha384 ? 48 : 32);
    t.Add(h->client->state->clientHello.Data(), h->client->state->clientHello.GetSize());
    t.Add(h->flight.bytes.Data(), h->taken);
    t.Add(h->sent.bytes.Data(), h->sent.length);
    t.Final(out);
}

// AppendRecords writes |length| bytes of |type| into |out| as records of at most 16384 bytes.
bool AppendRecords(VTlsCollected *out, uint8_t type, const uint8_t *bytes, int length) {
    for (int at = 0; at < length;) {
        // 20000 bytes become one record of 16384 and one of 3616. A message may be cut anywhere,
        // as the receiver joins the pieces again.
        int piece = length - at > kTlsMaxPlaintext ? kTlsMaxPlaintext : length - at;
        uint8_t header[5] = {type, 3, 3, (uint8_t)(piece >> 8), (uint8_t)piece};
        if (!out->Append(header, 5, 2 * kMaxFlight, 8192) ||
            !out->Append(bytes + at, piece, 2 * kMaxFlight, 8192))
            return false;
        at += piece;
    }
    return true;
}

// SendFlight sends the client's Certificate, ClientKeyExchange and CertificateVerify as plaintext records,
// then ChangeCipherSpec and the sealed Finished, in one write.
bool SendFlight(Run12 *h, const uint8_t *point, int pointLength) {
    VTlsClient *c = h->client;
    // The server expects Certificate, ClientKeyExchange, CertificateVerify in this order, and the
    // signature in the last covers the two before it, so each is appended before the next is
    // built.
    if (h->request.at >= 0 && !AppendClientCertificate(h))
        return false;
    uint8_t exchange[4 + 1 + 97];
    int exchangeLength = VTls12BuildClientKeyExchange(point, pointLength, exchange, sizeof(exchange));
    if (exchangeLength < 0 || !h->sent.Append(exchange, exchangeLength, kMaxFlight, 4096))
        return false;
    if (h->clientScheme != 0 && !AppendCertificateVerify(h))
        return false;
    uint8_t hash[48], finished[16];
    // The hash is taken before the client's Finished joins |sent|, since a Finished does not cover
    // itself.
    TranscriptHash(h, hash);
    bool ok = VTls12FinishedVerifyData(h->sha384, h->master, "client finished", hash, h->sha384 ? 48 : 32,
                                       h->verifyData) &&
              VTls12BuildFinished(h->verifyData, finished, sizeof(finished)) == 16;
    VTlsCollected out;
    ok = ok && AppendRecords(&out, kTlsContentHandshake, h->sent.bytes.Data(), h->sent.length);
    // ChangeCipherSpec is a record type of its own and not a handshake message, so it goes into
    // |out| but not into |sent|, and no hash covers it.
    static const uint8_t kChangeCipherSpec[6] = {kTlsContentChangeCipherSpec, 3, 3, 0, 1, 1};
    uint8_t sealed[5 + 16 + kTls12RecordOverhead] = {kTlsContentHandshake, 3, 3, 0,
                                                     16 + kTls12RecordOverhead};
    // The Finished is the first record under the new write key and so takes sequence number 0. Its
    // plaintext is added to |sent| because the server's Finished covers it.
    ok = ok && out.Append(kChangeCipherSpec, 6, 2 * kMaxFlight, 8192) &&
         VTls12SealRecord(c->state->clientWriteKey12, c->state->keyLength12, c->state->clientIv12, 0,
                          kTlsContentHandshake, 0x0303, finished, 16,
                          sealed + 5) == 16 + kTls12RecordOverhead &&
         out.Append(sealed, sizeof(sealed), 2 * kMaxFlight, 8192) &&
         h->sent.Append(finished, 16, kMaxFlight, 4096);
    VSecureZero(finished, sizeof(finished));
    return ok && c->WriteWhole(out.bytes.Data(), out.length);
}

// CheckServerFinished opens the server's sealed Finished and compares its verify_data, in constant time, with
// the one over the whole transcript.
bool CheckServerFinished(const Run12 *h, uint64_t sequence, const uint8_t *body, int bodyLength) {
    const VTlsClient *c = h->client;
    uint8_t opened[kMaxAnswerAlert], hash[48], expected[12];
    int n =
        VTls12OpenRecord(c->state->serverWriteKey12, c->state->keyLength12, c->state->serverIv12, sequence,
                         kTlsContentHandshake, 0x0303, body, bodyLength, opened, sizeof(opened));
    // |sent| now ends with the client's Finished, so this hash differs from the one SendFlight
    // used. The body is compared only when it opened to exactly 16 bytes with the type and length
    // of a Finished.
    TranscriptHash(h, hash);
    bool good = n == 16 && opened[0] == kTlsFinished && VLoadBe24(opened + 1) == 12 &&
                VTls12FinishedVerifyData(h->sha384, h->master, "server finished", hash, h->sha384 ? 48 : 32,
                                         expected) &&
                VConstTimeEqual(opened + 4, expected, 12) == 1;
    VSecureZero(opened, sizeof(opened));
    VSecureZero(expected, sizeof(expected));
    return good;
}

// ReadAnswer reads the server's ChangeCipherSpec and Finished, skipping at most four warning alerts.
bool ReadAnswer(Run12 *h) {
    VTlsClient *c = h->client;
    // Counts the records opened with the server's write key. Records before ChangeCipherSpec are
    // plaintext and do not count.
    uint64_t sequence = 0;
    int warnings = 0;
    bool changed = false;
    for (;;) {
        int recordLength = VTlsReadRecord(c->stream, &c->state->input, &c->state->inputFill, kMaxRecordBody,
                                          h->timeoutMs, nullptr);
        if (recordLength < 0 || recordLength - kTlsRecordHeader > kMaxAnswerBody)
            return false;
        const uint8_t *record = c->state->input.Data();
        int body = recordLength - kTlsRecordHeader;
        uint8_t opened[kMaxAnswerAlert];
        if (!changed && record[0] == kTlsContentAlert) {
            // The count of warnings runs on across ChangeCipherSpec, so the limit of four holds
            // for plaintext and sealed alerts together.
            if (body != 2 || record[5] != 1 || record[6] == 0 || ++warnings > kMaxWarnings)
                return false;
        } else if (!changed) {
            if (record[0] != kTlsContentChangeCipherSpec || body != 1 || record[5] != 1)
                return false;
            changed = true;
        } else if (record[0] == kTlsContentAlert && body <= kMaxAnswerAlert) {
            int n = VTls12OpenRecord(c->state->serverWriteKey12, c->state->keyLength12, c->state->serverIv12,
                                     sequence, kTlsContentAlert, 0x0303, record + 5, body, opened,
                                     sizeof(opened));
            bool warning = n == 2 && opened[0] == 1 && opened[1] != 0;
            VSecureZero(opened, sizeof(opened));
            if (!warning || ++warnings > kMaxWarnings)
                return false;
            // A sealed alert uses up a sequence number; without this step the Finished after it
            // would not open.
            ++sequence;
        } else {
            if (record[0] != kTlsContentHandshake || body != kFinishedRecord ||
                !CheckServerFinished(h, sequence, record + 5, body))
                return false;
            VTlsConsumeInput(&c->state->input, &c->state->inputFill, recordLength);
            // After one sealed warning the Finished opens with sequence 1, and the first record of
            // application data is expected with 2. Bytes behind the Finished stay in the input
            // buffer for later reads.
            c->state->serverSeq12 = sequence + 1;
            return true;
        }
        VTlsConsumeInput(&c->state->input, &c->state->inputFill, recordLength);
    }
}

} // namespace

bool VTlsClient::Handshake12(const char *name, uint32_t timeoutMs) {
    int hostLength = name ? (int)std::strlen(name) : 0;
    // The client random goes into the hello, the signature check and the key derivation, so it
    // lives in the client's state for the whole run.
    if (hostLength > 255 || !VRandomBytes(state->clientRandom, 32))
        return false;
    uint8_t hello[255 + 94 + 2 * kTls12SuiteCount];
    int helloLength =
        VTls12BuildClientHello(state->clientRandom, name, hostLength, hello, sizeof(hello), nullptr, 0);
    if (helloLength < 0 || !SendPlainRecord(kTlsContentHandshake, hello, helloLength))
        return false;
    // The hello is kept without its record header, because the transcript covers handshake
    // messages and not records.
    state->clientHello = VBuffer(hello, helloLength);
    if (state->clientHello.GetSize() != helloLength)
        return false;
    Run12 h;
    h.client = this;
    h.timeoutMs = timeoutMs;
    uint8_t point[97];
    int pointLength = 0;
    // The steps stop at the first one that fails. Of them, only the checks that set a result code
    // give a precise reason; the caller turns the others into a general TLS failure.
    if (!ReadFlight(&h) || !ParseFlight(&h) || !Authenticate(&h, name) ||
        !KeyExchange(&h, point, &pointLength) || !SendFlight(&h, point, pointLength) || !ReadAnswer(&h))
        return false;
    // Sequence 0 went to the client's Finished, so the first application record is sealed with 1.
    state->clientSeq12 = 1;
    return true;
}
