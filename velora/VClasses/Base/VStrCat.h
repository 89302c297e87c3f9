// VStrCat: one string made of several parts, strings and C texts mixed, in one expression.
#pragma once

#include "velora/VClasses/Base/VStringA.h"

inline void VStrCatAppend(VStringA &out, const VStringA &part) {
    out += part;
}

inline void VStrCatAppend(VStringA &out, const char *part) {
    out += part;
}

// VStrCat returns its parts (VStringA values or C texts) one after the other.
template <typename... Parts> VStringA VStrCat(const Parts &...parts) {
    VStringA out;
    (VStrCatAppend(out, parts), ...);
    return out;
}
