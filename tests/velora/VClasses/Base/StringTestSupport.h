// Conversions between the framework's strings and buffers and std::string, for expectations in tests. One shared
// copy, so that test files compiled together in one translation unit do not define their own twice.
#pragma once

#include <string>

#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VStringA.h"

namespace strtest {

inline std::string Str(const VStringA &s) {
    return std::string(s.CStr(), static_cast<size_t>(s.GetLength()));
}

inline VStringA V(const std::string &s) {
    return VStringA(s.data(), static_cast<int>(s.size()));
}

inline std::string Bytes(const VBuffer &b) {
    return std::string(reinterpret_cast<const char *>(b.Data()), b.GetSize());
}

} // namespace strtest
