// VTlsClient: construction, options, trust anchors, the reset between attempts, and the record-layer members;
// see VTlsClient.h.
#include "velora/VClasses/Tls/VTlsClient.h"

#include <cstring>
#include <new>

#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Net/VTcpStream.h"
#include "velora/VClasses/Tls/VTls13Record.h"
#include "velora/VClasses/Tls/VTlsClientInternal.h"
#include "velora/VClasses/Tls/VX509Cert.h"

namespace {

// Builds and tears down the session object, stores its settings, and supplies the helpers that
// encrypt, write and buffer records. Nearly all of it works on the VTlsClientState that lives
// inside the client's own stateArea. Suites, ALPN offers, pins, trust anchors and the client
// certificate survive ResetHandshake, while keys, sequence numbers and collected handshake bytes
// do not. Seal13 and Open13 choose the cipher by the state's suite, so that must be settled before
// protected records flow.
constexpr int kMaxPlainBody = 18432;

// These are AES-128-GCM, AES-256-GCM and ChaCha20-Poly1305. Seal13 and Open13 branch on the same
// values, so a further suite needs a branch in both, or it would run as AES-128-GCM.
bool IsSuite13(uint16_t value) {
    return value == 0x1301 || value == 0x1302 || value == 0x1303;
}

// ExtractEd25519Key takes an Ed25519 key from a certificate or, failing that, from the first
// SubjectPublicKeyInfo-shaped run of bytes: the OID 1.3.101.112 followed within 28 bytes by 03 21 00 and the
// 32 key bytes.
bool ExtractEd25519Key(const uint8_t *data, int length, uint8_t *out) {
    if (VX509GetEd25519Key(data, length, out))
        return true;
    static const uint8_t kOid[5] = {0x06, 0x03, 0x2B, 0x65, 0x70};
    // 40 is the shortest possible match: 5 OID bytes, 3 marker bytes and the 32-byte key.
    for (int i = 0; i + 40 <= length; ++i) {
        if (std::memcmp(data + i, kOid, 5) != 0)
            continue;
        // In a plain SubjectPublicKeyInfo the marker follows the OID directly, at i + 5. The
        // marker is a BIT STRING tag, length 33 and no unused bits. If none is found, the outer
        // loop goes on to the next OID.
        for (int j = i + 5; j <= i + 32; ++j) {
            if (j + 3 + 32 > length)
                break;
            if (data[j] == 0x03 && data[j + 1] == 0x21 && data[j + 2] == 0x00) {
                std::memcpy(out, data + j + 3, 32);
                return true;
            }
        }
    }
    return false;
}

} // namespace

// Placement new does not clear the memory it is given, so the raw arrays are zeroed one by one. A
// new secret array needs a line here and another in WipeSecrets.
VTlsClientState::VTlsClientState()
    : hasClientCertificate(false), resumptionValid(false), offeredPskLength(0), keyLength12(16),
      clientSeq12(0), serverSeq12(0), hybridGenerated(false), suiteCount(kTlsSuiteCount13), suite(0),
      hashLength(32), clientHsSeq(0), serverHsSeq(0), clientAppSeq(0), serverAppSeq(0), inputFill(0),
      pendingLength(0), plainPos(0), plainLength(0), trustedKeyCount(0), alpnCount(0) {
    suites[0] = 0x1301;
    suites[1] = 0x1302;
    suites[2] = 0x1303;
    std::memset(&ownStore, 0, sizeof(ownStore));
    std::memset(resumptionMaster, 0, sizeof(resumptionMaster));
    std::memset(offeredPsk, 0, sizeof(offeredPsk));
    std::memset(clientWriteKey12, 0, sizeof(clientWriteKey12));
    std::memset(serverWriteKey12, 0, sizeof(serverWriteKey12));
    std::memset(clientIv12, 0, sizeof(clientIv12));
    std::memset(serverIv12, 0, sizeof(serverIv12));
    std::memset(x25519Private, 0, sizeof(x25519Private));
    std::memset(p256Private, 0, sizeof(p256Private));
    std::memset(mlkemDk, 0, sizeof(mlkemDk));
    std::memset(clientRandom, 0, sizeof(clientRandom));
    std::memset(clientHsKey, 0, sizeof(clientHsKey));
    std::memset(clientHsIv, 0, sizeof(clientHsIv));
    std::memset(serverHsKey, 0, sizeof(serverHsKey));
    std::memset(serverHsIv, 0, sizeof(serverHsIv));
    std::memset(clientHsSecret, 0, sizeof(clientHsSecret));
    std::memset(serverHsSecret, 0, sizeof(serverHsSecret));
    std::memset(handshakeSecret, 0, sizeof(handshakeSecret));
    std::memset(clientAppSecret, 0, sizeof(clientAppSecret));
    std::memset(serverAppSecret, 0, sizeof(serverAppSecret));
    std::memset(clientAppKey, 0, sizeof(clientAppKey));
    std::memset(clientAppIv, 0, sizeof(clientAppIv));
    std::memset(serverAppKey, 0, sizeof(serverAppKey));
    std::memset(serverAppIv, 0, sizeof(serverAppIv));
}

// Wipes what WipeSecrets and ResetHandshake leave alone: the client's key and chain, both hellos
// and the certificate request.
VTlsClientState::~VTlsClientState() {
    clientKey.Wipe();
    clientHello.Wipe();
    serverHello.Wipe();
    certificateRequest.Wipe();
    clientChain.Wipe();
    VCertStore::Clear(&ownStore);
}

// The state is built in stateArea, so it needs no allocation and must not be deleted. stateArea is
// declared after state and has no initializer; giving it one would overwrite the state just built.
VTlsClient::VTlsClient(VEventLoop *eventLoop)
    : trace(nullptr), traceUser(nullptr), loop(eventLoop), stream(nullptr), connected(false),
      tls13Negotiated(false), result(0), localPort(0), ticketCache(nullptr), port(0), pskOffered(false),
      pskAccepted(false), statusRequired(false), stapledStatus(-1), skipVerify(false), useSystemTrust(true),
      offerHybrid(true), closed(false), tls12(false), brokenWrite(false), resolveMs(0), connectMs(0),
      totalMs(0), state(new (stateArea) VTlsClientState()) {}

// Close comes first, while the keys still exist, and WipeSecrets needs a living state, so the
// explicit destructor call has to be last.
VTlsClient::~VTlsClient() {
    Close();
    WipeSecrets();
    state->~VTlsClientState();
}

// Keeps the caller's order and drops unsupported values and repeats: 0x1303, 0xC02F, 0x1303,
// 0x1301 is stored as 0x1303, 0x1301 with a count of 2. If nothing remains, the earlier list stays
// in force.
bool VTlsClient::SetCipherSuites(const uint16_t *values, int count) {
    if (!values || count <= 0)
        return false;
    uint16_t kept[3];
    int n = 0;
    for (int i = 0; i < count && n < 3; ++i) {
        if (!IsSuite13(values[i]))
            continue;
        bool seen = false;
        for (int j = 0; j < n; ++j)
            seen = seen || kept[j] == values[i];
        if (!seen)
            kept[n++] = values[i];
    }
    if (n == 0)
        return false;
    std::memcpy(state->suites, kept, sizeof(uint16_t) * (size_t)n);
    state->suiteCount = n;
    return true;
}

// Replaces the whole offer and also forgets the protocol negotiated before. A null list just
// clears. Null entries take no slot, and names beyond kTlsMaxAlpn are dropped without notice.
void VTlsClient::SetAlpn(const char *const *protocols, int count) {
    for (int i = 0; i < kTlsMaxAlpn; ++i)
        state->alpn[i].Release();
    state->alpnCount = 0;
    state->negotiatedAlpn.Release();
    if (!protocols)
        return;
    for (int i = 0; i < count && state->alpnCount < kTlsMaxAlpn; ++i)
        if (protocols[i])
            state->alpn[state->alpnCount++] = protocols[i];
}

// The pointer belongs to negotiatedAlpn, so it must not be kept across a SetAlpn call, which
// releases that string.
const char *VTlsClient::GetAlpn() const {
    return state->negotiatedAlpn.CStr();
}

void VTlsClient::SetPinnedKeys(const char *pins) {
    state->pinnedKeys = pins ? pins : "";
}

// The chain is built in a local buffer first, so a refused chain leaves the earlier certificate
// and key in use.
bool VTlsClient::SetClientCertificate(const uint8_t *chain, int length, const VTlsCredentials *key) {
    if (!chain || length <= 0 || !key || key->keyType == kTlsKeyNone)
        return false;
    VBuffer ordered;
    if (!VTlsBuildClientChain(chain, length, key, &ordered))
        return false;
    // The old chain and private key are overwritten before new values take their place.
    state->clientChain.Wipe();
    state->clientKey.Wipe();
    state->clientChain = static_cast<VBuffer &&>(ordered);
    state->clientKey.CopyFrom(*key);
    state->hasClientCertificate = true;
    return true;
}

// Tries three forms in turn: PEM text, one DER certificate, then a bare Ed25519 key. The first two
// go to ownStore, the last to trustedKeys.
bool VTlsClient::AddTrustAnchor(const uint8_t *bytes, int length) {
    if (!bytes || length <= 0)
        return false;
    static const char kBegin[] = "-----BEGIN";
    // Up to 255 bytes of text may precede the PEM marker. Once it is found, the PEM result is
    // final and the other forms are not tried; one added certificate is enough for success.
    for (int i = 0; i < 256 && i + 10 <= length; ++i) {
        if (std::memcmp(bytes + i, kBegin, 10) == 0) {
            int added = 0;
            VCertStore::AddPem(&state->ownStore, reinterpret_cast<const char *>(bytes), length, &added);
            return added > 0;
        }
    }
    VX509Cert cert;
    if (VX509Cert::Parse(bytes, length, &cert))
        return VCertStore::AddDer(&state->ownStore, bytes, length);
    uint8_t key[32];
    if (!ExtractEd25519Key(bytes, length, key))
        return false;
    // A key already held counts as success and is not stored twice.
    for (int i = 0; i < state->trustedKeyCount; ++i)
        if (std::memcmp(state->trustedKeys.Data() + 32 * i, key, 32) == 0)
            return true;
    // Keys lie packed, 32 bytes each. The first key allocates 64 bytes, the second fits, and the
    // third needs 96 and allocates 192.
    int needed = 32 * (state->trustedKeyCount + 1);
    if (state->trustedKeys.GetSize() < needed) {
        VBuffer grown(needed * 2, true);
        // A size other than the one asked for means the allocation failed; the keys held so far
        // are still untouched.
        if (grown.GetSize() != needed * 2)
            return false;
        if (state->trustedKeyCount > 0)
            std::memcpy(grown.Data(), state->trustedKeys.Data(), (size_t)(32 * state->trustedKeyCount));
        state->trustedKeys = static_cast<VBuffer &&>(grown);
    }
    std::memcpy(state->trustedKeys.Data() + 32 * state->trustedKeyCount, key, 32);
    ++state->trustedKeyCount;
    return true;
}

// Clears session secrets and buffered data but not the sequence numbers, which ResetHandshake
// handles. Each fill count is zeroed with its buffer, so wiped bytes are not taken for unread
// data.
void VTlsClient::WipeSecrets() {
    VSecureZero(state->resumptionMaster, sizeof(state->resumptionMaster));
    VSecureZero(state->offeredPsk, sizeof(state->offeredPsk));
    VSecureZero(state->x25519Private, sizeof(state->x25519Private));
    VSecureZero(state->p256Private, sizeof(state->p256Private));
    VSecureZero(state->mlkemDk, sizeof(state->mlkemDk));
    VSecureZero(state->clientHsKey, sizeof(state->clientHsKey));
    VSecureZero(state->clientHsIv, sizeof(state->clientHsIv));
    VSecureZero(state->serverHsKey, sizeof(state->serverHsKey));
    VSecureZero(state->serverHsIv, sizeof(state->serverHsIv));
    VSecureZero(state->clientHsSecret, sizeof(state->clientHsSecret));
    VSecureZero(state->serverHsSecret, sizeof(state->serverHsSecret));
    VSecureZero(state->handshakeSecret, sizeof(state->handshakeSecret));
    VSecureZero(state->clientAppSecret, sizeof(state->clientAppSecret));
    VSecureZero(state->serverAppSecret, sizeof(state->serverAppSecret));
    VSecureZero(state->clientAppKey, sizeof(state->clientAppKey));
    VSecureZero(state->clientAppIv, sizeof(state->clientAppIv));
    VSecureZero(state->serverAppKey, sizeof(state->serverAppKey));
    VSecureZero(state->serverAppIv, sizeof(state->serverAppIv));
    VSecureZero(state->clientWriteKey12, sizeof(state->clientWriteKey12));
    VSecureZero(state->serverWriteKey12, sizeof(state->serverWriteKey12));
    VSecureZero(state->clientIv12, sizeof(state->clientIv12));
    VSecureZero(state->serverIv12, sizeof(state->serverIv12));
    VSecureZero(state->clientRandom, sizeof(state->clientRandom));
    state->resumptionValid = false;
    state->offeredPskLength = 0;
    // Wipe has to precede Release, since afterwards the bytes can no longer be reached.
    state->pending.Wipe();
    state->pending.Release();
    state->pendingLength = 0;
    state->plain.Wipe();
    state->plainPos = state->plainLength = 0;
    state->input.Wipe();
    state->inputFill = 0;
}

// Prepares the state for another attempt. It leaves the stream, result and the connected and tls12
// flags alone, so the caller handles those.
void VTlsClient::ResetHandshake() {
    stapledStatus = -1;
    pskOffered = pskAccepted = false;
    WipeSecrets();
    state->encryptedExtensions.Wipe();
    state->encryptedExtensions.Release();
    state->certificate.Wipe();
    state->certificate.Release();
    state->certificateVerify.Wipe();
    state->certificateVerify.Release();
    state->serverFinished.Wipe();
    state->serverFinished.Release();
    // Counters may return to zero only because WipeSecrets has just removed the keys; restarting
    // them under a live key would repeat nonces.
    state->clientHsSeq = state->serverHsSeq = state->clientAppSeq = state->serverAppSeq = 0;
}

void VTlsClient::Trace(int stage, const char *text) {
    if (trace)
        trace(stage, text ? text : "", traceUser);
}

// Refusing the last sequence number stops a counter from wrapping to 0 and reusing a nonce. The
// method is const and does not advance the counter: the caller must do that after each sealed
// record.
bool VTlsClient::Seal13(const uint8_t *key, const uint8_t *iv, uint64_t sequence, uint8_t innerType,
                        const uint8_t *content, int length, uint8_t *outRecord, int *outLength) const {
    if (sequence == UINT64_MAX)
        return false;
    if (state->suite == 0x1302)
        return VTls13SealRecordAes256Gcm(key, iv, sequence, innerType, content, length, outRecord, outLength);
    if (state->suite == 0x1303)
        return VTls13SealRecord(key, iv, sequence, innerType, content, length, outRecord, outLength);
    return VTls13SealRecordAes128Gcm(key, iv, sequence, innerType, content, length, outRecord, outLength);
}

// Must choose ciphers exactly as Seal13 does. It takes no part in counting either, so the caller
// advances the receiving counter.
bool VTlsClient::Open13(const uint8_t *key, const uint8_t *iv, uint64_t sequence, const uint8_t *record,
                        int recordLength, uint8_t *outContent, int *outContentLength, uint8_t *outType) const {
    if (sequence == UINT64_MAX)
        return false;
    if (state->suite == 0x1302)
        return VTls13OpenRecordAes256Gcm(key, iv, sequence, record, recordLength, outContent, outContentLength,
                                         outType);
    if (state->suite == 0x1303)
        return VTls13OpenRecord(key, iv, sequence, record, recordLength, outContent, outContentLength, outType);
    return VTls13OpenRecordAes128Gcm(key, iv, sequence, record, recordLength, outContent, outContentLength, outType);
}

// A short write counts as failure, yet part of the bytes may already be sent, so false does not
// mean that the call can simply be repeated.
bool VTlsClient::WriteWhole(const uint8_t *bytes, int length) {
    if (!stream)
        return false;
    return stream->Write(bytes, length) == length;
}

// Frames the bytes as given, without encrypting them. A length of 300 gives the header length
// bytes 01 2C, and length 0 sends the header alone.
bool VTlsClient::SendPlainRecord(uint8_t contentType, const uint8_t *bytes, int length) {
    if (!stream || length < 0 || length > kMaxPlainBody || (length > 0 && !bytes))
        return false;
    uint8_t header[5] = {contentType, 3, 3, (uint8_t)(length >> 8), (uint8_t)length};
    // Header and body are separate writes; if the second fails, the peer is left waiting inside a
    // record.
    if (!WriteWhole(header, 5))
        return false;
    return length == 0 || WriteWhole(bytes, length);
}

// Any earlier stream is closed and deleted first, so the client owns one at most. The local
// address and port are copied now, so later changes to them do not reach this stream.
bool VTlsClient::NewStream() {
    DropStream();
    stream = new VTcpStream(loop);
    if (!stream)
        return false;
    stream->localAddress = localAddress;
    stream->localPort = localPort;
    return true;
}

// Clearing the pointer makes repeated calls harmless and lets WriteWhole and SendPlainRecord
// refuse to write.
void VTlsClient::DropStream() {
    if (!stream)
        return;
    stream->Close();
    delete stream;
    stream = nullptr;
}

bool VTlsClient::AppendPending(const uint8_t *bytes, int length) {
    if (length <= 0)
        return true;
    // Checked before any allocation, so a peer cannot make the buffer grow without end. A total of
    // exactly 1 MiB is still accepted.
    if (state->pendingLength + length > kTlsMaxPendingHandshake)
        return false;
    int needed = state->pendingLength + length;
    if (state->pending.GetSize() < needed) {
        // Capacity doubles from 4096: an empty buffer that needs 10000 bytes goes through 8192 to
        // 16384, so many small fragments cause few copies.
        int capacity = state->pending.GetSize() > 0 ? state->pending.GetSize() : 4096;
        while (capacity < needed)
            capacity *= 2;
        VBuffer grown(capacity, false);
        // On a failed allocation pending and its length are unchanged.
        if (grown.GetSize() != capacity)
            return false;
        if (state->pendingLength > 0)
            std::memcpy(grown.Data(), state->pending.Data(), (size_t)state->pendingLength);
        // The old bytes are erased only after they are copied, and before the move replaces their
        // buffer.
        state->pending.Wipe();
        state->pending = static_cast<VBuffer &&>(grown);
    }
    std::memcpy(state->pending.Data() + state->pendingLength, bytes, (size_t)length);
    state->pendingLength += length;
    return true;
}

// No argument is read, hence the missing names; callers must take -1 as no verdict, not as a
// refusal.
int VVerifyServerCertChain(const uint8_t *const *, const int *, int, const char *) {
    // No platform chain engine here: the system bundle decides.
    return -1;
}
