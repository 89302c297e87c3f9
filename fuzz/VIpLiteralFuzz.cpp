// Fuzzes the IPv4 and IPv6 literal scanners: no crash, no read past the input, and the parsers agree with
// their predicates.
#include "velora/VClasses/Net/VIpLiteral.h"

#include <stdint.h>
#include <stdlib.h>

#include <string>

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
    return 0;
}
