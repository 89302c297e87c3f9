// TLS 1.3 handshake message codec; see VTlsCodec.h.
#include "velora/VClasses/Tls/VTlsCodec.h"

#include <cstring>

#include "velora/VClasses/Base/VBytes.h"

#include "velora/VClasses/Crypto/PublicKey/VP256.h"
#include "velora/VClasses/Crypto/PublicKey/VX25519.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Tls/VX509Host.h"

namespace {

// kRandom is a fixed field size; the other five are upper bounds tested before anything is
// written, so that the int sums of lengths below cannot overflow. Eight shares of 8192 bytes would
// still not fit a u16 length, so that limit is left to the closing of the extension block.
constexpr int kRandom = 32;
constexpr int kMaxShares = 8;
constexpr int kMaxShareLength = 8192;
constexpr int kMaxList = 256;
constexpr int kMaxU16 = 0xFFFF;
constexpr int kMaxU24 = 0xFFFFFF;

// The client's signature schemes, in preference order.
constexpr uint16_t kSchemes[] = {0x0403, 0x0804, 0x0807, 0x0503, 0x0805, 0x0603, 0x0806};
constexpr uint16_t kDefaultSuites[] = {0x1301, 0x1302, 0x1303};

// Writer and Reader bound a caller's buffer or a received body; a negative length holds nothing.
VByteWriter Writer(uint8_t *out, int capacity) {
    // A negative capacity must become 0 before the cast, since as a size_t it would turn into a
    // huge bound.
    return VByteWriter(out, capacity > 0 ? (size_t)capacity : 0);
}

VByteReader Reader(const uint8_t *bytes, int length) {
    return VByteReader(bytes, length > 0 ? (size_t)length : 0);
}

} // namespace

int VTlsWriteHandshakeHeader(uint8_t type, int length, uint8_t *out) {
    if (!out || length < 0 || length > kMaxU24)
        return -1;
    out[0] = type;
    VStoreBe24(out + 1, (uint32_t)length);
    return 4;
}

int VTlsServerNameLength(const char *name, int length) {
    // The address bytes are only scratch space, large enough for IPv6; the answer rests on the
    // return code alone.
    uint8_t address[16];
    int addressLength;
    if (!name || length <= 0 || VX509ReadHostAddress(name, length, address, &addressLength) != 0)
        return 0;
    return length;
}

// Fixed parts get their lengths by arithmetic; the extension block and the key shares get theirs
// from marks, opened before the content and closed after it.
int VTls13WriteClientHelloBody(const uint8_t *random, const uint16_t *suites, int suiteCount,
                               const uint16_t *groups, const uint8_t *const *shares, const int *shareLengths,
                               int shareCount, const uint16_t *schemes, int schemeCount, uint8_t *out,
                               int capacity, const char *serverName, int nameLength, const uint8_t *extra,
                               int extraLength) {
    if (!random || !suites || suiteCount < 1 || suiteCount > kMaxList || !groups || !shares || !shareLengths ||
        shareCount < 1 || shareCount > kMaxShares || !schemes || schemeCount < 1 || schemeCount > kMaxList ||
        !out || capacity < 0 || extraLength < 0 || extraLength > kMaxU16 || (!extra && extraLength > 0))
        return -1;
    // Without a name the given length is ignored, whatever it holds, and server_name is left out.
    if (!serverName)
        nameLength = 0;
    // An over-long name is refused here, not shortened; VTls13BuildClientHello does the cutting
    // before it calls.
    if (nameLength < 0 || nameLength > kTlsMaxServerName)
        return -1;
    for (int i = 0; i < shareCount; ++i) {
        if (!shares[i] || shareLengths[i] < 1 || shareLengths[i] > kMaxShareLength)
            return -1;
    }
    VByteWriter w = Writer(out, capacity);
    // TLS 1.3 freezes this field at the TLS 1.2 value; the version really offered stands in
    // supported_versions.
    w.Be16(0x0303);
    w.Bytes(random, kRandom);
    w.U8(0);
    w.Be16(2 * suiteCount);
    for (int i = 0; i < suiteCount; ++i)
        w.Be16(suites[i]);
    // The compression list has one entry, the null method, which is all that TLS 1.3 allows.
    w.U8(1);
    w.U8(0);
    VByteMark extensions = w.OpenBe16();
    // supported_versions: TLS 1.3 only.
    w.Be16(kTlsExtSupportedVersions);
    // The 3 bytes of data are one byte of list length (2) and one u16 version.
    w.Be16(3);
    w.U8(2);
    w.Be16(0x0304);
    // supported_groups: the groups of the shares, in their order.
    w.Be16(kTlsExtSupportedGroups);
    // The extension length counts the u16 list length as well: three groups give 8 here and 6 for
    // the list.
    w.Be16(2 + 2 * shareCount);
    w.Be16(2 * shareCount);
    for (int i = 0; i < shareCount; ++i)
        w.Be16(groups[i]);
    // signature_algorithms.
    w.Be16(kTlsExtSignatureAlgorithms);
    w.Be16(2 + 2 * schemeCount);
    w.Be16(2 * schemeCount);
    for (int i = 0; i < schemeCount; ++i)
        w.Be16(schemes[i]);
    // key_share.
    w.Be16(kTlsExtKeyShare);
    VByteMark keyShare = w.OpenBe16();
    VByteMark clientShares = w.OpenBe16();
    // This loop and the supported_groups loop read the same array, which keeps the shares in the
    // order of the listed groups, as the protocol requires.
    for (int i = 0; i < shareCount; ++i) {
        w.Be16(groups[i]);
        w.Be16(shareLengths[i]);
        w.Bytes(shares[i], shareLengths[i]);
    }
    w.Close(clientShares);
    w.Close(keyShare);
    // server_name, for a name only.
    if (nameLength > 0) {
        w.Be16(kTlsExtServerName);
        // The lengths nest: 5 is the list length (2), the name type (1) and the name length (2),
        // and 3 leaves out the first of these. A name of 11 bytes gives 16, 14 and 11. The zero
        // byte between them is the type host_name.
        w.Be16(nameLength + 5);
        w.Be16(nameLength + 3);
        w.U8(0);
        w.Be16(nameLength);
        w.Bytes(reinterpret_cast<const uint8_t *>(serverName), nameLength);
    }
    // The caller's block goes last because pre_shared_key must be the final extension of a
    // ClientHello. Nothing may be written after it, and a caller that offers a PSK must put that
    // extension at the end of its block.
    w.Bytes(extra, extraLength);
    // Only the outer mark's result is tested: it encloses both key share marks, so a content too
    // long for one of them is too long for this one too.
    if (!w.Close(extensions) || w.failed)
        return -1;
    return (int)w.at;
}

// Derives both public keys, lists the shares and lets the body writer fill the buffer behind the
// header. With the default suites and no name, extra block or hybrid share, the body is 47 bytes
// up to and including the extensions length, then 7 + 10 + 20 + 111 bytes of extensions: 195, or
// 199 with the header.
int VTls13BuildClientHello(const uint8_t *x25519Private, const uint8_t *p256Private, const uint8_t *random,
                           uint8_t *out, int capacity, const char *serverName, const uint8_t *extra,
                           int extraLength, const uint16_t *suites, int suiteCount, const uint8_t *hybridShare) {
    // The suite count is tested before the defaults are chosen, so a count above 16 is refused
    // even when the suites are null.
    if (!x25519Private || !p256Private || !random || !out || capacity < 12 || suiteCount > 16 || extraLength < 0)
        return -1;
    if (!suites || suiteCount < 1) {
        suites = kDefaultSuites;
        // This must equal the number of entries in kDefaultSuites.
        suiteCount = 3;
    }
    uint8_t x25519Public[32];
    uint8_t point[65];
    VX25519PublicKey(x25519Private, x25519Public);
    // 04 marks an uncompressed point; the 64 bytes of X and Y follow it.
    point[0] = 0x04;
    if (!VP256PublicKey(p256Private, point + 1))
        return -1;
    // These entries point at local arrays or the caller's share, so they hold only until this call
    // returns. Three slots cover the optional hybrid share and the two fixed ones.
    const uint8_t *shares[3];
    int lengths[3];
    uint16_t groups[3];
    int count = 0;
    if (hybridShare) {
        // The index moves on only in the last of the three assignments, so all of them fill the
        // same slot.
        shares[count] = hybridShare, lengths[count] = kTlsHybridShare, groups[count++] = kTlsGroupX25519MlKem768;
    }
    shares[count] = x25519Public, lengths[count] = 32, groups[count++] = kTlsGroupX25519;
    shares[count] = point, lengths[count] = 65, groups[count++] = kTlsGroupSecp256r1;
    // strnlen cuts a long name before the address test, so the test sees the same bytes that would
    // be sent.
    int nameLength =
        serverName ? VTlsServerNameLength(serverName, (int)strnlen(serverName, kTlsMaxServerName)) : 0;
    int body = VTls13WriteClientHelloBody(random, suites, suiteCount, groups, shares, lengths, count, kSchemes,
                                          (int)(sizeof(kSchemes) / sizeof(kSchemes[0])), out + 4, capacity - 4,
                                          serverName, nameLength, extra, extraLength);
    if (body < 0)
        return -1;
    // The header comes last because it needs the body length. Its result needs no test: the
    // extensions are at most 65535 bytes and the rest is under 100, far below the u24 limit.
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
    // The extension length is sum + 2 and must fit a u16, hence 65533. The 6 bytes are the type
    // and the two lengths. For h2 and http/1.1 the sum is 3 + 9 = 12, the lengths are 14 and 12,
    // and 18 bytes are written.
    if (sum > 65533 || capacity < sum + 6)
        return -1;
    VByteWriter w = Writer(out, capacity);
    w.Be16(kTlsExtAlpn);
    w.Be16(sum + 2);
    w.Be16(sum);
    for (int i = 0; i < count; ++i) {
        w.U8(lengths[i]);
        w.Bytes(reinterpret_cast<const uint8_t *>(names[i]), lengths[i]);
    }
    return w.failed ? -1 : (int)w.at;
}

int VTlsWriteStatusRequestExt(uint8_t *out, int capacity) {
    static const uint8_t kStatusRequest[] = {0x00, 0x05, 0x00, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00};
    if (!out || capacity < (int)sizeof(kStatusRequest))
        return -1;
    std::memcpy(out, kStatusRequest, sizeof(kStatusRequest));
    return (int)sizeof(kStatusRequest);
}

int VTls13WritePskModesExt(const uint8_t *modes, int count, uint8_t *out, int capacity) {
    // The list length is a single byte, which limits the count to 255. A short capacity is not
    // tested here but shows in the writer's failed flag.
    if (!modes || count < 1 || count > 255 || !out)
        return -1;
    VByteWriter w = Writer(out, capacity);
    w.Be16(kTlsExtPskKeyExchangeModes);
    w.Be16(count + 1);
    w.U8(count);
    w.Bytes(modes, count);
    return w.failed ? -1 : (int)w.at;
}

int VTls13WritePreSharedKeyExt(const uint8_t *const *tickets, const int *ticketLengths, const uint32_t *ages,
                               int count, int binderLength, uint8_t *out, int capacity, int *outBinderOffset) {
    if (!tickets || !ticketLengths || !ages || count < 1 || count > kMaxList || binderLength < 32 ||
        binderLength > 64 || !out || !outBinderOffset)
        return -1;
    int identities = 0;
    for (int i = 0; i < count; ++i) {
        // Each identity adds a u16 length and a u32 age to its ticket, so 65529 + 6 just fills the
        // u16 list length.
        if (!tickets[i] || ticketLengths[i] < 1 || ticketLengths[i] > 65529)
            return -1;
        identities += ticketLengths[i] + 6;
    }
    const int binders = count * (binderLength + 1);
    // The 4 bytes are the two u16 list lengths inside the extension. One ticket of 100 bytes with
    // a 32-byte binder gives identities 106, binders 33 and an extension length of 143.
    if (identities > kMaxU16 || 4 + identities + binders > kMaxU16)
        return -1;
    VByteWriter w = Writer(out, capacity);
    w.Be16(kTlsExtPreSharedKey);
    w.Be16(2 + identities + 2 + binders);
    w.Be16(identities);
    for (int i = 0; i < count; ++i) {
        w.Be16(ticketLengths[i]);
        w.Bytes(tickets[i], ticketLengths[i]);
        w.Be32(ages[i]);
    }
    w.Be16(binders);
    // Taken after the binders length is written, so it names the first binder's length byte: 4 + 2
    // + 106 + 2 = 114 in the example above.
    int offset = (int)w.at;
    for (int i = 0; i < count && !w.failed; ++i) {
        w.U8(binderLength);
        // The binders are computed over a ClientHello that is cut before the binder list but whose
        // length fields already count it. Zero bytes of the final size make those lengths right
        // before the real values exist.
        if (uint8_t *binder = w.Reserve((size_t)binderLength))
            std::memset(binder, 0, (size_t)binderLength);
    }
    if (w.failed)
        return -1;
    *outBinderOffset = offset;
    return (int)w.at;
}

int VTls13WriteCertificateBody(const uint8_t *context, int contextLength, const uint8_t *const *certs,
                               const int *lengths, int count, uint8_t *out, int capacity) {
    if (!out || contextLength < 0 || contextLength > 255 || (!context && contextLength > 0) || count < 0 ||
        (count > 0 && (!certs || !lengths)))
        return -1;
    // The sum is 64 bits wide because many large entries could overflow an int before the limit is
    // tested after the loop.
    int64_t sum = 0;
    for (int i = 0; i < count; ++i) {
        // 16777210 is 0xFFFFFF - 5: each entry adds a u24 length and a u16 extensions length.
        if (!certs[i] || lengths[i] < 1 || lengths[i] > 16777210)
            return -1;
        sum += lengths[i] + 5;
    }
    // The 4 bytes are the context length byte and the u24 list length. With no context and no
    // certificates the body is therefore four zero bytes.
    if (sum > kMaxU24 || capacity < contextLength + sum + 4)
        return -1;
    VByteWriter w = Writer(out, capacity);
    w.U8(contextLength);
    w.Bytes(context, contextLength);
    w.Be24((int)sum);
    for (int i = 0; i < count; ++i) {
        w.Be24(lengths[i]);
        w.Bytes(certs[i], lengths[i]);
        w.Be16(0);
    }
    return w.failed ? -1 : (int)w.at;
}

int VTls13WriteCertificateVerifyBody(uint16_t scheme, const uint8_t *signature, int length, uint8_t *out,
                                     int capacity) {
    if (!signature || length < 1 || length > kMaxU16 || !out || capacity < length + 4)
        return -1;
    VByteWriter w = Writer(out, capacity);
    w.Be16(scheme);
    w.Be16(length);
    w.Bytes(signature, length);
    return w.failed ? -1 : (int)w.at;
}

bool VTlsParseHandshakeHeader(const uint8_t *bytes, int available, uint8_t *outType, int *outLength) {
    // The length read may exceed what is available. It is not compared here, so the caller must
    // wait for 4 + length bytes before it uses the body.
    if (!bytes || available < 4 || !outType || !outLength)
        return false;
    *outType = bytes[0];
    *outLength = (int)VLoadBe24(bytes + 1);
    return true;
}

// Walks the body once, keeps version and share in locals, and copies to the outputs only after
// every test has passed, so a refusal leaves them untouched.
bool VTls13ParseServerHello(const uint8_t *body, int length, uint8_t *outRandom, uint16_t *outSuite,
                            uint16_t *outGroup, uint8_t *outShare, int shareCapacity, int *outShareLength,
                            uint16_t *outVersion) {
    // The fields before the extensions length take at least 2 + 32 + 1 + 2 + 1 = 38 bytes.
    if (!body || length <= 37 || !outRandom || !outSuite || !outGroup || !outShare || !outShareLength ||
        !outVersion)
        return false;
    VByteReader r = Reader(body, length);
    r.Be16(); // legacy_version
    const uint8_t *random = r.Take(kRandom);
    uint32_t sessionLength = r.U8();
    if (r.failed || sessionLength > 32)
        return false;
    r.Skip(sessionLength);
    int suite = (int)r.Be16();
    if (r.U8() != 0) // compression
        return false;
    VByteReader e = r.SubBe16();
    if (e.failed)
        return false;
    int version = 0, group = 0, shareLength = 0;
    const uint8_t *share = nullptr;
    while (e.left > 0) {
        int type = (int)e.Be16();
        int dataLength = (int)e.Be16();
        const uint8_t *data = e.Take((size_t)dataLength);
        if (e.failed)
            return false;
        if (type == kTlsExtSupportedVersions) {
            // A server answers with one selected version, a bare u16, not the list a client sends.
            if (dataLength != 2)
                return false;
            version = VLoadBe16(data);
        } else if (type == kTlsExtKeyShare) {
            // A share needs a u16 group and a u16 length. The key_share of a HelloRetryRequest
            // holds the group alone, 2 bytes, and is refused here.
            if (dataLength < 4)
                return false;
            int k = VLoadBe16(data + 2);
            // The inner length must fill the extension exactly, and the capacity bound protects
            // the copy below. An X25519 share has 36 bytes of data and k = 32.
            if (k + 4 != dataLength || k > shareCapacity)
                return false;
            group = VLoadBe16(data);
            share = data + 4;
            shareLength = k;
        }
    }
    // Tested after the loop because extensions may come in any order. A TLS 1.2 server sends no
    // supported_versions, which leaves the version at 0.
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
    VByteReader r = Reader(block, length);
    while (r.left > 0) {
        uint32_t entryType = r.Be16();
        int dataLength = (int)r.Be16();
        const uint8_t *data = r.Take((size_t)dataLength);
        if (r.failed)
            return false;
        // The walk ends at the match, so later entries are not checked. An extension without data
        // is still found, with length 0.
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
    // 34 is the legacy version and the random. The output pointers are checked by
    // VTlsFindExtension.
    if (!body || length <= 34)
        return false;
    VByteReader r = Reader(body + 34, length - 34);
    uint32_t sessionLength = r.U8();
    if (r.failed || sessionLength > 32)
        return false;
    r.Skip(sessionLength);
    r.Be16(); // cipher_suite
    r.U8();   // compression
    VByteReader block = r.SubBe16();
    if (block.failed)
        return false;
    return VTlsFindExtension(block.cursor, (int)block.left, type, outData, outLength);
}

bool VTlsParseAlpnExt(const uint8_t *data, int length, const uint8_t **outName, int *outNameLength) {
    if (!data || length < 3 || !outName || !outNameLength)
        return false;
    int listLength = VLoadBe16(data);
    int first = data[2];
    // For the data 00 03 02 68 32 the length is 5, the list length 3 and the first name 2 bytes
    // long, which just fits length - 3.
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
    VByteReader r = Reader(body, length);
    VByteReader context = r.SubBe8();
    VByteReader e = r.SubBe16();
    // The context and the extension block must use up the whole body; leftover bytes refuse the
    // message.
    if (!r.AtEnd())
        return false;
    const uint8_t *schemes = nullptr;
    int schemeCount = 0;
    while (e.left > 0) {
        uint32_t type = e.Be16();
        int dataLength = (int)e.Be16();
        const uint8_t *data = e.Take((size_t)dataLength);
        if (e.failed)
            return false;
        if (type != kTlsExtSignatureAlgorithms)
            continue;
        if (dataLength < 2)
            return false;
        int listLength = VLoadBe16(data);
        // The list must fill the extension and hold whole u16 values: 8 bytes of data give a list
        // of 6 and three schemes.
        if (listLength != dataLength - 2 || (listLength & 1) != 0)
            return false;
        schemes = data + 2;
        schemeCount = listLength / 2;
    }
    // signature_algorithms is mandatory in a CertificateRequest; without it the client could not
    // choose a scheme to sign with. The schemes are returned as big-endian bytes in the caller's
    // body, so they must be loaded pair by pair and only while that body lives.
    if (!schemes || schemeCount < 1)
        return false;
    *outContext = context.cursor;
    *outContextLength = (int)context.left;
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
    VByteReader r = Reader(body, length);
    uint32_t lifetime = r.Be32();
    uint32_t ageAdd = r.Be32();
    VByteReader nonce = r.SubBe8();
    VByteReader ticket = r.SubBe16();
    // The extensions are read only to prove that their length fits and ends the body; their
    // content is dropped.
    r.SubBe16(); // extensions
    if (!r.AtEnd() || ticket.left < 1)
        return false;
    *outLifetime = lifetime;
    *outAgeAdd = ageAdd;
    *outNonce = nonce.cursor;
    *outNonceLength = (int)nonce.left;
    *outTicket = ticket.cursor;
    *outTicketLength = (int)ticket.left;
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
    int responseLength = (int)VLoadBe24(body + 1);
    // The four bytes before the response are the status type and the u24 length. A body of exactly
    // 4 bytes with length 0 passes and gives an empty response.
    if (responseLength != length - 4)
        return false;
    *outResponse = body + 4;
    *outResponseLength = responseLength;
    return true;
}
