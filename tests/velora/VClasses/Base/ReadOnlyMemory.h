// Test helper: whether an address lies in a mapping of this process that cannot be written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

// IsReadOnlyMemory reads /proc/self/maps; false when the address is in no mapping or in a writable one.
inline bool IsReadOnlyMemory(const void *address) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    auto target = reinterpret_cast<uintptr_t>(address);
    while (std::getline(maps, line)) {
        unsigned long start = 0, end = 0;
        char permissions[5] = {};
        if (sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, permissions) == 3 && target >= start &&
            target < end) {
            return permissions[1] != 'w';
        }
    }
    return false;
}
