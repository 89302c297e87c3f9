// Fuzzes the IPv4 and IPv6 literal scanners and the one reading of hosts: no crash, no read past the input,
// the parsers agree with their predicates, and a host is read the same way everywhere. A URL authority that
// splits gives a host that splits again to itself; an address host is an address to the certificate check
// and a literal to the resolver; an IPv4 host text the URL reading accepts is read the same by the
// certificate check; an IPv6 address written back parses to the same bytes.
#include "velora/VClasses/Base/VHostAddress.h"
#include "velora/VClasses/Net/VHttpUrl.h"
#include "velora/VClasses/Net/VIpLiteral.h"
#include "velora/VClasses/Net/VSocket.h"
#include "velora/VClasses/Tls/VX509Host.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

void CheckHostReading(const std::string &text) {
    int length = static_cast<int>(text.size());
    uint8_t url[4] = {};
    int read = VHostReadIPv4(text.c_str(), length, url);
    if (read == 1) {
        char dotted[kVHostIPv4TextCapacity];
        int dottedLength = VHostFormatIPv4(url, dotted);
        uint8_t again[4] = {};
        if (!VHostIsCanonicalIPv4(dotted, dottedLength) || VHostReadIPv4(dotted, dottedLength, again) != 1 ||
            memcmp(url, again, 4) != 0)
            abort();
    }
    if (text.empty() || text[0] == '[' || text.find(':') != std::string::npos)
        return;
    uint8_t cert[16] = {};
    int certLength = 0;
    int certRead = VX509ReadHostAddress(text.c_str(), length, cert, &certLength);
    if (certRead != read || (read == 1 && (certLength != 4 || memcmp(cert, url, 4) != 0)))
        abort();
}

void CheckAuthority(const std::string &text) {
    VStringA host;
    uint16_t port = 0;
    int consumed = 0;
    if (!VHttpSplitAuthority(text.c_str(), 443, &host, &port, &consumed))
        return;
    // A non-ASCII name may grow past the length limit when written in ASCII; the rest holds for the others.
    if (host.GetLength() > kVHttpMaxHostLength)
        return;
    bool v6 = strchr(host.CStr(), ':') != nullptr;
    std::string again = (v6 ? "[" : "") + std::string(host.CStr()) + (v6 ? "]" : "");
    VStringA hostAgain;
    if (!VHttpSplitAuthority(again.c_str(), 443, &hostAgain, &port, &consumed) ||
        strcmp(hostAgain.CStr(), host.CStr()) != 0)
        abort();
    uint8_t address[16];
    int addressLength = 0;
    if (VX509ReadHostAddress(host.CStr(), host.GetLength(), address, &addressLength) == 1 &&
        VSockAddrList::LookupKind(host.CStr()) != kVLookupLiteral)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096)
        return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.substr(0, text.find('\0'));
    if (VParseIPv4(text.c_str()) != 0 && !VIsIPv4Literal(text.c_str()))
        abort();
    VBuffer v6 = VParseIPv6(text.c_str());
    if ((v6.GetSize() == 16) != VIsIPv6Literal(text.c_str()) || (v6.GetSize() != 0 && v6.GetSize() != 16))
        abort();
    if (v6.GetSize() == 16) {
        VBuffer back = VParseIPv6(VFormatIPv6(v6.Data()).CStr());
        if (back.GetSize() != 16 || memcmp(back.Data(), v6.Data(), 16) != 0)
            abort();
    }
    CheckHostReading(text);
    CheckAuthority(text);
    return 0;
}
