// Fuzzes the TLS handshake readers and the record openers: the first input byte picks the reader, the rest is
// its input. Nothing may crash, read outside the input or answer a span outside it.
#include <cstring>

#include "velora/VClasses/Tls/VTls12Crypto.h"
#include "velora/VClasses/Tls/VTls13Record.h"
#include "velora/VClasses/Tls/VTlsCodec.h"

namespace {

// Fixed keys make an input run the same way every time. The initializer sets the first byte and
// leaves the rest zero.
const uint8_t kKey[32] = {7};
const uint8_t kIv[12] = {9};

// Called only after a reader reports success, since the span variables start out unset. The end
// bound is inclusive, so an empty span sitting exactly at the end of the input passes.
void CheckSpan(const uint8_t *span, int length, const uint8_t *base, int size) {
    if (length < 0 || span < base || span + length > base + size)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 1 << 17)
        return 0;
    const int length = static_cast<int>(size - 1);
    // The copy is sized to the input, so a read past its end leaves the heap block, where a memory
    // checker can see it. A one-byte input gives length 0 and still gets a one-byte block.
    uint8_t *in = new uint8_t[length > 0 ? length : 1];
    std::memcpy(in, data + 1, (size_t)length);
    // Large enough for the biggest record sealed below: 16384 content bytes plus 5 of header, 1 of
    // inner type and 16 of tag make 16406.
    static uint8_t out[20000];
    const uint8_t *span, *other;
    int spanLength, otherLength;
    switch (data[0] % 8) {
    case 0: {
        uint8_t random[32], share[2048];
        uint16_t suite, group, version;
        int shareLength;
        if (VTls13ParseServerHello(in, length, random, &suite, &group, share, sizeof share, &shareLength, &version) &&
            (shareLength < 1 || shareLength > (int)sizeof share))
            __builtin_trap();
        if (VTls13FindServerHelloExtension(in, length, 0x2B, &span, &spanLength))
            CheckSpan(span, spanLength, in, length);
        break;
    }
    case 1:
        if (VTls13ParseCertificateRequest(in, length, &span, &spanLength, &other, &otherLength)) {
            CheckSpan(span, spanLength, in, length);
            // The second length counts two-byte entries, so it is doubled to get bytes: 3 entries
            // must cover 6 bytes inside the input.
            CheckSpan(other, 2 * otherLength, in, length);
        }
        break;
    case 2: {
        uint32_t lifetime, ageAdd;
        if (VTls13ParseNewSessionTicket(in, length, &lifetime, &ageAdd, &span, &spanLength, &other, &otherLength)) {
            CheckSpan(span, spanLength, in, length);
            CheckSpan(other, otherLength, in, length);
        }
        break;
    }
    case 3:
        if (VTlsParseAlpnExt(in, length, &span, &spanLength))
            CheckSpan(span, spanLength, in, length);
        if (VTlsParseCertificateStatus(in, length, &span, &spanLength))
            CheckSpan(span, spanLength, in, length);
        if (VTlsFindExtension(in, length, 0x0010, &span, &spanLength))
            CheckSpan(span, spanLength, in, length);
        break;
    case 4: {
        int contentLength;
        uint8_t type;
        if (VTls13OpenRecordAes128Gcm(kKey, kIv, 0, in, length, out, &contentLength, &type) &&
            (contentLength < 0 || contentLength > 16384))
            __builtin_trap();
        VTls13OpenRecord(kKey, kIv, 0, in, length, out, &contentLength, &type);
        break;
    }
    case 5: {
        int sealed = 0;
        // Up to 16384 bytes sealing has to succeed; the length test comes first, so longer inputs
        // skip the call.
        if (length <= 16384 && !VTls13SealRecordAes256Gcm(kKey, kIv, 1, 23, in, length, out, &sealed))
            __builtin_trap();
        break;
    }
    case 6:
        VTls12OpenRecord(kKey, 16, kIv, 0, 23, 0x0303, in, length, out, sizeof out);
        // The second call uses all 32 key bytes and offers only 100 bytes of room, so longer
        // records meet the output limit.
        VTls12OpenRecord(kKey, 32, kIv, 0, 23, 0x0303, in, length, out, 100);
        break;
    // Only remainder 7 arrives here, for example from a first byte of 0x0F. Both results are
    // ignored, as rejecting the input is a valid answer.
    default: {
        uint8_t type;
        int bodyLength;
        VTlsParseHandshakeHeader(in, length, &type, &bodyLength);
        uint8_t request;
        VTls13ParseKeyUpdate(in, length, &request);
        break;
    }
    }
    delete[] in;
    return 0;
}
