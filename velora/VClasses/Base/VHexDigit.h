// The value of one hexadecimal digit, shared by every reader of hex escapes and percent-encoding (JSON
// strings, regular expressions, URLs, the editor's codecs and search escapes).
#pragma once

// VHexDigitValue returns 0..15 for '0'-'9', 'a'-'f' and 'A'-'F', and -1 for any other byte.
inline int VHexDigitValue(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
