// TLS 1.3 handshake message codec; see VTlsCodec.h.
#include "velora/VClasses/Tls/VTlsCodec.h"

#include <cstring>

#include "velora/VClasses/Crypto/PublicKey/VP256.h"
#include "velora/VClasses/Crypto/PublicKey/VX25519.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Tls/VX509Host.h"

namespace {

constexpr int kRandom = 32;
constexpr int kMaxShares = 8;
constexpr int kMaxShareLength = 8192;
constexpr int kMaxList = 256;
constexpr int kMaxU16 = 0xFFFF;
constexpr int kMaxU24 = 0xFFFFFF;

// The client's signature schemes, in preference order.
constexpr uint16_t kSchemes[] = {0x0403, 0x0804, 0x0807, 0x0503, 0x0805, 0x0603, 0x0806};
constexpr uint16_t kDefaultSuites[] = {0x1301, 0x1302, 0x1303};

// Writer appends to a bounded output; any overflow marks it failed and later writes do nothing.
struct Writer {
    uint8_t *out;
    int capacity;
    int at = 0;
    bool failed = false;

    bool Room(int n) {
        if (failed || n < 0 || n > capacity - at)
            failed = true;
        return !failed;
    }
    void U8(int v) {
        if (Room(1))
            out[at++] = (uint8_t)v;
    }
    void U16(int v) {
        if (Room(2)) {
            out[at++] = (uint8_t)(v >> 8);
            out[at++] = (uint8_t)v;
        }
    }
    void U24(int v) {
        if (Room(3)) {
            out[at++] = (uint8_t)(v >> 16);
            out[at++] = (uint8_t)(v >> 8);
            out[at++] = (uint8_t)v;
        }
    }
    void Bytes(const uint8_t *p, int n) {
        if (n > 0 && Room(n)) {
            std::memcpy(out + at, p, (size_t)n);
            at += n;
        }
    }
    // Mark and Close write a u16 length back over a placeholder.
    int Mark16() {
        int mark = at;
        U16(0);
        return mark;
    }
    bool Close16(int mark) {
        int length = at - mark - 2;
        if (failed || length > kMaxU16) {
            failed = true;
            return false;
        }
        out[mark] = (uint8_t)(length >> 8);
        out[mark + 1] = (uint8_t)length;
        return true;
    }
};

// Reader walks a span; every read checks what remains.
struct Reader {
    const uint8_t *p;
    int left;

    bool U8(int *v) {
        if (left < 1)
            return false;
        *v = p[0];
        p += 1, left -= 1;
        return true;
    }
    bool U16(int *v) {
        if (left < 2)
            return false;
        *v = (p[0] << 8) | p[1];
        p += 2, left -= 2;
        return true;
    }
    bool U24(int *v) {
        if (left < 3)
            return false;
        *v = (p[0] << 16) | (p[1] << 8) | p[2];
        p += 3, left -= 3;
        return true;
    }
    bool U32(uint32_t *v) {
        if (left < 4)
            return false;
        *v = ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
        p += 4, left -= 4;
        return true;
    }
    bool Take(int n, const uint8_t **out) {
        if (n < 0 || n > left)
            return false;
        *out = p;
        p += n, left -= n;
        return true;
    }
};

} // namespace

int VTlsWriteHandshakeHeader(uint8_t type, int length, uint8_t *out) {
    if (!out || length < 0 || length > kMaxU24)
        return -1;
    out[0] = type;
    out[1] = (uint8_t)(length >> 16);
    out[2] = (uint8_t)(length >> 8);
    out[3] = (uint8_t)length;
    return 4;
}

int VTlsServerNameLength(const char *name, int length) {
    uint8_t address[16];
    int addressLength;
    if (!name || length <= 0 || VX509ParseIpAddress(name, length, address, &addressLength))
        return 0;
    return length;
}

int VTls13WriteClientHelloBody(const uint8_t *random, const uint16_t *suites, int suiteCount,
                               const uint16_t *groups, const uint8_t *const *shares, const int *shareLengths,
                               int shareCount, const uint16_t *schemes, int schemeCount, uint8_t *out,
                               int capacity, const char *serverName, int nameLength, const uint8_t *extra,
                               int extraLength) {
    if (!random || !suites || suiteCount < 1 || suiteCount > kMaxList || !groups || !shares || !shareLengths ||
        shareCount < 1 || shareCount > kMaxShares || !schemes || schemeCount < 1 || schemeCount > kMaxList ||
        !out || capacity < 0 || extraLength < 0 || extraLength > kMaxU16 || (!extra && extraLength > 0))
        return -1;
    if (!serverName)
        nameLength = 0;
    if (nameLength < 0 || nameLength > kTlsMaxServerName)
        return -1;
    for (int i = 0; i < shareCount; ++i) {
        if (!shares[i] || shareLengths[i] < 1 || shareLengths[i] > kMaxShareLength)
            return -1;
    }
    Writer w{out, capacity};
    w.U16(0x0303);
    w.Bytes(random, kRandom);
    w.U8(0);
    w.U16(2 * suiteCount);
    for (int i = 0; i < suiteCount; ++i)
        w.U16(suites[i]);
    w.U8(1);
    w.U8(0);
    int extensions = w.Mark16();
    // supported_versions: TLS 1.3 only.
    w.U16(kTlsExtSupportedVersions);
    w.U16(3);
    w.U8(2);
    w.U16(0x0304);
    // supported_groups: the groups of the shares, in their order.
    w.U16(kTlsExtSupportedGroups);
    w.U16(2 + 2 * shareCount);
    w.U16(2 * shareCount);
    for (int i = 0; i < shareCount; ++i)
        w.U16(groups[i]);
    // signature_algorithms.
    w.U16(kTlsExtSignatureAlgorithms);
    w.U16(2 + 2 * schemeCount);
    w.U16(2 * schemeCount);
    for (int i = 0; i < schemeCount; ++i)
        w.U16(schemes[i]);
    // key_share.
    w.U16(kTlsExtKeyShare);
    int keyShare = w.Mark16();
    int clientShares = w.Mark16();
    for (int i = 0; i < shareCount; ++i) {
        w.U16(groups[i]);
        w.U16(shareLengths[i]);
        w.Bytes(shares[i], shareLengths[i]);
    }
    w.Close16(clientShares);
    w.Close16(keyShare);
    // server_name, for a name only.
    if (nameLength > 0) {
        w.U16(kTlsExtServerName);
        w.U16(nameLength + 5);
        w.U16(nameLength + 3);
        w.U8(0);
        w.U16(nameLength);
        w.Bytes(reinterpret_cast<const uint8_t *>(serverName), nameLength);
    }
    w.Bytes(extra, extraLength);
    if (!w.Close16(extensions) || w.failed)
        return -1;
    return w.at;
}

int VTls13BuildClientHello(const uint8_t *x25519Private, const uint8_t *p256Private, const uint8_t *random,
                           uint8_t *out, int capacity, const char *serverName, const uint8_t *extra,
                           int extraLength, const uint16_t *suites, int suiteCount, const uint8_t *hybridShare) {
    if (!x25519Private || !p256Private || !random || !out || capacity < 12 || suiteCount > 16 || extraLength < 0)
        return -1;
    if (!suites || suiteCount < 1) {
        suites = kDefaultSuites;
        suiteCount = 3;
    }
    uint8_t x25519Public[32];
    uint8_t point[65];
    VX25519PublicKey(x25519Private, x25519Public);
    point[0] = 0x04;
    if (!VP256PublicKey(p256Private, point + 1))
        return -1;
    const uint8_t *shares[3];
    int lengths[3];
    uint16_t groups[3];
    int count = 0;
    if (hybridShare) {
        shares[count] = hybridShare, lengths[count] = kTlsHybridShare, groups[count++] = kTlsGroupX25519MlKem768;
    }
    shares[count] = x25519Public, lengths[count] = 32, groups[count++] = kTlsGroupX25519;
    shares[count] = point, lengths[count] = 65, groups[count++] = kTlsGroupSecp256r1;
    int nameLength =
        serverName ? VTlsServerNameLength(serverName, (int)strnlen(serverName, kTlsMaxServerName)) : 0;
    int body = VTls13WriteClientHelloBody(random, suites, suiteCount, groups, shares, lengths, count, kSchemes,
                                          (int)(sizeof(kSchemes) / sizeof(kSchemes[0])), out + 4, capacity - 4,
                                          serverName, nameLength, extra, extraLength);
    if (body < 0)
        return -1;
    VTlsWriteHandshakeHeader(kTlsClientHello, body, out);
    return body + 4;
}

int VTls13WriteAlpnExt(const char *const *names, const int *lengths, int count, uint8_t *out, int capacity) {
    if (!names || !lengths || count < 1 || count > kMaxList || !out)
        return -1;
    int sum = 0;
    for (int i = 0; i < count; ++i) {
        if (!names[i] || lengths[i] < 1 || lengths[i] > 255)
            return -1;
        sum += lengths[i] + 1;
    }
    if (sum > 65533 || capacity < sum + 6)
        return -1;
    Writer w{out, capacity};
    w.U16(kTlsExtAlpn);
    w.U16(sum + 2);
    w.U16(sum);
    for (int i = 0; i < count; ++i) {
        w.U8(lengths[i]);
        w.Bytes(reinterpret_cast<const uint8_t *>(names[i]), lengths[i]);
    }
    return w.failed ? -1 : w.at;
}

int VTlsWriteStatusRequestExt(uint8_t *out, int capacity) {
    static const uint8_t kStatusRequest[] = {0x00, 0x05, 0x00, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00};
    if (!out || capacity < (int)sizeof(kStatusRequest))
        return -1;
    std::memcpy(out, kStatusRequest, sizeof(kStatusRequest));
    return (int)sizeof(kStatusRequest);
}

int VTls13WritePskModesExt(const uint8_t *modes, int count, uint8_t *out, int capacity) {
    if (!modes || count < 1 || count > 255 || !out)
        return -1;
    Writer w{out, capacity};
    w.U16(kTlsExtPskKeyExchangeModes);
    w.U16(count + 1);
    w.U8(count);
    w.Bytes(modes, count);
    return w.failed ? -1 : w.at;
}

int VTls13WritePreSharedKeyExt(const uint8_t *const *tickets, const int *ticketLengths, const uint32_t *ages,
                               int count, int binderLength, uint8_t *out, int capacity, int *outBinderOffset) {
    if (!tickets || !ticketLengths || !ages || count < 1 || count > kMaxList || binderLength < 32 ||
        binderLength > 64 || !out || !outBinderOffset)
        return -1;
    int identities = 0;
    for (int i = 0; i < count; ++i) {
        if (!tickets[i] || ticketLengths[i] < 1 || ticketLengths[i] > 65529)
            return -1;
        identities += ticketLengths[i] + 6;
    }
    const int binders = count * (binderLength + 1);
    if (identities > kMaxU16 || 4 + identities + binders > kMaxU16)
        return -1;
    Writer w{out, capacity};
    w.U16(kTlsExtPreSharedKey);
    w.U16(2 + identities + 2 + binders);
    w.U16(identities);
    for (int i = 0; i < count; ++i) {
        w.U16(ticketLengths[i]);
        w.Bytes(tickets[i], ticketLengths[i]);
        w.U8((int)(ages[i] >> 24));
        w.U8((int)(ages[i] >> 16));
        w.U8((int)(ages[i] >> 8));
        w.U8((int)ages[i]);
    }
    w.U16(binders);
    int offset = w.at;
    for (int i = 0; i < count && !w.failed; ++i) {
        w.U8(binderLength);
        if (w.Room(binderLength)) {
            std::memset(out + w.at, 0, (size_t)binderLength);
            w.at += binderLength;
        }
    }
    if (w.failed)
        return -1;
    *outBinderOffset = offset;
    return w.at;
}

int VTls13WriteCertificateBody(const uint8_t *context, int contextLength, const uint8_t *const *certs,
                               const int *lengths, int count, uint8_t *out, int capacity) {
    if (!out || contextLength < 0 || contextLength > 255 || (!context && contextLength > 0) || count < 0 ||
        (count > 0 && (!certs || !lengths)))
        return -1;
    int64_t sum = 0;
    for (int i = 0; i < count; ++i) {
        if (!certs[i] || lengths[i] < 1 || lengths[i] > 16777210)
            return -1;
        sum += lengths[i] + 5;
    }
    if (sum > kMaxU24 || capacity < contextLength + sum + 4)
        return -1;
    Writer w{out, capacity};
    w.U8(contextLength);
    w.Bytes(context, contextLength);
    w.U24((int)sum);
    for (int i = 0; i < count; ++i) {
        w.U24(lengths[i]);
        w.Bytes(certs[i], lengths[i]);
        w.U16(0);
    }
    return w.failed ? -1 : w.at;
}

int VTls13WriteCertificateVerifyBody(uint16_t scheme, const uint8_t *signature, int length, uint8_t *out,
                                     int capacity) {
    if (!signature || length < 1 || length > kMaxU16 || !out || capacity < length + 4)
        return -1;
    Writer w{out, capacity};
    w.U16(scheme);
    w.U16(length);
    w.Bytes(signature, length);
    return w.failed ? -1 : w.at;
}

bool VTlsParseHandshakeHeader(const uint8_t *bytes, int available, uint8_t *outType, int *outLength) {
    if (!bytes || available < 4 || !outType || !outLength)
        return false;
    *outType = bytes[0];
    *outLength = (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
    return true;
}

bool VTls13ParseServerHello(const uint8_t *body, int length, uint8_t *outRandom, uint16_t *outSuite,
                            uint16_t *outGroup, uint8_t *outShare, int shareCapacity, int *outShareLength,
                            uint16_t *outVersion) {
    if (!body || length <= 37 || !outRandom || !outSuite || !outGroup || !outShare || !outShareLength ||
        !outVersion)
        return false;
    Reader r{body, length};
    int value, sessionLength, suite, compression, extensionsLength;
    const uint8_t *random, *session, *extensions;
    if (!r.U16(&value) || !r.Take(kRandom, &random) || !r.U8(&sessionLength) || sessionLength > 32 ||
        !r.Take(sessionLength, &session) || !r.U16(&suite) || !r.U8(&compression) || compression != 0 ||
        !r.U16(&extensionsLength) || !r.Take(extensionsLength, &extensions))
        return false;
    Reader e{extensions, extensionsLength};
    int version = 0, group = 0, shareLength = 0;
    const uint8_t *share = nullptr;
    while (e.left > 0) {
        int type, dataLength;
        const uint8_t *data;
        if (!e.U16(&type) || !e.U16(&dataLength) || !e.Take(dataLength, &data))
            return false;
        if (type == kTlsExtSupportedVersions) {
            if (dataLength != 2)
                return false;
            version = (data[0] << 8) | data[1];
        } else if (type == kTlsExtKeyShare) {
            if (dataLength < 4)
                return false;
            int k = (data[2] << 8) | data[3];
            if (k + 4 != dataLength || k > shareCapacity)
                return false;
            group = (data[0] << 8) | data[1];
            share = data + 4;
            shareLength = k;
        }
    }
    if (version != 0x0304 || !share || shareLength == 0)
        return false;
    std::memcpy(outRandom, random, kRandom);
    std::memcpy(outShare, share, (size_t)shareLength);
    *outSuite = (uint16_t)suite;
    *outGroup = (uint16_t)group;
    *outShareLength = shareLength;
    *outVersion = (uint16_t)version;
    return true;
}

bool VTlsFindExtension(const uint8_t *block, int length, uint16_t type, const uint8_t **outData,
                       int *outLength) {
    if (!block || length < 0 || !outData || !outLength)
        return false;
    Reader r{block, length};
    while (r.left > 0) {
        int entryType, dataLength;
        const uint8_t *data;
        if (!r.U16(&entryType) || !r.U16(&dataLength) || !r.Take(dataLength, &data))
            return false;
        if (entryType == type) {
            *outData = data;
            *outLength = dataLength;
            return true;
        }
    }
    return false;
}

bool VTls13FindServerHelloExtension(const uint8_t *body, int length, uint16_t type, const uint8_t **outData,
                                    int *outLength) {
    if (!body || length <= 34)
        return false;
    Reader r{body + 34, length - 34};
    int sessionLength, value, blockLength;
    const uint8_t *skip, *block;
    if (!r.U8(&sessionLength) || sessionLength > 32 || !r.Take(sessionLength, &skip) || !r.U16(&value) ||
        !r.U8(&value) || !r.U16(&blockLength) || !r.Take(blockLength, &block))
        return false;
    return VTlsFindExtension(block, blockLength, type, outData, outLength);
}

bool VTlsParseAlpnExt(const uint8_t *data, int length, const uint8_t **outName, int *outNameLength) {
    if (!data || length < 3 || !outName || !outNameLength)
        return false;
    int listLength = (data[0] << 8) | data[1];
    int first = data[2];
    if (listLength != length - 2 || listLength < 2 || first < 1 || first > length - 3)
        return false;
    *outName = data + 3;
    *outNameLength = first;
    return true;
}

bool VTls13ParseCertificateRequest(const uint8_t *body, int length, const uint8_t **outContext,
                                   int *outContextLength, const uint8_t **outSchemes, int *outSchemeCount) {
    if (!body || length < 1 || !outContext || !outContextLength || !outSchemes || !outSchemeCount)
        return false;
    Reader r{body, length};
    int contextLength, blockLength;
    const uint8_t *context, *block;
    if (!r.U8(&contextLength) || !r.Take(contextLength, &context) || !r.U16(&blockLength) ||
        !r.Take(blockLength, &block) || r.left != 0)
        return false;
    Reader e{block, blockLength};
    const uint8_t *schemes = nullptr;
    int schemeCount = 0;
    while (e.left > 0) {
        int type, dataLength;
        const uint8_t *data;
        if (!e.U16(&type) || !e.U16(&dataLength) || !e.Take(dataLength, &data))
            return false;
        if (type != kTlsExtSignatureAlgorithms)
            continue;
        if (dataLength < 2)
            return false;
        int listLength = (data[0] << 8) | data[1];
        if (listLength != dataLength - 2 || (listLength & 1) != 0)
            return false;
        schemes = data + 2;
        schemeCount = listLength / 2;
    }
    if (!schemes || schemeCount < 1)
        return false;
    *outContext = context;
    *outContextLength = contextLength;
    *outSchemes = schemes;
    *outSchemeCount = schemeCount;
    return true;
}

bool VTls13ParseNewSessionTicket(const uint8_t *body, int length, uint32_t *outLifetime, uint32_t *outAgeAdd,
                                 const uint8_t **outNonce, int *outNonceLength, const uint8_t **outTicket,
                                 int *outTicketLength) {
    if (!body || length <= 10 || !outLifetime || !outAgeAdd || !outNonce || !outNonceLength || !outTicket ||
        !outTicketLength)
        return false;
    Reader r{body, length};
    uint32_t lifetime, ageAdd;
    int nonceLength, ticketLength, extensionsLength;
    const uint8_t *nonce, *ticket, *extensions;
    if (!r.U32(&lifetime) || !r.U32(&ageAdd) || !r.U8(&nonceLength) || !r.Take(nonceLength, &nonce) ||
        !r.U16(&ticketLength) || ticketLength < 1 || !r.Take(ticketLength, &ticket) || !r.U16(&extensionsLength) ||
        !r.Take(extensionsLength, &extensions) || r.left != 0)
        return false;
    *outLifetime = lifetime;
    *outAgeAdd = ageAdd;
    *outNonce = nonce;
    *outNonceLength = nonceLength;
    *outTicket = ticket;
    *outTicketLength = ticketLength;
    return true;
}

bool VTls13ParseKeyUpdate(const uint8_t *body, int length, uint8_t *outRequest) {
    if (!body || length != 1 || body[0] > 1 || !outRequest)
        return false;
    *outRequest = body[0];
    return true;
}

bool VTlsParseCertificateStatus(const uint8_t *body, int length, const uint8_t **outResponse,
                                int *outResponseLength) {
    if (!body || length < 4 || !outResponse || !outResponseLength || body[0] != 1)
        return false;
    int responseLength = (body[1] << 16) | (body[2] << 8) | body[3];
    if (responseLength != length - 4)
        return false;
    *outResponse = body + 4;
    *outResponseLength = responseLength;
    return true;
}
