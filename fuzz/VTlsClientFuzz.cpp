// Fuzzes the TLS client's readers with the server's side of a connection: the input's bytes reach the client
// through a socketpair, written by a second coroutine on the same loop, and the server's end is shut after
// them so that no read waits. The first byte picks the stage (its two low bits; 3 counts as 2) and options
// (skip-verify, pins, ALPN, small reads, an offered ticket):
//   stage 0: raw bytes after a ClientHello (the ServerHello reader, then the flight reader);
//   stage 1: the encrypted flight under known handshake keys, then certificate acceptance and the client's
//            Finished;
//   stage 2: records of an established session under known application keys, read until the session ends.
// In stages 1 and 2 the rest is a list of records: a control byte, a 16-bit length, then the bytes. A control
// byte with its top bit set sends them as they are; otherwise they are sealed as one record with the control
// byte as the inner content type, so the fuzzer reaches the message parsers behind the record protection;
// in stage 1 the control byte 0x7F puts the valid server Finished first in such a record.
// Keys and randoms are fixed, so each input runs the same way every time.
#include <sys/socket.h>

#include <cstring>
#include <vector>

#include "velora/VClasses/Async/VEventLoop.h"
#include "velora/VClasses/Async/VIoBackend.h"
#include "velora/VClasses/Async/VScheduler.h"
#include "velora/VClasses/Net/VSocket.h"
#include "velora/VClasses/Net/VTcpStream.h"
#include "velora/VClasses/Net/VTlsTicketCache.h"
#include "velora/VClasses/Tls/VTls13KeySchedule.h"
#include "velora/VClasses/Tls/VTls13Record.h"
#include "velora/VClasses/Tls/VTlsClientInternal.h"
#include "velora/VClasses/Tls/VTlsCodec.h"

namespace {

constexpr uint32_t kReadMs = 200; // only reached when a read would wait, which the shut server end prevents

struct Run {
    VEventLoop *loop;
    VTlsClient *client;
    VTcpStream *peer;
    std::vector<uint8_t> serverBytes;
    uint8_t options;
    bool clientDone;
};

constexpr uint8_t kFinishedControl = 0x7F;

// ExpectedFinished appends to |out| the server Finished the client expects after the handshake messages in
// |plain|: its transcript holds the ClientHello, the ServerHello and the first EncryptedExtensions,
// CertificateRequest, Certificate and CertificateVerify among the complete messages, in that order.
void AppendExpectedFinished(const VTlsClient *client, const std::vector<uint8_t> &plain, std::vector<uint8_t> *out) {
    const uint8_t types[4] = {kTlsEncryptedExtensions, kTlsCertificateRequest, kTlsCertificate,
                              kTlsCertificateVerify};
    size_t starts[4] = {}, lengths[4] = {};
    for (size_t at = 0; at + 4 <= plain.size();) {
        size_t length = 4 + (((size_t)plain[at + 1] << 16) | (plain[at + 2] << 8) | plain[at + 3]);
        if (at + length > plain.size())
            break;
        for (int i = 0; i < 4; ++i)
            if (plain[at] == types[i] && lengths[i] == 0)
                starts[i] = at, lengths[i] = length;
        at += length;
    }
    VTlsTranscript t;
    t.Start(32);
    t.Add(client->state->clientHello.Data(), client->state->clientHello.GetSize());
    t.Add(client->state->serverHello.Data(), client->state->serverHello.GetSize());
    for (int i = 0; i < 4; ++i)
        if (lengths[i] > 0)
            t.Add(plain.data() + starts[i], (int)lengths[i]);
    uint8_t hash[32], finished[36] = {kTlsFinished, 0, 0, 32};
    t.Final(hash);
    if (!VTls13FinishedSha256(client->state->serverHsSecret, hash, finished + 4))
        __builtin_trap();
    out->insert(out->end(), finished, finished + sizeof(finished));
}

// Sealed turns the record list into stream bytes, sealing records with |key|/|iv| from sequence 0. With a
// |flight| client (stage 1), a control byte of 0x7F seals a handshake record that starts with the server
// Finished expected so far, so that the fuzzer also reaches the steps behind its check.
std::vector<uint8_t> Sealed(const uint8_t *in, int length, const uint8_t *key, const uint8_t *iv,
                            const VTlsClient *flight) {
    std::vector<uint8_t> out, plain, content;
    uint64_t sequence = 0;
    std::vector<uint8_t> record(kTlsMaxPlaintext + 64);
    for (int at = 0; at + 3 <= length;) {
        uint8_t control = in[at];
        int piece = (in[at + 1] << 8) | in[at + 2];
        at += 3;
        if (piece > length - at)
            piece = length - at;
        if (control & 0x80) {
            out.insert(out.end(), in + at, in + at + piece);
            at += piece;
            continue;
        }
        content.clear();
        if (flight && control == kFinishedControl) {
            AppendExpectedFinished(flight, plain, &content);
            control = kTlsContentHandshake;
        }
        content.insert(content.end(), in + at, in + at + piece);
        if (content.size() > (size_t)kTlsMaxPlaintext)
            content.resize(kTlsMaxPlaintext);
        if (control == kTlsContentHandshake)
            plain.insert(plain.end(), content.begin(), content.end());
        int sealed = 0;
        if (!VTls13SealRecordAes128Gcm(key, iv, sequence++, control, content.data(), (int)content.size(),
                                       record.data(), &sealed))
            __builtin_trap();
        out.insert(out.end(), record.data(), record.data() + sealed);
        at += piece;
    }
    return out;
}

int Stage(uint8_t options) {
    return (options & 3) == 3 ? 2 : options & 3;
}

void Fill(uint8_t *out, int length, uint8_t seed) {
    for (int i = 0; i < length; ++i)
        out[i] = (uint8_t)(seed + 7 * i);
}

void *Server(void *arg) {
    Run *run = static_cast<Run *>(arg);
    if (!run->serverBytes.empty())
        run->peer->Write(run->serverBytes.data(), (int32_t)run->serverBytes.size());
    if (run->peer->socket >= 0)
        shutdown(run->peer->socket, SHUT_WR);
    return nullptr;
}

void Configure(VTlsClient *client, uint8_t options, VTlsTicketCache *cache) {
    client->SetSkipVerify((options & 0x04) != 0);
    if (options & 0x08)
        client->SetPinnedKeys("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    if (options & 0x10) {
        const char *alpn[] = {"h2", "http/1.1"};
        client->SetAlpn(alpn, 2);
    }
    client->serverName = "localhost";
    client->port = 443;
    if (options & 0x40) {
        const uint8_t psk[32] = {5}, ticket[4] = {'T', 'K', 0, 1};
        cache->Store("localhost", 443, ticket, 4, psk, 32, 0x1301, 3600, 7, 0);
        client->ticketCache = cache;
        client->state->resumptionValid = true;
    }
}

// Prepare puts the client into the state its stage starts from and answers the server's bytes.
std::vector<uint8_t> Prepare(VTlsClient *client, int stage, const uint8_t *records, int length) {
    uint8_t secret[48];
    Fill(secret, 48, 9);
    client->state->suite = 0x1301;
    client->state->hashLength = 32;
    if (stage == 1) {
        client->state->clientHello = VBuffer(secret, 40);
        client->state->serverHello = VBuffer(secret + 8, 40);
        std::memcpy(client->state->serverHsSecret, secret, 32);
        std::memcpy(client->state->clientHsSecret, secret + 16, 32);
        std::memcpy(client->state->handshakeSecret, secret + 8, 32);
        VTls13TrafficKeySha256(client->state->serverHsSecret, 16, client->state->serverHsKey,
                               client->state->serverHsIv);
        VTls13TrafficKeySha256(client->state->clientHsSecret, 16, client->state->clientHsKey,
                               client->state->clientHsIv);
        return Sealed(records, length, client->state->serverHsKey, client->state->serverHsIv, client);
    }
    if (stage == 2) {
        client->connected = true;
        std::memcpy(client->state->serverAppSecret, secret, 32);
        std::memcpy(client->state->clientAppSecret, secret + 16, 32);
        VTls13TrafficKeySha256(client->state->serverAppSecret, 16, client->state->serverAppKey,
                               client->state->serverAppIv);
        VTls13TrafficKeySha256(client->state->clientAppSecret, 16, client->state->clientAppKey,
                               client->state->clientAppIv);
        return Sealed(records, length, client->state->serverAppKey, client->state->serverAppIv, nullptr);
    }
    Fill(client->state->x25519Private, 32, 1);
    Fill(client->state->p256Private, 32, 2);
    Fill(client->state->clientRandom, 32, 3);
    return std::vector<uint8_t>(records, records + length);
}

void *Client(void *arg) {
    Run *run = static_cast<Run *>(arg);
    VTlsClient *client = run->client;
    switch (Stage(run->options)) {
    case 0:
        // The ServerHello reader, then the flight reader.
        if (client->SendClientHello13("localhost") && client->ReadServerHello13(kReadMs))
            client->ReadServerFlight13(kReadMs);
        break;
    case 1:
        // The flight, certificate acceptance (which stores the Certificate before the Finished is checked)
        // and the client's Finished with the messages that followed the server's.
        client->ReadServerFlight13(kReadMs);
        if (client->state->certificate.GetSize() > 0 && !client->VerifyServerCertificate("localhost"))
            break;
        if (client->state->serverFinished.GetSize() > 0)
            client->FinishHandshake13();
        break;
    default: {
        uint8_t buffer[4096];
        int32_t size = (run->options & 0x20) ? 7 : (int32_t)sizeof(buffer);
        for (;;) {
            int32_t n = client->Read(buffer, size, kReadMs);
            if (n > size)
                __builtin_trap();
            if (n <= 0)
                break;
        }
        client->Write(reinterpret_cast<const uint8_t *>("x"), 1);
        client->Close();
        break;
    }
    }
    run->clientDone = true;
    run->loop->Stop();
    return nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 1 << 17)
        return 0;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    // One loop and scheduler serve every input; each input has its own socketpair, client and coroutines.
    static VEventLoop &loop = *new VEventLoop();
    static VScheduler &scheduler = *new VScheduler(&loop);
    VTlsTicketCache cache;
    VTlsClient *client = new VTlsClient(&loop);
    client->stream = new VTcpStream(&loop);
    client->stream->socket = fds[0];
    VSocketSetNonBlocking(fds[0], true);
    client->stream->WatchSocket(VIoRead);
    VTcpStream *peer = new VTcpStream(&loop);
    peer->socket = fds[1];
    VSocketSetNonBlocking(fds[1], true);
    peer->WatchSocket(VIoRead); // the client's writes collect in the peer's input, unread
    Configure(client, data[0], &cache);
    Run run = {&loop, client, peer, Prepare(client, Stage(data[0]), data + 1, (int)size - 1), data[0], false};
    if (!scheduler.Spawn(Server, &run, 64 * 1024) || !scheduler.Spawn(Client, &run, 160 * 1024))
        __builtin_trap();
    uint64_t guard = loop.AddTimer(10000, [](void *l) { static_cast<VEventLoop *>(l)->Stop(); }, &loop);
    loop.Run();
    loop.CancelTimer(guard);
    if (!run.clientDone)
        __builtin_trap(); // a read waited although the server's end was shut
    // A server still writing (the client stopped reading) is woken by the close.
    peer->Close();
    for (int i = 0; i < 50 && scheduler.GetAliveCount() > 0; ++i)
        loop.RunOnce(10, true);
    delete client;
    delete peer;
    return 0;
}
