// Fuzzes URI reference splitting, dot-segment removal and resolution: the input, split at its first zero byte,
// is a base and a reference. Nothing may crash or read past the input, a split recomposes to the text it came
// from, and a resolved target is never longer than base and reference together plus the separators.
#include "velora/VClasses/Net/VUri.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 16)
        return 0;
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t zero = input.find('\0');
    std::string base = input.substr(0, zero);
    std::string reference = zero == std::string::npos ? std::string() : input.substr(zero + 1);
    reference = reference.substr(0, reference.find('\0'));
    VUriParts parts;
    if (!VUriParse(base.c_str(), &parts) || VUriRecompose(parts).Compare(base.c_str()) != 0)
        abort();
    VStringA dots = VUriRemoveDotSegments(reference.c_str());
    if (static_cast<size_t>(dots.GetLength()) > reference.size())
        abort();
    VStringA target = VUriResolve(base.c_str(), reference.c_str());
    if (static_cast<size_t>(target.GetLength()) > base.size() + reference.size() + 8)
        abort();
    return 0;
}
