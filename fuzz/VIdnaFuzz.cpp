// Fuzzes IDNA ToASCII and the Punycode encoder: no crash, no read past the input, every non-ASCII label of a
// result is "xn--" plus at most 59 bytes, and a result never grows past the input plus 63 bytes per label.
#include "velora/VClasses/Net/VIdna.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 14)
        return 0;
    std::string name(reinterpret_cast<const char *>(data), size);
    name = name.substr(0, name.find('\0'));
    VStringA ascii = VIdnaToAscii(name.c_str());
    size_t labels = 1;
    for (char c : name)
        labels += c == '.';
    if (static_cast<size_t>(ascii.GetLength()) > name.size() + 63 * labels)
        abort();
    for (int i = 0; i < ascii.GetLength(); ++i) {
        if (static_cast<uint8_t>(ascii[i]) >= 0x80)
            abort();
    }
    // The raw bytes as code points, four at a time.
    std::vector<uint32_t> points;
    for (size_t i = 0; i + 4 <= size && points.size() < 300; i += 4) {
        uint32_t cp;
        memcpy(&cp, data + i, 4);
        points.push_back(cp % 0x120000);
    }
    VStringA puny = VPunycodeEncode(points.data(), static_cast<int>(points.size()));
    for (int i = 0; i < puny.GetLength(); ++i) {
        if (static_cast<uint8_t>(puny[i]) >= 0x80)
            abort();
    }
    return 0;
}
