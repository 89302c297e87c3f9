// Fuzzes the certificate readers: the first input byte picks the road. 0: the DER certificate accessors, the
// record, the profiles, host matching and self-signature; 1: PEM decoding and a store filled from PEM text;
// 2: a stapled OCSP response, the next two bytes giving the length of a certificate (used as both server and
// issuer certificate) that precedes the response. Nothing may crash or read outside the input.
#include <cstring>

#include "velora/VClasses/Tls/VCertStore.h"
#include "velora/VClasses/Tls/VOcsp.h"
#include "velora/VClasses/Tls/VPem.h"
#include "velora/VClasses/Tls/VX509Chain.h"
#include "velora/VClasses/Tls/VX509Extensions.h"
#include "velora/VClasses/Tls/VX509Host.h"
#include "velora/VClasses/Tls/VX509NameConstraints.h"
#include "velora/VClasses/Tls/VX509Signature.h"
#include "velora/VClasses/Tls/VX509Validity.h"

namespace {

const char kNow[] = "20300615120000";
// kPemOutput: the decode buffer of the PEM road.
constexpr int kPemOutput = 4096;

void Certificate(const uint8_t *der, int length) {
    const uint8_t *span, *other;
    int spanLength, otherLength;
    uint8_t tag;
    VX509SplitCert(der, length, &span, &spanLength);
    for (int i = 0; i < 9; ++i)
        VX509GetTbsElement(der, length, i, &span, &spanLength, &tag);
    VX509GetSerialNumber(der, length, &span, &spanLength);
    VX509GetPublicKeyBits(der, length, &span, &spanLength);
    VX509GetSignature(der, length, &span, &spanLength, &other, &otherLength);
    VX509FindSubjectAltNames(der, length, &span, &spanLength);
    VX509Cert record;
    if (VX509Cert::Parse(der, length, &record))
        VX509VerifySignedBy(der, length, &record);
    VX509CheckValidity(der, length, kNow);
    VX509CheckLeafExtensions(der, length, 1);
    VX509CheckCaExtensions(der, length, 1, 1);
    VX509HasUnknownCriticalExtension(der, length);
    VX509CheckKeyUsage(der, length, 0x80, 1);
    const uint8_t ocspSigning[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x09};
    VX509HasExtendedKeyUsage(der, length, ocspSigning, sizeof(ocspSigning));
    VX509MatchHost(der, length, "www.example.com", 15);
    VX509MatchHost(der, length, "[::1]", 5);
    VX509MatchHost(der, length, "192.0.2.1", 9);
    const uint8_t *chain[] = {der, der};
    int lengths[] = {length, length};
    VX509VerifyChainToCert(chain, lengths, 2, &record, "www.example.com", 15, kNow);
    VX509CheckAnchorExtensions(der, length);
    const uint8_t *constraints;
    int constraintsLength;
    if (VX509FindNameConstraints(der, length, &constraints, &constraintsLength) == 1)
        VX509CheckNameConstraints(constraints, constraintsLength, chain, lengths, 2);
}

void Pem(const uint8_t *text, int length) {
    uint8_t out[kPemOutput];
    VPemDecode(reinterpret_cast<const char *>(text), length, nullptr, out, sizeof(out));
    VPemDecode(reinterpret_cast<const char *>(text), length, "CERTIFICATE", out, 16);
    VCertStore store = {};
    int added = 0, refused = 0;
    VCertStore::AddPem(&store, reinterpret_cast<const char *>(text), length, &added, &refused);
    if (added != store.count || refused < 0)
        __builtin_trap();
    VCertStore::Clear(&store);
}

void Ocsp(const uint8_t *data, int length) {
    if (length < 2)
        return;
    int certLength = (data[0] << 8) | data[1];
    if (certLength > length - 2)
        return;
    const uint8_t *cert = data + 2;
    const uint8_t *response = cert + certLength;
    int responseLength = length - 2 - certLength;
    int status = 0, error = 0;
    bool ok = VOcspCheckStapled(response, responseLength, cert, certLength, cert, certLength, kNow, &status, &error);
    if (ok != (error == kOcspOk) || (!ok && status != -1))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 1 << 20)
        return 0;
    const int length = static_cast<int>(size - 1);
    // Copy into an exactly sized block so any read past the input is caught.
    uint8_t *copy = new uint8_t[length > 0 ? length : 1];
    std::memcpy(copy, data + 1, (size_t)length);
    switch (data[0] % 3) {
    case 0:
        Certificate(copy, length);
        break;
    case 1:
        Pem(copy, length);
        break;
    default:
        Ocsp(copy, length);
        break;
    }
    delete[] copy;
    return 0;
}
