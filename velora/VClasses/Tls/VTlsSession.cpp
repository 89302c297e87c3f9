// VTlsClient data transfer, closing and post-handshake messages (tickets and KeyUpdate); see VTlsClient.h.
#include <cstring>

#include "velora/VClasses/Base/VBytes.h"
#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Net/VTcpStream.h"
#include "velora/VClasses/Net/VTlsTicketCache.h"
#include "velora/VClasses/Tls/VTls12Crypto.h"
#include "velora/VClasses/Tls/VTls13KeySchedule.h"
#include "velora/VClasses/Tls/VTls13Record.h"
#include "velora/VClasses/Tls/VTlsClientInternal.h"
#include "velora/VClasses/Tls/VTlsCodec.h"
#include "velora/VClasses/Tls/VTlsRecordIo.h"

namespace {

constexpr int kMaxTls12Record = 18432;
constexpr int kMaxMessage = 0xFFFFC;

} // namespace

void VTlsClient::HandleNewSessionTicket(const uint8_t *message, int length) {
    // A session that skipped verification stores nothing: a resumed connection shows no certificate, so its
    // ticket would let a later verifying connection pass unchecked.
    if (!ticketCache || !state->resumptionValid || skipVerify || length < 4 ||
        message[0] != kTlsNewSessionTicket)
        return;
    int body = (message[1] << 16) | (message[2] << 8) | message[3];
    if (body == 0 || body + 4 > length)
        return;
    uint32_t lifetime = 0, ageAdd = 0;
    const uint8_t *nonce = nullptr, *ticket = nullptr;
    int nonceLength = 0, ticketLength = 0;
    if (!VTls13ParseNewSessionTicket(message + 4, body, &lifetime, &ageAdd, &nonce, &nonceLength, &ticket,
                                     &ticketLength) ||
        ticketLength == 0)
        return;
    uint8_t psk[48];
    bool ok = state->hashLength == 48
                  ? VTls13TicketPskSha384(state->resumptionMaster, nonce, nonceLength, psk)
                  : VTls13TicketPskSha256(state->resumptionMaster, nonce, nonceLength, psk);
    if (ok)
        ticketCache->Store(serverName.CStr(), port, ticket, (uint32_t)ticketLength, psk, state->hashLength,
                           state->suite, lifetime, ageAdd, VOsMonotonicMs());
    VSecureZero(psk, sizeof(psk));
}

bool VTlsClient::HandleKeyUpdate(const uint8_t *body, int length) {
    uint8_t request = 0;
    if (!VTls13ParseKeyUpdate(body, length, &request))
        return false;
    int keyLength = state->suite == 0x1301 ? 16 : 32;
    uint8_t next[48];
    bool ok = state->hashLength == 48
                  ? VTls13NextTrafficSecretSha384(state->serverAppSecret, next) &&
                        VTls13TrafficKeySha384(next, keyLength, state->serverAppKey, state->serverAppIv)
                  : VTls13NextTrafficSecretSha256(state->serverAppSecret, next) &&
                        VTls13TrafficKeySha256(next, keyLength, state->serverAppKey, state->serverAppIv);
    if (!ok) {
        VSecureZero(next, sizeof(next));
        return false;
    }
    std::memcpy(state->serverAppSecret, next, sizeof(next));
    state->serverAppSeq = 0;
    if (request == 0) {
        VSecureZero(next, sizeof(next));
        return true;
    }
    static const uint8_t kUpdate[5] = {kTlsKeyUpdate, 0, 0, 1, 0};
    uint8_t record[5 + kTls13RecordOverhead];
    int recordLength = 0;
    if (!Seal13(state->clientAppKey, state->clientAppIv, state->clientAppSeq, kTlsContentHandshake, kUpdate,
                5, record, &recordLength)) {
        VSecureZero(next, sizeof(next));
        return false;
    }
    ++state->clientAppSeq;
    if (!WriteWhole(record, recordLength)) {
        brokenWrite = true;
        VSecureZero(next, sizeof(next));
        return false;
    }
    ok = state->hashLength == 48
             ? VTls13NextTrafficSecretSha384(state->clientAppSecret, next) &&
                   VTls13TrafficKeySha384(next, keyLength, state->clientAppKey, state->clientAppIv)
             : VTls13NextTrafficSecretSha256(state->clientAppSecret, next) &&
                   VTls13TrafficKeySha256(next, keyLength, state->clientAppKey, state->clientAppIv);
    if (ok)
        std::memcpy(state->clientAppSecret, next, sizeof(next));
    state->clientAppSeq = 0;
    VSecureZero(next, sizeof(next));
    return ok;
}

int VTlsClient::HandlePending(bool duringHandshake) {
    int at = 0;
    int result13 = 1;
    while (at + 4 <= state->pendingLength) {
        const uint8_t *m = state->pending.Data() + at;
        int length = (m[1] << 16) | (m[2] << 8) | m[3];
        if (length > kMaxMessage) {
            result13 = 0;
            break;
        }
        if (at + 4 + length > state->pendingLength)
            break;
        if (m[0] == kTlsNewSessionTicket) {
            HandleNewSessionTicket(m, 4 + length);
        } else if (m[0] == kTlsKeyUpdate) {
            // Before the client's Finished an update request cannot be answered in order.
            if (duringHandshake && length == 1 && m[4] == 1) {
                result13 = 0;
                break;
            }
            if (!HandleKeyUpdate(m + 4, length)) {
                result13 = -1;
                break;
            }
        } else {
            result13 = 0;
            break;
        }
        at += 4 + length;
    }
    int rest = state->pendingLength - at;
    if (rest > 0 && at > 0)
        std::memmove(state->pending.Data(), state->pending.Data() + at, (size_t)rest);
    state->pendingLength = rest;
    return result13;
}

int32_t VTlsClient::WriteRecord(const uint8_t *content, int32_t length) {
    if (!connected || closed || !stream || brokenWrite || length < 1 || length > kTlsMaxPlaintext)
        return -1;
    uint8_t record[kTlsMaxPlaintext + 64];
    int recordLength = 0;
    if (tls12) {
        if (state->clientSeq12 == UINT64_MAX)
            return -1;
        record[0] = kTlsContentApplicationData;
        record[1] = 3;
        record[2] = 3;
        int sealed = VTls12SealRecord(state->clientWriteKey12, state->keyLength12, state->clientIv12,
                                      state->clientSeq12, kTlsContentApplicationData, 0x0303, content, length,
                                      record + 5);
        if (sealed < 0)
            return -1;
        ++state->clientSeq12;
        record[3] = (uint8_t)(sealed >> 8);
        record[4] = (uint8_t)sealed;
        recordLength = 5 + sealed;
    } else {
        if (!Seal13(state->clientAppKey, state->clientAppIv, state->clientAppSeq, kTlsContentApplicationData,
                    content, length, record, &recordLength))
            return -1;
        ++state->clientAppSeq;
    }
    if (!WriteWhole(record, recordLength)) {
        // Part of a record may have left: the peer can no longer find record boundaries.
        brokenWrite = true;
        return -1;
    }
    return length;
}

int32_t VTlsClient::Write(const uint8_t *bytes, int32_t length) {
    if (!bytes || length <= 0 || !connected || !stream || closed || brokenWrite)
        return -1;
    int32_t sent = 0;
    while (sent < length) {
        int32_t piece = length - sent > kTlsMaxPlaintext ? kTlsMaxPlaintext : length - sent;
        if (WriteRecord(bytes + sent, piece) != piece) {
            // The session is over after a failed record: later calls answer -1.
            closed = true;
            return sent > 0 ? sent : -1;
        }
        sent += piece;
    }
    return sent;
}

// Deliver copies unread plaintext out.
static int32_t Deliver(VTlsClient *c, uint8_t *buffer, int32_t length) {
    int32_t count = c->state->plainLength - c->state->plainPos < length
                        ? c->state->plainLength - c->state->plainPos
                        : length;
    std::memcpy(buffer, c->state->plain.Data() + c->state->plainPos, (size_t)count);
    c->state->plainPos += count;
    if (c->state->plainPos >= c->state->plainLength)
        c->state->plainPos = c->state->plainLength = 0;
    return count;
}

static void ConsumeInput(VTlsClient *c, int count) {
    VTlsConsumeInput(&c->state->input, &c->state->inputFill, count);
}

int32_t VTlsClient::Read(uint8_t *buffer, int32_t length, uint32_t timeoutMs) {
    if (!buffer || length <= 0 || !connected || !stream || closed)
        return -1;
    if (state->plainLength > state->plainPos)
        return Deliver(this, buffer, length);
    const int maxBody = tls12 ? kMaxTls12Record : kTls13MaxProtected;
    for (;;) {
        int32_t streamResult = 0;
        if (!VTlsReadRecordBytes(stream, &state->input, &state->inputFill, kTlsRecordHeader, timeoutMs,
                                 &streamResult))
            return streamResult < 0 ? streamResult : -1;
        int body = VLoadBe16(state->input.Data() + 3);
        if (body < 1 || body > maxBody)
            return -1;
        if (!VTlsReadRecordBytes(stream, &state->input, &state->inputFill, kTlsRecordHeader + body, timeoutMs,
                                 &streamResult))
            return streamResult < 0 ? streamResult : -1;
        int recordLength = kTlsRecordHeader + body;
        if (state->plain.GetSize() < recordLength) {
            VBuffer grown(recordLength, false);
            if (grown.GetSize() != recordLength)
                return -1;
            state->plain.Wipe();
            state->plain = static_cast<VBuffer &&>(grown);
        }
        int contentLength = 0;
        uint8_t type = 0;
        if (tls12) {
            if (state->serverSeq12 == UINT64_MAX)
                return -1;
            type = state->input.Data()[0];
            contentLength = VTls12OpenRecord(state->serverWriteKey12, state->keyLength12, state->serverIv12,
                                             state->serverSeq12, type, 0x0303, state->input.Data() + 5, body,
                                             state->plain.Data(), state->plain.GetSize());
            if (contentLength < 0)
                return -1;
            ++state->serverSeq12;
            ConsumeInput(this, recordLength);
            if (type == kTlsContentAlert) {
                if (contentLength == 2 && state->plain.Data()[0] == 1 && state->plain.Data()[1] != 0)
                    continue;
                bool notify =
                    contentLength == 2 && state->plain.Data()[0] == 1 && state->plain.Data()[1] == 0;
                closed = true;
                return notify ? 0 : -51;
            }
            if (type != kTlsContentApplicationData || contentLength == 0)
                continue;
        } else {
            if (!Open13(state->serverAppKey, state->serverAppIv, state->serverAppSeq, state->input.Data(),
                        recordLength, state->plain.Data(), &contentLength, &type))
                return -1;
            ++state->serverAppSeq;
            ConsumeInput(this, recordLength);
            if (type == kTlsContentAlert) {
                if (contentLength == 2 && state->plain.Data()[1] == 90)
                    continue;
                bool notify = contentLength == 2 && state->plain.Data()[1] == 0;
                closed = true;
                return notify ? 0 : -51;
            }
            if (type == kTlsContentHandshake) {
                if (!AppendPending(state->plain.Data(), contentLength) || HandlePending(false) != 1) {
                    closed = true;
                    return -51;
                }
                continue;
            }
            if (type != kTlsContentApplicationData) {
                closed = true;
                return -51;
            }
            if (state->pendingLength > 0) {
                closed = true;
                return -51;
            }
            if (contentLength == 0)
                continue;
        }
        state->plainPos = 0;
        state->plainLength = contentLength;
        return Deliver(this, buffer, length);
    }
}

void VTlsClient::Close() {
    bool wasClosed = closed;
    closed = true;
    if (stream) {
        if (connected && !wasClosed && !brokenWrite) {
            static const uint8_t kCloseNotify[2] = {1, 0};
            uint8_t record[64];
            int recordLength = 0;
            if (tls12) {
                record[0] = kTlsContentAlert;
                record[1] = 3;
                record[2] = 3;
                int sealed = VTls12SealRecord(state->clientWriteKey12, state->keyLength12, state->clientIv12,
                                              state->clientSeq12, kTlsContentAlert, 0x0303, kCloseNotify, 2,
                                              record + 5);
                if (sealed > 0) {
                    ++state->clientSeq12;
                    record[3] = (uint8_t)(sealed >> 8);
                    record[4] = (uint8_t)sealed;
                    recordLength = 5 + sealed;
                }
            } else if (Seal13(state->clientAppKey, state->clientAppIv, state->clientAppSeq, kTlsContentAlert,
                              kCloseNotify, 2, record, &recordLength)) {
                ++state->clientAppSeq;
            } else {
                recordLength = 0;
            }
            if (recordLength > 0)
                stream->Send(record, recordLength);
        }
        DropStream();
    }
    WipeSecrets();
}
