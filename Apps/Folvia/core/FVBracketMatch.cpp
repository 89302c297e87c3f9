// Bracket matching: one pass marks the bytes inside strings and comments, a second pass counts nesting from
// the requested bracket towards its partner over the unmarked bytes.
#include "Apps/Folvia/core/FVBracketMatch.h"

#include "velora/VClasses/Base/VBuffer.h"

namespace {

// PartnerOf returns the other bracket of the pair |c| belongs to, or 0 when |c| is no bracket.
char PartnerOf(char c) {
    switch (c) {
    case '(':
        return ')';
    case ')':
        return '(';
    case '[':
        return ']';
    case ']':
        return '[';
    case '{':
        return '}';
    case '}':
        return '{';
    default:
        return 0;
    }
}

bool IsOpening(char c) {
    return c == '(' || c == '[' || c == '{';
}

// MarkIgnored sets mask[i] to 1 for every byte of |p| inside a string (through its closing quote, or through
// the LF that ends it unclosed), a // comment (up to its LF) or a /* */ comment (through */, or to the end).
void MarkIgnored(const char *p, int n, uint8_t *mask) {
    int i = 0;
    while (i < n) {
        char c = p[i];
        int end = i;
        if (c == '"' || c == '\'') {
            end = i + 1;
            // A backslash hides the byte behind it, except the LF that ends every string.
            while (end < n && p[end] != c && p[end] != '\n')
                end += (p[end] == '\\' && end + 1 < n && p[end + 1] != '\n') ? 2 : 1;
            end = end < n ? end + 1 : n;
        } else if (c == '/' && i + 1 < n && p[i + 1] == '/') {
            end = i + 2;
            while (end < n && p[end] != '\n')
                ++end;
        } else if (c == '/' && i + 1 < n && p[i + 1] == '*') {
            end = i + 2;
            while (end + 1 < n && !(p[end] == '*' && p[end + 1] == '/'))
                ++end;
            end = end + 1 < n ? end + 2 : n;
        } else {
            ++i;
            continue;
        }
        for (int k = i; k < end; ++k)
            mask[k] = 1;
        i = end;
    }
}

} // namespace

FVBracketMatch FVMatchBracket(const VStringA &text, int offset, const char * /*langId*/) {
    FVBracketMatch result;
    const int n = text.GetLength();
    const char *p = text.CStr();
    if (n <= 0 || offset < 0 || offset >= n)
        return result;
    char bracket = p[offset];
    if (!PartnerOf(bracket)) {
        if (offset < 1 || !PartnerOf(p[offset - 1]))
            return result;
        bracket = p[--offset];
    }
    const char partner = PartnerOf(bracket);

    VBuffer maskBuffer(n);
    if (maskBuffer.GetSize() != n)
        return result;
    uint8_t *mask = (uint8_t *)maskBuffer.Data();
    MarkIgnored(p, n, mask);

    const bool forward = IsOpening(bracket);
    const int step = forward ? 1 : -1;
    int depth = 0;
    int found = -1;
    for (int i = offset; i >= 0 && i < n; i += step) {
        if (mask[i])
            continue;
        if (p[i] == bracket) {
            ++depth;
        } else if (p[i] == partner && depth > 0) {
            if (depth == 1) {
                found = i;
                break;
            }
            --depth;
        }
    }
    if (found < 0)
        return result;

    result.found = 1;
    result.openOffset = forward ? offset : found;
    result.closeOffset = forward ? found : offset;
    result.matchOffset = found;
    result.openChar = forward ? bracket : partner;
    result.closeChar = forward ? partner : bracket;
    int line = 1;
    int column = 1;
    for (int i = 0; i < found; ++i) {
        if (p[i] == '\n') {
            ++line;
            column = 1;
        } else if (p[i] != '\r') {
            ++column;
        }
    }
    result.line = line;
    result.column = column;
    return result;
}
