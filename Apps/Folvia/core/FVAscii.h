// Small ASCII helpers shared by the editor's text services: case folding of single bytes and whole-text
// comparisons that ignore ASCII case. Names, language ids, encoding names and keywords are all compared this
// way; bytes of 0x80 and above are never folded.
#pragma once

#include <cstdint>
#include <cstring>

// FVAsciiLower returns |c| with A-Z turned into a-z; every other byte is returned unchanged.
inline unsigned char FVAsciiLower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + 32) : c;
}

// FVAsciiEqualNoCase returns true when the |length| bytes at |a| equal the |length| bytes at |b| with A-Z
// folded to a-z on both sides. Both pointers must be readable for |length| bytes.
inline bool FVAsciiEqualNoCase(const char *a, const char *b, int length) {
    for (int i = 0; i < length; ++i) {
        if (FVAsciiLower((unsigned char)a[i]) != FVAsciiLower((unsigned char)b[i]))
            return false;
    }
    return true;
}

// FVAsciiEqualsNoCase returns true when the NUL-terminated texts |a| and |b| have the same length and are
// equal with ASCII case folded. A null pointer equals nothing, not even another null pointer.
inline bool FVAsciiEqualsNoCase(const char *a, const char *b) {
    if (!a || !b)
        return false;
    size_t length = strlen(a);
    if (strlen(b) != length)
        return false;
    return FVAsciiEqualNoCase(a, b, (int)length);
}
