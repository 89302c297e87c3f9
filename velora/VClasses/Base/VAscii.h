// The one home of the small ASCII helpers: digit and letter tests, case folding of single bytes, and
// comparisons that ignore ASCII case. Scheme names, hosts, language ids, encoding names and keywords are
// compared this way; bytes of 0x80 and above are never folded, so UTF-8 text passes through unchanged.
#pragma once

#include <cstddef>
#include <cstring>

// VAsciiIsDigit tells whether |c| is one of 0-9.
inline bool VAsciiIsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// VAsciiIsSpace tells whether |c| is one of the bytes 9 to 13 (tab, line feed, vertical tab, form feed,
// carriage return) or 32 (space): the white space that trimming removes.
inline bool VAsciiIsSpace(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// VAsciiLower returns |c| with A-Z turned into a-z; every other byte is returned unchanged.
inline unsigned char VAsciiLower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

// VAsciiEqualNoCase tells whether the |length| bytes at |a| equal the |length| bytes at |b| with A-Z folded
// to a-z on both sides. Both pointers must be readable for |length| bytes, or up to the first byte where they
// differ: the comparison stops there, so a NUL-terminated text may be compared with a NUL-free one longer
// than it. This is the one case-insensitive compare of the product code; libc's strcasecmp family is not used
// outside this library.
inline bool VAsciiEqualNoCase(const char *a, const char *b, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (VAsciiLower(static_cast<unsigned char>(a[i])) != VAsciiLower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// VAsciiStartsWithNoCase tells whether the |length| bytes at |text| begin with the NUL-terminated |prefix|,
// ASCII case ignored on both sides. A null |prefix| counts as empty.
inline bool VAsciiStartsWithNoCase(const char *text, size_t length, const char *prefix) {
    size_t n = prefix ? strlen(prefix) : 0;
    return length >= n && VAsciiEqualNoCase(text, prefix, n);
}

// VAsciiStartsWithNoCase (this form) is the same for a NUL-terminated |text|; a null |text| starts with nothing
// but the empty prefix.
inline bool VAsciiStartsWithNoCase(const char *text, const char *prefix) {
    return VAsciiStartsWithNoCase(text ? text : "", text ? strlen(text) : 0, prefix);
}

// VAsciiEqualsNoCase tells whether the NUL-terminated texts |a| and |b| have the same length and are equal with
// ASCII case folded. A null pointer equals nothing, not even another null pointer.
inline bool VAsciiEqualsNoCase(const char *a, const char *b) {
    if (!a || !b)
        return false;
    size_t length = strlen(a);
    return strlen(b) == length && VAsciiEqualNoCase(a, b, length);
}
