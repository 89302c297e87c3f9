// The TLS 1.3 handshake of VTlsClient: ClientHello with its key shares and an offered ticket, the ServerHello
// and the handshake secrets, the server's encrypted flight, and the client's own flight; see VTlsClient.h.
#include <cstdio>
#include <cstring>

#include "velora/VClasses/Base/VBytes.h"
#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Base/VRandom.h"
#include "velora/VClasses/Crypto/PublicKey/VP256.h"
#include "velora/VClasses/Crypto/PublicKey/VX25519.h"
#include "velora/VClasses/Crypto/PublicKey/VX25519MlKem768.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Net/VNetResult.h"
#include "velora/VClasses/Net/VTcpStream.h"
#include "velora/VClasses/Net/VTlsTicketCache.h"
#include "velora/VClasses/Tls/VTls13KeySchedule.h"
#include "velora/VClasses/Tls/VTls13Record.h"
#include "velora/VClasses/Tls/VTlsClientInternal.h"
#include "velora/VClasses/Tls/VTlsCodec.h"
#include "velora/VClasses/Tls/VTlsKeyLog.h"
#include "velora/VClasses/Tls/VTlsRecordIo.h"

namespace {

// Runs the client side of a TLS 1.3 handshake from fresh key shares to the application keys.
// Handshake13 drives the order: send the ClientHello, process the ServerHello, open and check the
// server's encrypted flight, verify the certificate, then send the client's flight. The steps pass
// data through the shared state object, which keeps each handshake message as raw bytes because
// the secrets and both Finished values are computed over a hash of them. Each step relies on the
// fields filled by the one before it, so none can be moved or skipped. A false answer from a step
// ends the handshake.
constexpr int kExtraBlock = 4416;
// Bounds the records ReadServerHello13 takes in, skipped warning alerts included, so a peer
// sending endless tiny records cannot hold the loop.
constexpr int kMaxHelloRecords = 512;
// Fits the largest ServerHello that ReadServerHello13 accepts: a 4-byte header and a 65532-byte
// body make 65536.
constexpr int kMaxHelloBytes = 65536;
constexpr int kMaxFlightRecords = 4096;
constexpr int kMaxFlightBytes = 1 << 20;
// Room for the longest share of the three groups handled below: the hybrid one has a 1088-byte
// ML-KEM-768 ciphertext and a 32-byte X25519 key, 1120 in all, while P-256 needs 65.
constexpr int kServerShareCapacity = 1120;

const char *SuiteName(uint16_t suite) {
    switch (suite) {
    case 0x1301:
        return "TLS_AES_128_GCM_SHA256";
    case 0x1302:
        return "TLS_AES_256_GCM_SHA384";
    case 0x1303:
        return "TLS_CHACHA20_POLY1305_SHA256";
    default:
        return "(未协商)";
    }
}

// Skipping empty buffers lets callers list every message a handshake may contain; one that did not
// occur, such as a CertificateRequest, leaves the hash untouched.
void Transcript(VTlsTranscript *t, const VBuffer &message) {
    if (message.GetSize() > 0)
        t->Add(message.Data(), message.GetSize());
}

} // namespace

// Reads one record into the front of the input buffer: answers its whole length (header included) or -1.
static int ReadRecord(VTlsClient *c, uint32_t timeoutMs, int maxBody) {
    return VTlsReadRecord(c->stream, &c->state->input, &c->state->inputFill, maxBody, timeoutMs, nullptr);
}

// Call this after the last use of a pointer into the input buffer: the record that ReadRecord
// delivered lies at the front of that buffer, and this call gives up those bytes.
static void Consume(VTlsClient *c, int count) {
    VTlsConsumeInput(&c->state->input, &c->state->inputFill, count);
}

// The certificate is judged after the server's Finished has been checked but before
// FinishHandshake13, so a rejected server receives neither the client certificate nor a Finished.
// Trace codes 1 to 6 mark progress and 8 marks the failing step.
bool VTlsClient::Handshake13(const char *name, uint32_t timeoutMs) {
    if (!VRandomBytes(state->x25519Private, 32))
        return false;
    uint8_t point[64];
    bool keyMade = false;
    // Not every 32-byte value is a valid P-256 private key, which must lie between 1 and the group
    // order minus 1. Deriving the public key serves as the test, and a refusal draws new bytes, up
    // to 8 times. The point itself is dropped here.
    for (int i = 0; i < 8 && !keyMade; ++i) {
        if (!VRandomBytes(state->p256Private, 32))
            return false;
        keyMade = VP256PublicKey(state->p256Private, point);
    }
    VSecureZero(point, sizeof(point));
    if (!keyMade || !VRandomBytes(state->clientRandom, 32))
        return false;
    // Cleared first so that a repeated attempt does not inherit the flag; it turns true once the
    // ServerHello has been accepted and the handshake keys exist.
    tls13Negotiated = false;
    if (!SendClientHello13(name)) {
        Trace(8, "ClientHello 发送失败");
        return false;
    }
    Trace(1, name);
    if (!ReadServerHello13(timeoutMs)) {
        Trace(8, "ServerHello 接收/解析失败");
        return false;
    }
    tls13Negotiated = true;
    Trace(2, SuiteName(state->suite));
    if (!ReadServerFlight13(timeoutMs)) {
        Trace(8, "加密握手段 (EE/Cert/CV/Finished) 接收失败");
        return false;
    }
    Trace(3, state->negotiatedAlpn.CStr());
    char size[48];
    if (state->certificate.GetSize() > 0)
        snprintf(size, sizeof(size), "%d 字节", state->certificate.GetSize());
    else
        snprintf(size, sizeof(size), "服务器未发送证书");
    Trace(4, size);
    if (!VerifyServerCertificate(name)) {
        Trace(8, "证书链验证失败");
        // A pin mismatch or a missing status is a more exact reason already stored in result, so
        // it is kept; other verification failures become the general rejection.
        if (result != kVNetPinMismatch && result != kVNetStatusMissing)
            result = kVNetCertRejected;
        return false;
    }
    Trace(5, name);
    if (!FinishHandshake13()) {
        Trace(8, "Finished 发送失败");
        return false;
    }
    Trace(6, "");
    return true;
}

// Offers a stored ticket: appends psk_key_exchange_modes and pre_shared_key (zero binder) to |block| and keeps
// the PSK. Answers the pre_shared_key extension's length and its binder offset, or 0 when nothing is offered.
static int OfferTicket(VTlsClient *c, uint8_t *block, int *blockLength, int *outBinderOffset) {
    // A resumed TLS 1.3 handshake normally carries no Certificate message, so there would be
    // nothing to compare with pinned keys and no stapled status to demand. Either requirement
    // therefore forces a full handshake.
    if (!c->ticketCache || c->state->pinnedKeys.GetLength() > 0 || c->statusRequired)
        return 0;
    VTlsTicket ticket;
    uint64_t now = VOsMonotonicMs();
    if (!c->ticketCache->Take(c->serverName.CStr(), c->port, now, &ticket))
        return 0;
    // The PSK is as long as the hash of the suite it came from: 32 bytes for SHA-256, 48 for
    // SHA-384. SendClientHello13 later picks the binder's hash by this length alone.
    if ((ticket.pskLength != 32 && ticket.pskLength != 48) || ticket.ticket.GetSize() == 0)
        return 0;
    // Mode 1 is a PSK combined with a key exchange, so the key shares are still needed when the
    // ticket is accepted.
    const uint8_t mode = 1;
    int n = VTls13WritePskModesExt(&mode, 1, block + *blockLength, kExtraBlock - *blockLength);
    if (n < 0)
        return 0;
    const uint8_t *identity = ticket.ticket.Data();
    int identityLength = ticket.ticket.GetSize();
    // The age in milliseconds is masked by adding ageAdd modulo 2^32; the cast does the wrapping.
    // With issuedMs 1000, now 6000 and ageAdd 4294967000 the sum is 4294972000, which is sent as
    // 4704.
    uint32_t age = (uint32_t)((now - ticket.issuedMs) + ticket.ageAdd);
    int pskExt = VTls13WritePreSharedKeyExt(&identity, &identityLength, &age, 1, ticket.pskLength,
                                            block + *blockLength + n, kExtraBlock - *blockLength - n,
                                            outBinderOffset);
    if (pskExt < 0)
        return 0;
    *blockLength += n + pskExt;
    // State changes from here on, after both extensions are written. An earlier return leaves
    // *blockLength as it was, so a half-written offer is not part of the hello.
    std::memcpy(c->state->offeredPsk, ticket.psk, (size_t)ticket.pskLength);
    c->state->offeredPskLength = ticket.pskLength;
    c->pskOffered = true;
    return pskExt;
}

// Builds the extra extensions into a block, has the hello built around it, patches the PSK binder
// in place and sends the result as a single record. The binder has to come last, since it hashes
// the finished message before it.
bool VTlsClient::SendClientHello13(const char *name) {
    uint8_t block[kExtraBlock];
    int blockLength = 0;
    if (state->alpnCount > 0) {
        const char *names[kTlsMaxAlpn];
        int lengths[kTlsMaxAlpn];
        for (int i = 0; i < state->alpnCount; ++i) {
            names[i] = state->alpn[i].CStr();
            lengths[i] = state->alpn[i].GetLength();
        }
        uint8_t ext[64];
        int n = VTls13WriteAlpnExt(names, lengths, state->alpnCount, ext, sizeof(ext));
        if (n > 0) {
            std::memcpy(block, ext, (size_t)n);
            blockLength = n;
        }
    }
    int n = VTlsWriteStatusRequestExt(block + blockLength, kExtraBlock - blockLength);
    if (n < 0)
        return false;
    blockLength += n;

    // OfferTicket leaves these fields alone when it offers nothing, so they are reset first;
    // otherwise values from an earlier attempt would start the binder step below.
    pskOffered = false;
    state->offeredPskLength = 0;
    int binderOffset = 0;
    // Must stay the last addition to the block: TLS 1.3 requires pre_shared_key to be the final
    // extension, and the binder position is counted back from the end of the message.
    int pskExtLength = OfferTicket(this, block, &blockLength, &binderOffset);

    state->hybridGenerated = false;
    uint8_t hybrid[kTlsHybridShare];
    // The hybrid share is optional. If it cannot be made, hybridGenerated stays false, the hello
    // goes out without it, and ReadServerHello13 passes no ML-KEM key, so a server choosing that
    // group is refused. The X25519 half uses the same private key as the plain X25519 share.
    if (offerHybrid) {
        uint8_t seeds[64];
        if (VRandomBytes(seeds, 64) &&
            VX25519MlKem768ClientShare(state->x25519Private, seeds, seeds + 32, hybrid, state->mlkemDk))
            state->hybridGenerated = true;
        VSecureZero(seeds, sizeof(seeds));
    }

    int capacity = blockLength + 3077;
    // The 5 bytes in front are kept for the record header, so header and message go out in one
    // write without another copy. The size check below catches a failed allocation.
    VBuffer out(5 + capacity, false);
    if (out.GetSize() != 5 + capacity)
        return false;
    int length = VTls13BuildClientHello(state->x25519Private, state->p256Private, state->clientRandom,
                                        out.Data() + 5, capacity, name, block, blockLength, state->suites,
                                        state->suiteCount, state->hybridGenerated ? hybrid : nullptr);
    VSecureZero(block, sizeof(block));
    if (length < 0)
        return false;
    uint8_t *message = out.Data() + 5;
    if (pskOffered) {
        // The binder covers the message up to the binders list of pre_shared_key, the block's last extension.
        int extStart = length - pskExtLength;
        // binderOffset points at the binder's length byte, and the 2 bytes before it hold the
        // length of the binders list; the hash stops ahead of both. For a 600-byte hello with a
        // 100-byte extension and a 32-byte binder, extStart is 500, binderOffset 67 and partial
        // 565, and the binder fills bytes 568 to 599.
        int partial = extStart + binderOffset - 2;
        if (extStart < 4 || partial <= 0 || extStart + binderOffset + 1 + state->offeredPskLength > length)
            return false;
        uint8_t hash[48], early[48], binderKey[48], binder[48];
        bool ok;
        // The server has not chosen a suite yet, so the PSK's own length decides between SHA-384
        // and SHA-256.
        if (state->offeredPskLength == 48) {
            VTlsTranscript t;
            t.Start(48);
            t.Add(message, partial);
            t.Final(hash);
            ok = VTls13EarlySecretSha384(state->offeredPsk, 48, early) &&
                 VTls13BinderKeySha384(early, binderKey) && VTls13BinderSha384(binderKey, hash, binder);
        } else {
            VTlsTranscript t;
            t.Start(32);
            t.Add(message, partial);
            t.Final(hash);
            ok = VTls13EarlySecretSha256(state->offeredPsk, 32, early) &&
                 VTls13BinderKeySha256(early, binderKey) && VTls13BinderSha256(binderKey, hash, binder);
        }
        // Overwrites the zero placeholder, which already had the full binder length; the length
        // fields inside the hashed part therefore stay correct.
        if (ok)
            std::memcpy(message + extStart + binderOffset + 1, binder, (size_t)state->offeredPskLength);
        VSecureZero(early, sizeof(early));
        VSecureZero(binderKey, sizeof(binderKey));
        VSecureZero(binder, sizeof(binder));
        if (!ok)
            return false;
    }
    uint8_t *record = out.Data();
    record[0] = kTlsContentHandshake;
    record[1] = 3;
    // The bytes 3, 3 are the legacy version 0x0303 that TLS 1.3 records carry. The length follows
    // with its high byte first: 600 is stored as 2, 88.
    record[2] = 3;
    record[3] = (uint8_t)(length >> 8);
    record[4] = (uint8_t)length;
    // The hello is not split over records, so it must fit the 16384 bytes one plaintext record may
    // hold.
    if (length > 16384 || !WriteWhole(record, length + 5))
        return false;
    // Saved after the binder is in place and without the record header, because the transcript
    // hash covers exactly the handshake bytes that were sent.
    state->clientHello = VBuffer(message, length);
    return state->clientHello.GetSize() == length;
}

// Works on its arguments alone, without a VTlsClient. The secret outputs must hold 48 bytes, the
// keys 32 and the IVs 12 even for a smaller suite, because a failed derivation wipes them at full
// size. serverLength must cover exactly one message, since all of those bytes are hashed. The
// suite and the lengths are written on success only.
bool VTls13ProcessServerHello(const uint8_t *clientHelloBytes, int clientLength, const uint8_t *serverHelloBytes,
                              int serverLength, const uint8_t *x25519Key, const uint8_t *p256Key,
                              uint16_t *outSuite, int *outHashLength, int *outKeyLength, uint8_t *outHandshakeSecret,
                              uint8_t *outClientSecret, uint8_t *outServerSecret, uint8_t *outClientKey,
                              uint8_t *outClientIv, uint8_t *outServerKey, uint8_t *outServerIv, const uint8_t *psk,
                              int pskLength, const uint8_t *dk) {
    uint8_t type = 0;
    int bodyLength = 0;
    if (!VTlsParseHandshakeHeader(serverHelloBytes, serverLength, &type, &bodyLength) || type != kTlsServerHello ||
        bodyLength + 4 > serverLength)
        return false;
    uint8_t random[32], share[kServerShareCapacity];
    uint16_t chosen = 0, group = 0, version = 0;
    int shareLength = 0;
    if (!VTls13ParseServerHello(serverHelloBytes + 4, bodyLength, random, &chosen, &group, share, sizeof(share),
                                &shareLength, &version) ||
        version != 0x0304)
        return false;
    int keyLength, hashLen;
    if (chosen == 0x1301) {
        keyLength = 16, hashLen = 32;
    } else if (chosen == 0x1302) {
        keyLength = 32, hashLen = 48;
    } else if (chosen == 0x1303) {
        keyLength = 32, hashLen = 32;
    } else {
        return false;
    }
    // A PSK is tied to its hash: a 32-byte one cannot go with 0x1302, which uses SHA-384. Without
    // a PSK, pskLength is ignored.
    if (psk && pskLength != hashLen)
        return false;
    uint8_t shared[64];
    int sharedLength = 0;
    // dk is null when no hybrid share was offered, so a server choosing this group unasked is
    // refused. The result joins two 32-byte secrets, hence 64 bytes.
    if (group == kTlsGroupX25519MlKem768) {
        if (!dk || !VX25519MlKem768SharedSecret(share, shareLength, x25519Key, dk, shared))
            return false;
        sharedLength = 64;
    } else if (group == kTlsGroupX25519) {
        if (shareLength != 32 || !VX25519SharedSecret(x25519Key, share, shared))
            return false;
        sharedLength = 32;
    } else if (group == kTlsGroupSecp256r1) {
        // An uncompressed point is the byte 0x04 followed by 32 bytes each for x and y, 65 in all;
        // the ECDH call gets the 64 coordinate bytes.
        if (shareLength != 65 || share[0] != 0x04 || !VP256Ecdh(p256Key, share + 1, shared))
            return false;
        sharedLength = 32;
    } else {
        return false;
    }
    uint8_t early[48], hash[48];
    bool ok;
    // Both branches follow the same chain, each step feeding the next: early secret (from the PSK,
    // or from none), handshake secret with the shared secret mixed in, hash of both hellos, one
    // traffic secret per direction, then key and IV. The first failure skips the rest.
    if (hashLen == 48) {
        ok = VTls13EarlySecretSha384(psk, psk ? pskLength : 0, early) &&
             VTls13HandshakeSecretSha384(early, shared, sharedLength, outHandshakeSecret) &&
             VTls13HelloHashSha384(clientHelloBytes, clientLength, serverHelloBytes, serverLength, hash) &&
             VTls13DeriveSecretSha384(outHandshakeSecret, "c hs traffic", hash, 48, outClientSecret) &&
             VTls13DeriveSecretSha384(outHandshakeSecret, "s hs traffic", hash, 48, outServerSecret) &&
             VTls13TrafficKeySha384(outClientSecret, keyLength, outClientKey, outClientIv) &&
             VTls13TrafficKeySha384(outServerSecret, keyLength, outServerKey, outServerIv);
    } else {
        ok = VTls13EarlySecretSha256(psk, psk ? pskLength : 0, early) &&
             VTls13HandshakeSecretSha256(early, shared, sharedLength, outHandshakeSecret) &&
             VTls13HelloHashSha256(clientHelloBytes, clientLength, serverHelloBytes, serverLength, hash) &&
             VTls13DeriveSecret(outHandshakeSecret, "c hs traffic", hash, 32, outClientSecret) &&
             VTls13DeriveSecret(outHandshakeSecret, "s hs traffic", hash, 32, outServerSecret) &&
             VTls13TrafficKeySha256(outClientSecret, keyLength, outClientKey, outClientIv) &&
             VTls13TrafficKeySha256(outServerSecret, keyLength, outServerKey, outServerIv);
    }
    VSecureZero(shared, sizeof(shared));
    VSecureZero(early, sizeof(early));
    VSecureZero(hash, sizeof(hash));
    // The chain may have stopped midway with some outputs already filled, so all of them are
    // cleared and the caller is not left with partial keys.
    if (!ok) {
        VSecureZero(outHandshakeSecret, 48);
        VSecureZero(outClientSecret, 48);
        VSecureZero(outServerSecret, 48);
        VSecureZero(outClientKey, 32);
        VSecureZero(outClientIv, 12);
        VSecureZero(outServerKey, 32);
        VSecureZero(outServerIv, 12);
        return false;
    }
    *outSuite = chosen;
    *outHashLength = hashLen;
    *outKeyLength = keyLength;
    return true;
}

// Gathers plaintext handshake records until one whole ServerHello is present, then derives the
// handshake keys from it and keeps its bytes for the later transcript hashes.
bool VTlsClient::ReadServerHello13(uint32_t timeoutMs) {
    VTlsCollected hello;
    for (int records = 0; records < kMaxHelloRecords; ++records) {
        int recordLength = ReadRecord(this, timeoutMs, kTlsMaxPlaintext);
        if (recordLength < 0)
            return false;
        const uint8_t *record = state->input.Data();
        int body = recordLength - kTlsRecordHeader;
        if (record[0] == kTlsContentAlert) {
            // Warning alerts (level 1) are dropped and reading goes on. A fatal alert, a malformed
            // one or close_notify, whose code is 0, ends the handshake.
            if (body != 2 || record[5] != 1 || record[6] == 0)
                return false;
            Consume(this, recordLength);
            continue;
        }
        if (record[0] != kTlsContentHandshake || !hello.Append(record + 5, body, kMaxHelloBytes, 2048))
            return false;
        Consume(this, recordLength);
        // The message may be split anywhere, even inside its 4-byte header, so the length is not
        // read before those bytes are there.
        if (hello.length < 4)
            continue;
        const uint8_t *m = hello.bytes.Data();
        int messageLength = VLoadBe24(m + 1);
        if (m[0] != kTlsServerHello || messageLength < 1 || messageLength > 65532)
            return false;
        if (hello.length < messageLength + 4)
            continue;
        // Nothing may follow the ServerHello in its records, because the server's next handshake
        // bytes must come under the new keys. A body of 118 bytes requires exactly 122 collected.
        if (hello.length != messageLength + 4)
            return false;
        const uint8_t *pskExt = nullptr;
        int pskExtLength = 0;
        // One identity was offered, so index 0 is the sole valid choice. For any other answer the
        // PSK stays out of the key derivation and the handshake continues as a full one.
        pskAccepted = pskOffered &&
                      VTls13FindServerHelloExtension(m + 4, messageLength, kTlsExtPreSharedKey, &pskExt,
                                                     &pskExtLength) &&
                      pskExtLength == 2 && pskExt[0] == 0 && pskExt[1] == 0;
        int keyLength = 0;
        if (!VTls13ProcessServerHello(state->clientHello.Data(), state->clientHello.GetSize(), m,
                                      hello.length, state->x25519Private, state->p256Private, &state->suite,
                                      &state->hashLength, &keyLength, state->handshakeSecret,
                                      state->clientHsSecret, state->serverHsSecret, state->clientHsKey,
                                      state->clientHsIv, state->serverHsKey, state->serverHsIv,
                                      pskAccepted ? state->offeredPsk : nullptr, state->offeredPskLength,
                                      state->hybridGenerated ? state->mlkemDk : nullptr))
            return false;
        // Record nonces are built from these counters, so they start at zero together with the new
        // keys.
        state->clientHsSeq = state->serverHsSeq = 0;
        if (VTlsKeyLogEnabled()) {
            VTlsKeyLogWrite("CLIENT_HANDSHAKE_TRAFFIC_SECRET", state->clientRandom, state->clientHsSecret,
                            state->hashLength);
            VTlsKeyLogWrite("SERVER_HANDSHAKE_TRAFFIC_SECRET", state->clientRandom, state->serverHsSecret,
                            state->hashLength);
        }
        if (state->hashLength != 32 && state->hashLength != 48)
            return false;
        if (pskAccepted && state->offeredPskLength != state->hashLength)
            return false;
        // m points into the local hello buffer, which ends with this call, so the message is
        // copied for FinishHandshake13 and the Finished check.
        state->serverHello = VBuffer(m, hello.length);
        return state->serverHello.GetSize() == hello.length;
    }
    return false;
}

// FindFinished answers the end of the first complete Finished message among the complete messages of
// |bytes|, or 0 while there is none.
static int FindFinished(const uint8_t *bytes, int length) {
    int at = 0;
    while (at + 4 <= length) {
        int messageLength = VLoadBe24(bytes + at + 1);
        // An incomplete message means more records are needed. With a 10-byte EncryptedExtensions
        // and a 36-byte Finished, 40 collected bytes answer 0 and 46 or more answer 46; bytes
        // after that are left to the caller.
        if (at + 4 + messageLength > length)
            return 0;
        if (bytes[at] == kTlsFinished)
            return at + 4 + messageLength;
        at += 4 + messageLength;
    }
    return 0;
}

// First opens records until a complete Finished has arrived, then walks the messages to check
// their order, settles ALPN, and compares the Finished with the transcript. Bytes behind the
// Finished are queued for FinishHandshake13.
bool VTlsClient::ReadServerFlight13(uint32_t timeoutMs) {
    // FinishHandshake13 reads a non-empty buffer as a request for a client certificate, and it
    // also enters the transcript, so an old one must go first.
    state->certificateRequest.Release();
    VTlsCollected flight;
    VBuffer opened(kTlsMaxPlaintext, false);
    if (opened.GetSize() != kTlsMaxPlaintext)
        return false;
    int end = 0;
    for (int protectedRecords = 0; end == 0;) {
        int recordLength = ReadRecord(this, timeoutMs, kTls13MaxProtected);
        if (recordLength < 0)
            return false;
        const uint8_t *record = state->input.Data();
        int body = recordLength - kTlsRecordHeader;
        // TLS 1.3 servers may send this record for compatibility with middleboxes. It is not
        // encrypted and not part of the transcript, so it is dropped without advancing
        // serverHsSeq.
        if (record[0] == kTlsContentChangeCipherSpec && body <= kTlsMaxPlaintext) {
            Consume(this, recordLength);
            continue;
        }
        if (record[0] == kTlsContentAlert && body <= kTlsMaxPlaintext) {
            if (body != 2 || record[5] != 1 || record[6] == 0)
                return false;
            Consume(this, recordLength);
            continue;
        }
        if (record[0] != kTlsContentApplicationData || ++protectedRecords > kMaxFlightRecords)
            return false;
        int contentLength = 0;
        uint8_t type = 0;
        if (!Open13(state->serverHsKey, state->serverHsIv, state->serverHsSeq, record, recordLength,
                    opened.Data(), &contentLength, &type))
            return false;
        // Advances once per opened record, in step with the server's own counter; a skipped or
        // doubled step would make the next record fail to open.
        ++state->serverHsSeq;
        Consume(this, recordLength);
        if (type == kTlsContentAlert) {
            // Code 90 is user_canceled, which is only a notice; any other alert inside the
            // encrypted flight ends the handshake.
            if (contentLength == 2 && opened.Data()[1] == 90)
                continue;
            return false;
        }
        if (type != kTlsContentHandshake || !flight.Append(opened.Data(), contentLength, kMaxFlightBytes, 16640))
            return false;
        end = FindFinished(flight.bytes.Data(), flight.length);
    }
    opened.Wipe();

    // Order: EncryptedExtensions first and once; CertificateRequest after it, before Certificate and
    // CertificateVerify; Certificate before CertificateVerify; the Finished needs both or neither.
    const uint8_t *m = flight.bytes.Data();
    // Offsets into the flight, -1 while a message has not been seen. The matching entries of
    // lengths, in the same order from 0 to 4, include the 4-byte header.
    int ee = -1, cr = -1, cert = -1, cv = -1, fin = -1;
    int lengths[5] = {};
    // FindFinished has already walked this range and found every message up to end complete, so
    // the lengths need no further bounds check here.
    for (int at = 0; at < end;) {
        int length = 4 + VLoadBe24(m + at + 1);
        int *slot = nullptr;
        int index = 0;
        switch (m[at]) {
        case kTlsEncryptedExtensions:
            if (ee >= 0)
                return false;
            slot = &ee, index = 0;
            break;
        case kTlsCertificateRequest:
            if (ee < 0 || cr >= 0 || cert >= 0 || cv >= 0)
                return false;
            slot = &cr, index = 1;
            break;
        case kTlsCertificate:
            if (ee < 0 || cert >= 0 || cv >= 0)
                return false;
            slot = &cert, index = 2;
            break;
        case kTlsCertificateVerify:
            if (cert < 0 || cv >= 0)
                return false;
            slot = &cv, index = 3;
            break;
        case kTlsFinished:
            slot = &fin, index = 4;
            break;
        default:
            break;
        }
        if (slot) {
            *slot = at;
            lengths[index] = length;
        }
        at += length;
    }
    if (ee < 0 || fin < 0 || (cert >= 0) != (cv >= 0))
        return false;
    // The Finished body is a single MAC as long as the suite's hash; checking this first keeps the
    // comparison below inside the message.
    if (lengths[4] - 4 != state->hashLength)
        return false;

    state->negotiatedAlpn.Release();
    // The extensions start 6 bytes into the message, after the 4-byte header and the 2-byte list
    // length. That length is cut to what the message really holds before the walk.
    if (state->alpnCount > 0 && lengths[0] >= 6) {
        const uint8_t *exts = m + ee + 6;
        int blockLength = VLoadBe16(m + ee + 4);
        int available = lengths[0] - 6;
        if (blockLength > available)
            blockLength = available;
        for (int at = 0; at + 4 <= blockLength;) {
            int type = VLoadBe16(exts + at), length = VLoadBe16(exts + at + 2);
            if (at + 4 + length > blockLength)
                break;
            if (type == kTlsExtAlpn) {
                const uint8_t *data = exts + at + 4;
                // The server must name exactly one protocol: a 2-byte list length, a 1-byte name
                // length and the name. For "h2" the extension has 5 bytes, the list length is 3
                // and the name length 2. The minimum of 4 rules out an empty name.
                if (length < 4 || VLoadBe16(data) != length - 2 || data[2] + 3 != length)
                    return false;
                bool found = false;
                for (int i = 0; i < state->alpnCount && !found; ++i)
                    if (state->alpn[i].GetLength() == data[2] &&
                        std::memcmp(state->alpn[i].CStr(), data + 3, data[2]) == 0) {
                        state->negotiatedAlpn = state->alpn[i];
                        found = true;
                    }
                // A protocol the client did not offer is an error. If the server sends no ALPN
                // extension, negotiatedAlpn simply stays empty.
                if (!found)
                    return false;
                break;
            }
            at += 4 + length;
        }
    }

    state->encryptedExtensions = VBuffer(m + ee, lengths[0]);
    if (cr >= 0)
        state->certificateRequest = VBuffer(m + cr, lengths[1]);
    if (cert >= 0) {
        state->certificate = VBuffer(m + cert, lengths[2]);
        state->certificateVerify = VBuffer(m + cv, lengths[3]);
    }
    // The server's Finished covers all messages before itself, in the order they were sent.
    // Changing the order or leaving one out changes the hash and makes the check fail.
    VTlsTranscript t;
    t.Start(state->hashLength);
    Transcript(&t, state->clientHello);
    Transcript(&t, state->serverHello);
    Transcript(&t, state->encryptedExtensions);
    Transcript(&t, state->certificateRequest);
    Transcript(&t, state->certificate);
    Transcript(&t, state->certificateVerify);
    uint8_t hash[48];
    t.Final(hash);
    bool good = state->hashLength == 48
                    ? VTls13CheckFinishedSha384(state->serverHsSecret, hash, m + fin + 4, state->hashLength)
                    : VTls13CheckFinishedSha256(state->serverHsSecret, hash, m + fin + 4, state->hashLength);
    if (!good)
        return false;
    state->serverFinished = VBuffer(m + fin, lengths[4]);
    // What follows the Finished in the same records, often nothing, is kept for HandlePending:
    // with 1300 bytes collected and end at 1200, 100 are queued.
    state->pendingLength = 0;
    return AppendPending(m + end, flight.length - end);
}

// SealAppend seals |content| into records of at most 16384 bytes under the client handshake key, appending them
// to |out|.
static bool SealAppend(VTlsClient *c, const uint8_t *content, int length, VBuffer *out, int *outLength) {
    int at = 0;
    // At least one record is sealed even for empty content. A content of 20000 bytes becomes
    // records of 16384 and 3616.
    do {
        int piece = length - at > kTlsMaxPlaintext ? kTlsMaxPlaintext : length - at;
        int needed = *outLength + piece + kTls13RecordOverhead;
        // Grows to twice the need, so that sealing several messages into one buffer does not
        // resize it for each record.
        if (out->GetSize() < needed && !out->Resize(needed * 2))
            return false;
        int sealed = 0;
        if (!c->Seal13(c->state->clientHsKey, c->state->clientHsIv, c->state->clientHsSeq,
                       kTlsContentHandshake, content + at, piece, out->Data() + *outLength, &sealed))
            return false;
        // The counter runs on across calls, so Certificate, CertificateVerify and Finished use
        // consecutive numbers under one key.
        ++c->state->clientHsSeq;
        *outLength += sealed;
        at += piece;
    } while (at < length);
    return true;
}

bool VTlsClient::FinishHandshake13() {
    VTlsTranscript t;
    t.Start(state->hashLength);
    Transcript(&t, state->clientHello);
    Transcript(&t, state->serverHello);
    Transcript(&t, state->encryptedExtensions);
    Transcript(&t, state->certificateRequest);
    Transcript(&t, state->certificate);
    Transcript(&t, state->certificateVerify);
    Transcript(&t, state->serverFinished);
    uint8_t hash[48];
    // Final closes a transcript, so it runs on a copy while t goes on to take the client's own
    // messages.
    VTlsTranscript copy = t;
    copy.Final(hash);
    uint8_t master[48];
    // The application secrets cover the messages up to the server's Finished, so this must happen
    // before any client message is added to t.
    if (!VTls13DeriveAppSecrets(state->suite, state->handshakeSecret, hash, master, state->clientAppSecret,
                                state->serverAppSecret, state->clientAppKey, state->clientAppIv,
                                state->serverAppKey, state->serverAppIv))
        return false;
    state->clientAppSeq = state->serverAppSeq = 0;
    if (VTlsKeyLogEnabled()) {
        VTlsKeyLogWrite("CLIENT_TRAFFIC_SECRET_0", state->clientRandom, state->clientAppSecret,
                        state->hashLength);
        VTlsKeyLogWrite("SERVER_TRAFFIC_SECRET_0", state->clientRandom, state->serverAppSecret,
                        state->hashLength);
    }

    int chainSize = state->hasClientCertificate ? state->clientChain.GetSize() : 0;
    VBuffer certOut(chainSize + 512, false), verifyOut(1024, false);
    int certLength = 0, verifyLength = 0;
    if (certOut.GetSize() != chainSize + 512 || verifyOut.GetSize() != 1024) {
        VSecureZero(master, sizeof(master));
        return false;
    }
    bool ok = true;
    if (state->certificateRequest.GetSize() > 0) {
        const uint8_t *context = nullptr, *schemes = nullptr;
        int contextLength = 0, schemeCount = 0;
        ok = VTls13ParseCertificateRequest(state->certificateRequest.Data() + 4,
                                           state->certificateRequest.GetSize() - 4, &context, &contextLength,
                                           &schemes, &schemeCount);
        // Scheme 0 means there is no client certificate or none of the server's schemes fits its
        // key. The branch below then answers with an empty Certificate and sends no
        // CertificateVerify.
        uint16_t scheme = ok && state->hasClientCertificate
                              ? VTlsCredentials::ChooseScheme(&state->clientKey, schemes, schemeCount)
                              : 0;
        if (ok && scheme != 0) {
            const uint8_t *certs[kTlsMaxClientChain];
            int lengths[kTlsMaxClientChain];
            int count = VTlsSplitCertificates(state->clientChain.Data(), state->clientChain.GetSize(), certs,
                                              lengths, kTlsMaxClientChain);
            ok = count >= 1;
            if (ok) {
                certLength = VTls13BuildCertificate(context, contextLength, certs, lengths, count, certOut.Data(),
                                                    certOut.GetSize());
                ok = certLength > 0;
            }
            if (ok) {
                // The CertificateVerify signature covers the transcript including the client's own
                // Certificate. A separate copy is used because t receives that message later, once
                // everything has succeeded.
                VTlsTranscript withCert = t;
                withCert.Add(certOut.Data(), certLength);
                uint8_t certHash[48];
                withCert.Final(certHash);
                int again = 0;
                ok = VTls13BuildCertificateVerify(context, contextLength, certs, lengths, count,
                                                  &state->clientKey, scheme, certHash, state->hashLength,
                                                  certOut.Data(), certOut.GetSize(), &again, verifyOut.Data(),
                                                  verifyOut.GetSize(), &verifyLength) &&
                     again == certLength;
            }
        } else if (ok) {
            certLength = VTls13BuildCertificate(context, contextLength, nullptr, nullptr, 0, certOut.Data(),
                                                certOut.GetSize());
            ok = certLength > 0;
        }
    }
    uint8_t finished[4 + 48];
    if (ok) {
        if (certLength > 0)
            t.Add(certOut.Data(), certLength);
        if (verifyLength > 0)
            t.Add(verifyOut.Data(), verifyLength);
        // The client's Finished covers everything up to but not including itself, its certificate
        // messages among them, and is keyed with the client handshake secret.
        copy = t;
        copy.Final(hash);
        finished[0] = kTlsFinished;
        finished[1] = 0;
        finished[2] = 0;
        finished[3] = (uint8_t)state->hashLength;
        ok = state->hashLength == 48 ? VTls13FinishedSha384(state->clientHsSecret, hash, finished + 4)
                                     : VTls13FinishedSha256(state->clientHsSecret, hash, finished + 4);
    }
    if (ok) {
        // The resumption master also covers the client's Finished, hence this later hash. A
        // failure here merely clears resumptionValid and does not fail the handshake.
        t.Add(finished, 4 + state->hashLength);
        t.Final(hash);
        state->resumptionValid = state->hashLength == 48
                                     ? VTls13ResumptionMasterSha384(master, hash, state->resumptionMaster)
                                     : VTls13ResumptionMasterSha256(master, hash, state->resumptionMaster);
    }
    VSecureZero(master, sizeof(master));
    VSecureZero(hash, sizeof(hash));
    // Messages that followed the server Finished in its records: tickets are taken, but the client may not
    // answer a KeyUpdate before its own Finished.
    if (ok && HandlePending(true) != 1)
        ok = false;
    VBuffer out(4096, false);
    int outLength = 0;
    // Sealed in the order they were added to the transcript, still under the handshake key. All
    // records collect in out first, so a failure in any of these steps sends nothing.
    if (ok && certLength > 0)
        ok = SealAppend(this, certOut.Data(), certLength, &out, &outLength);
    if (ok && verifyLength > 0)
        ok = SealAppend(this, verifyOut.Data(), verifyLength, &out, &outLength);
    if (ok)
        ok = SealAppend(this, finished, 4 + state->hashLength, &out, &outLength);
    certOut.Wipe();
    verifyOut.Wipe();
    VSecureZero(finished, sizeof(finished));
    return ok && WriteWhole(out.Data(), outLength);
}
